// Caller meshes for the tests: a closed cube with flat faces.
#pragma once

#include <array>
#include <cstdint>

#include "vexora/core/scene/records.hpp"

namespace vexora::render::testing {

// A cube of half side `half` around `centre`, 4 vertices per face with the
// face's outward normal, triangles wound counter-clockwise seen from
// outside. Corner i has x, y, z from bits 0, 1, 2 (set: +half).
inline core::Mesh cube_mesh(core::StructureHandle owner, float half, std::uint32_t color,
                            math::Vec3 centre = {}) {
  constexpr std::array<std::array<std::uint32_t, 4>, 6> kFaces{
      {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}}};
  constexpr std::array<math::Vec3, 6> kNormals{
      {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}}};
  core::Mesh mesh;
  mesh.owner = owner;
  for (std::size_t f = 0; f < kFaces.size(); ++f) {
    const auto first = static_cast<std::uint32_t>(mesh.vertices.size());
    for (const std::uint32_t corner : kFaces[f]) {
      const math::Vec3 p{centre.x + ((corner & 1) ? half : -half),
                         centre.y + ((corner & 2) ? half : -half),
                         centre.z + ((corner & 4) ? half : -half)};
      mesh.vertices.push_back({p, kNormals[f], color});
    }
    for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(first + i);
  }
  return mesh;
}

}  // namespace vexora::render::testing
