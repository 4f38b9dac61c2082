// Caller meshes on the GPU: every visible mesh of the core store, with its
// visible instances baked in as copies and its clip planes closed by caps,
// becomes one MeshSlot drawn by the cartoon ribbon program. The slots are
// rebuilt from scratch whenever the meshes, the structures or any
// placement moved; otherwise they are left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/geometry/cartoon/ribbon_records.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/data_counts.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/placement_revision.hpp"
#include "vexora/render/scene_gpu/ribbon_uniforms.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render {

// The picking row of an entity keeps 28 bits, and the last one is the
// "no entity" pattern.
inline constexpr std::uint32_t kMaxMeshRow = 0x0ffffffeu;
inline constexpr std::uint32_t kMeshEntityBase = 0x50000000u;  // EntityKind::Mesh << 28

// ⌊clamp(opacity, 0, 1) × 255 + 0.5⌋; 255 when the opacity is not finite.
std::uint8_t mesh_opacity_byte(float opacity);

// The store's meshes and visible instances in the vertex format of the
// cartoon program, one mesh at a time.
struct BakedMesh {
  std::vector<geometry::RibbonVertex> vertices;
  std::vector<std::uint32_t> indices;
  // The mesh's opacity byte, applied once by the program as the
  // presentation value (caps included); vertex alphas stay the caller's.
  std::uint8_t opacity = 255;
  bool translucent = false;
};

// The visible instances of every mesh, grouped once per rebuild so that a
// mesh finds its own without a walk over all instances.
class MeshInstanceIndex {
 public:
  explicit MeshInstanceIndex(const core::Scene& scene);
  // The transforms of the visible instances of `mesh`, in slot order.
  std::span<const math::Mat4* const> of(core::RawHandle mesh) const;

 private:
  struct Entry {
    std::uint64_t mesh = 0;   // index | generation << 32
    std::uint64_t order = 0;  // position in slot order
    const math::Mat4* transform = nullptr;
  };
  std::vector<Entry> entries_;
  std::vector<const math::Mat4*> transforms_;
};

// Fills `out` with the copies of `mesh`: first as stored, then once per
// transform, each followed by its caps under `model` (the owner's
// placement). `row` is the mesh's picking row, already checked.
void bake_mesh(const core::Mesh& mesh, std::uint32_t row,
               std::span<const math::Mat4* const> instances, const math::Mat4& model,
               BakedMesh& out);

// The clipping and material record the cartoon program reads for a mesh.
RibbonUniforms mesh_uniforms(const core::Mesh& mesh, std::uint8_t opacity);

inline MeshSlotStamp mesh_slot_stamp(const core::Scene& scene) {
  return {true, scene.revisions()[core::kMeshesRevision],
          scene.revisions()[core::kStructuresRevision], placement_revision(scene)};
}

