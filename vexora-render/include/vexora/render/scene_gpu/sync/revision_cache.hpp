// What each synchronisation step saw of the core store when it last
// completed. A step runs when its entry is absent or differs from the
// store's current value, and records the value only after it succeeded, so
// a failed step is repeated by the next frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "vexora/core/scene/state.hpp"

namespace vexora::render {

struct SceneRevisionCache {
  std::optional<std::uint64_t> identity;
  std::optional<std::uint64_t> structure_assets;  // asset revision of the structure step
  // The representation revision at the end of the last call that completed
  // slot planning (or found it up to date).
  std::optional<std::uint64_t> representations;
  std::optional<std::uint64_t> plan_assets;
  std::optional<std::uint64_t> plan_representations;
  // Kept by the volume and segmentation reconciliations.
  std::optional<std::uint64_t> volumes;
  std::optional<std::uint64_t> volume_representations;
  std::optional<std::uint64_t> segmentations;
  std::optional<std::uint64_t> segmentation_representations;

  // True unless every entry the change test compares is present and equal
  // to the store's current value.
  bool differs_from(const core::Scene& scene) const {
    const auto& r = scene.revisions();
    const std::uint64_t reps = r[core::kRepresentationsRevision];
    return structure_assets != r[core::kStructuresRevision] || representations != reps ||
           volumes != r[core::kVolumesRevision] || volume_representations != reps ||
           segmentations != r[core::kSegmentationsRevision] || segmentation_representations != reps;
  }

  // Forgets everything derived from the previous store (not the identity).
  void clear_store_entries() {
    const std::optional<std::uint64_t> kept = identity;
    *this = SceneRevisionCache{};
    identity = kept;
  }
};

}  // namespace vexora::render
