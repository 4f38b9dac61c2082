// The per-representation GPU state the scene synchronisation owns the
// lifetime of but does not build: density-volume, caller-mesh and
// categorical-segmentation resources and slots. Each holds the fields the scene core reads; the
// subsystem that builds them extends them. Generic over the device type D.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "vexora/core/storage/handle.hpp"
#include "vexora/render/scene_gpu/gpu_occupancy.hpp"
#include "vexora/render/scene_gpu/visual_parameter_table.hpp"
#include "vexora/render/scene_gpu/visual_property_table.hpp"

namespace vexora::render {

// The GPU copy of one stored volume that some visible representation draws
// or paints as an overlay.
template <class D>
struct VolumeResource {
  core::VolumeHandle volume;
  // The stored revision the textures hold; none before the first upload.
  std::optional<std::uint64_t> applied_revision;
  // Raised with every rebuild of the textures: slots and overlays compare it.
  std::uint64_t gpu_revision = 0;
  std::optional<typename D::Texture> density;  // "caller density volume", R32Float
  std::optional<typename D::TextureView> density_view;
  std::optional<typename D::Texture> bounds;  // "density empty-space bounds", Rg32Float
  std::optional<typename D::TextureView> bounds_view;
  // In place of the caller textures when the volume is accumulated from
  // atom positions; building either kind drops the other.
  std::optional<GpuOccupancy<D>> occupancy;

  // What the volume program and the overlays sample: the occupancy's
  // textures when it has one, else the caller's; null before either exists.
  const typename D::TextureView* density_texture() const {
    if (occupancy) return &occupancy->density_view;
    return density_view ? &*density_view : nullptr;
  }
  const typename D::TextureView* bounds_texture() const {
    if (occupancy) return &occupancy->bounds_view;
    return bounds_view ? &*bounds_view : nullptr;
  }
};

// What a volume slot's uniforms and group were last built from.
struct VolumeSlotStamp {
  std::uint64_t representation_revision = 0;
  core::VolumeHandle volume;
  std::uint64_t resource_revision = 0;
  // The grid's placement: a structure that owns the grid moves it with its
  // model matrix, which no revision above follows.
  std::array<float, 16> voxel_to_world{};

  friend bool operator==(const VolumeSlotStamp&, const VolumeSlotStamp&) = default;
};

// Any volume slot makes the frame translucent; one without a bind group is
// not drawn.
template <class D>
struct VolumeSlot {
  core::RepresentationHandle representation;
  std::optional<VolumeSlotStamp> stamp;
  std::optional<typename D::Buffer> uniforms;       // "volume representation uniforms"
  std::optional<typename D::Buffer> sparse_pages;   // "empty sparse volume pages"
  std::optional<typename D::Buffer> sparse_config;  // "empty sparse volume configuration"
  std::optional<typename D::BindGroup> bind_group;
  std::uint32_t render_mode = 0;
};

template <class D>
struct MeshSlot {
  std::uint8_t translucent = 0;  // 1 = translucent
  std::uint32_t index_count = 0;
  std::optional<typename D::Buffer> vertices;
  std::optional<typename D::Buffer> indices;
  // "caller mesh draw arguments": one non-indexed draw of index_count
  // vertices.
  std::optional<typename D::Buffer> draw_arguments;
  // "group2: caller mesh", bound like a ribbon's cartoon group.
  std::optional<typename D::BindGroup> bind_group;
  // "caller mesh clipping uniforms": the ribbon clipping record.
  std::optional<typename D::Buffer> clipping;
  // One static deformation record per vertex.
  std::optional<typename D::Buffer> deformations;
  std::uint64_t vertex_capacity = 0;
  std::uint64_t index_capacity = 0;
  std::uint64_t deformation_capacity = 0;
};

// What the slots were built from.
struct MeshSlotStamp {
  bool built = false;
  std::uint64_t meshes = 0;
  std::uint64_t structures = 0;
  // The caps are cut in world space: a structure that moves must move them.
  std::uint64_t placements = 0;

  friend bool operator==(const MeshSlotStamp&, const MeshSlotStamp&) = default;
};

// Whether a caller mesh is drawn and casts: opaque, with indices, its group
// and its draw arguments.
template <class D>
bool is_mesh_drawable(const MeshSlot<D>& mesh) {
  return mesh.translucent == 0 && mesh.index_count != 0 && mesh.bind_group.has_value() &&
         mesh.draw_arguments.has_value();
}

// The GPU copy of one stored segmentation that some visible segmentation
// representation draws.
template <class D>
struct SegmentationResource {
  core::SegmentationHandle segmentation;
  // Its position in the resource list, written by every reconcile: the
  // draws write it to "categorical segment source id".
  std::uint32_t source_id = 0;
  // The stored revision the texture holds; none before the first upload.
  std::optional<std::uint64_t> applied_revision;
  // Raised with every upload: slots compare it.
  std::uint64_t gpu_revision = 0;
  std::optional<typename D::Texture> labels;  // "caller categorical segmentation", R32Uint
  std::optional<typename D::TextureView> labels_view;
};

// What a segmentation slot's uniforms, style table and group were last
// built from.
struct SegmentationSlotStamp {
  std::uint64_t representation_revision = 0;
  core::SegmentationHandle segmentation;
  std::uint64_t resource_revision = 0;
  std::uint32_t source_id = 0;

  friend bool operator==(const SegmentationSlotStamp&, const SegmentationSlotStamp&) = default;
};

// One visible segmentation representation. It is drawn when it has styles
// and a bind group; `variant` picks one of the four pipelines.
template <class D>
struct SegmentationSlot {
  std::uint8_t has_styles = 0;
  // 2 x hashed + (1 with a slice plane).
  std::uint8_t variant = 0;
  core::RepresentationHandle representation;
  std::optional<SegmentationSlotStamp> stamp;
  std::optional<typename D::Buffer> uniforms;  // "categorical segmentation uniforms"
  std::optional<typename D::Buffer> styles;    // "categorical segment style lookup"
  std::uint64_t styles_bytes = 0;
  std::optional<typename D::Buffer> sparse_pages;   // "empty sparse segmentation pages"
  std::optional<typename D::Buffer> sparse_config;  // "empty sparse segmentation configuration"
  std::optional<typename D::BindGroup> bind_group;
};

// Whether the transparency pass draws the slot.
template <class D>
bool is_segmentation_drawable(const SegmentationSlot<D>& slot) {
  return slot.has_styles != 0 && slot.bind_group.has_value();
}

}  // namespace vexora::render
