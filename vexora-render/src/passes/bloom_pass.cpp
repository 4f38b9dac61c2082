/*
 * Records bloom as three full-screen draws that hand their result on through intermediate targets:
 * the bright pass fills ping, the horizontal blur fills pong and the vertical blur fills the
 * resolved target. They have to be recorded in that order, since each blur samples what the stage
 * before it wrote. All three go through one shared routine, where the stage number selects the
 * label, the pipeline and the source bind group.
 */
#include "vexora/render/passes/bloom_pass.hpp"

#include <optional>
#include <utility>

#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = BloomPass::Device;

constexpr ResourceId kBloomPing = 15;
constexpr ResourceId kBloomPong = 16;
constexpr ResourceId kBloomResolved = 17;

// The values index the label and entry tables as well as the pipelines array, so a new order here
// must be repeated in all of them.
enum BloomStage : std::size_t { kBloomBright = 0, kBloomHorizontal = 1, kBloomVertical = 2 };

constexpr const char* kBloomLabels[] = {"bloom bright pass", "bloom horizontal blur",
                                        "bloom vertical blur"};
constexpr const char* kBloomEntries[] = {"fs_bloom_bright", "fs_bloom_horizontal",
                                         "fs_bloom_vertical"};

// The source group of a stage. The frame bindings hold the bright pass's
// source (one group, or the history pair) followed by the ping and pong
// groups; none when they are short or a pair has no member for the index.
const Device::BindGroup* bloom_source_of(const FrameContext& context, BloomStage stage) {
  // The bindings pointer is dereferenced unchecked here; record_bloom_stage tests it before
  // calling.
  const auto& groups = context.bindings->bloom;
  if (groups.size() < 3) return nullptr;
  if (stage == kBloomHorizontal) return &groups[groups.size() - 2];
  if (stage == kBloomVertical) return &groups[groups.size() - 1];
  // The last two groups are ping and pong, so the remainder belongs to the bright pass. With four
  // groups there are two sources, and frame 7 gives 7 & 1 = 1, hence groups[1]; frame 8 goes back
  // to groups[0].
  const std::size_t sources = groups.size() - 2;
  if (sources == 1) return &groups.front();
  const std::uint32_t history = context.frame & 1u;
  if (history >= sources) return nullptr;
  return &groups[history];
}

void record_bloom_stage(FrameContext& context, BloomStage stage, ResourceId target_id) {
  const auto& self = context.registry.bloom_pass;
  const auto* target = context.view(target_id);
  if (!self || target == nullptr || context.bindings == nullptr) return;
  const Device::BindGroup* source = bloom_source_of(context, stage);
  // The source is resolved before the pass begins, because beginning it would already clear the
  // target.
  if (source == nullptr) return;
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      kBloomLabels[stage],
      {wg::ColorAttachment{std::cref(*target), wg::Clear<wg::Color>{{0, 0, 0, 0}}}},
      std::nullopt,
      std::nullopt});
  pass.set_pipeline(self->pipelines[stage]);
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, *source);
  pass.draw(3, 0, 1);
}

}  // namespace

RenderResult<BloomPass> BloomPass::create(const PipelineMaker<Device>& maker,
                                          const Device::BindGroupLayout& per_frame) {
  const std::vector<TransientResourceDesc> table = realtime_resources();
  Device::BindGroupLayout inputs =
      frame_input_layout(maker.device, "group1: bloom source", frame_inputs::kBloomSource, table);
  auto module = maker.module("bloom", "post/bloom.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // Optionals let the array exist before its pipelines do. A failure leaves the function inside
  // the loop, so all three hold a value when they are dereferenced below.
  std::array<std::optional<Device::Pipeline>, 3> made;
  for (std::size_t i = 0; i < made.size(); ++i) {
    auto pipeline =
        fullscreen_pipeline(maker, kBloomLabels[i], {&per_frame, &inputs}, module.value(),
                            kBloomEntries[i], Device::Values::format_rgba16_float);
    if (!pipeline.ok()) return err(std::move(pipeline).error());
    made[i].emplace(std::move(pipeline).value());
  }
  return BloomPass{std::move(inputs),
                   {std::move(*made[0]), std::move(*made[1]), std::move(*made[2])}};
}

void BloomPass::bright(FrameContext& context) {
  record_bloom_stage(context, kBloomBright, kBloomPing);
}

void BloomPass::horizontal(FrameContext& context) {
  record_bloom_stage(context, kBloomHorizontal, kBloomPong);
}

void BloomPass::vertical(FrameContext& context) {
  record_bloom_stage(context, kBloomVertical, kBloomResolved);
}

}  // namespace vexora::render
