// Weighted blended order-independent transparency. `OitPass` holds the
// transparent pipelines: every translucent fragment is added, in any order
// and against the opaque depth, into "transparent color accumulation"
// (additive) and "transparent revealage" (multiplicative). Its nodes clear
// the two targets and draw the translucent items of each kind; a kind with
// nothing to draw records nothing, not even an empty pass.
// `OitCompositePass` resolves the two targets and the lit opaque frame into
// "composited HDR" (shaders/transparency_composite.wgsl). A frame without
// translucent content records none of them, and the temporal resolve reads
// "HDR lighting" instead.
//
// The transparent generic point and instance, primitive, ligand-pose and
// segmentation pipelines join the pass with the programs that draw them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/render/passes/primitive_pass.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

// The kinds of the transparent geometry (passes/oit_draws.hpp).
enum class OitKind : std::uint8_t;

struct OitPass {
  using Device = webgpu::WebGpuDevice;

  // "group1: transparent opaque-scene inputs": the denoised ambient
  // visibility and contact shadow, and the frame depth, which the pass
  // also holds as its read-only depth attachment.
  Device::BindGroupLayout inputs;
  // In construction order, each [per-frame, the inputs above, group 2]:
  // "transparent sphere impostors" and "clipped transparent sphere
  // impostors" (geometry_sphere), "transparent atom points"
  // (geometry_point), "transparent bond capsules" and "transparent bond
  // wires" (geometry_bond), "transparent cartoon ribbons"
  // (geometry_cartoon, the cartoon group).
  VisualPipelineSet<Device> sphere_set;
  VisualPipelineSet<Device> clipped_sphere_set;
  // "transparent analytic molecular surfaces" and "transparent field
  // molecular surfaces" (implicit molecular surfaces, vertex "vs_surface").
  VisualPipelineSet<Device> analytic_surface_set;
  VisualPipelineSet<Device> field_surface_set;
  VisualPipelineSet<Device> point_set;
  VisualPipelineSet<Device> capsule_set;
  VisualPipelineSet<Device> wire_set;
  VisualPipelineSet<Device> cartoon_set;
  // "density volumes", one pipeline per VOLUME_RENDER_MODE: "direct density
  // volumes", "density isosurfaces", "participating density media",
  // "density volume slices", "liquid density surfaces".
  std::array<Device::Pipeline, 5> volume_pipelines;
  // "categorical segmentation volumes", one pipeline per variant (2 x
  // hashed lookup + slice mode): "categorical segmentation volumes",
  // "categorical segmentation slices", "sparse categorical segmentation
  // volumes", "sparse categorical segmentation slices". Two more targets
  // than the others: the segment source id and label (R32Uint, replaced).
  std::array<Device::Pipeline, 4> segmentation_pipelines;
  // The transparent entries of "geometry_primitive" over the primitive
  // table; made when its layout is given (the pass set always gives it).
  std::optional<PrimitivePipelineSet> primitive_set;
  // The translucent ligand pose pipelines; made when their layout is given.
  std::optional<LigandPosePipelineSet> ligand_pose_set;
  // "transparent generic analytic points" over its own compilation of the
  // generic point program and "group2: generic point rendering"; made,
  // right after the atom points, when that layout is given.
  std::optional<VisualPipelineSet<Device>> generic_point_set;

  // The first failing module or pipeline ends construction with its error.
  static RenderResult<OitPass> create(const PipelineMaker<Device>& maker,
                                      const Device::BindGroupLayout& per_frame,
                                      const Device::BindGroupLayout& per_representation,
                                      const Device::BindGroupLayout& cartoon,
                                      const Device::BindGroupLayout& density_volume,
                                      const Device::BindGroupLayout& segmentation,
                                      const Device::BindGroupLayout* primitive_table = nullptr,
                                      const Device::BindGroupLayout* ligand_poses = nullptr,
                                      const Device::BindGroupLayout* generic_points = nullptr);

  // "clear transparency accumulation": accumulation to (0, 0, 0, 0),
  // revealage to 1, only when the scene has translucent content and both
  // targets exist.
  static void clear(FrameContext& context);
  // The kinds' nodes: each records only when something of its kind
  // qualifies.
  static void spheres(FrameContext& context);
  // Translucent Points slots, then the translucent generic point batches.
  static void points(FrameContext& context);
  static void bonds(FrameContext& context);
  // Translucent ribbon slots, then translucent caller meshes.
  static void cartoons(FrameContext& context);
  // Translucent Surface slots that are not drawn as spheres.
  static void surfaces(FrameContext& context);
  // Every volume slot with a bind group, in slot order.
  static void volumes(FrameContext& context);
  // "categorical segmentation volumes": every segmentation slot with styles
  // and a bind group, in slot order, into the two transparency targets and
  // the segment source id and label targets; nothing when none qualifies
  // or a target is missing.
  static void segmentations(FrameContext& context);
  // The translucent rigid instance batches with the generic instance
  // pass's transparent pipelines, then the translucent draw groups of the
  // primitive table, then the translucent ligand pose draws.
  static void primitive(FrameContext& context);
};

namespace oit {

// Accumulation added, revealage multiplied: the two targets of every
// transparent pipeline, in this order.
std::vector<webgpu::ColorTarget> transparency_targets();
// Tested against the opaque depth, never written.
webgpu::DepthState transparency_depth();

// Begins "weighted blended transparent geometry" over the two targets
// (loaded) and the frame depth (loaded, read-only, also bound at group 1),
// sets the per-frame and opaque-scene groups and draws the kind's items.
// Nothing without the depth, either target or the frame bindings.
void record(FrameContext& context, OitKind kind);

}  // namespace oit

struct OitCompositePass {
  using Device = webgpu::WebGpuDevice;

  // "group1: transparency composite inputs": opaque HDR, accumulation,
  // revealage.
  Device::BindGroupLayout inputs;
  Device::Pipeline pipeline;  // "weighted transparency composite"

  // Group 0 of the pipeline is absent: the composite reads no frame
  // uniforms.
  static RenderResult<OitCompositePass> create(const PipelineMaker<Device>& maker);
  // "weighted transparency composite": "composited HDR" cleared to
  // (0, 0, 0, 1) and drawn by one full-screen triangle, only when the scene
  // has translucent content and the target and frame bindings exist.
  static void record(FrameContext& context);
};

}  // namespace vexora::render
