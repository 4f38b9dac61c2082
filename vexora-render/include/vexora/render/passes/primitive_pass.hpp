// The passes of the analytic primitive table (scene_gpu/gpu_primitives.hpp):
// `PrimitivePipelineSet`, the pipelines of "geometry_primitive" that the
// opaque pass and the transparency pass each build with their own fragment
// entries and targets; `PrimitivePass`, the node "analytic primitives";
// `PrimitiveShadowPipelineSet`, one caster pipeline per shadow kind; and
// `ParticleMotionPass`, the advection dispatch of the compute prologue.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/render/scene_gpu/ligand_pose_records.hpp"
#include "vexora/render/scene_gpu/primitive_records.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

// The four fragment entries of a primitive set: ellipsoid, box, polygon,
// particle.
struct PrimitiveFragments {
  std::string ellipsoid;
  std::string box;
  std::string polygon;
  std::string particle;
};

struct PrimitivePipelineSet {
  using Device = webgpu::WebGpuDevice;

  // "analytic particles" with PARTICLE_SHAPE_KIND = the index; shape 1 is
  // drawn by the box pipeline and has none.
  std::array<std::optional<Device::Pipeline>, kParticleShapes> particles;
  Device::Pipeline ellipsoids;  // "analytic ellipsoids"
  Device::Pipeline boxes;       // "analytic boxes"
  Device::Pipeline polygons;    // "analytic polygons"

  // Over the module "geometry_primitive", vertex "vs_primitive", bound
  // [per-frame, `group1` (none: left empty), the primitive table].
  static RenderResult<PrimitivePipelineSet> build(const PipelineMaker<Device>& maker,
                                                  const Device::BindGroupLayout& per_frame,
                                                  const Device::BindGroupLayout* group1,
                                                  const Device::BindGroupLayout& table,
                                                  const PrimitiveFragments& fragments,
                                                  const std::vector<ColorTargetOf<Device>>& targets,
                                                  const DepthStateOf<Device>& depth);

  // The pipeline of a draw group: kind 0 ellipsoids, 1 polygons, 2 boxes,
  // 3 the particle pipeline of the group's shape; null for any other kind
  // or a shape without a pipeline.
  const Device::Pipeline* of(const PrimitiveDrawGroup& group) const;
};

// The ligand pose pipelines: spheres (atoms) and capsules (bonds).
struct LigandPosePipelineSet {
  using Device = webgpu::WebGpuDevice;

  Device::Pipeline spheres;
  Device::Pipeline capsules;

  // "compact ligand pose spheres" and "compact ligand pose capsules" over
  // "compact ligand pose geometry", opaque ("fs_ligand_pose") or
  // translucent ("fs_ligand_pose_transparent"), bound [per-frame, `group1`,
  // compact ligand poses].
  static RenderResult<LigandPosePipelineSet> geometry(
      bool translucent, const PipelineMaker<Device>& maker,
      const Device::BindGroupLayout& per_frame, const Device::BindGroupLayout* group1,
      const Device::BindGroupLayout& poses, const std::vector<ColorTargetOf<Device>>& targets,
      const DepthStateOf<Device>& depth);
  // "compact ligand sphere shadows" and "compact ligand capsule shadows"
  // over "compact ligand pose shadows", depth only.
  static RenderResult<LigandPosePipelineSet> shadow(const PipelineMaker<Device>& maker,
                                                    const Device::BindGroupLayout& per_frame,
                                                    const Device::BindGroupLayout& empty,
                                                    const Device::BindGroupLayout& poses,
                                                    const DepthStateOf<Device>& depth);

  // The pipeline of a draw group's shape; null for any other.
  const Device::Pipeline* of(std::uint32_t shape) const;
};

struct PrimitivePass {
  using Device = webgpu::WebGpuDevice;

  PrimitivePipelineSet primitives;
  // Made when the compact ligand pose layout is given (the pass set always
  // gives it).
  std::optional<LigandPosePipelineSet> ligand_poses;
  // The generic-instance pipelines join here with their table.

  static RenderResult<PrimitivePass> create(const PipelineMaker<Device>& maker,
                                            const Device::BindGroupLayout& per_frame,
                                            const Device::BindGroupLayout& empty,
                                            const Device::BindGroupLayout& primitive_table,
                                            const Device::BindGroupLayout* ligand_poses = nullptr);
  // "analytic primitives": the opaque draw groups of the primitive table,
  // one instanced six-vertex draw per group, then the opaque ligand pose
  // draws, indirect; nothing when neither has an opaque draw.
  static void record(FrameContext& context);
};

// The caster kind of an opaque draw group (SHADOW_PRIMITIVE_KIND), or none
// for a group that casts nothing: Gaussian particles, shape 1 (drawn as
// boxes, which cast as boxes by their kind), unknown kinds.
std::optional<std::uint32_t> shadow_caster_kind(const PrimitiveDrawGroup& group);

inline constexpr std::uint32_t kShadowPrimitiveKinds = 10;
// Below the full-quality levels, a table of more primitives casts nothing.
inline constexpr std::uint32_t kShadowPrimitiveLimit = 4096;

struct PrimitiveShadowPipelineSet {
  using Device = webgpu::WebGpuDevice;

  // One per SHADOW_PRIMITIVE_KIND, over "heterogeneous analytic primitive
  // shadows", bound [per-frame, empty, primitive shadow casters].
  std::array<std::optional<Device::Pipeline>, kShadowPrimitiveKinds> casters;

  static RenderResult<PrimitiveShadowPipelineSet> create(const PipelineMaker<Device>& maker,
                                                         const Device::BindGroupLayout& per_frame,
                                                         const Device::BindGroupLayout& empty,
                                                         const Device::BindGroupLayout& casters,
                                                         const DepthStateOf<Device>& depth);
};

struct ParticleMotionPass {
  using Device = webgpu::WebGpuDevice;

  Device::Pipeline pipeline;  // "fixed-step particle advection"

  // The module and compute pipeline "fixed-step particle advection", entry
  // "advect_particles", bound [none, none, primitive particle motion].
  static RenderResult<ParticleMotionPass> create(const Device& device,
                                                 const Device::BindGroupLayout& motion);
};

}  // namespace vexora::render
