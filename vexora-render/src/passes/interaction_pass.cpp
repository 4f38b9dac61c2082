/*
 * Draws a frame's interaction glyphs with one indirect draw into the transparency targets and the
 * two picking targets. Creation compiles a shader module and a render pipeline and hands the first
 * failure back as an error. Recording takes the pipeline from the registry and the glyph table
 * from the scene, keeps what the attachments already hold and only tests depth. The attachments
 * must be listed at record time in the order fixed by the pipeline: accumulation, revealage,
 * entity, structure.
 */
#include "vexora/render/passes/interaction_pass.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace interaction_pass_detail {

namespace wg = webgpu;
using Device = InteractionPass::Device;

// label_pass.cpp repeats these five numbers for its own targets, so a renumbered frame resource
// has to change in both places.
constexpr ResourceId kGlyphFrameDepth = 0;
constexpr ResourceId kGlyphEntityId = 3;
constexpr ResourceId kGlyphStructureId = 4;
constexpr ResourceId kGlyphAccumulation = 9;
constexpr ResourceId kGlyphRevealage = 10;

// Loading instead of clearing lets the glyphs blend over the transparency already gathered in the
// target.
wg::ColorAttachment glyph_target(const wg::WebGpuTextureView& view) {
  return wg::ColorAttachment{std::cref(view), wg::Load{}};
}

}  // namespace interaction_pass_detail

RenderResult<InteractionPass> InteractionPass::create(const PipelineMaker<Device>& maker,
                                                      const Device::BindGroupLayout& per_frame,
                                                      const Device::BindGroupLayout& empty,
                                                      const Device::BindGroupLayout& glyph_table) {
  namespace wg = webgpu;
  using trevanix::core::err;
  auto module = maker.module("interaction glyphs", "interaction/glyphs.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // Accumulation added, revealage multiplied, then the two picking words.
  std::vector<wg::ColorTarget> targets{
      {static_cast<std::uint8_t>(wg::BlendMode::Additive), Device::Values::format_rgba16_float},
      {static_cast<std::uint8_t>(wg::BlendMode::Revealage), Device::Values::format_r8_unorm},
      {static_cast<std::uint8_t>(wg::BlendMode::Replace), Device::Values::format_r32_uint},
      {static_cast<std::uint8_t>(wg::BlendMode::Replace), Device::Values::format_r32_uint}};
  // The layout order sets the group indices that record binds: 0 per frame, 1 empty, 2 the glyph
  // table. A fragment passes when its depth is greater than or equal to the stored one.
  auto pipeline = maker.render(Device::RenderPipelineDesc{
      "interaction glyphs",
      {&per_frame, &empty, &glyph_table},
      std::cref(module.value()),
      "vs_interaction",
      std::move(targets),
      {},
      "fs_interaction",
      wg::DepthState{false, kDepthGreaterEqual, Device::Values::format_depth32_float}});
  if (!pipeline.ok()) return err(std::move(pipeline).error());
  return InteractionPass{std::move(pipeline).value()};
}

void InteractionPass::record(FrameContext& context) {
  using namespace interaction_pass_detail;
  if (!context.registry.interactions || !context.registry.empty) return;
  const auto& table = context.scene.semantic.interactions;
  // These checks come before the pass begins, so a frame without glyphs encodes nothing here.
  if (table.glyph_count == 0 || !table.draw_group || !table.arguments) return;
  const auto* depth = context.view(kGlyphFrameDepth);
  const auto* accumulation = context.view(kGlyphAccumulation);
  const auto* revealage = context.view(kGlyphRevealage);
  const auto* entity = context.view(kGlyphEntityId);
  const auto* structure = context.view(kGlyphStructureId);
  if (depth == nullptr || accumulation == nullptr || revealage == nullptr || entity == nullptr ||
      structure == nullptr) {
    return;
  }
  // The depth attachment is read-only, which WebGPU accepts only with pipelines that do not write
  // depth, so both settings must change together.
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(
      wg::RenderPassDesc{"interaction glyphs",
                         {glyph_target(*accumulation), glyph_target(*revealage),
                          glyph_target(*entity), glyph_target(*structure)},
                         wg::DepthAttachment{std::cref(*depth), wg::Load{}, true},
                         std::nullopt});
  pass.set_pipeline(context.registry.interactions->glyphs);
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, context.registry.empty->group);
  pass.set_bind_group(2, *table.draw_group);
  // The draw counts come from the argument buffer at offset 0; glyph_count only decides whether to
  // draw at all.
  pass.draw_indirect(*table.arguments, 0);
}

}  // namespace vexora::render
