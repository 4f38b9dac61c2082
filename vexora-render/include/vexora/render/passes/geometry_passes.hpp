// The opaque geometry passes over representation slots: "sphere
// impostors", "atom points", "bond capsules" and "cartoon ribbons". Each
// draws its slots into the G-buffer that "clear gbuffer" cleared, loading
// and storing every target, and records nothing when nothing qualifies.
// Their pipelines are VisualPipelineSets over the impostor and ribbon
// programs, [group0: per-frame, empty, the family's group 2]. The paged
// chunk and bond draws follow the slots with one pipeline each, bound
// [group0: per-frame, the paged batch's drawing group]; the generic point
// draws join when their tables can be drawn.
#pragma once

#include <optional>
#include <string>

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

// The six textures every opaque geometry pass writes.
struct GbufferViews {
  using View = webgpu::WebGpuDevice::TextureView;
  const View* depth = nullptr;
  const View* albedo = nullptr;
  const View* normal = nullptr;
  const View* entity = nullptr;
  const View* structure = nullptr;
  const View* motion = nullptr;
};

// All six views, or nothing when any is missing.
std::optional<GbufferViews> gbuffer_views(const FrameContext& context);

// Begins the render pass `label` over the G-buffer (colour targets in
// location order, then "frame depth"; every attachment loaded and stored)
// and sets group 0 to the per-frame group and group 1 to the empty group.
webgpu::WebGpuRenderPass begin_gbuffer_pass(FrameContext& context, const GbufferViews& views,
                                            std::string label);

// A VisualPipelineSet over `module` with the G-buffer targets and depth
// every opaque geometry pipeline shares, bound [per-frame, empty, `group2`].
RenderResult<VisualPipelineSet<webgpu::WebGpuDevice>> build_gbuffer_set(
    const PipelineMaker<webgpu::WebGpuDevice>& maker, std::string label,
    const webgpu::WebGpuDevice::ShaderModule& module, std::string vertex, std::string fragment,
    const webgpu::WebGpuDevice::BindGroupLayout& per_frame,
    const webgpu::WebGpuDevice::BindGroupLayout& empty,
    const webgpu::WebGpuDevice::BindGroupLayout& group2);

// The one pipeline of a paged draw: `program` over [per-frame, `paged`]
// with the G-buffer targets and depth.
RenderResult<webgpu::WebGpuDevice::Pipeline> build_paged_pipeline(
    const PipelineMaker<webgpu::WebGpuDevice>& maker, std::string label,
    const webgpu::WebGpuDevice::ShaderModule& program, std::string vertex, std::string fragment,
    const webgpu::WebGpuDevice::BindGroupLayout& per_frame,
    const webgpu::WebGpuDevice::BindGroupLayout& paged);

struct SpherePass {
  using Device = webgpu::WebGpuDevice;
  // "sphere impostors" (fs_sphere) and "clipped sphere impostors"
  // (fs_sphere_clipped) over "geometry_sphere".
  VisualPipelineSet<Device> spheres;
  VisualPipelineSet<Device> clipped;
  // "paged spacefill spheres" over "paged structure chunks"; made when the
  // paged chunk drawing layout is given (the pass set always gives it).
  std::optional<Device::Pipeline> paged;

  static RenderResult<SpherePass> create(const PipelineMaker<Device>& maker,
                                         const Device::BindGroupLayout& per_frame,
                                         const Device::BindGroupLayout& per_representation,
                                         const Device::BindGroupLayout& empty,
                                         const Device::BindGroupLayout* paged_chunks = nullptr);
  static void record(FrameContext& context);
};

struct PointPass {
  using Device = webgpu::WebGpuDevice;
  // "atom points" over "geometry_point", without point clipping: a clipped
  // point representation draws with these too.
  VisualPipelineSet<Device> points;
  // "paged chunk points" over "paged structure chunks", as for spheres.
  std::optional<Device::Pipeline> paged;
  // "generic analytic points" over its own module, drawing the opaque
  // generic point batches after the atom points, the member chosen by each
  // batch's pipeline flags; made when the generic point rendering layout is
  // given.
  std::optional<VisualPipelineSet<Device>> generic;

  static RenderResult<PointPass> create(const PipelineMaker<Device>& maker,
                                        const Device::BindGroupLayout& per_frame,
                                        const Device::BindGroupLayout& per_representation,
                                        const Device::BindGroupLayout& empty,
                                        const Device::BindGroupLayout* paged_chunks = nullptr,
                                        const Device::BindGroupLayout* generic_points = nullptr);
  static void record(FrameContext& context);
};

struct BondPass {
  using Device = webgpu::WebGpuDevice;
  // "bond capsules" and "bond wires" over "geometry_bond".
  VisualPipelineSet<Device> capsules;
  VisualPipelineSet<Device> wires;
  // "paged analytic bond capsules" over "paged provider bonds"; made when
  // the paged bond drawing layout is given.
  std::optional<Device::Pipeline> paged;

  static RenderResult<BondPass> create(const PipelineMaker<Device>& maker,
                                       const Device::BindGroupLayout& per_frame,
                                       const Device::BindGroupLayout& per_representation,
                                       const Device::BindGroupLayout& empty,
                                       const Device::BindGroupLayout* paged_bonds = nullptr);
  static void record(FrameContext& context);
};

struct CartoonPass {
  using Device = webgpu::WebGpuDevice;
  // "cartoon ribbons" over "geometry_cartoon", group 2 the cartoon layout.
  VisualPipelineSet<Device> ribbons;

  static RenderResult<CartoonPass> create(const PipelineMaker<Device>& maker,
                                          const Device::BindGroupLayout& per_frame,
                                          const Device::BindGroupLayout& cartoon,
                                          const Device::BindGroupLayout& empty);
  static void record(FrameContext& context);
};

}  // namespace vexora::render
