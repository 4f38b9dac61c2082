/*
 * Finds the pairs among the given atoms that a spatial search reports for a cutoff, after checking
 * the input and reducing the atoms to a sorted list without repeats.
 */
#include "trevanix/geometry/atom_contacts.hpp"

#include <algorithm>
#include <cmath>

#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/spatial/queries/sorted_self_pairs.hpp"

namespace trevanix::geometry {

using core::err;

core::Result<std::vector<AtomPair>, GeometryError> atom_contacts(
    spatial::Positions positions, std::span<const std::uint32_t> atoms, float cutoff,
    core::ExecutionContext& context, const spatial::SpatialPolicy& policy) {
  // The finiteness test also catches NaN, for which `cutoff < 0.0F` is false. A cutoff of zero is
  // accepted.
  if (!std::isfinite(cutoff) || cutoff < 0.0F) {
    return err(GeometryError::InvalidCutoff{});
  }
  // Also guarantees that `chosen.back()` below has an element to read.
  if (atoms.empty()) {
    return err(GeometryError::EmptyInput{});
  }
  // The search treats identical query and target lists as a self-join and
  // reports each pair once; that needs one ascending list without repeats.
  std::vector<std::uint32_t> chosen(atoms.begin(), atoms.end());
  if (!std::ranges::is_sorted(chosen)) {
    std::ranges::sort(chosen);
  }
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  // The list is ascending, so checking its last and largest index covers all the others.
  if (chosen.back() >= positions.size()) {
    return err(GeometryError::Search{spatial::SpatialError::AtomOutOfRange{chosen.back()}});
  }

  const core::AtomSelection domain = core::AtomSelection::from_sorted(chosen);
  // The same domain is passed twice, as query and as target, which makes this a self-join.
  const spatial::queries::visit::VisitRequest request{positions, std::nullopt, domain, domain,
                                                      context,   policy,       cutoff};
  auto pairs = spatial::queries::sorted_self_pairs(request, chosen);
  if (!pairs) {
    return err(GeometryError::Search{std::move(pairs).error()});
  }
  return std::move(pairs).value();
}

}  // namespace trevanix::geometry
