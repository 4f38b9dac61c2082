/*
 * Reads a buffer's bytes for tests by way of a generated compute shader. copy_through_shader
 * writes WGSL for the chosen binding type, runs it to copy the source word by word into a new
 * storage buffer, and passes that buffer to read_back for the ordinary copy to the CPU. The two
 * public functions differ only in the binding type they ask for. A bad size or a failed pipeline
 * records a test failure and returns an empty vector.
 */
#include "buffer_readback.hpp"

#include <gtest/gtest.h>

#include <string>

#include "gpu_helpers.hpp"

namespace vexora::webgpu::testing {
namespace {

std::vector<std::byte> copy_through_shader(gpu::OpenedDevice<WebGpuDevice>& opened,
                                           const WebGpuBuffer& buffer, std::uint64_t size,
                                           bool uniform) {
  // A uniform source is declared in 16-byte vectors, a storage source in 4-byte words, hence the
  // two divisors; zero is refused as well.
  if (size == 0 || size % (uniform ? 16 : 4) != 0) {
    ADD_FAILURE() << "readback size " << size << " is not a whole number of words";
    return {};
  }
  // WGSL requires a 16-byte array stride in the uniform address space, so the words are packed in
  // vec4<u32>: 64 bytes become 4 elements, and word 6 is source[1][2].
  const std::string source_decl =
      uniform ? "@group(0) @binding(0) var<uniform> source: array<vec4<u32>, " +
                    std::to_string(size / 16) + ">;\n"
              : "@group(0) @binding(0) var<storage, read> source: array<u32>;\n";
  const std::string read_word =
      uniform ? "source[i / 4u][i % 4u]" : "source[i]";
  const std::string wgsl = source_decl +
                           "@group(0) @binding(1) var<storage, read_write> copied: array<u32>;\n"
                           "@compute @workgroup_size(64)\n"
                           "fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n"
                           "  let i = id.x;\n"
                           "  if (i < arrayLength(&copied)) { copied[i] = " +
                           read_word + "; }\n}\n";
  WebGpuDevice& device = opened.device;
  WebGpuShaderModule module = make_module(device, wgsl);
  const auto kind = static_cast<std::uint8_t>(uniform ? BindingKind::UniformBuffer
                                                      : BindingKind::StorageBuffer);
  WebGpuBindGroupLayout layout = device.create_bind_group_layout(
      {"readback copy",
       {{0, ShaderStage::COMPUTE, kind, static_cast<std::uint8_t>(uniform ? 0 : 1)},
        {1, ShaderStage::COMPUTE, static_cast<std::uint8_t>(BindingKind::StorageBuffer), 0}}});
  auto pipeline = device.create_compute_pipeline({"readback copy", {&layout}, module, "main"});
  if (!pipeline.ok()) {
    ADD_FAILURE() << pipeline.error().text();
    return {};
  }
  WebGpuBuffer copied = make_buffer(device, size, BufferUsage::STORAGE | BufferUsage::COPY_SRC,
                                    "readback copy");
  WebGpuBindGroup group = device.create_bind_group(
      {"readback copy",
       layout,
       {{0, BufferRangeBinding{buffer, 0, size}}, {1, BufferBinding{copied}}}});
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    WebGpuComputePass pass = encoder.begin_compute_pass({"readback copy"});
    pass.set_pipeline(pipeline.value());
    pass.set_bind_group(0, group);
    const std::uint64_t words = size / 4;
    // Rounded up to whole groups of 64: 260 bytes are 65 words and need 2 groups. The shader's
    // arrayLength check discards the 63 invocations past the end.
    pass.dispatch(static_cast<std::uint32_t>((words + 63) / 64), 1, 1);
  }
  opened.queue.submit(std::move(encoder));
  return read_back(opened, copied, size);
}

}  // namespace

std::vector<std::byte> read_storage_buffer(gpu::OpenedDevice<WebGpuDevice>& opened,
                                           const WebGpuBuffer& buffer, std::uint64_t size) {
  return copy_through_shader(opened, buffer, size, false);
}

std::vector<std::byte> read_uniform_buffer(gpu::OpenedDevice<WebGpuDevice>& opened,
                                           const WebGpuBuffer& buffer, std::uint64_t size) {
  return copy_through_shader(opened, buffer, size, true);
}

}  // namespace vexora::webgpu::testing
