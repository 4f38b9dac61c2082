// RepresentationUniforms: the 368-byte uniform record (group 2, binding 9)
// that tells the representation programs about one slot: its surface and
// grid, clip planes, scalar overlay, material and presented opacity.
// Byte-exact with the WGSL struct of "scene/representation.wgsl".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "vexora/core/representation/representation.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/math/mat4.hpp"

namespace vexora::render {

// The grid a scalar overlay samples: the volume's voxel-to-world matrix and
// its dimensions.
struct OverlayGrid {
  math::Mat4 voxel_to_world;
  std::array<std::uint32_t, 3> dimensions{1, 1, 1};
};

// The largest number of grid points per axis, and the cell-count ceiling
// (points - 1) that sizes the cell from the largest extent.
inline constexpr std::uint32_t kSurfaceGridPoints = 192;

struct alignas(16) RepresentationUniforms {
  std::array<float, 4> surface{};    // pad, isolevel, sigma, 0.02
  std::array<float, 4> grid_min{};   // bounds min - pad, 0
  std::array<float, 4> grid_cell{};  // cell, cell, cell, 0
  // surface kind, grid step limit, 32, surface style word
  std::array<std::uint32_t, 4> options{};
  std::array<std::uint32_t, 4> grid_size{};  // nx, ny, nz, nx·ny·nz
  // point size, pattern spacing, pattern line width, radius scale or line width
  std::array<float, 4> visual{};
  std::array<std::array<float, 4>, 4> clip_planes{};
  std::array<std::uint32_t, 4> clip_meta{};  // plane count, cap flag, 0, 0
  std::array<float, 16> overlay_world_to_voxel{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<float, 4> overlay_domain{0.0f, 0.5f, 1.0f, 0.0f};
  std::array<std::array<float, 4>, 3> overlay_colors{};
  std::array<std::uint32_t, 4> overlay_size{1, 1, 1, 0};
  // scale, offset, 1 / lower span, 1 / upper span
  std::array<float, 4> overlay_visual{1.0f, 0.0f, 0.0f, 0.0f};
  std::array<float, 4> material{};      // roughness, specular, model, strength
  // opacity; then how far the traced occlusion must grow a box of the atom
  // hierarchy (which holds the structure's own atom spheres) to hold this
  // slot's atom spheres: scale excess x the node's largest own radius + the
  // added reach; 0
  std::array<float, 4> presentation{};

  // The record of `representation` over the world bounds of its selected
  // atoms. `overlay_grid` is the grid of its scalar overlay's volume when
  // that volume is resident (the overlay words stay neutral without it or
  // without an overlay); `quality` halves the finest grid cell.
  static RepresentationUniforms for_quality(const core::Representation& representation,
                                            const math::Aabb& bounds,
                                            const std::optional<OverlayGrid>& overlay_grid,
                                            bool quality);
};

static_assert(sizeof(RepresentationUniforms) == 368);
static_assert(offsetof(RepresentationUniforms, surface) == 0);
static_assert(offsetof(RepresentationUniforms, grid_min) == 16);
static_assert(offsetof(RepresentationUniforms, grid_cell) == 32);
static_assert(offsetof(RepresentationUniforms, options) == 48);
static_assert(offsetof(RepresentationUniforms, grid_size) == 64);
static_assert(offsetof(RepresentationUniforms, visual) == 80);
static_assert(offsetof(RepresentationUniforms, clip_planes) == 96);
static_assert(offsetof(RepresentationUniforms, clip_meta) == 160);
static_assert(offsetof(RepresentationUniforms, overlay_world_to_voxel) == 176);
static_assert(offsetof(RepresentationUniforms, overlay_domain) == 240);
static_assert(offsetof(RepresentationUniforms, overlay_colors) == 256);
static_assert(offsetof(RepresentationUniforms, overlay_size) == 304);
static_assert(offsetof(RepresentationUniforms, overlay_visual) == 320);
static_assert(offsetof(RepresentationUniforms, material) == 336);
static_assert(offsetof(RepresentationUniforms, presentation) == 352);

}  // namespace vexora::render
