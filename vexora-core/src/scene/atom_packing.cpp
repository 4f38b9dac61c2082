/*
 * Turns the selected atoms of a structure into GPU records, in selection order. pack_selection
 * works out the shared settings once, then sends each index through pack_atoms_inner, which packs
 * it, skips it or reports a row number too large. Small selections run in one loop; larger ones
 * are cut into blocks packed in parallel, each into its own list, and joined afterwards. Inputs
 * are borrowed views, so the data behind them must stay alive and unchanged during the call.
 */
#include "vexora/core/scene/atom_packing.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace vexora::core {

namespace {

struct PackSetup {
  const AtomPackInputs& in;
  float radius_scale;
  float radius_offset;
  std::size_t usable;  // rows below every per-atom list
};

float clamp_non_negative(float v) { return v >= 0.0f ? v : 0.0f; }  // NaN -> 0

// The representation pointer must not be null. The shortest of the six required lists sets the row
// limit; the residue list is left out because pack_atoms_inner checks it separately and can do
// without it.
PackSetup setup(const AtomPackInputs& in) {
  const Representation& rep = *in.representation;
  const float offset = rep.adds_probe_radius() ? clamp_non_negative(rep.probe_radius) : 0.0f;
  const std::size_t usable = std::min({in.coordinates.size(), in.radius.size(), in.colour.size(),
                                       in.element.size(), in.flags.size(), in.semantic.size()});
  return PackSetup{in, clamp_non_negative(rep.radius_scale), offset, usable};
}

enum class Step { Packed, Skipped, IndexError };

// One atom; writes `out` when packed.
Step pack_atoms_inner(const PackSetup& s, std::uint64_t i, AtomGpu& out) {
  // Tested before the row limit, so a row without data is skipped and never reported as an error.
  if (i >= s.usable) return Step::Skipped;
  if (i > kMaxEntityRow) return Step::IndexError;
  const AtomPackInputs& in = s.in;
  const Representation& rep = *in.representation;
  // Licorice gives its atoms one radius and ignores scale and probe. Otherwise a scale of 0.5, a
  // radius of 2.0 and an offset of 1.4 give 2.4.
  out.radius = rep.kind == RepresentationKind::Licorice
                   ? rep.uniform_radius
                   : s.radius_scale * in.radius[i] + s.radius_offset;
  const Rgba8 c = in.colour[i];
  // Red takes the lowest byte: r = 255, g = 128, b = 0, a = 255 packs to 0xFF0080FF.
  out.color = std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16 |
              std::uint32_t{c.a} << 24;
  out.element_flags = std::uint32_t{in.element[i]} | std::uint32_t{in.flags[i]} << 16;
  out.entity_id = static_cast<std::uint32_t>(i);
  // Keeps the low 19 bits, so stray high bits of the source cannot leak into the fields added
  // below.
  std::uint32_t semantic = in.semantic[i] & 0x7FFFF;
  if (i < in.residue.size() && in.hierarchy != nullptr) {
    const std::uint32_t r = in.residue[i];
    if (const std::optional<std::uint32_t> chain = in.hierarchy->chain_of_residue(r)) {
      semantic |= (*chain & 7) << kColorChainShift;
    }
    // Three bits are kept, so chain and residue numbers repeat every eight: residue 10 is stored
    // as 2.
    semantic |= (r & 7) << kColorResidueShift;
    if (r < in.residue_codes.size()) {
      semantic |= std::uint32_t{in.residue_codes[r]} << kColorSecondaryShift;
    }
  }
  out.semantic = semantic;
  return Step::Packed;
}

// Calls f(index) for each selected atom in selection order.
template <class F>
void for_each_atom(const AtomSelection& selection, std::uint32_t atom_count, F&& f) {
  switch (selection.kind()) {
    case AtomSelection::Kind::Empty:
      return;
    case AtomSelection::Kind::All:
      for (std::uint32_t i = 0; i < atom_count; ++i) f(i);
      return;
    case AtomSelection::Kind::Range: {
      const IndexRange r = *selection.as_range();
      for (std::uint32_t i = r.start; i < r.end; ++i) f(i);
      return;
    }
    case AtomSelection::Kind::Ranges:
      for (const IndexRange& r : selection.as_ranges()->ranges()) {
        for (std::uint32_t i = r.start; i < r.end; ++i) f(i);
      }
      return;
    case AtomSelection::Kind::Sorted:
      for (std::uint32_t i : *selection.as_sorted()) f(i);
      return;
    case AtomSelection::Kind::Bitmap:
      for (std::uint32_t i : *selection.as_bitmap()) f(i);
      return;
  }
}

}  // namespace

