#include "trevanix/front/selection_ops.hpp"

#include <optional>
#include <utility>

namespace trevanix::selection {

std::vector<std::uint32_t> indices(const Selection& selection) {
  const std::uint32_t bound = selection.structure.core().atom_count();
  std::vector<std::uint32_t> out;
  // The count comes from the set itself, not from a file, and is an upper
  // bound on what is kept.
  const std::uint64_t selected = selection.atoms.len();
  out.reserve(static_cast<std::size_t>(selected < bound ? selected : bound));
  for (std::uint32_t atom : selection.atoms.iter()) {
    if (atom >= bound) break;  // ascending: nothing later is below the bound
    out.push_back(atom);
  }
  return out;
}

std::vector<float> coordinates(const Selection& selection, std::uint32_t model) {
  std::vector<float> out;
  const std::optional<core::Positions> positions =
      selection.structure.core().model_positions(model);
  if (!positions) return out;
  const std::size_t held = positions->size();
  const std::span<const float> flat = positions->flat();
  for (std::uint32_t atom : selection.atoms.iter()) {
    if (atom >= held) break;
    const float* p = flat.data() + std::size_t{atom} * 3;
    out.insert(out.end(), p, p + 3);
  }
  return out;
}

bool is_stale_for(const Selection& selection, const core::Structure& structure) {
  return structure->generation != selection.generation;
}

namespace {

Selection bound_to_left(const Selection& left, core::AtomSelection atoms) {
  return Selection{std::move(atoms), left.structure, left.generation};
}

}  // namespace

Selection intersection(const Selection& left, const Selection& right) {
  return bound_to_left(left, left.atoms.intersect(right.atoms));
}

Selection union_of(const Selection& left, const Selection& right) {
  return bound_to_left(left, left.atoms.union_(right.atoms));
}

Selection difference(const Selection& left, const Selection& right) {
  return bound_to_left(left, left.atoms.difference(right.atoms));
}

}  // namespace trevanix::selection
