/*
 * Builds the single compute pipeline that poses ribbons, returning the error if the module or the
 * pipeline cannot be made.
 */
#include "vexora/render/passes/ribbon_pose_pass.hpp"

#include <utility>

namespace vexora::render {

using trevanix::core::err;

RenderResult<RibbonPosePass> RibbonPosePass::create(const PipelineMaker<Device>& maker,
                                                    const Device::BindGroupLayout& empty,
                                                    const Device::BindGroupLayout& poses) {
  auto module = maker.module("ribbon poses", "ribbon/ribbon_poses.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // Empty layouts fill groups 0 and 1, so the shader finds the poses in group 2.
  auto pipeline = maker.device.create_compute_pipeline(
      {"ribbon poses", {&empty, &empty, &poses}, module.value(), "pose_ribbon"});
  if (!pipeline.ok()) return err(RenderError::gpu(std::move(pipeline).error()));
  return RibbonPosePass{std::move(pipeline).value()};
}

}  // namespace vexora::render
