// Shared pieces of the GPU-scene tests on lavapipe: the binary's one device,
// a queue that counts writeBuffer calls, and a guard that restores the
// device's storage limits after a test narrowed them.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "buffer_readback.hpp"
#include "vexora/render/scene_gpu/sync/init.hpp"
#include "gpu_helpers.hpp"
#include "test_device.hpp"

namespace vexora::render::testing {

using webgpu::WebGpuBuffer;
using webgpu::WebGpuDevice;
using webgpu::WebGpuQueue;

// Offers the same two write calls as the queue it wraps, so code under test can take it in the
// queue's place. It holds the queue by reference, so the queue must outlive it.
struct CountingQueue {
  WebGpuQueue& queue;
  int writes = 0;
  void write_buffer(const WebGpuBuffer& buffer, std::uint64_t offset,
                    std::span<const std::byte> bytes) {
    ++writes;
    queue.write_buffer(buffer, offset, bytes);
  }
  int texture_writes = 0;
  void write_texture(const webgpu::WebGpuTexture& texture, const webgpu::TextureWrite& write) {
    ++texture_writes;
    queue.write_texture(texture, write);
  }
};

class StorageLimitGuard {
 public:
  // The old limits are copied in the initialiser list, before the body overrides them. Read any
  // later, they would be the narrowed values and the destructor would have nothing to restore.
  StorageLimitGuard(WebGpuDevice& device, std::uint64_t binding_size, std::uint32_t per_stage)
      : device_(device),
        binding_size_(device.max_storage_buffer_binding_size()),
        per_stage_(device.max_storage_buffers_per_shader_stage()) {
    device.override_storage_limits(binding_size, per_stage);
  }
  ~StorageLimitGuard() { device_.override_storage_limits(binding_size_, per_stage_); }
  StorageLimitGuard(const StorageLimitGuard&) = delete;
  StorageLimitGuard& operator=(const StorageLimitGuard&) = delete;

  // The limit saved at construction, not the narrowed one now in force.
  std::uint32_t per_stage() const { return per_stage_; }

 private:
  WebGpuDevice& device_;
  std::uint64_t binding_size_;
  std::uint32_t per_stage_;
};

inline std::vector<std::uint32_t> words(const std::vector<std::byte>& bytes) {
  // The division drops up to three trailing bytes, so 18 bytes give 4 words. memcpy does not need
  // the byte vector to be aligned for words.
  std::vector<std::uint32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// After build_scene exactly one of scene and error is set. The log keeps the labels recorded up to
// the end or to the failing step, so tests can see how far construction came.
struct BuiltScene {
  std::optional<GpuScene<WebGpuDevice>> scene;
  std::optional<RenderError> error;
  CreationLog log;
};

// The engine's construction steps for the scene side: the frame-upload
// workspace, then Prepared::create and assemble.
inline BuiltScene build_scene(const WebGpuDevice& device, const EngineConfig& config) {
  BuiltScene built;
  auto workspace = FrameUploadWorkspace::build(config);
  if (!workspace.ok()) {
    built.error = workspace.error();
    return built;
  }
  auto prepared = Prepared<WebGpuDevice>::create(device, config,
                                                 workspace.value().aligned_bytes(), &built.log);
  if (!prepared.ok()) {
    built.error = prepared.error();
    return built;
  }
  // assemble takes over both values, so aligned_bytes has to be read from the workspace before
  // this move.
  auto scene = assemble(device, config.picking_capacity, std::move(prepared).value(), config,
                        std::move(workspace).value(), &built.log);
  if (!scene.ok()) {
    built.error = scene.error();
    return built;
  }
  built.scene.emplace(std::move(scene).value());
  return built;
}

}  // namespace vexora::render::testing
