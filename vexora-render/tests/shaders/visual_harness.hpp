// Shared pieces of the visual-program shader tests on lavapipe: buffers made
// from host data, compute runs over a list of bindings, composed modules, and
// value comparison that allows what a device may do to subnormal numbers.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gpu_helpers.hpp"
#include "test_device.hpp"
#include "vexora/core/representation/visual/evaluator.hpp"
#include "vexora/render/scene_gpu/visual_config.hpp"
#include "vexora/render/shaders/shader_library.hpp"

namespace vexora::render::testing {

using webgpu::BindGroupEntry;
using webgpu::BindGroupLayoutEntry;
using webgpu::BufferBinding;
namespace BufferUsage = webgpu::BufferUsage;
using webgpu::WebGpuBuffer;
using webgpu::WebGpuDevice;

// Each helper here that touches the device goes through this accessor, because WebGPU does not let
// objects made on one device be used with another.
inline auto& gpu() { return webgpu::testing::device(); }

// A buffer holding `bytes` (at least 16 bytes: bindings may not be empty).
inline WebGpuBuffer buffer_of(const void* data, std::size_t size, std::uint32_t usage,
                              const std::string& label = "harness buffer") {
  auto& opened = gpu();
  // Rounds up to whole 16-byte steps, with 16 as the least: sizes 0 and 5 both give 16, and 20
  // gives 32. Only the first `size` bytes are written below.
  const std::uint64_t padded = std::max<std::uint64_t>(16, (size + 15) / 16 * 16);
  // COPY_DST is what `write_buffer` needs and COPY_SRC what a read back needs, so they are added
  // here and callers pass just the binding usage.
  WebGpuBuffer buffer = webgpu::testing::make_buffer(
      opened.device, padded, usage | BufferUsage::COPY_DST | BufferUsage::COPY_SRC, label);
  if (size > 0) opened.queue.write_buffer(buffer, 0, webgpu::testing::bytes_of(data, size));
  return buffer;
}

// The elements go up byte for byte, so T must match the stride and padding of the WGSL array
// element it feeds.
template <class T>
WebGpuBuffer storage_of(const std::vector<T>& values, const std::string& label = "storage") {
  return buffer_of(values.data(), values.size() * sizeof(T), BufferUsage::STORAGE, label);
}

template <class T>
WebGpuBuffer uniform_of(const T& value, const std::string& label = "uniform") {
  return buffer_of(&value, sizeof(T), BufferUsage::UNIFORM, label);
}

// Asks for at least 16 bytes, the least size `buffer_of` makes, so a `count` of one 4-byte value
// still reads 16 bytes.
template <class T>
std::vector<T> read_as(const WebGpuBuffer& buffer, std::size_t count) {
  return webgpu::testing::as<T>(
      webgpu::testing::read_back(gpu(), buffer, std::max<std::size_t>(16, count * sizeof(T))));
}

// The text of a composed source; fails the test on a composition error.
inline std::string composed(std::string_view source) {
  auto text = shaders::compose(source);
  if (!text.ok()) {
    ADD_FAILURE() << text.error().text();
    return {};
  }
  return std::move(text).value();
}

// One binding of a harness group: a buffer and how the shader declares it.
struct Bound {
  std::uint32_t binding;
  // Not owned. `group_of` dereferences it, so the buffer must stay alive through the `dispatch` or
  // `draw` call that uses this entry.
  const WebGpuBuffer* buffer;
  bool uniform = false;
  // Must be false for a buffer that the shader declares `read_write`; `layout_of` ignores it when
  // `uniform` is set.
  bool read_only = true;
};

inline webgpu::WebGpuBindGroupLayout layout_of(const std::vector<Bound>& bound,
                                               std::uint32_t stages, const std::string& label) {
  std::vector<BindGroupLayoutEntry> entries;
  for (const Bound& b : bound) {
    entries.push_back({b.binding, stages,
                       static_cast<std::uint8_t>(b.uniform ? webgpu::BindingKind::UniformBuffer
                                                           : webgpu::BindingKind::StorageBuffer),
                       static_cast<std::uint8_t>(b.read_only && !b.uniform ? 1 : 0)});
  }
  return gpu().device.create_bind_group_layout({label, entries});
}

inline webgpu::WebGpuBindGroup group_of(const webgpu::WebGpuBindGroupLayout& layout,
                                        const std::vector<Bound>& bound,
                                        const std::string& label) {
  std::vector<BindGroupEntry> entries;
  for (const Bound& b : bound) entries.push_back({b.binding, BufferBinding{*b.buffer}});
  return gpu().device.create_bind_group({label, layout, entries});
}

// One compute pipeline run over groups 0.. of `groups` (an empty list leaves
// a group empty), dispatched `dispatches` times in order in one pass.
struct ComputeRun {
  std::string label;
  const webgpu::WebGpuShaderModule* module;
  // The outer index is the shader's @group number, so a group that is not used needs an empty
  // inner list to keep the later ones in place.
  std::vector<std::vector<Bound>> groups;
};

using DispatchSteps = std::vector<std::pair<std::string, std::array<std::uint32_t, 3>>>;

// The steps share one module and one set of groups and differ only in entry point and workgroup
// counts. When a pipeline cannot be made, ASSERT returns from here before anything is submitted,
// so the caller's buffers keep their uploaded contents.
inline void dispatch(const ComputeRun& run, const DispatchSteps& steps) {
  auto& opened = gpu();
  std::vector<webgpu::WebGpuBindGroupLayout> layouts;
  std::vector<webgpu::WebGpuBindGroup> bind_groups;
  // All layouts are made before the next loop takes their addresses: a `push_back` after that
  // could reallocate `layouts` and leave the pointers in `list` dangling.
  for (std::size_t g = 0; g < run.groups.size(); ++g) {
    layouts.push_back(layout_of(run.groups[g], webgpu::ShaderStage::COMPUTE,
                                "group" + std::to_string(g) + ": " + run.label));
  }
  webgpu::BindGroupLayoutList list;
  for (std::size_t g = 0; g < run.groups.size(); ++g) {
    list.push_back(run.groups[g].empty() ? nullptr : &layouts[g]);
    bind_groups.push_back(group_of(layouts[g], run.groups[g], run.label));
  }
  std::vector<webgpu::WebGpuPipeline> pipelines;
  for (const auto& [entry, size] : steps) {
    auto pipeline = opened.device.create_compute_pipeline({run.label, list, *run.module, entry});
    ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();
    pipelines.push_back(std::move(pipeline).value());
  }
  webgpu::WebGpuCommandEncoder encoder = opened.device.create_command_encoder();
  {
    // Each dispatch of a WebGPU compute pass is its own usage scope, so a step sees the storage
    // writes of the steps before it. The inner block ends the life of the pass before the encoder
    // is moved into `submit`.
    webgpu::WebGpuComputePass pass = encoder.begin_compute_pass({run.label, std::nullopt});
    for (std::size_t s = 0; s < steps.size(); ++s) {
      pass.set_pipeline(pipelines[s]);
      for (std::size_t g = 0; g < run.groups.size(); ++g) {
        if (!run.groups[g].empty()) {
          pass.set_bind_group(static_cast<std::uint32_t>(g), bind_groups[g]);
        }
      }
      const auto& size = steps[s].second;
      pass.dispatch(size[0], size[1], size[2]);
    }
  }
  opened.queue.submit(std::move(encoder));
}

inline webgpu::WebGpuShaderModule module_of(const std::string& wgsl, const std::string& label) {
  auto module = gpu().device.create_shader_module({label, wgsl});
  if (!module.ok()) {
    ADD_FAILURE() << module.error().text();
    // There is no module to hand back after a failure, so the whole test process stops here.
    std::abort();
  }
  return std::move(module).value();
}

inline std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }
inline float float_of(std::uint32_t bits) { return std::bit_cast<float>(bits); }
// True for both zeros and for subnormals, as the limit is the smallest normal float; false for
// NaN, since comparisons with NaN fail.
inline bool tiny(float value) { return std::fabs(value) < 1.17549435e-38f || value == 0.0f; }

