// FocusTracker: turns the depth-of-field focus target of the render profile
// into one focus distance per image, measured from the eye along the viewing
// direction. A selection target is followed through moving coordinates; the
// centre of each structure's selected atoms is kept per structure so that an
// unchanged structure is not summed again on the next image.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/math/camera.hpp"
#include "vexora/math/vec3.hpp"
#include "vexora/render/engine/profile.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/structure_revision.hpp"

namespace vexora::render {

// What to focus on: a mode and three 32-bit values.
struct FocusTarget {
  enum Mode : std::uint32_t {
    CameraTarget = 0,
    Distance = 1,  // a: the distance
    Point = 2,     // a, b, c: a world position
    Selection = 3  // a, b: the bits of a selection handle's index and generation
  };

  std::uint32_t mode = CameraTarget;
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;

  static FocusTarget camera_target() { return {}; }
  static FocusTarget distance(float d) { return {Distance, d, 0.0f, 0.0f}; }
  static FocusTarget point(math::Vec3 p) { return {Point, p.x, p.y, p.z}; }
  static FocusTarget selection(core::SelectionHandle handle) {
    return {Selection, std::bit_cast<float>(handle.raw.index),
            std::bit_cast<float>(handle.raw.generation),
            0.0f};
  }
  // The plan's target; the camera target while depth of field is off.
  static FocusTarget of(const PlanDepthOfField& plan) {
    if (!plan.on() || plan.focus_kind < 0) return {};
    return {static_cast<std::uint32_t>(plan.focus_kind), plan.focus_a, plan.focus_b, plan.focus_c};
  }

  core::SelectionHandle selection_handle() const {
    return core::SelectionHandle{
        core::RawHandle{std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)}};
  }
};
static_assert(sizeof(FocusTarget) == 16);

// The reasons of the InvalidFocusTarget error.
inline constexpr std::string_view kFocusBehindCamera = "target must lie in front of the camera";
inline constexpr std::string_view kFocusSelectionStale = "selection is stale or empty";
inline constexpr std::string_view kFocusSelectionEmpty = "selection is empty";

// The selected-atom centres of one structure, and what they were computed
// from.
struct StructureFocus {
  std::array<float, 16> model_to_world{};  // compared byte-wise
  core::StructureHandle structure{};
  std::uint64_t coordinate_revision = 0;
  std::uint64_t structure_revision = 0;
  std::uint32_t count = 0;        // selected atoms summed
  math::Vec3 centroid;            // world, coordinate set A
  math::Vec3 trajectory_centroid; // world, coordinate set B
  std::uint32_t atom_count = 0;
};

// Depth of p along the viewing direction; 0 when the direction is degenerate.
float focus_depth(const math::Camera& camera, math::Vec3 p);

struct FocusTracker {
  std::optional<core::SelectionHandle> selection_key;
  // Position i: the i-th live structure, in slot order, whose selection is
  // not empty.
  std::vector<StructureFocus> centroids;

  // Modes 0-2 neither read nor change the cache. A failure leaves the cache
  // as far as it got: entries of structures already visited stay updated.
  RenderResult<float> resolve(const FocusTarget& target, const core::Scene& scene,
                              const math::Camera& camera);
};

}  // namespace vexora::render
