// append_caps: closes the cuts that clip planes make through a closed
// triangle mesh with flat, slate-coloured polygons, for cartoon ribbons and
// caller meshes alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexora/core/representation/clipping.hpp"
#include "vexora/geometry/cartoon/ribbon_records.hpp"
#include "vexora/math/mat4.hpp"

namespace vexora::render {

// RGBA (112, 128, 144, 255), red in the low byte.
inline constexpr std::uint32_t kClipCapColor = 0xff908070u;

// The part of a mesh that caps are cut from: the triangles of indices
// [index_begin, index_end) whose three indices lie in [vertex_begin,
// vertex_end). Ranges past the lists' ends are cut to them.
struct CapSource {
  std::size_t vertex_begin = 0;
  std::size_t vertex_end = 0;
  std::size_t index_begin = 0;
  std::size_t index_end = 0;
};

// For each active plane in order: the contour where the plane cuts the
// source (trimmed by the other active planes) is chained into loops, each
// loop wound to face out of the kept half-space and fanned around its
// centroid; cap vertices and triangles go to the ends of the lists.
// `model` maps vertex positions to world space, where the planes live; cap
// vertices are mapped back. Nothing happens when `clipping` is disabled or
// has no active plane. Runs at mesh rebuilds only. Chaining finds each next
// segment through a grid over the segments' ends, so it grows with the
// number of cut segments; de-duplicating a loop's points compares them
// pairwise, which only a single very long contour makes costly.
void append_caps(std::vector<geometry::RibbonVertex>& vertices,
                 std::vector<std::uint32_t>& indices, const CapSource& source,
                 const math::Mat4& model, const core::ClipPlaneSet& clipping);

}  // namespace vexora::render
