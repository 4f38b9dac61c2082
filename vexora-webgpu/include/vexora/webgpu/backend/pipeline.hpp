// Shader modules and pipelines: the program's records and the WebGPU objects
// they make. Creation runs inside a validation error scope, so a WGSL variant
// that fails comes back as a GpuError carrying the object's label.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexora/webgpu/backend/binding.hpp"

namespace vexora::webgpu {

using WebGpuShaderModule = DeviceObject<WGPUShaderModule>;

struct ShaderModuleDesc {
  std::string label;
  std::string source;  // WGSL
};

enum class BlendMode : std::uint8_t { Replace = 0, Alpha = 1, Additive = 2, Revealage = 3 };

struct ColorTarget {
  std::uint8_t blend = 0;   // BlendMode
  std::uint8_t format = 0;  // TextureFormat index
};

// The blend state of a mode; none for Replace (and for a value outside the
// table, which then writes without blending).
std::optional<WGPUBlendState> wgpu_blend_state(std::uint8_t mode);

enum class DepthCompare : std::uint8_t { GreaterEqual = 0, Greater = 1, LessEqual = 2, Always = 3 };

// The compare function of a DepthCompare; undefined outside the table, which
// the implementation refuses when the pipeline is made.
WGPUCompareFunction wgpu_compare_function(std::uint8_t compare);

struct DepthState {
  bool write = false;
  std::uint8_t compare = 0;  // DepthCompare
  std::uint8_t format = index_of(TextureFormat::Depth32Float);
};

struct OverrideConstant {
  std::string name;  // of a WGSL `override` declaration
  double value = 0.0;
};

// Position i is group i; an absent (null) entry leaves the group empty.
using BindGroupLayoutList = std::vector<const WebGpuBindGroupLayout*>;

struct RenderPipelineDesc {
  std::string label;  // also the pipeline layout's
  BindGroupLayoutList bind_group_layouts;
  std::reference_wrapper<const WebGpuShaderModule> module;  // both stages
  std::string vertex_entry;
  std::vector<ColorTarget> targets;           // unused without a fragment stage
  std::vector<OverrideConstant> constants;    // for both stages
  std::optional<std::string> fragment_entry;  // absent: no fragment stage
  std::optional<DepthState> depth;
};

struct ComputePipelineDesc {
  std::string label;  // also the pipeline layout's
  BindGroupLayoutList bind_group_layouts;
  std::reference_wrapper<const WebGpuShaderModule> module;
  std::string entry;
};

// A render or a compute pipeline; passes set only the kind that fits them.
class WebGpuPipeline {
 public:
  using Render = DeviceObject<WGPURenderPipeline>;
  using Compute = DeviceObject<WGPUComputePipeline>;

  explicit WebGpuPipeline(Render render) : pipeline_(std::move(render)) {}
  explicit WebGpuPipeline(Compute compute) : pipeline_(std::move(compute)) {}

  bool is_render() const { return pipeline_.index() == 0; }
  bool is_compute() const { return pipeline_.index() == 1; }
  // Null when the pipeline is of the other kind.
  WGPURenderPipeline render() const { return is_render() ? std::get<0>(pipeline_).raw() : nullptr; }
  WGPUComputePipeline compute() const {
    return is_compute() ? std::get<1>(pipeline_).raw() : nullptr;
  }

 private:
  std::variant<Render, Compute> pipeline_;
};

}  // namespace vexora::webgpu
