// Shader modules and pipelines: the program's records and the WebGPU objects
// they make. Creation runs inside a validation error scope, so a WGSL variant
// that fails comes back as a GpuError carrying the object's label.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexora/gpu/device.hpp"
#include "vexora/gpu/error.hpp"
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

class WebGpuDevice;

// A render or a compute pipeline; passes set only the kind that fits them.
// A pipeline made while the device defers compilation holds its recipe
// instead, and is compiled the first time a pass sets it (or when a frame
// compiles the pipelines it needs side by side); every copy of the handle
// then shares what that one compilation gave, failure included.
class WebGpuPipeline {
 public:
  using Render = DeviceObject<WGPURenderPipeline>;
  using Compute = DeviceObject<WGPUComputePipeline>;
  using Made = std::variant<Render, Compute>;
  struct Deferred;

  explicit WebGpuPipeline(Render render) : pipeline_(std::move(render)) {}
  explicit WebGpuPipeline(Compute compute) : pipeline_(std::move(compute)) {}
  explicit WebGpuPipeline(std::shared_ptr<Deferred> deferred) : pipeline_(std::move(deferred)) {}

  // The kind is known before compilation.
  bool is_render() const;
  bool is_compute() const;
  // Null when the pipeline is of the other kind, or not (or not
  // successfully) compiled yet.
  WGPURenderPipeline render() const;
  WGPUComputePipeline compute() const;

  // Whether the pipeline was made deferred (compiled or not by now).
  bool deferred() const { return pipeline_.index() == 2; }
  // Whether the pipeline waits for its first use.
  bool waiting() const;
  // The label of a deferred pipeline (empty for one made at once).
  const std::string& deferred_label() const;
  // Compiles a deferred pipeline once, on `device`; later calls (and
  // copies) give what that compilation gave, a compilation failure
  // included. A failure of the device itself is returned without being
  // kept. Nothing for one made at once.
  gpu::GpuResult<void> ensure_compiled(const WebGpuDevice& device) const;

 private:
  friend class WebGpuDevice;
  std::variant<Render, Compute, std::shared_ptr<Deferred>> pipeline_;
};

// The recipe of a deferred pipeline and, once compiled, its outcome.
struct WebGpuPipeline::Deferred {
  bool render = false;
  std::string label;
  // Makes the pipeline inside the device's error handling; called once.
  std::function<gpu::GpuResult<Made>(const WebGpuDevice&)> compile;
  mutable std::mutex mutex;
  // Set once the compilation ran: the pipeline or its failure.
  bool done = false;
  std::optional<Made> made;
  std::optional<gpu::GpuError> failure;
};

}  // namespace vexora::webgpu
