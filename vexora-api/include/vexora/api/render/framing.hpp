// The camera of one image: the document's own camera stretched to the
// image's aspect, or, when the document has none, a camera that frames the
// focused atoms (interaction-state bit 2) or else everything placed.
#pragma once

#include <cstdint>

#include "vexora/api/scene/runtime.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/math/camera.hpp"

namespace vexora::api {

// The world box of the focused atoms of every placed structure that has a
// state row, through its model matrix; atoms beyond the provider's
// coordinate rows are skipped and non-finite positions widen nothing.
// `seen` tells whether any focused atom was met, finite or not.
struct FocusedBounds {
  math::Aabb box;
  bool seen = false;
};
FocusedBounds focused_bounds(const core::Scene& store);

// Looks along the axis of the box's smallest padded extent from its
// positive side, with the smaller of the two other extents vertical, far
// enough back that the box (padded by 12 %) fits the 45-degree vertical
// field of view and the horizontal one of `aspect`. An empty box gets the
// camera on +z that frames the unit sphere at the origin.
math::Camera framing_camera_for(const math::Aabb& box, float aspect);

// The focused atoms' box when any focused atom was seen (even if none was
// finite, which leaves the box empty), else the store's world box, framed.
math::Camera framing_camera(const core::Scene& store, float aspect);

// The document's camera with its projection's aspect replaced by
// width / height, else the framing camera of the scene's store. Both sides
// must be non-zero.
math::Camera image_camera(const Scene& scene, std::uint32_t width, std::uint32_t height);

}  // namespace vexora::api
