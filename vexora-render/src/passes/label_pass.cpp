/*
 * Declutters semantic labels on the GPU, draws the labels into the transparency and picking
 * targets, and draws screen overlays onto the output target. Label work is split in two: a compute
 * dispatch over the declutter group, and a render pass that reads the visible group and an
 * indirect argument buffer. Both render functions bind their groups once and then run several
 * pipelines over the same indirect arguments, which works because those pipelines are built from
 * one shared list of layouts. A missing registry entry, group, buffer or view makes a recording
 * function return without encoding anything.
 */
#include "vexora/render/passes/label_pass.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = LabelPass::Device;

// The ids match those of the interaction glyphs, because both passes write the same attachments.
constexpr ResourceId kLabelFrameDepth = 0;
constexpr ResourceId kLabelEntityId = 3;
constexpr ResourceId kLabelStructureId = 4;
constexpr ResourceId kLabelAccumulation = 9;
constexpr ResourceId kLabelRevealage = 10;

// Accumulation added, revealage multiplied, then the two picking words.
std::vector<wg::ColorTarget> label_targets() {
  // The order and formats here must agree with the four attachments that render lists; WebGPU
  // rejects a pipeline whose targets differ from those of the pass.
  return {{static_cast<std::uint8_t>(wg::BlendMode::Additive), Device::Values::format_rgba16_float},
          {static_cast<std::uint8_t>(wg::BlendMode::Revealage), Device::Values::format_r8_unorm},
          {static_cast<std::uint8_t>(wg::BlendMode::Replace), Device::Values::format_r32_uint},
          {static_cast<std::uint8_t>(wg::BlendMode::Replace), Device::Values::format_r32_uint}};
}

// Glyphs, guides and markers differ just in label and entry points, so targets and depth state are
// kept here once. Depth is tested with greater-or-equal and not written, as the read-only
// attachment in render demands.
RenderResult<Device::Pipeline> label_pipeline(const PipelineMaker<Device>& maker, const char* label,
                                              const Device::ShaderModule& module,
                                              const char* vertex, const char* fragment,
                                              std::vector<const Device::BindGroupLayout*> layouts) {
  return maker.render(Device::RenderPipelineDesc{
      label,
      std::move(layouts),
      std::cref(module),
      vertex,
      label_targets(),
      {},
      fragment,
      wg::DepthState{false, kDepthGreaterEqual, Device::Values::format_depth32_float}});
}

// Overlays differ from labels in having a single alpha-blended target, whose format the caller
// supplies, and no depth state, so scene geometry cannot hide them.
RenderResult<Device::Pipeline> overlay_pipeline(
    const PipelineMaker<Device>& maker, const char* label, const Device::ShaderModule& module,
    const char* vertex, const char* fragment, std::uint8_t format,
    std::vector<const Device::BindGroupLayout*> layouts) {
  return maker.render(
      Device::RenderPipelineDesc{label,
                                 std::move(layouts),
                                 std::cref(module),
                                 vertex,
                                 {{static_cast<std::uint8_t>(wg::BlendMode::Alpha), format}},
                                 {},
                                 fragment,
                                 std::nullopt});
}

// Keeps the present contents of the target; a clear here would wipe out what was drawn before
// labels or overlays.
wg::ColorAttachment loaded(const wg::WebGpuTextureView& view) {
  return wg::ColorAttachment{std::cref(view), wg::Load{}};
}

}  // namespace

RenderResult<LabelPass> LabelPass::create(const PipelineMaker<Device>& maker,
                                          const Device::BindGroupLayout& per_frame,
                                          const Device::BindGroupLayout& empty,
                                          const Device::BindGroupLayout& declutter,
                                          const Device::BindGroupLayout& visible) {
  // Both modules are compiled before the pipelines, and each failure returns at once, so a
  // LabelPass exists only with its four pipelines complete.
  auto declutter_module = maker.module("label decluttering", "label/declutter.wgsl");
  if (!declutter_module.ok()) return err(std::move(declutter_module).error());
  auto labels_module = maker.module("analytic semantic labels", "label/labels.wgsl");
  if (!labels_module.ok()) return err(std::move(labels_module).error());
  auto compute = maker.device.create_compute_pipeline({"deterministic label decluttering",
                                                       {&per_frame, &empty, &declutter},
                                                       declutter_module.value(),
                                                       "declutter_labels"});
  // The device reports its own error type, so it is wrapped into a RenderError here; errors that
  // come through the maker are already of that type and are just moved on.
  if (!compute.ok()) return err(RenderError::gpu(std::move(compute).error()));
  // One list for the three draw pipelines keeps them layout-compatible, so render can switch
  // pipelines without binding the groups again.
  const std::vector<const Device::BindGroupLayout*> layouts{&per_frame, &empty, &visible};
  auto glyphs = label_pipeline(maker, "semantic label glyphs", labels_module.value(),
                               "vs_label_glyph", "fs_label_glyph", layouts);
  if (!glyphs.ok()) return err(std::move(glyphs).error());
  auto guides = label_pipeline(maker, "semantic label guides", labels_module.value(),
                               "vs_label_guide", "fs_label_guide", layouts);
  if (!guides.ok()) return err(std::move(guides).error());
  auto markers = label_pipeline(maker, "semantic label markers", labels_module.value(),
                                "vs_label_marker", "fs_label_marker", layouts);
  if (!markers.ok()) return err(std::move(markers).error());
  // The values are positional: declutter, glyphs, guides, markers. The last three share one type,
  // so swapping two of them would still compile.
  return LabelPass{std::move(compute).value(), std::move(glyphs).value(), std::move(guides).value(),
                   std::move(markers).value()};
}

