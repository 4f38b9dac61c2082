/*
 * Prepares scene meshes for drawing: it finds the visible instances of a mesh, bakes the mesh and
 * its instanced copies into one vertex and index list, and fills the uniforms. MeshInstanceIndex
 * is built once per scene state, and the transforms it returns for a mesh are what bake_mesh takes
 * as instances. The opacity byte that bake_mesh stores has the form mesh_uniforms expects.
 * placement_revision separately condenses the structure placements into one number for detecting
 * changes.
 */
#include "vexora/render/scene_gpu/mesh_slots.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "vexora/render/scene_gpu/clip_caps.hpp"

namespace vexora::render {

namespace {

constexpr std::uint64_t kMeshStampBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kMeshStampPrime = 0x100000001b3ull;
constexpr std::uint32_t kNoIndex = 0xffffffffu;

std::uint64_t fold(std::uint64_t state, std::uint32_t word) { return (state ^ word) * kMeshStampPrime; }

// Generation in the high half, index in the low half: index 5 with generation 2 packs to
// 0x200000005. Handles differing only in generation therefore stay distinct.
std::uint64_t packed(core::RawHandle h) {
  return std::uint64_t{h.index} | std::uint64_t{h.generation} << 32;
}

bool finite(float x) { return std::isfinite(x); }

// Infinities take the fallback too, not the nearer bound.
float clamped(float x, float lo, float hi, float otherwise) {
  return finite(x) ? std::clamp(x, lo, hi) : otherwise;
}

}  // namespace

// Folds handle indices and the bits of each matrix in iteration order. Equal results mean
// unchanged placements only up to a hash collision.
std::uint64_t placement_revision(const core::Scene& scene) {
  std::uint64_t state = kMeshStampBasis;
  for (const auto& entry : scene.structures) {
    state = fold(state, core::raw_of(entry.handle).index);
    for (const float value : entry.value.placement.c) {
      state = fold(state, std::bit_cast<std::uint32_t>(value));
    }
  }
  return state;
}

// Rounds to the nearest step, so 0.5 becomes floor(128.0) = 128. A non-finite opacity counts as
// fully opaque.
std::uint8_t mesh_opacity_byte(float opacity) {
  if (!finite(opacity)) return 255;
  return static_cast<std::uint8_t>(std::floor(std::clamp(opacity, 0.0f, 1.0f) * 255.0f + 0.5f));
}

MeshInstanceIndex::MeshInstanceIndex(const core::Scene& scene) {
  std::uint64_t order = 0;
  for (const auto& entry : scene.mesh_instances) {
    if (entry.value.visible) {
      // Keeps a pointer into the scene, so the index must not outlive the scene or a change that
      // moves its instances.
      entries_.push_back({packed(entry.value.mesh), order, &entry.value.transform});
    }
    ++order;
  }
  // Grouping by mesh allows the range search in of(); the order field keeps instances of one mesh
  // in scene order, which std::sort alone would not promise.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return a.mesh != b.mesh ? a.mesh < b.mesh : a.order < b.order;
  });
  transforms_.reserve(entries_.size());
  // Runs parallel to entries_, so a range of positions found there selects the same range here.
  for (const Entry& e : entries_) transforms_.push_back(e.transform);
}

// A mesh without visible instances gives an empty span. The span views transforms_ and is valid
// only as long as this index.
std::span<const math::Mat4* const> MeshInstanceIndex::of(core::RawHandle mesh) const {
  const std::uint64_t key = packed(mesh);
  const auto lo = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Entry& e, std::uint64_t k) { return e.mesh < k; });
  const auto hi = std::upper_bound(entries_.begin(), entries_.end(), key,
                                   [](std::uint64_t k, const Entry& e) { return k < e.mesh; });
  const auto first = static_cast<std::size_t>(lo - entries_.begin());
  return std::span(transforms_).subspan(first, static_cast<std::size_t>(hi - lo));
}

