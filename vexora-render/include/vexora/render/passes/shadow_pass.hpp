// ShadowPass: the pass "scene-fit analytic shadows", which renders the
// opaque atom, bond, ribbon, caller-mesh, analytic primitive and ligand
// pose casters into the "scene-fit shadow map" depth texture that the
// deferred lighting reads (shaders/shadow/).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vexora/core/representation/kind.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/render/passes/primitive_pass.hpp"
#include "vexora/render/scene_gpu/representation_resources.hpp"
#include "vexora/render/scene_gpu/slot_types.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

// Below the full-quality levels, larger slots cast no shadow: they bound
// the pass's cost.
inline constexpr std::uint32_t kShadowSphereLimit = 131072;
inline constexpr std::uint32_t kShadowBondLimit = 131072;

// What the caster choice reads of a representation slot, and where its
// draws start in the scene's indirect-argument buffer.
struct ShadowSlotInput {
  core::RepresentationKind kind = core::RepresentationKind::Spacefill;
  bool visible = false;  // drawn this frame
  bool translucent = false;
  bool as_spheres = false;  // drawn as spheres whatever its kind
  bool bind_group = false;  // its per-representation group exists
  std::optional<std::uint64_t> atom_draw;  // byte offset of its atom draw
  std::optional<std::uint64_t> bond_draw;  // byte offset of its bond draw
  std::uint32_t atom_count = 0;
  std::uint32_t bond_count = 0;
  // Its cartoon mesh: the index count and whether the cartoon group and
  // the draw-argument buffer exist.
  std::uint32_t ribbon_index_count = 0;
  bool ribbon_bind_group = false;
  bool ribbon_arguments = false;
};

// What a slot offers the caster choice; the draw offsets are those the
// record step gave the slot's record set.
ShadowSlotInput shadow_slot_input(const GpuSlot<webgpu::WebGpuDevice>& slot);

// Whether the slot's atoms cast sphere shadows; `full_quality` lifts the
// size limit (quality levels 2 and 3).
bool casts_sphere_shadows(const ShadowSlotInput& slot, bool full_quality);
// Whether the slot's bonds cast capsule shadows, wires alike.
bool casts_bond_shadows(const ShadowSlotInput& slot, bool full_quality);
// Whether the slot's cartoon mesh casts; ribbons have no size limit.
bool casts_ribbon_shadows(const ShadowSlotInput& slot);
// Whether a caller mesh casts: opaque, with indices, its group and its draw.
template <class D>
bool casts_mesh_shadows(const MeshSlot<D>& mesh) {
  return is_mesh_drawable(mesh);
}

// Whether the shadow map comes out the same for every sample of one image:
// its casters are ribbons without a visual program and caller meshes, whose
// geometry the samples do not change, and, when `culling_fixed` says the
// culling's frustum test gives every atom the same verdict in every sample,
// atom and bond casters of plainly frustum-culled slots without a visual
// program. Their draws come from the culling's visible lists, which would
// otherwise follow each sample's jittered camera; the map holds depth only,
// so the order of a list does not matter, only its set. A visual program
// may look at the screen.
bool shadow_map_is_sample_invariant(std::span<const GpuSlot<webgpu::WebGpuDevice>> slots,
                                    bool full_quality, bool culling_fixed);

struct ShadowPass {
  using Device = webgpu::WebGpuDevice;

  // "sphere shadow map" and "bond shadow map" of the module "analytic
  // molecular shadows": depth only, [group0: per-frame, empty, group2:
  // per-representation].
  VisualPipelineSet<Device> spheres;
  VisualPipelineSet<Device> bonds;
  // "ribbon shadow map" of the module "cartoon ribbon shadows", [group0:
  // per-frame, empty, group2: cartoon representation]; the base member has
  // no fragment stage, the visual members discard what the program hides.
  VisualPipelineSet<Device> ribbons;
  // The analytic primitive casters; made when the caster layout is given
  // (the pass set always gives it).
  std::optional<PrimitiveShadowPipelineSet> primitives;
  // The ligand pose casters; made when the pose layout is given.
  std::optional<LigandPosePipelineSet> ligand_poses;

  static RenderResult<ShadowPass> create(const PipelineMaker<Device>& maker,
                                         const Device::BindGroupLayout& per_frame,
                                         const Device::BindGroupLayout& per_representation,
                                         const Device::BindGroupLayout& cartoon,
                                         const Device::BindGroupLayout& empty,
                                         const Device::BindGroupLayout* primitive_casters = nullptr,
                                         const Device::BindGroupLayout* ligand_poses = nullptr);
  // The "scene-fit analytic shadows" node: nothing for a scene of massive
  // point sets only or without the map; otherwise the map cleared to 0.0
  // (everything lit) and the casters drawn into it.
  static void record(FrameContext& context);
};

}  // namespace vexora::render
