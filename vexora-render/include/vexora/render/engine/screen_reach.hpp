// ScreenReach: the pixels of an image that the scene can draw into, so that
// full-screen passes can leave the rest alone. The rectangle is the world box
// of everything drawn, projected through the camera and grown by the
// sub-pixel jitter; a scene holding anything whose box is not known here,
// and a camera whose eye plane cuts the box, give no rectangle (the whole
// image).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/math/camera.hpp"
#include "vexora/render/engine/profile.hpp"

namespace vexora::render {

// Pixels [x0, x1) x [y0, y1) of an image `width` x `height`.
struct ScreenRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint32_t width = 0, height = 0;

  // Grown by `radius` pixels on every side, then out to even pixels, so
  // that no 2 x 2 quad straddles the edge; clamped to the image.
  ScreenRect grown(std::uint32_t radius) const {
    ScreenRect r = *this;
    r.x0 = x0 > radius ? (x0 - radius) & ~1u : 0;
    r.y0 = y0 > radius ? (y0 - radius) & ~1u : 0;
    r.x1 = std::min(width, (x1 + radius + 1) & ~1u);
    r.y1 = std::min(height, (y1 + radius + 1) & ~1u);
    return r;
  }
  bool is_whole() const { return x0 == 0 && y0 == 0 && x1 >= width && y1 >= height; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The world box that bounds everything the scene draws: atom spheres, bonds
// and ribbons of its visible representations. None when the scene draws a
// kind or an object whose extent is not bounded here (surfaces, volumes,
// meshes, primitives, labels, visual programs, point and instance batches),
// when a size is not finite, or when nothing is drawn.
std::optional<math::Aabb> drawn_world_bounds(const core::Scene& scene);

// The world boxes of what one ribbon representation draws, over every
// structure it draws on, when the drawing side knows them from the meshes
// it drew; none when it does not, and the atoms bound the representation.
using RibbonBoxes =
    std::function<std::optional<std::vector<math::Aabb>>(core::RepresentationHandle)>;

// Boxes whose union bounds everything the scene draws: those `ribbons`
// knows for ribbon representations, and one box of the atoms grown as in
// drawn_world_bounds for the other representations. None where
// drawn_world_bounds gives none because of what the scene draws or holds,
// and when no box is left (nothing drawn).
std::optional<std::vector<math::Aabb>> drawn_world_boxes(const core::Scene& scene,
                                                         const RibbonBoxes& ribbons);

// The pixels `box` can reach in an image of `width` x `height` seen by
// `camera` (any sub-pixel jitter included); none when the box is not finite
// or reaches the camera's eye plane.
std::optional<ScreenRect> project_to_screen(const math::Aabb& box, const math::Camera& camera,
                                            std::uint32_t width, std::uint32_t height);

// The union of the pixels each box can reach; none when there is no box or
// any box reaches nothing the image can bound.
std::optional<ScreenRect> project_to_screen(std::span<const math::Aabb> boxes,
                                            const math::Camera& camera, std::uint32_t width,
                                            std::uint32_t height);

// The pixels everything the scene draws can reach in an image of `width` x
// `height` seen by `camera`, any sub-pixel jitter included: the ribbon boxes
// of drawn_world_boxes projected, and each atom (both frames of a
// trajectory) as a sphere of the reach drawn_world_bounds grows the atoms
// by, by its own silhouette, which is much tighter than the corners of the
// atoms' box. None where drawn_world_boxes gives none, or where a box or a
// sphere reaches the camera's eye plane.
std::optional<ScreenRect> drawn_screen_rect(const core::Scene& scene, const RibbonBoxes& ribbons,
                                            const math::Camera& camera, std::uint32_t width,
                                            std::uint32_t height);

// The box of every atom centre of the scene's structures, in both frames
// of a trajectory, whether every position it was made from is finite (the
// others are left out), and a bound on the size of every coordinate and
// placement term the device sums to place an atom in the world. None when
// atoms have no positions here or the box is not finite.
struct AtomCentres {
  math::Aabb box;
  bool every_position_finite = true;
  float scale = 0.0f;
};
std::optional<AtomCentres> atom_centres(const core::Scene& scene);

// Whether the culling's frustum test gives every atom the same verdict in
// every sample of an image `width` x `height` seen by `camera`: all atom
// centres lie in front of the eye and inside the frustum's side planes by
// more than the sub-pixel jitter moves them, with room for the device's
// rounding. The jitter moves no near or far plane and no projected radius,
// so those tests do not change between samples.
bool culling_ignores_jitter(const AtomCentres& centres, const math::Camera& camera,
                            std::uint32_t width, std::uint32_t height);

// Whether the backdrop (packed presentation words) is smooth enough that at
// every pixel the temporal resolve's edge test sees no edge: then a pixel
// that only ever shows the backdrop resolves to the backdrop itself in every
// sample. A bound on the backdrop's slope, with room for rounding.
bool backdrop_has_no_edges(const std::array<Vec4, 6>& atmosphere, std::uint32_t height);

}  // namespace vexora::render
