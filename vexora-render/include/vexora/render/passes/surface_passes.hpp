// The molecular surface passes. `SurfacePass` draws the opaque Surface
// slots that are not drawn as spheres ("implicit molecular surfaces"): one
// screen quad per slot, each fragment finding the surface along its ray,
// by the exact union of the atom spheres ("analytic molecular surfaces") or
// by marching the slot's surface field ("field molecular surfaces").
// `SurfaceFieldPass` holds the compute pipelines that build those fields in
// the frame prologue.
#pragma once

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/render/scene_gpu/sync/surface_field_sync.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct SurfacePass {
  using Device = webgpu::WebGpuDevice;
  // Over "implicit molecular surfaces", vertex "vs_surface": fragments
  // "fs_surface_union" and "fs_surface_grid".
  VisualPipelineSet<Device> analytic;
  VisualPipelineSet<Device> field;

  static RenderResult<SurfacePass> create(const PipelineMaker<Device>& maker,
                                          const Device::BindGroupLayout& per_frame,
                                          const Device::BindGroupLayout& per_representation,
                                          const Device::BindGroupLayout& empty);
  // Records nothing unless an opaque surface slot qualifies; the field set
  // for shading bit 2, else the analytic set, specialised families
  // "surface_grid" and "surface".
  static void record(FrameContext& context);
};

struct SurfaceFieldPass {
  using Device = webgpu::WebGpuDevice;
  // Each [empty, its group 1 layout, "group2: surface field input"].
  Device::Pipeline union_field;  // "probe-inflated surface field"
  Device::Pipeline gaussian;     // "gaussian density field"
  Device::Pipeline erosion;      // "rolling-probe surface erosion"
  Device::Pipeline normals;      // "continuous surface field normals"

  // Modules "rolling-probe surface field", "rolling-probe surface erosion"
  // and "continuous surface field normals", then the four pipelines; the
  // first failure is returned.
  static RenderResult<SurfaceFieldPass> create(const PipelineMaker<Device>& maker,
                                               const Device::BindGroupLayout& output,
                                               const Device::BindGroupLayout& input,
                                               const Device::BindGroupLayout& erosion,
                                               const Device::BindGroupLayout& normals);

  SurfaceFieldPipelines<Device::Pipeline> pipelines() const {
    return {&union_field, &gaussian, &erosion, &normals};
  }
};

// The union-find of surface fields with a component threshold, program
// "surface connected components"; each pipeline's layouts are [empty,
// "surface component working set"].
struct SurfaceComponentPass {
  using Device = webgpu::WebGpuDevice;
  Device::Pipeline initialize;  // "initialize surface components"
  Device::Pipeline unite;       // "union surface components"
  Device::Pipeline compress;    // "compress surface components"
  Device::Pipeline measure;     // "measure surface components"
  Device::Pipeline filter;      // "filter surface components"

  static RenderResult<SurfaceComponentPass> create(const PipelineMaker<Device>& maker,
                                                   const Device::BindGroupLayout& working_set);

  SurfaceComponentPipelines<Device::Pipeline> pipelines() const {
    return {&initialize, &unite, &compress, &measure, &filter};
  }
};

}  // namespace vexora::render
