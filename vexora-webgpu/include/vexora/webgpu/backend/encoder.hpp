// Command encoding: the encoder, its compute and render passes, and the pass
// descriptors. Nothing here returns an error: WebGPU validation failures go to
// the device's uncaptured-error channel and surface at the next check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexora/webgpu/backend/acceleration.hpp"
#include "vexora/webgpu/backend/pipeline.hpp"

namespace vexora::webgpu {

struct Load {};
template <class T>
struct Clear {
  T value;
};
// Clear(value) at pass start, or Load to keep the previous contents.
template <class T>
using LoadOp = std::variant<Clear<T>, Load>;

// WebGPU's clear-value form; integer formats take the integer as a float
// (4294967295.0 clears an R32Uint target to the u32 maximum).
struct Color {
  double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
};

struct ColorAttachment {
  std::reference_wrapper<const WebGpuTextureView> view;
  LoadOp<Color> load;
};

struct DepthAttachment {
  std::reference_wrapper<const WebGpuTextureView> view;
  LoadOp<float> load;
  // The pass only tests against depth and never writes it; `load` is ignored.
  bool read_only = false;
};

struct TimestampWrites {
  std::reference_wrapper<const WebGpuQuerySet> query_set;
  std::optional<std::uint32_t> beginning_index;
  std::optional<std::uint32_t> end_index;
};

struct RenderPassDesc {
  std::string label;
  std::vector<ColorAttachment> color_attachments;  // slot i = fragment output i
  std::optional<DepthAttachment> depth_attachment;
  std::optional<TimestampWrites> timestamp_writes;
};

struct ComputePassDesc {
  std::string label;
  std::optional<TimestampWrites> timestamp_writes;
};

// The WebGPU descriptor a render pass descriptor maps to, with the storage it
// points into (hence neither copied nor moved).
struct MappedRenderPass {
  MappedRenderPass() = default;
  MappedRenderPass(const MappedRenderPass&) = delete;
  MappedRenderPass& operator=(const MappedRenderPass&) = delete;

  std::vector<WGPURenderPassColorAttachment> colors;
  std::optional<WGPURenderPassDepthStencilAttachment> depth;
  std::optional<WGPUPassTimestampWrites> timestamps;
  WGPURenderPassDescriptor descriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
};
void map_render_pass(const RenderPassDesc& desc, MappedRenderPass& out);
WGPUPassTimestampWrites wgpu_timestamp_writes(const TimestampWrites& writes);

class WebGpuDevice;

class WebGpuComputePass {
 public:
  explicit WebGpuComputePass(DeviceObject<WGPUComputePassEncoder> pass,
                             const WebGpuDevice* device = nullptr)
      : pass_(std::move(pass)), device_(device) {}
  WebGpuComputePass(WebGpuComputePass&&) = default;
  WebGpuComputePass& operator=(WebGpuComputePass&&) = delete;
  ~WebGpuComputePass();  // ends the pass

  // A render pipeline is ignored. A deferred pipeline is compiled here on
  // its first use; when that fails, the failure goes to the device and the
  // dispatches are skipped until another pipeline is set.
  void set_pipeline(const WebGpuPipeline& pipeline);
  void set_bind_group(std::uint32_t index, const WebGpuBindGroup& group);
  void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z);

 private:
  DeviceObject<WGPUComputePassEncoder> pass_;
  friend class WebGpuCommandEncoder;
  const WebGpuDevice* device_ = nullptr;
  // A pass of a probe: where it lists the waiting pipelines it sets.
  std::vector<const WebGpuPipeline*>* wanted_ = nullptr;
  // The last pipeline set could not be compiled.
  bool unset_ = false;
};

class WebGpuRenderPass {
 public:
  explicit WebGpuRenderPass(DeviceObject<WGPURenderPassEncoder> pass,
                            const WebGpuDevice* device = nullptr)
      : pass_(std::move(pass)), device_(device) {}
  WebGpuRenderPass(WebGpuRenderPass&&) = default;
  WebGpuRenderPass& operator=(WebGpuRenderPass&&) = delete;
  ~WebGpuRenderPass();  // ends the pass

  // A compute pipeline is ignored. A deferred pipeline is compiled here on
  // its first use; when that fails, the failure goes to the device and the
  // draws are skipped until another pipeline is set.
  void set_pipeline(const WebGpuPipeline& pipeline);
  // One non-indexed draw whose 16-byte arguments (vertexCount, instanceCount,
  // firstVertex, firstInstance) are read on the GPU at `offset`.
  void draw_indirect(const WebGpuBuffer& buffer, std::uint64_t offset);
  void set_bind_group(std::uint32_t index, const WebGpuBindGroup& group);
  // Instances start..end (callers pass start <= end; an inverted range draws
  // nothing) of vertices 0..vertex_count.
  void draw(std::uint32_t vertex_count, std::uint32_t instance_start, std::uint32_t instance_end);
  // Fragments outside width x height pixels at (x, y) are not drawn; the
  // rectangle must lie within the attachments.
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                        std::uint32_t height);

 private:
  DeviceObject<WGPURenderPassEncoder> pass_;
  friend class WebGpuCommandEncoder;
  const WebGpuDevice* device_ = nullptr;
  // A pass of a probe: where it lists the waiting pipelines it sets.
  std::vector<const WebGpuPipeline*>* wanted_ = nullptr;
  // The last pipeline set could not be compiled.
  bool unset_ = false;
};

class WebGpuCommandEncoder {
 public:
  explicit WebGpuCommandEncoder(DeviceObject<WGPUCommandEncoder> encoder,
                                const WebGpuDevice* device = nullptr)
      : encoder_(std::move(encoder)), device_(device) {}

  WGPUCommandEncoder raw() const { return encoder_.raw(); }
  const WgpuLibrary& library() const { return encoder_.library(); }

  // Whether a buffer this encoder copies into is mapped or has a map
  // pending. wgpu-native checks that only when the command buffer is
  // submitted, and aborts the process when it fails, so the queue asks first.
  bool copies_into_mapped_buffer() const;

  WebGpuRenderPass begin_render_pass(const RenderPassDesc& desc);
  WebGpuComputePass begin_compute_pass(const ComputePassDesc& desc);
  // The first `size` bytes of the source to the start of the destination.
  void copy_buffer_to_buffer(const WebGpuBuffer& source, const WebGpuBuffer& destination,
                             std::uint64_t size);
  // A width x height region at (x, y) of mip level 0 to `destination` at
  // `offset`, rows `bytes_per_row` apart (a multiple of 256).
  void copy_texture_to_buffer(const WebGpuTexture& texture, std::uint32_t x, std::uint32_t y,
                              std::uint32_t width, std::uint32_t height,
                              std::uint32_t bytes_per_row, std::uint64_t offset,
                              const WebGpuBuffer& destination);

 private:
  void note_destination(const WebGpuBuffer& destination);

  DeviceObject<WGPUCommandEncoder> encoder_;
  // The device that made the encoder, which compiles the deferred pipelines
  // its passes set; it outlives every encoder it made.
  const WebGpuDevice* device_ = nullptr;
  // A probe records nothing: its passes list the waiting pipelines they set
  // here, so that a frame can compile them side by side before it records.
  friend class WebGpuDevice;
  std::vector<const WebGpuPipeline*>* wanted_ = nullptr;
  // The map flags of copy destinations that can be mapped. Only a map-read
  // buffer can be mapped, and WebGPU lets it be nothing but a copy
  // destination besides, so no other use of a buffer needs a look.
  std::vector<MapBusy> mappable_destinations_;
};

}  // namespace vexora::webgpu