// WGSL's pack4x8unorm of one channel.
inline std::uint32_t unorm8(float value) {
  // NaN is replaced first because std::min and std::max give results that depend on argument order
  // when one is NaN. Adding 0.5 before the floor rounds to the nearest step: 0.5 becomes
  // floor(128.0), which is 128.
  const float c = std::isnan(value) ? 0.0f : std::min(std::max(value, 0.0f), 1.0f);
  return static_cast<std::uint32_t>(std::floor(0.5f + 255.0f * c));
}
inline std::uint32_t pack_unorm(float r, float g, float b, float a) {
  return unorm8(r) | unorm8(g) << 8 | unorm8(b) << 16 | unorm8(a) << 24;
}
// `c` runs from 0 to 3, lowest byte first as in `pack_unorm`: channel 1 of 0x80ff4000 is 0x40.
inline std::uint32_t channel(std::uint32_t word, int c) { return (word >> (8 * c)) & 0xffu; }

}  // namespace vexora::render::testing

namespace vexora::render::testing {

// A full-target triangle over a `width` x 1 target, so that fragment x runs
// case x; `groups` as for compute runs, visible to the fragment stage (the
// vertex stage binds nothing); override constants by name.
struct DrawRun {
  std::string label;
  const webgpu::WebGpuShaderModule* module;
  std::vector<std::vector<Bound>> groups;
  std::vector<webgpu::OverrideConstant> constants;
  // One pixel per case. The fragment position is at the pixel centre, 0.5 for case 0 and 1.5 for
  // case 1, so truncating x gives the case number.
  std::uint32_t width = 1;
};

// The colour target is local and is not copied out, so a fragment shader has to report its results
// through a writable buffer in `groups`. As in `dispatch`, the layouts are complete before their
// addresses are taken.
inline void draw(const DrawRun& run) {
  auto& opened = gpu();
  const std::uint32_t stages = webgpu::ShaderStage::FRAGMENT;
  std::vector<webgpu::WebGpuBindGroupLayout> layouts;
  std::vector<webgpu::WebGpuBindGroup> bind_groups;
  for (std::size_t g = 0; g < run.groups.size(); ++g) {
    layouts.push_back(
        layout_of(run.groups[g], stages, "group" + std::to_string(g) + ": " + run.label));
  }
  webgpu::BindGroupLayoutList list;
  for (std::size_t g = 0; g < run.groups.size(); ++g) {
    list.push_back(run.groups[g].empty() ? nullptr : &layouts[g]);
    bind_groups.push_back(group_of(layouts[g], run.groups[g], run.label));
  }
  const auto format = webgpu::TextureFormat::Rgba8Unorm;
  auto pipeline = opened.device.create_render_pipeline(
      {run.label, list, *run.module, "vs", {{0, webgpu::index_of(format)}}, run.constants, "fs",
       std::nullopt});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();
  webgpu::WebGpuTexture target = webgpu::testing::make_texture(
      opened.device,
      webgpu::TextureDesc{"cases", run.width, 1, 1, webgpu::TextureUsage::RENDER_ATTACHMENT,
                          webgpu::index_of(format), 0});
  webgpu::WebGpuTextureView view = opened.device.create_texture_view(target);
  webgpu::WebGpuCommandEncoder encoder = opened.device.create_command_encoder();
  {
    webgpu::WebGpuRenderPass pass = encoder.begin_render_pass(
        {run.label, {{view, webgpu::Clear<webgpu::Color>{{0, 0, 0, 0}}}}, std::nullopt,
         std::nullopt});
    pass.set_pipeline(pipeline.value());
    for (std::size_t g = 0; g < run.groups.size(); ++g) {
      if (!run.groups[g].empty()) {
        pass.set_bind_group(static_cast<std::uint32_t>(g), bind_groups[g]);
      }
    }
    // With `kFullTarget` as the vertex stage, the long edge from (3, -1) to (-1, 3) passes through
    // the corner (1, 1), so one triangle covers the target and no inner edge splits it.
    pass.draw(3, 0, 1);
  }
  opened.queue.submit(std::move(encoder));
}

// The vertex stage of every draw harness: one triangle over the target.
inline constexpr const char* kFullTarget = R"(
@vertex fn vs(@builtin(vertex_index) v: u32) -> @builtin(position) vec4<f32> {
  let p = array(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return vec4<f32>(p[v], 0.5, 1.0);
}
)";

}  // namespace vexora::render::testing
