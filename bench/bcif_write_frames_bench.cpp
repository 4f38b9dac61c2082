// Time of one BinaryCIF write of a many-frame ensemble through the front
// door: a protein-like structure of ATOMS atoms (ten per residue, two
// chains), FRAMES dense frames whose coordinates all differ. Prints the
// median of REPEATS writes, the output size and its FNV-1a hash (to see that
// two builds wrote the same bytes), as one line of JSON.
//
//   bcif_write_frames_bench [ATOMS [FRAMES [REPEATS [ragged]]]]
//   (defaults 2500 1000 3, a Dense store)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/write_bcif.hpp"

namespace {

namespace core = trevanix::core;

// Builds mmCIF text in memory and has the library parse it once, so the benchmark needs no input
// file. `main` passes the parsed structure to `ensemble`, which calls `frame_of` for each frame
// and packs the results into a dense or ragged store. That ensemble is finished before the clock
// starts, and each repeat then writes the same object again. The bytes of the last repeat are kept
// and hashed by `fnv1a`.
std::string base_cif(std::uint32_t atoms) {
  static const char* const kNames[] = {"N", "CA", "C", "O", "CB", "CG", "CD", "NE", "CZ", "NH1"};
  static const char* const kElements[] = {"N", "C", "C", "O", "C", "C", "C", "N", "C", "N"};
  static const char* const kComps[] = {"ARG", "LYS", "GLU", "ARG", "GLN"};
  std::ostringstream out;
  out << "data_BENCH\n_entry.id BENCH\nloop_\n_atom_site.group_PDB\n_atom_site.id\n"
         "_atom_site.type_symbol\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
         "_atom_site.label_asym_id\n_atom_site.label_entity_id\n_atom_site.label_seq_id\n"
         "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.occupancy\n"
         "_atom_site.B_iso_or_equiv\n_atom_site.auth_seq_id\n_atom_site.auth_asym_id\n"
         "_atom_site.pdbx_PDB_model_num\n";
  // Integer division leaves an odd atom to chain B: 2501 atoms give 1250 in A and 1251 in B.
  const std::uint32_t half = atoms / 2;
  for (std::uint32_t i = 0; i < atoms; ++i) {
    const bool second = i >= half;
    const std::uint32_t local = second ? i - half : i;
    // Residues are numbered from 1 again in each chain: local atoms 0 to 9 are residue 1, and atom
    // 10 opens residue 2.
    const std::uint32_t residue = local / 10 + 1;
    const char* chain = second ? "B" : "A";
    out << "ATOM " << i + 1 << ' ' << kElements[local % 10] << ' ' << kNames[local % 10] << ' '
        << kComps[residue % 5] << ' ' << chain << " 1 " << residue << ' ' << 0.37 * i << ' '
        << 1.5 * (i % 17) << ' ' << -0.25 * (i % 29) << " 1.00 " << 10 + (i % 40) << ' ' << residue
        << ' ' << chain << " 1\n";
  }
  return out.str();
}

// Frame `f` of the base: every atom shifted a little, differently per frame.
core::CoordinateBlock frame_of(const core::Structure& base, std::uint32_t f) {
  const auto flat = base->coords.primary_block()->flat();
  // `flat` holds x, y and z of each atom in turn, so an atom's values start at `a * 3`.
  const auto atoms = static_cast<std::uint32_t>(flat.size() / 3);
  core::CoordinateBlock block = core::CoordinateBlock::with_capacity(atoms);
  for (std::uint32_t a = 0; a < atoms; ++a) {
    // The shift stays between 0 and 0.996. Frame 2, atom 3 gives (14 + 39) % 997 = 53, so x moves
    // by 0.053, y by -0.053 and z by 0.0265.
    const float shift = 0.001f * static_cast<float>((f * 7 + a * 13) % 997);
    block.push({flat[a * 3] + shift, flat[a * 3 + 1] - shift, flat[a * 3 + 2] + 0.5f * shift});
  }
  return block;
}

// `frames` frames of the base, one model row each: a Dense store, or a
// Ragged one whose members are each a structure of their own.
core::Structure ensemble(const core::Structure& base, std::uint32_t frames, bool ragged) {
  const auto chains = static_cast<std::uint32_t>(base->topology.chains.len());
  core::StructureData data = base->clone();
  // The clone brings the base's model rows with it. They are dropped here so that the table holds
  // just the rows pushed below, numbered from 1.
  data.topology.models = core::ModelTable{};
  core::CoordinateStore::Dense dense;
  core::CoordinateStore::Ragged members;
  for (std::uint32_t f = 0; f < frames; ++f) {
    const auto number = static_cast<std::int32_t>(f + 1);
    if (ragged) {
      core::StructureData member = base->clone();
      // A ragged member is a structure of its own, so it gets its own table with one row, besides
      // the row that the outer structure gets for it.
      member.topology.models = core::ModelTable{};
      if (!member.topology.models.push(number, chains).ok()) std::abort();
      member.coords = core::CoordinateStore::Single{frame_of(base, f)};
      members.models.emplace_back(std::move(member));
    } else {
      dense.frames.push_back(frame_of(base, f));
    }
    if (!data.topology.models.push(number, chains).ok()) std::abort();
  }
  if (ragged) {
    data.coords = core::CoordinateStore(std::move(members));
  } else {
    data.coords = core::CoordinateStore(std::move(dense));
  }
  return core::Structure(std::move(data));
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  // Xor comes before the multiplication, which wraps modulo 2^64. Changing this order changes the
  // hash for the same bytes.
  std::uint64_t h = 1469598103934665603ULL;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ULL;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument takes the fallback, but text that is not a number becomes 0.
  const auto arg = [&](int i, unsigned long fallback) {
    return argc > i ? std::strtoul(argv[i], nullptr, 10) : fallback;
  };
  const auto atoms = static_cast<std::uint32_t>(arg(1, 2500));
  const auto frames = static_cast<std::uint32_t>(arg(2, 1000));
  // At least one repeat is forced, because the median and minimum below read from `seconds` and
  // need an element.
  const auto repeats = static_cast<int>(std::max(1UL, arg(3, 3)));

  auto read = trevanix::read_buffer(base_cif(atoms), std::nullopt, core::ReadOptions{});
  if (!read.ok()) {
    std::fprintf(stderr, "base read failed: %s\n", read.error()[0].text().c_str());
    return 1;
  }
  const bool ragged = argc > 4 && std::string(argv[4]) == "ragged";
  const trevanix::handle::Structure structure(ensemble(read->structure, frames, ragged));

  std::vector<double> seconds;
  std::vector<std::uint8_t> bytes;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto written = trevanix::write_bcif(structure);
    // The clock stops before the result is checked or moved, so neither counts towards the write.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!written.ok()) {
      std::fprintf(stderr, "write failed: %s\n", written.error()[0].text().c_str());
      return 1;
    }
    seconds.push_back(took.count());
    bytes = std::move(written).value();
  }
  // After sorting, the front is the minimum and index size / 2 the median: index 1 of 3 values,
  // the upper middle one of an even number.
  std::sort(seconds.begin(), seconds.end());
  // `atoms` is widened before the multiplication, so the row count is computed in 64 bits: 2500 *
  // 1000 gives 2500000.
  std::printf(
      "{\"store\": \"%s\", \"atoms\": %u, \"frames\": %u, \"rows\": %llu, \"repeats\": %d, "
      "\"median_s\": %.3f, "
      "\"min_s\": %.3f, \"bytes\": %zu, \"fnv1a\": \"%016llx\"}\n",
      ragged ? "ragged" : "dense", atoms, frames, static_cast<unsigned long long>(atoms) * frames,
      repeats, seconds[seconds.size() / 2], seconds.front(), bytes.size(),
      static_cast<unsigned long long>(fnv1a(bytes)));
  return 0;
}
