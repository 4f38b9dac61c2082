// realtime_passes: builds every pass object of the frame once, with all its
// modules and pipelines, when the engine is built. Passes join the registry
// in a fixed order; a pass whose programs do not exist yet keeps its slot
// empty. The first failure ends construction and everything built so far is
// released in reverse order with the unfinished registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexora/render/engine/profile.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/render/passes/registry.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

// `presentation_format`: the window surface's format index, else 0
// (Rgba8Unorm); only the tonemap (and overlay) passes see it. The plan says
// which optional passes exist. `seam` is for tests.
RenderResult<PassRegistry<webgpu::WebGpuDevice>> realtime_passes(
    const webgpu::WebGpuDevice& device, std::uint8_t presentation_format,
    const GpuScene<webgpu::WebGpuDevice>& scene, const ResolvedRenderPlan& plan,
    const RenderPipelineSeam<webgpu::WebGpuDevice>* seam = nullptr);

// For tests of the failure path: the in-order build from the step `first` of
// the pass list on, the steps before it never made (their slots stay empty),
// so that a failure late in the list is reached without compiling everything
// before it. While a step runs, `*step_index` (if given) holds its index, so
// that a seam can tell which step made a pipeline.
RenderResult<PassRegistry<webgpu::WebGpuDevice>> realtime_passes_from(
    const webgpu::WebGpuDevice& device, std::uint8_t presentation_format,
    const GpuScene<webgpu::WebGpuDevice>& scene, const ResolvedRenderPlan& plan,
    const RenderPipelineSeam<webgpu::WebGpuDevice>* seam, std::size_t first,
    std::size_t* step_index = nullptr);

}  // namespace vexora::render
