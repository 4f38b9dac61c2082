#include "trevanix/geometry/atom_contacts.hpp"

#include <algorithm>
#include <cmath>

#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/spatial/queries/visit.hpp"

namespace trevanix::geometry {

using core::err;

core::Result<std::vector<AtomPair>, GeometryError> atom_contacts(
    spatial::Positions positions, std::span<const std::uint32_t> atoms, float cutoff,
    core::ExecutionContext& context, const spatial::SpatialPolicy& policy) {
  if (!std::isfinite(cutoff) || cutoff < 0.0F) {
    return err(GeometryError::InvalidCutoff{});
  }
  if (atoms.empty()) {
    return err(GeometryError::EmptyInput{});
  }
  // The search treats identical query and target lists as a self-join and
  // reports each pair once; that needs one ascending list without repeats.
  std::vector<std::uint32_t> chosen(atoms.begin(), atoms.end());
  std::ranges::sort(chosen);
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  if (chosen.back() >= positions.size()) {
    return err(GeometryError::Search{spatial::SpatialError::AtomOutOfRange{chosen.back()}});
  }

  const core::AtomSelection domain = core::AtomSelection::from_sorted(chosen);
  const spatial::queries::visit::VisitRequest request{positions, std::nullopt, domain, domain,
                                                      context,   policy,       cutoff};
  std::vector<AtomPair> pairs;
  auto collect = [&pairs](std::uint32_t first, std::uint32_t second) {
    pairs.push_back(AtomPair{first, second});
  };
  auto visited = spatial::queries::visit::visit_indices(request, chosen, chosen, collect);
  if (!visited) {
    return err(GeometryError::Search{std::move(visited).error()});
  }
  // Backends deliver in their own walk order.
  std::ranges::sort(pairs);
  return pairs;
}

}  // namespace trevanix::geometry
