/*
 * Compiles one tonemap pipeline for every pairing of gamut tag and transfer tag up front, so that
 * recording a frame only has to index a list. The frame's gamut and transfer give that index, the
 * bindings supply the input, and the result goes to the output target.
 */
#include "vexora/render/passes/tonemap_pass.hpp"

#include <utility>

#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = TonemapPass::Device;

constexpr std::uint8_t kGamutTags = 3;
constexpr std::uint8_t kTransferTags = 4;

}  // namespace

RenderResult<TonemapPass> TonemapPass::create(const PipelineMaker<Device>& maker,
                                              std::uint8_t output_format,
                                              const Device::BindGroupLayout& per_frame) {
  const std::vector<TransientResourceDesc> table = realtime_resources();
  Device::BindGroupLayout inputs =
      frame_input_layout(maker.device, "group1: tonemap input", frame_inputs::kTonemap, table);
  auto module = maker.module("tonemap", "tonemap.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // Pipeline i has the tags (i / kTransferTags, i % kTransferTags); they
  // compile at once.
  std::vector<Piece<Device::Pipeline>> made(std::size_t{kGamutTags} * kTransferTags);
  // Each call writes just its own element of a vector sized beforehand, so the calls share no
  // growing container and the order of compilation does not affect the order of the pipelines.
  // Index 6 becomes gamut tag 1 and transfer tag 2.
  maker.together_each(made.size(), [&](std::size_t i) {
    return keep_piece(made[i],
                      fullscreen_pipeline(
                          maker, "HDR tonemap", {&per_frame, &inputs}, module.value(), "fs_tonemap",
                          output_format,
                          {{"PRESENTATION_GAMUT_TAG", static_cast<double>(i / kTransferTags)},
                           {"PRESENTATION_TRANSFER_TAG", static_cast<double>(i % kTransferTags)}}));
  });
  std::vector<Device::Pipeline> pipelines;
  pipelines.reserve(made.size());
  // Pieces are moved out in index order, which keeps the tag numbering intact; the first failed
  // piece in that order supplies the returned error.
  for (Piece<Device::Pipeline>& piece : made) {
    if (piece && !piece->ok()) return err(std::move(*piece).error());
    pipelines.push_back(std::move(*piece).value());
  }
  return TonemapPass{std::move(inputs), std::move(pipelines)};
}

void TonemapPass::record(FrameContext& context) {
  const auto* output = context.view(kOutputTarget);
  if (output == nullptr || context.bindings == nullptr || !context.registry.tonemap_pass) return;
  const std::vector<Device::BindGroup>& sources = context.bindings->tonemap;
  const std::uint32_t history = context.frame & 1u;
  // A single source serves both frame parities; with several, the parity must be a valid index.
  if (sources.empty() || (sources.size() > 1 && history >= sources.size())) return;
  const Device::BindGroup& input = sources.size() == 1 ? sources.front() : sources[history];
  const TonemapPass& self = *context.registry.tonemap_pass;
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "HDR tonemap",
      {wg::ColorAttachment{std::cref(*output), wg::Clear<wg::Color>{{0, 0, 0, 1}}}},
      std::nullopt,
      std::nullopt});
  // The index must follow the numbering used in create. An index past the list leaves the pass
  // without a draw, after it was begun with a clear to opaque black.
  const std::size_t index = pipeline_index(context.gamut, context.transfer);
  if (index >= self.pipelines.size()) return;
  pass.set_pipeline(self.pipelines[index]);
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, input);
  pass.draw(3, 0, 1);
}

}  // namespace vexora::render