void LabelPass::record_declutter(FrameContext& context) {
  if (!context.registry.labels || !context.registry.empty) return;
  const auto& table = context.scene.semantic.labels;
  // Decluttering depends on label_count, while render depends on record_count, so the two steps
  // can be skipped independently.
  if (!table.declutter_group || table.label_count == 0) return;
  wg::WebGpuComputePass pass =
      context.encoder.begin_compute_pass({"deterministic label decluttering", std::nullopt});
  pass.set_pipeline(context.registry.labels->declutter);
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, context.registry.empty->group);
  pass.set_bind_group(2, *table.declutter_group);
  // The whole decluttering is serial in one workgroup.
  pass.dispatch(1, 1, 1);
}

void LabelPass::render(FrameContext& context) {
  if (!context.registry.labels || !context.registry.empty) return;
  const auto& table = context.scene.semantic.labels;
  // The argument buffer is needed as well as the group, since the draw counts are read from it and
  // not from record_count.
  if (!table.visible_group || table.record_count == 0 || !table.arguments) return;
  const auto* depth = context.view(kLabelFrameDepth);
  const auto* accumulation = context.view(kLabelAccumulation);
  const auto* revealage = context.view(kLabelRevealage);
  const auto* entity = context.view(kLabelEntityId);
  const auto* structure = context.view(kLabelStructureId);
  if (depth == nullptr || accumulation == nullptr || revealage == nullptr || entity == nullptr ||
      structure == nullptr) {
    return;
  }
  const LabelPass& self = *context.registry.labels;
  // The attachment order follows label_targets. Depth is loaded and read-only, so labels are
  // tested against the scene but leave its depth unchanged.
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "analytic semantic labels",
      {loaded(*accumulation), loaded(*revealage), loaded(*entity), loaded(*structure)},
      wg::DepthAttachment{std::cref(*depth), wg::Load{}, true},
      std::nullopt});
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, context.registry.empty->group);
  pass.set_bind_group(2, *table.visible_group);
  // The order matters for picking: depth is not written and the two id targets are replaced, so
  // where a marker and a glyph both write a pixel, the marker's ids remain. Each pipeline reads
  // the same arguments at offset 0.
  for (const Device::Pipeline* pipeline : {&self.glyphs, &self.guides, &self.markers}) {
    pass.set_pipeline(*pipeline);
    pass.draw_indirect(*table.arguments, 0);
  }
}

// The presentation format is fixed into the pipelines, so output in another format needs a newly
// created pass.
RenderResult<OverlayPass> OverlayPass::create(const PipelineMaker<Device>& maker,
                                              std::uint8_t presentation_format,
                                              const Device::BindGroupLayout& per_frame,
                                              const Device::BindGroupLayout& empty,
                                              const Device::BindGroupLayout& overlays) {
  auto module = maker.module("screen overlays", "overlay/overlays.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  const std::vector<const Device::BindGroupLayout*> layouts{&per_frame, &empty, &overlays};
  // Captures by reference and runs at once, so the module and the layout list need to live only
  // until this function returns.
  auto make = [&](const char* label, const char* vertex, const char* fragment) {
    return overlay_pipeline(maker, label, module.value(), vertex, fragment, presentation_format,
                            layouts);
  };
  auto glyphs = make("overlay glyphs", "vs_overlay_glyph", "fs_overlay_glyph");
  if (!glyphs.ok()) return err(std::move(glyphs).error());
  auto gradients = make("overlay gradients", "vs_overlay_gradient", "fs_overlay_gradient");
  if (!gradients.ok()) return err(std::move(gradients).error());
  // Scale bars and axes have vertex stages of their own but share one fragment entry, so a change
  // to fs_overlay_line shows in both.
  auto scale_bars = make("overlay scale bars", "vs_overlay_scale", "fs_overlay_line");
  if (!scale_bars.ok()) return err(std::move(scale_bars).error());
  auto axes = make("overlay axes", "vs_overlay_axis", "fs_overlay_line");
  if (!axes.ok()) return err(std::move(axes).error());
  return OverlayPass{std::move(glyphs).value(), std::move(gradients).value(),
                     std::move(scale_bars).value(), std::move(axes).value()};
}

void OverlayPass::record(FrameContext& context) {
  if (!context.registry.overlays || !context.registry.empty) return;
  const auto& table = context.scene.semantic.overlays;
  if (!table.group || table.overlay_count == 0 || !table.arguments) return;
  // Overlays go to the output target itself instead of the accumulation pair, so they need neither
  // depth nor the transparency composite.
  const auto* output = context.view(kOutputTarget);
  if (output == nullptr) return;
  const OverlayPass& self = *context.registry.overlays;
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(
      wg::RenderPassDesc{"screen overlays", {loaded(*output)}, std::nullopt, std::nullopt});
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, context.registry.empty->group);
  pass.set_bind_group(2, *table.group);
  // Later pipelines blend over earlier ones, so this order puts axes on top, then scale bars,
  // gradients and glyphs.
  for (const Device::Pipeline* pipeline :
       {&self.glyphs, &self.gradients, &self.scale_bars, &self.axes}) {
    pass.set_pipeline(*pipeline);
    pass.draw_indirect(*table.arguments, 0);
  }
}

}  // namespace vexora::render
