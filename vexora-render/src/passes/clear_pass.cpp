/*
 * Resets the frame's targets through render passes that contain no draws: the clear values on the
 * attachments do all the work. One method covers depth and the five colour targets, the other the
 * two segment id targets.
 */
#include "vexora/render/passes/clear_pass.hpp"

#include <array>
#include <functional>

#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;

// Equals 2^32 - 1, the largest 32-bit unsigned value. A double holds it exactly, whereas a float
// would round it up to 4294967296.
constexpr double kNoId = 4294967295.0;

// The view is passed on by reference, so it must outlive the attachment.
wg::ColorAttachment cleared(const wg::WebGpuTextureView& view, wg::Color value) {
  return wg::ColorAttachment{std::cref(view), wg::Clear<wg::Color>{value}};
}

}  // namespace

void ClearPass::record(FrameContext& context) {
  const auto* depth = context.view(0);
  const auto* albedo = context.view(1);
  const auto* normal = context.view(2);
  const auto* entity = context.view(3);
  const auto* structure = context.view(4);
  const auto* motion = context.view(14);
  // All six views are needed, so a missing one leaves every target untouched instead of clearing
  // some of them.
  if (depth == nullptr || albedo == nullptr || normal == nullptr || entity == nullptr ||
      structure == nullptr || motion == nullptr) {
    return;
  }
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "clear gbuffer",
      {cleared(*albedo, {0, 0, 0, 0}), cleared(*normal, {0, 0, 1, 1}),
       cleared(*entity, {kNoId, 0, 0, 0}), cleared(*structure, {kNoId, 0, 0, 0}),
       cleared(*motion, {0, 0, 0, 0})},
      wg::DepthAttachment{std::cref(*depth), wg::Clear<float>{0.0f}, false},
      std::nullopt});
}

void ClearPass::segment_ids(FrameContext& context) {
  if (context.scene.is_massive_points_only()) return;
  const auto* source = context.view(19);
  const auto* label = context.view(20);
  if (source == nullptr || label == nullptr) return;
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "clear categorical segment ids",
      {cleared(*source, {kNoId, 0, 0, 0}), cleared(*label, {kNoId, 0, 0, 0})},
      std::nullopt,
      std::nullopt});
}

}  // namespace vexora::render
