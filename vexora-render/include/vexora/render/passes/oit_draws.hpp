// The draws of the weighted blended transparency passes: which translucent
// representation slots and caller meshes each kind draws, with which member
// of which transparent pipeline set, and their recording into an open render
// pass. Transparent draws never take a specialised pipeline: a fragment-stage
// visual program runs in the fragment member. Generic over the device and
// the render-pass encoder so that the rules run on the host in tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vexora/core/representation/kind.hpp"
#include "vexora/render/passes/visual_pipeline_choice.hpp"
#include "vexora/render/scene_gpu/draw_lists.hpp"
#include "vexora/render/scene_gpu/representation_resources.hpp"
#include "vexora/render/scene_gpu/slot_types.hpp"

namespace vexora::render {

// The kinds of `oit::record`, numbered as the record operation takes them.
enum class OitKind : std::uint8_t {
  Spheres = 0,
  Points = 1,
  Bonds = 2,
  Cartoons = 3,
  Surfaces = 4,
  Primitives = 5,
  Volumes = 6,
};

// The group every transparent geometry draw binds its item's data at.
inline constexpr std::uint32_t kOitItemGroup = 2;

// Whether a translucent slot is drawn by the kind. Primitives and volumes
// take no representation slot here; a surface drawn as spheres is a sphere
// item, never a surface one.
template <class D>
bool is_oit_slot_drawable(OitKind kind, const GpuSlot<D>& slot) {
  using draw_list_detail::is_sphere_kind;
  if (!slot.visible || slot.draw_state != 1 || (slot.translucent & 1u) == 0) return false;
  switch (kind) {
    case OitKind::Spheres:
      return slot.indirect_slots[0].has_value() && slot.atom_count != 0 &&
             slot.draw_bind_group.has_value() &&
             (is_sphere_kind(slot.kind) || (slot.flags & slot_shading::kDrawnAsSpheres) != 0);
    case OitKind::Points:
      return slot.indirect_slots[0].has_value() && slot.atom_count != 0 &&
             slot.draw_bind_group.has_value() && slot.kind == core::RepresentationKind::Points;
    case OitKind::Bonds:
      return slot.indirect_slots[1].has_value() && slot.bond_count != 0 &&
             slot.draw_bind_group.has_value();
    case OitKind::Cartoons:
      return is_ribbon_kind(slot.kind) && slot.cartoon_index_count != 0 &&
             slot.ribbon.bind_group.has_value() && slot.ribbon.draw_arguments.has_value();
    case OitKind::Surfaces:
      return slot.indirect_slots[2].has_value() && slot.atom_count != 0 &&
             slot.draw_bind_group.has_value() && slot.kind == core::RepresentationKind::Surface &&
             (slot.flags & slot_shading::kDrawnAsSpheres) == 0;
    default:
      return false;
  }
}

// A translucent caller mesh with something to draw.
template <class D>
bool is_oit_mesh_drawable(const MeshSlot<D>& mesh) {
  return mesh.translucent == 1 && mesh.index_count != 0 && mesh.bind_group.has_value() &&
         mesh.draw_arguments.has_value();
}

// Whether the kind draws anything of these slots and meshes. Atom and bond
// draws read the scene's indirect-argument buffer (`has_arguments`);
// cartoons and meshes their own.
template <class D>
bool any_oit_draw(OitKind kind, std::span<const GpuSlot<D>> slots,
                  std::span<const MeshSlot<D>> meshes, bool has_arguments) {
  if (kind == OitKind::Cartoons) {
    for (const MeshSlot<D>& mesh : meshes) {
      if (is_oit_mesh_drawable(mesh)) return true;
    }
  } else if (!has_arguments) {
    return false;
  }
  for (const GpuSlot<D>& slot : slots) {
    if (is_oit_slot_drawable(kind, slot)) return true;
  }
  return false;
}

// The transparent pipeline sets of one kind: `alternate` is the clipped
// sphere set (shading bit 1), the wire set (bit 0) or the field surface set
// (bit 2); null for points and cartoons.
template <class Pipeline>
struct OitPipelineSets {
  const std::array<Pipeline, 3>* primary = nullptr;
  const std::array<Pipeline, 3>* alternate = nullptr;
};

// Records the kind's slot draws in slot order into `pass` (open, groups 0
// and 1 set). The pipeline is set for the first draw and then only when a
// draw's shading byte differs from the previous draw's; `last_shading`
// carries that byte from one call to the next within a pass. Group 2 is set
// for every draw. Atom and bond draws read `arguments` at the slot's atom or
// bond offset and are skipped without it; cartoon draws read the slot's
// ribbon arguments at 0. Returns the number of draws.
template <class D, class RenderPass>
std::size_t record_oit_slot_draws(RenderPass& pass, OitKind kind, std::span<const GpuSlot<D>> slots,
                                  const typename D::Buffer* arguments,
                                  const OitPipelineSets<typename D::Pipeline>& sets,
                                  std::optional<std::uint8_t>& last_shading) {
  if (sets.primary == nullptr) return 0;
  if (kind != OitKind::Cartoons && arguments == nullptr) return 0;
  std::size_t draws = 0;
  for (const GpuSlot<D>& slot : slots) {
    if (!is_oit_slot_drawable(kind, slot)) continue;
    if (last_shading != slot.flags) {
      const bool alternate =
          (kind == OitKind::Spheres && (slot.flags & slot_shading::kClipped) != 0) ||
          (kind == OitKind::Bonds && (slot.flags & slot_shading::kWireBonds) != 0) ||
          (kind == OitKind::Surfaces && (slot.flags & slot_shading::kGridSurface) != 0);
      const auto& members =
          alternate && sets.alternate != nullptr ? *sets.alternate : *sets.primary;
      pass.set_pipeline(choose_visual_member(members, slot.flags));
      last_shading = slot.flags;
    }
    if (kind == OitKind::Cartoons) {
      slot.ribbon.for_each_part([&pass](const RibbonSlot<D>& part) {
        if (!part.bind_group || !part.draw_arguments) return;
        pass.set_bind_group(kOitItemGroup, *part.bind_group);
        pass.draw_indirect(*part.draw_arguments, 0);
      });
    } else {
      pass.set_bind_group(kOitItemGroup, *slot.draw_bind_group);
      const std::size_t draw = kind == OitKind::Bonds ? 1 : kind == OitKind::Surfaces ? 2 : 0;
      pass.draw_indirect(*arguments, *slot.indirect_slots[draw]);
    }
    ++draws;
  }
  return draws;
}

// Records the translucent caller meshes after the cartoon slots, in list
// order, with the base member of the cartoon set: a mesh has no visual
// program, so its shading byte counts as 0. Returns the number of draws.
template <class D, class RenderPass>
std::size_t record_oit_mesh_draws(RenderPass& pass, std::span<const MeshSlot<D>> meshes,
                                  const std::array<typename D::Pipeline, 3>& cartoons,
                                  std::optional<std::uint8_t>& last_shading) {
  constexpr std::uint8_t kMeshShading = 0;
  std::size_t draws = 0;
  for (const MeshSlot<D>& mesh : meshes) {
    if (!is_oit_mesh_drawable(mesh)) continue;
    if (last_shading != kMeshShading) {
      pass.set_pipeline(cartoons[0]);
      last_shading = kMeshShading;
    }
    pass.set_bind_group(kOitItemGroup, *mesh.bind_group);
    pass.draw_indirect(*mesh.draw_arguments, 0);
    ++draws;
  }
  return draws;
}

// The volume pipeline of a render mode: direct, isosurface, medium, slice
// and liquid as numbered; any other mode draws as an isosurface.
inline std::size_t volume_pipeline_index(std::uint32_t render_mode) {
  return render_mode <= 4 ? render_mode : 1;
}

template <class D>
bool any_volume_draw(std::span<const VolumeSlot<D>> slots) {
  for (const VolumeSlot<D>& slot : slots) {
    if (slot.bind_group) return true;
  }
  return false;
}

// Records one proxy quad per volume slot with a bind group, in slot order;
// the pipeline is set for the first draw and when the mode's pipeline
// changes. Returns the number of draws.
template <class D, class RenderPass>
std::size_t record_volume_draws(RenderPass& pass, std::span<const VolumeSlot<D>> slots,
                                const std::array<typename D::Pipeline, 5>& pipelines) {
  std::optional<std::size_t> current;
  std::size_t draws = 0;
  for (const VolumeSlot<D>& slot : slots) {
    if (!slot.bind_group) continue;
    const std::size_t index = volume_pipeline_index(slot.render_mode);
    if (current != index) {
      pass.set_pipeline(pipelines[index]);
      current = index;
    }
    pass.set_bind_group(kOitItemGroup, *slot.bind_group);
    pass.draw(6, 0, 1);
    ++draws;
  }
  return draws;
}

// The segmentation pipeline of a slot's variant (2 x hashed + slice); any
// other value draws with the slice pipeline.
inline std::size_t segmentation_pipeline_index(std::uint8_t variant) {
  return variant <= 3 ? variant : 1;
}

template <class D>
bool any_segmentation_draw(std::span<const SegmentationSlot<D>> slots) {
  for (const SegmentationSlot<D>& slot : slots) {
    if (is_segmentation_drawable(slot)) return true;
  }
  return false;
}

// Records one proxy quad per drawable segmentation slot, in slot order; the
// pipeline is set for the first draw and when the variant's pipeline
// changes. Returns the number of draws.
template <class D, class RenderPass>
std::size_t record_segmentation_draws(RenderPass& pass, std::span<const SegmentationSlot<D>> slots,
                                      const std::array<typename D::Pipeline, 4>& pipelines) {
  std::optional<std::size_t> current;
  std::size_t draws = 0;
  for (const SegmentationSlot<D>& slot : slots) {
    if (!is_segmentation_drawable(slot)) continue;
    const std::size_t index = segmentation_pipeline_index(slot.variant);
    if (current != index) {
      pass.set_pipeline(pipelines[index]);
      current = index;
    }
    pass.set_bind_group(kOitItemGroup, *slot.bind_group);
    pass.draw(6, 0, 1);
    ++draws;
  }
  return draws;
}

}  // namespace vexora::render