void bake_mesh(const core::Mesh& mesh, std::uint32_t row,
               std::span<const math::Mat4* const> instances, const math::Mat4& model,
               BakedMesh& out) {
  out.vertices.clear();
  out.indices.clear();
  out.opacity = mesh_opacity_byte(mesh.opacity);
  // Tests the float, not the rounded byte: opacity 0.999 stores 255 yet still marks the mesh
  // translucent. One vertex with alpha below 255 is enough as well.
  bool translucent = finite(mesh.opacity) && std::clamp(mesh.opacity, 0.0f, 1.0f) < 1.0f;
  for (const core::MeshVertex& v : mesh.vertices) translucent |= (v.color >> 24) != 255;
  out.translucent = translucent;

  const std::uint32_t entity = kMeshEntityBase + row;
  const math::Mat4 identity = math::Mat4::identity();
  const std::size_t copies = instances.size() + 1;
  out.vertices.reserve(mesh.vertices.size() * copies);
  out.indices.reserve(mesh.indices.size() * copies);
  // Copy 0 is the mesh itself under the identity, so a mesh with no instances is still baked once.
  for (std::size_t copy = 0; copy < copies; ++copy) {
    const math::Mat4& t = copy == 0 ? identity : *instances[copy - 1];
    // Read from the list and not computed as copy times vertex count, because caps may have been
    // appended in between. With 100 mesh vertices and 8 cap vertices, the second copy starts at
    // 108.
    const std::uint64_t base = out.vertices.size();
    const std::size_t index_start = out.indices.size();
    for (const core::MeshVertex& v : mesh.vertices) {
      geometry::RibbonVertex r;
      const math::Vec3 p = t.transform_point(v.position);
      r.position[0] = p.x;
      r.position[1] = p.y;
      r.position[2] = p.z;
      r.entity_id = entity;
      const float nx = v.normal.x * t.c[0] + v.normal.y * t.c[4] + v.normal.z * t.c[8];
      const float ny = v.normal.x * t.c[1] + v.normal.y * t.c[5] + v.normal.z * t.c[9];
      const float nz = v.normal.x * t.c[2] + v.normal.y * t.c[6] + v.normal.z * t.c[10];
      const float reciprocal = 1.0f / std::sqrt(nx * nx + ny * ny + nz * nz);
      // A zero normal gives an infinite reciprocal, and an overflowing length gives 0. Both, like
      // not a number, fall back to the untransformed normal.
      if (finite(reciprocal) && reciprocal > 0.0f) {
        r.normal[0] = nx * reciprocal;
        r.normal[1] = ny * reciprocal;
        r.normal[2] = nz * reciprocal;
      } else {
        r.normal[0] = v.normal.x;
        r.normal[1] = v.normal.y;
        r.normal[2] = v.normal.z;
      }
      r.color.r = static_cast<std::uint8_t>(v.color);
      r.color.g = static_cast<std::uint8_t>(v.color >> 8);
      r.color.b = static_cast<std::uint8_t>(v.color >> 16);
      // The mesh's opacity reaches the program once, as the presentation
      // value that also scales the caps; baking it here as well would draw
      // the mesh at its square.
      r.color.a = static_cast<std::uint8_t>(v.color >> 24);
      out.vertices.push_back(r);
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    for (const std::uint32_t i : mesh.indices) {
      const std::uint64_t shifted = std::uint64_t{i} + base;
      // An index beyond 32 bits becomes kNoIndex instead of wrapping onto another copy's vertex.
      out.indices.push_back(base > kMax || shifted > kMax ? kNoIndex
                                                          : static_cast<std::uint32_t>(shifted));
    }
    // The ranges are taken before any caps of this copy are added, so they cover just the vertices
    // and indices written above.
    const CapSource source{static_cast<std::size_t>(base), out.vertices.size(), index_start,
                           out.indices.size()};
    append_caps(out.vertices, out.indices, source, model, mesh.clipping);
  }
}

RibbonUniforms mesh_uniforms(const core::Mesh& mesh, std::uint8_t opacity) {
  RibbonUniforms u;
  const core::ClipPlaneSet& clip = mesh.clipping;
  const std::uint8_t count = clip.active_count();
  for (std::uint8_t k = 0; k < count; ++k) u.planes[k] = clip.planes[k];
  u.metadata = {count, clip.enabled, mesh.flag, 0};
  const std::int32_t code = mesh.material;
  // Codes 0, 2 and 3 map to themselves, and any other code, negative ones included, becomes 1.
  // Code 0 also forces the strength to 0.
  const float model = code == 0 ? 0.0f : code == 2 ? 2.0f : code == 3 ? 3.0f : 1.0f;
  const float strength = code == 0 ? 0.0f : clamped(mesh.material_strength, 0.0f, 1.0f, 0.0f);
  u.material = {clamped(mesh.roughness, 0.05f, 0.92f, 0.34f),
                clamped(mesh.specular, 0.0f, 1.0f, 0.5f), model, strength};
  u.presentation = {static_cast<float>(opacity) / 255.0f, 0.0f, 0.0f, 0.0f};
  return u;
}

}  // namespace vexora::render