// The result does not own what it refers to. The hierarchy pointer and the representation's
// address are raw, so the asset and the representation must outlive it.
AtomPackInputs AtomPackInputs::of(const StructureAsset& asset,
                                  std::span<const std::uint8_t> residue_codes,
                                  const Representation& representation) {
  const AtomTable& atoms = *asset.atoms();
  return AtomPackInputs{asset.provider()->coordinates(),
                        atoms.radius.values,
                        atoms.colour.values,
                        atoms.element.values,
                        atoms.flags.values,
                        atoms.semantic.values,
                        atoms.residue.values,
                        asset.hierarchy().get(),
                        residue_codes,
                        &representation};
}

// Replaces the contents of output. On an error it is left empty by both paths, so no partial
// result is seen.
trevanix::core::Result<void, AtomRowError> pack_selection(const AtomSelection& selection,
                                                          std::uint32_t atom_count,
                                                          const AtomPackInputs& inputs,
                                                          std::vector<AtomGpu>& output) {
  using trevanix::core::err;
  output.clear();
  const PackSetup s = setup(inputs);
  // The count picks the path and sizes the reservation; rows that are skipped can make the result
  // shorter.
  const std::uint64_t n = selection.count(atom_count);
  if (n < kPackParallelAtoms) {
    std::optional<std::uint64_t> error;
    output.reserve(static_cast<std::size_t>(n));
    for_each_atom(selection, atom_count, [&](std::uint32_t i) {
      // The walk cannot be stopped from inside the callback, so after an error the remaining calls
      // do nothing and the first bad row is kept.
      if (error || i >= atom_count) return;
      AtomGpu record;
      switch (pack_atoms_inner(s, i, record)) {
        case Step::Packed:
          output.push_back(record);
          break;
        case Step::Skipped:
          break;
        case Step::IndexError:
          error = i;
          break;
      }
    });
    if (error) {
      output.clear();
      return err(AtomRowError{*error});
    }
    return {};
  }

  // The index source: the whole structure and one range are walked
  // directly; an explicit list as it is; other forms are first collected.
  std::uint32_t range_start = 0;
  std::uint32_t range_end = 0;
  std::span<const std::uint32_t> list;
  std::vector<std::uint32_t> collected;
  const bool is_range = selection.kind() == AtomSelection::Kind::All ||
                        selection.kind() == AtomSelection::Kind::Range;
  if (selection.kind() == AtomSelection::Kind::All) {
    range_end = atom_count;
  } else if (selection.kind() == AtomSelection::Kind::Range) {
    range_start = selection.as_range()->start;
    range_end = std::min(selection.as_range()->end, atom_count);
  } else if (selection.kind() == AtomSelection::Kind::Sorted) {
    list = *selection.as_sorted();
  } else {
    for_each_atom(selection, atom_count, [&](std::uint32_t i) {
      if (i < atom_count) collected.push_back(i);
    });
    list = collected;
  }
  // The test guards the unsigned subtraction: a range that starts past the trimmed end would
  // otherwise wrap to a huge count.
  const std::size_t total =
      is_range ? (range_end > range_start ? range_end - range_start : 0) : list.size();
  // Rounds up so that a partial last block gets its own task: with blocks of 100, 250 atoms would
  // make 3 tasks.
  const std::size_t tasks = (total + kPackParallelAtoms - 1) / kPackParallelAtoms;
  // Each task fills only its own list, so packing needs no lock, and joining the lists by task
  // number restores the selection order.
  std::vector<std::vector<AtomGpu>> parts(tasks);
  std::mutex error_mutex;
  std::optional<std::uint64_t> error;
  tbb::parallel_for(std::size_t{0}, tasks, [&](std::size_t t) {
    const std::size_t begin = t * kPackParallelAtoms;
    const std::size_t end = std::min<std::size_t>(total, begin + kPackParallelAtoms);
    std::vector<AtomGpu>& part = parts[t];
    part.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
      const std::uint32_t i = is_range ? range_start + static_cast<std::uint32_t>(k) : list[k];
      AtomGpu record;
      switch (pack_atoms_inner(s, i, record)) {
        case Step::Packed:
          part.push_back(record);
          break;
        case Step::Skipped:
          break;
        case Step::IndexError: {
          std::lock_guard<std::mutex> lock(error_mutex);
          // Keeps the first error to take the lock. With bad rows in several blocks, which one is
          // reported depends on scheduling.
          if (!error) error = i;
          break;
        }
      }
    }
  });
  // parallel_for returns once its tasks are done, so this read needs no lock.
  if (error) return err(AtomRowError{*error});
  std::size_t size = 0;
  for (const auto& part : parts) size += part.size();
  output.reserve(size);
  for (const auto& part : parts) output.insert(output.end(), part.begin(), part.end());
  return {};
}

}  // namespace vexora::core
