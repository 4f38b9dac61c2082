// The slot draws of the opaque geometry passes: which representation slots
// each pass draws, with which member of which pipeline set (or which
// specialised pipeline), and the recording of those draws into an open
// render pass. Generic over the device and the render-pass encoder so that
// the rules run on the host in tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vexora/core/representation/kind.hpp"
#include "vexora/render/engine/pipeline_cache.hpp"
#include "vexora/render/passes/visual_pipeline_choice.hpp"
#include "vexora/render/scene_gpu/draw_lists.hpp"
#include "vexora/render/scene_gpu/representation_resources.hpp"
#include "vexora/render/scene_gpu/slot_types.hpp"

namespace vexora::render {

enum class SlotPass : std::uint8_t { Spheres, Points, Bonds, Cartoon, Surfaces };

// The G-buffer bind group every opaque geometry pipeline reads at group 2.
inline constexpr std::uint32_t kSlotGroup = 2;
// Pipeline family of the atom points (position in kPipelineFamilies).
inline constexpr std::size_t kPointFamily = 4;

namespace slot_draw_detail {

template <class D>
bool drawn(const GpuSlot<D>& slot) {
  return slot.visible && slot.draw_state == 1 && (slot.translucent & 1u) == 0;
}

}  // namespace slot_draw_detail

// Whether the slot makes the pass record at all. A candidate may still
// lack what its draw needs (its draw offset or its group); the pass is then
// begun and the slot skipped.
template <class D>
bool is_slot_candidate(SlotPass pass, const GpuSlot<D>& slot) {
  using draw_list_detail::is_sphere_kind;
  if (!slot_draw_detail::drawn(slot)) return false;
  switch (pass) {
    case SlotPass::Spheres:
      return slot.atom_count != 0 &&
             (is_sphere_kind(slot.kind) || (slot.flags & slot_shading::kDrawnAsSpheres) != 0);
    case SlotPass::Points:
      return slot.atom_count != 0 && slot.kind == core::RepresentationKind::Points &&
             slot.draw_bind_group.has_value() && slot.indirect_slots[0].has_value();
    case SlotPass::Bonds:
      return slot.bond_count != 0;
    case SlotPass::Cartoon:
      return is_ribbon_kind(slot.kind) && slot.cartoon_index_count != 0 &&
             slot.ribbon.bind_group.has_value() && slot.ribbon.draw_arguments.has_value();
    case SlotPass::Surfaces:
      // A surface drawn as its atom spheres belongs to the sphere pass.
      return slot.atom_count != 0 && slot.kind == core::RepresentationKind::Surface &&
             (slot.flags & slot_shading::kDrawnAsSpheres) == 0 &&
             slot.draw_bind_group.has_value() && slot.indirect_slots[2].has_value();
  }
  return false;
}

// Whether a candidate has everything its draw reads.
template <class D>
bool is_slot_drawable(SlotPass pass, const GpuSlot<D>& slot) {
  if (!is_slot_candidate(pass, slot)) return false;
  switch (pass) {
    case SlotPass::Spheres:
    case SlotPass::Points:
      return slot.draw_bind_group.has_value() && slot.indirect_slots[0].has_value();
    case SlotPass::Bonds:
      return slot.draw_bind_group.has_value() && slot.indirect_slots[1].has_value();
    case SlotPass::Cartoon:
    case SlotPass::Surfaces:
      return true;
  }
  return false;
}

template <class D>
bool any_slot_candidate(SlotPass pass, std::span<const GpuSlot<D>> slots) {
  for (const GpuSlot<D>& slot : slots) {
    if (is_slot_candidate(pass, slot)) return true;
  }
  return false;
}

// The specialised family of a slot in a pass: clipped spheres and wire
// bonds have families of their own; points have no clipped variant.
template <class D>
std::size_t slot_family(SlotPass pass, const GpuSlot<D>& slot) {
  switch (pass) {
    case SlotPass::Spheres:
      return (slot.flags & slot_shading::kClipped) != 0 ? kClippedSphereFamily : kSphereFamily;
    case SlotPass::Points:
      return kPointFamily;
    case SlotPass::Bonds:
      return (slot.flags & slot_shading::kWireBonds) != 0 ? kWireBondFamily : kBondFamily;
    case SlotPass::Cartoon:
      return kCartoonFamily;
    case SlotPass::Surfaces:
      return (slot.flags & slot_shading::kGridSurface) != 0 ? kGridSurfaceFamily : kSurfaceFamily;
  }
  return kSphereFamily;
}

// The pipeline sets of one pass: `alternate` is the clipped sphere set, the
// wire set or the field surface set, taken by shading bit 1 (spheres), bit 0
// (bonds) or bit 2 (surfaces); null for points and cartoons.
template <class Pipeline>
struct SlotPipelineSets {
  const std::array<Pipeline, 3>* primary = nullptr;
  const std::array<Pipeline, 3>* alternate = nullptr;
};

template <class D>
const std::array<typename D::Pipeline, 3>& slot_members(
    SlotPass pass, const GpuSlot<D>& slot, const SlotPipelineSets<typename D::Pipeline>& sets) {
  const bool alternate =
      (pass == SlotPass::Spheres && (slot.flags & slot_shading::kClipped) != 0) ||
      (pass == SlotPass::Bonds && (slot.flags & slot_shading::kWireBonds) != 0) ||
      (pass == SlotPass::Surfaces && (slot.flags & slot_shading::kGridSurface) != 0);
  return alternate && sets.alternate != nullptr ? *sets.alternate : *sets.primary;
}

// Records the pass's slot draws, in slot order, into `pass` (an open render
// pass with groups 0 and 1 set). The pipeline is set only when it differs
// from the one set before; group 2 is set for every draw. Sphere, point and
// bond draws read `arguments` (the scene's indirect-argument buffer) at the
// slot's atom or bond offset and are all skipped without it; cartoon draws
// read each ribbon part's own arguments at 0. Returns the number of draws.
template <class D, class RenderPass>
std::size_t record_slot_draws(RenderPass& pass, SlotPass kind,
                              std::span<const GpuSlot<D>> slots,
                              const typename D::Buffer* arguments,
                              const SlotPipelineSets<typename D::Pipeline>& sets,
                              const SpecializedPipelines<typename D::Pipeline>& cache) {
  if (kind != SlotPass::Cartoon && arguments == nullptr) return 0;
  const typename D::Pipeline* bound = nullptr;
  std::size_t draws = 0;
  for (const GpuSlot<D>& slot : slots) {
    if (!is_slot_drawable(kind, slot)) continue;
    const std::size_t family = slot_family(kind, slot);
    const typename D::Pipeline& pipeline = choose_visual_pipeline(
        slot_members(kind, slot, sets), slot.flags, slot.specializations[family], cache);
    if (&pipeline != bound) {
      pass.set_pipeline(pipeline);
      bound = &pipeline;
    }
    if (kind == SlotPass::Cartoon) {
      // A mesh too large for one buffer is drawn part by part, in order.
      slot.ribbon.for_each_part([&pass, &draws](const RibbonSlot<D>& part) {
        if (!part.bind_group || !part.draw_arguments) return;
        pass.set_bind_group(kSlotGroup, *part.bind_group);
        pass.draw_indirect(*part.draw_arguments, 0);
        ++draws;
      });
      continue;
    }
    pass.set_bind_group(kSlotGroup, *slot.draw_bind_group);
    const std::size_t draw = kind == SlotPass::Bonds ? 1 : kind == SlotPass::Surfaces ? 2 : 0;
    pass.draw_indirect(*arguments, *slot.indirect_slots[draw]);
    ++draws;
  }
  return draws;
}

// Records the caller meshes after the cartoon slots: each drawable mesh,
// in list order, with the base member (a mesh has no visual program), its
// own group 2 and its own arguments at 0. The base member is set once,
// before the first mesh. Returns the number of draws.
template <class D, class RenderPass>
std::size_t record_mesh_draws(RenderPass& pass, std::span<const MeshSlot<D>> meshes,
                              const typename D::Pipeline& base) {
  std::size_t draws = 0;
  for (const MeshSlot<D>& mesh : meshes) {
    if (!is_mesh_drawable(mesh)) continue;
    if (draws == 0) pass.set_pipeline(base);
    pass.set_bind_group(kSlotGroup, *mesh.bind_group);
    pass.draw_indirect(*mesh.draw_arguments, 0);
    ++draws;
  }
  return draws;
}

}  // namespace vexora::render
