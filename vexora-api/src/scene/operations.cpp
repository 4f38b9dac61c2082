/*
 * Builds a short text summary of a scene document: its revision, its structure and representation
 * counts, and how many different selections the representations target.
 */
#include "vexora/api/scene/operations.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vexora/api/scene/runtime.hpp"

namespace vexora::api {

std::string explain(const SceneSpec& spec) {
  // Texts are borrowed from the document; a structure of none sorts first.
  std::vector<std::pair<std::optional<std::uint64_t>, std::string_view>> targets;
  targets.reserve(spec.representations.size());
  std::size_t visible = 0;
  for (const auto& [id, representation] : spec.representations) {
    const RepresentationCommonSpec& common = representation.common;
    if (common.visible) ++visible;
    targets.emplace_back(common.structure ? std::optional(common.structure->value) : std::nullopt,
                         std::string_view(common.target.text()));
  }
  // unique drops only neighbouring duplicates, so equal pairs must be brought together first.
  // Targets (1, "all"), (2, "all"), (1, "all") sort to two distinct pairs. Selections that mean
  // the same but are written differently still count separately.
  std::sort(targets.begin(), targets.end());
  const auto distinct =
      static_cast<std::size_t>(std::unique(targets.begin(), targets.end()) - targets.begin());
  return "SceneSpec\nrevision: " + std::to_string(spec.revision) +
         "\nstructures: " + std::to_string(spec.structures.size()) +
         "\nrepresentations: " + std::to_string(spec.representations.size()) + " (" +
         std::to_string(visible) + " visible)\ncanonical selections: " + std::to_string(distinct);
}

std::string Scene::explain() const { return api::explain(spec); }

}  // namespace vexora::api