namespace mesh_slot_detail {

template <class D>
const GpuStructure<D>* structure_of(const GpuScene<D>& gpu, core::StructureHandle handle) {
  for (const GpuStructure<D>& s : gpu.structures) {
    if (s.structure == handle) return &s;
  }
  return nullptr;
}

template <class D>
RenderResult<typename D::Buffer> make_buffer(const D& device, std::string_view label,
                                             std::uint64_t bytes, std::uint32_t usage) {
  auto made = device.create_buffer(typename D::BufferDesc{std::string(label), bytes, usage});
  if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
  return std::move(made).value();
}

// The buffers and group of one baked mesh.
template <class D, class Q>
RenderResult<MeshSlot<D>> upload(const GpuScene<D>& gpu, const D& device, Q& queue,
                                 const GpuStructure<D>& owner, const core::Mesh& mesh,
                                 const BakedMesh& baked) {
  using trevanix::core::err;
  using V = typename D::Values;
  MeshSlot<D> slot;
  slot.translucent = baked.translucent ? 1 : 0;
  slot.index_count = baked.indices.size() > 0xffffffffu
                         ? 0xffffffffu
                         : static_cast<std::uint32_t>(baked.indices.size());

  const std::span<const std::byte> vertex_bytes = std::as_bytes(std::span(baked.vertices));
  auto vertices = grow_detail::create(device, "caller mesh vertices", vertex_bytes.size(),
                                      V::usage_storage | V::usage_copy_dst, slot.vertex_capacity);
  if (!vertices.ok()) return err(std::move(vertices).error());
  slot.vertices.emplace(std::move(vertices).value());
  if (!vertex_bytes.empty()) queue.write_buffer(*slot.vertices, 0, vertex_bytes);

  auto indices = upload_grow(device, queue, "caller mesh indices", std::span(baked.indices),
                             slot.indices, slot.index_capacity);
  if (!indices.ok()) return err(std::move(indices).error());

  // The cartoon program reads a deformation record per vertex; a mesh is
  // drawn as baked, so every record is the static one.
  const std::vector<geometry::RibbonDeformation> still(
      baked.vertices.size(), geometry::RibbonDeformation::static_record());
  auto deformations = grow_detail::create(
      device, "caller mesh deformations", still.size() * sizeof(geometry::RibbonDeformation),
      V::usage_storage | V::usage_copy_dst, slot.deformation_capacity);
  if (!deformations.ok()) return err(std::move(deformations).error());
  slot.deformations.emplace(std::move(deformations).value());
  if (!still.empty()) queue.write_buffer(*slot.deformations, 0, std::as_bytes(std::span(still)));

  auto arguments = make_buffer(device, "caller mesh draw arguments", sizeof(DrawIndirectArgs),
                               argument_usage<D>());
  if (!arguments.ok()) return err(std::move(arguments).error());
  slot.draw_arguments.emplace(std::move(arguments).value());
  const DrawIndirectArgs draw{slot.index_count, slot.index_count != 0 ? 1u : 0u, 0, 0};
  queue.write_buffer(*slot.draw_arguments, 0, std::as_bytes(std::span(&draw, 1)));

  auto clipping = make_buffer(device, "caller mesh clipping uniforms", sizeof(RibbonUniforms),
                              V::usage_uniform | V::usage_copy_dst);
  if (!clipping.ok()) return err(std::move(clipping).error());
  slot.clipping.emplace(std::move(clipping).value());
  const RibbonUniforms uniforms = mesh_uniforms(mesh, baked.opacity);
  queue.write_buffer(*slot.clipping, 0, std::as_bytes(std::span(&uniforms, 1)));

  if (owner.model_transform) {
    using Entry = typename decltype(std::declval<typename D::BindGroupDesc>().entries)::value_type;
    const auto whole = [](std::uint32_t binding, const typename D::Buffer& buffer) {
      return Entry{binding, typename D::BufferBinding{buffer}};
    };
    const VisualFallback<D>& off = gpu.fallback;
    // The ribbon layout: the coordinate bindings are never read for static
    // vertices, so the vertices stand in for them, as for the radius
    // sources at 13.
    std::vector<Entry> entries{
        whole(0, *slot.vertices),     whole(1, *slot.indices),   whole(2, *owner.model_transform),
        whole(3, *slot.clipping),     whole(4, *slot.vertices),  whole(5, *slot.vertices),
        whole(6, *slot.deformations), whole(7, *slot.vertices),  whole(8, off.results),
        whole(9, off.instructions),   whole(10, off.parameters), whole(11, off.properties),
        whole(12, off.configuration), whole(13, *slot.vertices)};
    slot.bind_group.emplace(device.create_bind_group(typename D::BindGroupDesc{
        "group2: caller mesh", gpu.layout(kCartoonRepresentationLayout), std::move(entries)}));
  }
  return slot;
}

}  // namespace mesh_slot_detail

// Rebuilds every slot when the stamp moved; true when it did. On failure
// no slot is kept and the stamp is cleared, so the next call rebuilds.
template <class D, class Q>
RenderResult<bool> sync_mesh_slots(GpuScene<D>& gpu, const D& device, Q& queue,
                                   const core::Scene& scene) {
  using trevanix::core::err;
  const MeshSlotStamp stamp = mesh_slot_stamp(scene);
  if (gpu.mesh_stamp == stamp) return false;
  gpu.mesh_slots.clear();
  gpu.mesh_stamp = MeshSlotStamp{};

  const MeshInstanceIndex instances(scene);
  BakedMesh baked;
  std::vector<MeshSlot<D>> slots;
  for (const auto& entry : scene.meshes) {
    const core::Mesh& mesh = entry.value;
    if (!mesh.visible) continue;
    const GpuStructure<D>* owner = mesh_slot_detail::structure_of(gpu, mesh.owner);
    if (owner == nullptr) continue;
    const core::RawHandle handle = core::raw_of(entry.handle);
    if (handle.index > kMaxMeshRow) return err(RenderError::picking_entity_row(handle.index));
    if (auto counted = check_mesh_indices(handle.index, mesh); !counted.ok()) {
      return err(std::move(counted).error());
    }
    const core::PlacedStructure* placed = scene.structure(mesh.owner);
    const math::Mat4 model = placed != nullptr ? placed->placement : math::Mat4::identity();
    bake_mesh(mesh, handle.index, instances.of(handle), model, baked);
    auto slot = mesh_slot_detail::upload(gpu, device, queue, *owner, mesh, baked);
    if (!slot.ok()) return err(std::move(slot).error());
    slots.push_back(std::move(slot).value());
  }
  gpu.mesh_slots = std::move(slots);
  gpu.mesh_stamp = stamp;
  return true;
}

}  // namespace vexora::render
