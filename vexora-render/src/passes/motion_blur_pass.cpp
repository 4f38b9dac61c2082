/*
 * Writes the motion-blurred image with one full-screen triangle. Creation builds the input layout
 * and a single pipeline; recording chooses which prepared bind group to read, since the source is
 * either one fixed image or a pair that alternates by frame. Without a pass, a target or bindings,
 * nothing is encoded.
 */
#include "vexora/render/passes/motion_blur_pass.hpp"

#include <utility>

#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = MotionBlurPass::Device;

// Must match the id of the blurred image in the frame's resource table, or view returns another
// resource.
constexpr ResourceId kMotionBlurred = 22;

}  // namespace

RenderResult<MotionBlurPass> MotionBlurPass::create(const PipelineMaker<Device>& maker,
                                                    const Device::BindGroupLayout& per_frame) {
  const std::vector<TransientResourceDesc> table = realtime_resources();
  Device::BindGroupLayout inputs = frame_input_layout(maker.device, "group1: motion blur inputs",
                                                      frame_inputs::kMotionBlur, table);
  auto module = maker.module("camera-shutter motion blur", "post/motion_blur.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  auto pipeline =
      fullscreen_pipeline(maker, "camera-shutter motion blur", {&per_frame, &inputs},
                          module.value(), "fs_motion_blur", Device::Values::format_rgba16_float);
  if (!pipeline.ok()) return err(std::move(pipeline).error());
  return MotionBlurPass{std::move(inputs), std::move(pipeline).value()};
}

void MotionBlurPass::record(FrameContext& context) {
  const auto& self = context.registry.motion_blur_pass;
  const auto* target = context.view(kMotionBlurred);
  if (!self || target == nullptr || context.bindings == nullptr) return;
  // One group over the depth-of-field image, or the history pair.
  const auto& sources = context.bindings->motion_blur;
  // The lowest bit of the frame number alternates between 0 and 1: frame 6 gives 0 and frame 7
  // gives 1.
  const std::uint32_t history = context.frame & 1u;
  if (sources.empty() || (sources.size() > 1 && history >= sources.size())) {
    return;
  }
  // With a single group the parity is ignored, so frame 7 still reads the front one; with a pair
  // it reads sources[1].
  const Device::BindGroup& source = sources.size() == 1 ? sources.front() : sources[history];
  // The clear spares loading old contents, as the triangle covers the target.
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "camera-shutter motion blur",
      {wg::ColorAttachment{std::cref(*target), wg::Clear<wg::Color>{{0, 0, 0, 0}}}},
      std::nullopt,
      std::nullopt});
  pass.set_pipeline(self->pipeline);
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, source);
  pass.draw(3, 0, 1);
}

}  // namespace vexora::render
