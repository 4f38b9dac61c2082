// Helpers of the engine image suites: an image rendered and written beside
// the test binary for a look, and a field texture read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "gpu_helpers.hpp"
#include "test_device.hpp"
#include "vexora/render/engine/png.hpp"
#include "vexora/render/scene_gpu/sync/surface_field_sync.hpp"

namespace vexora::render::testing {

namespace wg = webgpu;

// One image of `scene`, written as <binary dir>/<name>.png; no device
// error may be left behind.
inline RenderedImage render_written(Engine& engine, const core::Scene& scene,
                                    const math::Camera& camera, std::uint32_t width,
                                    std::uint32_t height, const std::string& name) {
  // A failed render is reported as a test failure but does not abort: the caller gets an image
  // with no pixels, so it must check for that before it indexes into them.
  auto image = render_image(engine, scene, camera, width, height);
  if (!image.ok()) {
    ADD_FAILURE() << image.error().text();
    return {};
  }
  // A failed encode only skips the file; the rendered image is still returned and compared.
  auto png = encode_png(image.value().pixels, width, height);
  if (png.ok()) {
    std::ofstream out(std::string(VX_TEST_BINARY_DIR) + "/" + name + ".png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.value().data()),
              static_cast<std::streamsize>(png.value().size()));
  }
  EXPECT_EQ(wg::testing::check_text(engine.device), "ok");
  return std::move(image).value();
}

// A field texture's texels, four floats each, x fastest: loaded by a
// compute pass, since field textures are no copy source.
inline std::vector<std::array<float, 4>> load_field(Engine& engine,
                                                    const webgpu::WebGpuDevice::TextureView& view,
                                                    const std::array<std::uint32_t, 3>& grid) {
  const webgpu::WebGpuDevice& device = engine.device;
  // The product starts from a 64-bit factor, so large grids do not wrap in 32 bits. Each texel
  // takes 16 bytes: a 10 x 10 x 10 grid needs 16,000. The minimum of 16 keeps the buffers from
  // having size zero when a grid side is 0.
  const std::uint64_t count = std::uint64_t{grid[0]} * grid[1] * grid[2];
  const std::uint64_t bytes = std::max<std::uint64_t>(16, count * 16);
  // Workgroups cover 4 texels a side, so a grid whose sides are not multiples of 4 gets
  // invocations past its edge; the size test drops them before they write to another texel's slot.
  wg::WebGpuShaderModule module = wg::testing::make_module(device, R"(
@group(0) @binding(0) var field: texture_3d<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<vec4<f32>>;
@compute @workgroup_size(4, 4, 4) fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let size = textureDimensions(field);
  if any(id >= size) { return; }
  out[id.x + size.x * (id.y + size.y * id.z)] = textureLoad(field, id, 0);
}
)");
  using V = webgpu::WebGpuDevice::Values;
  // The entries must match the shader's two bindings in number and kind. The texture may be
  // unfilterable because textureLoad reads texels without a sampler.
  wg::WebGpuBindGroupLayout layout = device.create_bind_group_layout(
      {"group0: field load",
       {{0, wg::ShaderStage::COMPUTE, V::kind_texture_3d_float, V::param_unfilterable},
        {1, wg::ShaderStage::COMPUTE, V::kind_storage, 0}}});
  auto pipeline = device.create_compute_pipeline({"field load", {&layout}, module, "main"});
  if (!pipeline.ok()) {
    ADD_FAILURE() << pipeline.error().text();
    return {};
  }
  wg::WebGpuBuffer out = wg::testing::make_buffer(
      device, bytes, wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_SRC, "field load");
  wg::WebGpuBindGroup group = device.create_bind_group(
      {"field load",
       std::cref(layout),
       {{0, wg::TextureViewBinding{std::cref(view)}}, {1, wg::BufferBinding{out}}}});
  wg::WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    // The pass lives in its own scope so that it has ended before the copy is recorded: WebGPU
    // refuses encoder commands while a pass is open.
    wg::WebGpuComputePass pass = encoder.begin_compute_pass({"field load", std::nullopt});
    pass.set_pipeline(pipeline.value());
    pass.set_bind_group(0, group);
    pass.dispatch(surface_field_groups(grid[0]), surface_field_groups(grid[1]),
                  surface_field_groups(grid[2]));
  }
  // WebGPU lets a MAP_READ buffer be combined with COPY_DST only, so the shader cannot write to it
  // directly and the result takes a second buffer.
  wg::WebGpuBuffer staging = wg::testing::make_buffer(
      device, bytes, wg::BufferUsage::MAP_READ | wg::BufferUsage::COPY_DST, "field staging");
  encoder.copy_buffer_to_buffer(out, staging, bytes);
  engine.queue.submit(std::move(encoder));
  auto read = engine.queue.read_buffer_blocking(device, staging, bytes);
  if (!read.ok()) {
    ADD_FAILURE() << read.error().text();
    return {};
  }
  std::vector<std::array<float, 4>> texels(count);
  // Copies count * 16 and not bytes: for an empty grid bytes is still 16 while texels has no room.
  std::memcpy(texels.data(), read.value().data(), count * 16);
  return texels;
}

}  // namespace vexora::render::testing
