/*
 * Builds the compute pipeline for trajectory interpolation from shader source embedded in the
 * program. The caller's layout is its sole bind group layout, and a failure in either step comes
 * back wrapped as a GPU RenderError before any pass object exists.
 */
#include "vexora/render/passes/trajectory_pass.hpp"

#include <string>
#include <utility>

#include "vexora/render/scene_gpu/structure.hpp"

namespace vexora::render {

using trevanix::core::err;

RenderResult<TrajectoryPass> TrajectoryPass::create(const Device& device,
                                                    const Device::BindGroupLayout& layout) {
  auto module = device.create_shader_module(
      {"trajectory interpolation", std::string(kTrajectoryInterpolationWgsl)});
  if (!module.ok()) return err(RenderError::gpu(std::move(module).error()));
  auto pipeline = device.create_compute_pipeline(
      {"trajectory interpolation", {&layout}, module.value(), "interpolate_trajectory"});
  if (!pipeline.ok()) return err(RenderError::gpu(std::move(pipeline).error()));
  return TrajectoryPass{std::move(pipeline).value()};
}

}  // namespace vexora::render
