// TonemapPass: the pass "HDR tonemap", the last reader of the linear HDR
// frame: exposure, bloom, tone curve, display adjustments, gamut, transfer
// and the coverage alpha, into the engine's output (shaders/tonemap.wgsl).
#pragma once

#include <cstdint>
#include <vector>

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

inline constexpr std::size_t kTonemapPipelineCount = 12;

struct TonemapPass {
  using Device = webgpu::WebGpuDevice;

  // "group1: tonemap input": HDR, frame depth, revealage, bloom.
  Device::BindGroupLayout inputs;
  // Index 4 x gamut tag + transfer tag (gamut 0..2, transfer 0..3).
  std::vector<Device::Pipeline> pipelines;

  static std::size_t pipeline_index(std::uint8_t gamut, std::uint8_t transfer) {
    return std::size_t{4} * gamut + transfer;
  }

  static RenderResult<TonemapPass> create(const PipelineMaker<Device>& maker,
                                          std::uint8_t output_format,
                                          const Device::BindGroupLayout& per_frame);
  // Clears the output and, for a tag pair inside the table, draws into it.
  static void record(FrameContext& context);
};

}  // namespace vexora::render
