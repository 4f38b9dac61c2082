/*
 * Records render passes, compute passes and copies into WebGPU command encoders. The same
 * recording code can also run as a probe, in which the encoder and its passes have null handles. A
 * probe sends nothing to WebGPU and only lists the pipelines that are still waiting to be
 * compiled. In a real pass a deferred pipeline is compiled when it is set, and if that fails the
 * draws or dispatches that depend on it are skipped.
 */
#include "vexora/webgpu/backend/encoder.hpp"

#include "vexora/webgpu/backend/device.hpp"

namespace vexora::webgpu {

// An index left out becomes the undefined marker, so no timestamp is written at that end of the
// pass.
WGPUPassTimestampWrites wgpu_timestamp_writes(const TimestampWrites& writes) {
  WGPUPassTimestampWrites out = WGPU_PASS_TIMESTAMP_WRITES_INIT;
  out.querySet = writes.query_set.get().raw();
  out.beginningOfPassWriteIndex = writes.beginning_index.value_or(WGPU_QUERY_SET_INDEX_UNDEFINED);
  out.endOfPassWriteIndex = writes.end_index.value_or(WGPU_QUERY_SET_INDEX_UNDEFINED);
  return out;
}

// Translates a pass description into `out`, which owns everything the WebGPU descriptor points at.
// `out` must therefore stay in place, uncopied and unmoved, until the pass has begun. The optional
// parts are reset first, so a reused `out` carries nothing over from an earlier pass.
void map_render_pass(const RenderPassDesc& desc, MappedRenderPass& out) {
  out.colors.clear();
  out.colors.reserve(desc.color_attachments.size());
  for (const ColorAttachment& attachment : desc.color_attachments) {
    WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    color.view = attachment.view.get().raw();
    // WebGPU requires the undefined slice for any view that is not 3D.
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.resolveTarget = nullptr;
    if (const auto* clear = std::get_if<Clear<Color>>(&attachment.load)) {
      color.loadOp = WGPULoadOp_Clear;
      color.clearValue = WGPUColor{clear->value.r, clear->value.g, clear->value.b, clear->value.a};
    } else {
      color.loadOp = WGPULoadOp_Load;
    }
    color.storeOp = WGPUStoreOp_Store;  // colour results are never discarded
    out.colors.push_back(color);
  }

  out.depth.reset();
  if (desc.depth_attachment) {
    const DepthAttachment& attachment = *desc.depth_attachment;
    WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    depth.view = attachment.view.get().raw();
    if (attachment.read_only) {
      // WebGPU demands that load and store operations be left undefined when depth is read-only;
      // setting either would fail validation.
      depth.depthLoadOp = WGPULoadOp_Undefined;
      depth.depthStoreOp = WGPUStoreOp_Undefined;
      depth.depthReadOnly = 1;
    } else {
      if (const auto* clear = std::get_if<Clear<float>>(&attachment.load)) {
        depth.depthLoadOp = WGPULoadOp_Clear;
        depth.depthClearValue = clear->value;
      } else {
        depth.depthLoadOp = WGPULoadOp_Load;
      }
      depth.depthStoreOp = WGPUStoreOp_Store;
      depth.depthReadOnly = 0;
    }
    // No stencil is used anywhere.
    depth.stencilLoadOp = WGPULoadOp_Undefined;
    depth.stencilStoreOp = WGPUStoreOp_Undefined;
    depth.stencilReadOnly = 1;
    out.depth = depth;
  }

  out.timestamps.reset();
  if (desc.timestamp_writes) out.timestamps = wgpu_timestamp_writes(*desc.timestamp_writes);

  // Filled in last because it takes the addresses of `colors`, `depth` and `timestamps`, which
  // must not change after this.
  out.descriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  out.descriptor.label = string_view_of(desc.label);
  out.descriptor.colorAttachmentCount = out.colors.size();
  out.descriptor.colorAttachments = out.colors.data();
  out.descriptor.depthStencilAttachment = out.depth ? &*out.depth : nullptr;
  out.descriptor.occlusionQuerySet = nullptr;
  out.descriptor.timestampWrites = out.timestamps ? &*out.timestamps : nullptr;
}

WebGpuCommandEncoder WebGpuDevice::create_command_encoder() const {
  WGPUCommandEncoderDescriptor descriptor = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;  // no label
  WGPUCommandEncoder encoder = library().wgpuDeviceCreateCommandEncoder(raw(), &descriptor);
  return WebGpuCommandEncoder(
      DeviceObject<WGPUCommandEncoder>(errors_,
                                       Handle<WGPUCommandEncoder>(shared_library(), encoder)),
      this);
}

// Makes an encoder with a null handle that shares the caller's list. `wanted` must outlive the
// probe and its passes, and it receives plain pointers, so the listed pipelines must outlive their
// use too.
WebGpuCommandEncoder WebGpuDevice::create_probe_encoder(
    std::vector<const WebGpuPipeline*>& wanted) const {
  WebGpuCommandEncoder probe(
      DeviceObject<WGPUCommandEncoder>(errors_,
                                       Handle<WGPUCommandEncoder>(shared_library(), nullptr)),
      this);
  probe.wanted_ = &wanted;
  return probe;
}

WebGpuRenderPass WebGpuCommandEncoder::begin_render_pass(const RenderPassDesc& desc) {
  // A null handle marks a probe. The pass gets a null handle and the same list, so its
  // `set_pipeline` calls can add to it.
  if (!encoder_) {
    WebGpuRenderPass probe(
        DeviceObject<WGPURenderPassEncoder>(
            encoder_.errors(), Handle<WGPURenderPassEncoder>(encoder_.shared_library(), nullptr)),
        device_);
    probe.wanted_ = wanted_;
    return probe;
  }
  MappedRenderPass mapped;
  map_render_pass(desc, mapped);
  WGPURenderPassEncoder pass =
      library().wgpuCommandEncoderBeginRenderPass(raw(), &mapped.descriptor);
  return WebGpuRenderPass(
      DeviceObject<WGPURenderPassEncoder>(
          encoder_.errors(), Handle<WGPURenderPassEncoder>(encoder_.shared_library(), pass)),
      device_);
}

WebGpuComputePass WebGpuCommandEncoder::begin_compute_pass(const ComputePassDesc& desc) {
  if (!encoder_) {
    WebGpuComputePass probe(
        DeviceObject<WGPUComputePassEncoder>(
            encoder_.errors(), Handle<WGPUComputePassEncoder>(encoder_.shared_library(), nullptr)),
        device_);
    probe.wanted_ = wanted_;
    return probe;
  }
  // Declared outside the `if` because the descriptor points to it until the begin call below.
  WGPUPassTimestampWrites timestamps{};
  WGPUComputePassDescriptor descriptor = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
  descriptor.label = string_view_of(desc.label);
  if (desc.timestamp_writes) {
    timestamps = wgpu_timestamp_writes(*desc.timestamp_writes);
    descriptor.timestampWrites = &timestamps;
  }
  WGPUComputePassEncoder pass = library().wgpuCommandEncoderBeginComputePass(raw(), &descriptor);
  return WebGpuComputePass(
      DeviceObject<WGPUComputePassEncoder>(
          encoder_.errors(), Handle<WGPUComputePassEncoder>(encoder_.shared_library(), pass)),
      device_);
}

// Remembers the busy flag of a destination that has one, so that the submission can tell whether
// the buffer is mapped.
void WebGpuCommandEncoder::note_destination(const WebGpuBuffer& destination) {
  // One entry per copy, repeats included: the submission looks at each once.
  if (destination.map_busy()) mappable_destinations_.push_back(destination.map_busy());
}

// Reads the flags when it is called and not when the copy was recorded, so a mapping started in
// between is noticed.
bool WebGpuCommandEncoder::copies_into_mapped_buffer() const {
  for (const MapBusy& busy : mappable_destinations_) {
    if (busy->load(std::memory_order_acquire)) return true;
  }
  return false;
}

// Copies `size` bytes from the start of one buffer to the start of the other. Does nothing in a
// probe.
void WebGpuCommandEncoder::copy_buffer_to_buffer(const WebGpuBuffer& source,
                                                 const WebGpuBuffer& destination,
                                                 std::uint64_t size) {
  if (!encoder_) return;
  note_destination(destination);
  library().wgpuCommandEncoderCopyBufferToBuffer(raw(), source.raw(), 0, destination.raw(), 0,
                                                 size);
}

// Copies a rectangle from mip level 0 and the first layer into the buffer at `offset`. WebGPU
// requires `bytes_per_row` to be a multiple of 256: a row of 100 four-byte texels holds 400 bytes
// and needs 512.
void WebGpuCommandEncoder::copy_texture_to_buffer(const WebGpuTexture& texture, std::uint32_t x,
                                                  std::uint32_t y, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t bytes_per_row,
                                                  std::uint64_t offset,
                                                  const WebGpuBuffer& destination) {
  if (!encoder_) return;
  note_destination(destination);
  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = texture.raw();
  source.mipLevel = 0;
  source.origin = WGPUOrigin3D{x, y, 0};
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo target = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  target.buffer = destination.raw();
  target.layout.offset = offset;
  target.layout.bytesPerRow = bytes_per_row;
  // May stay undefined because only one layer is copied.
  target.layout.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
  const WGPUExtent3D extent{width, height, 1};
  library().wgpuCommandEncoderCopyTextureToBuffer(raw(), &source, &target, &extent);
}

// ---------------------------------------------------------------------------
// Passes

WebGpuComputePass::~WebGpuComputePass() {
  // Ending the pass is tied to its lifetime. WebGPU keeps the parent encoder locked while a pass
  // is open, so the pass object must be gone before the encoder records anything else or is
  // finished.
  if (pass_) pass_.library().wgpuComputePassEncoderEnd(pass_.raw());
}

namespace {

// Whether `pipeline` can be set: compiled now if it waited for its first
// use. A failure is noted on the device, which the frame reports.
bool compiled_for_use(const WebGpuDevice* device, const WebGpuPipeline& pipeline) {
  if (!pipeline.deferred()) return true;
  // An encoder made without its device cannot compile: only a pipeline
  // that is compiled already is set.
  if (device == nullptr) return pipeline.render() != nullptr || pipeline.compute() != nullptr;
  auto compiled = pipeline.ensure_compiled(*device);
  if (compiled.ok()) return true;
  // Noted at every use, so that each frame that needs the pipeline fails.
  device->note_deferred_failure(std::move(compiled).error());
  return false;
}

}  // namespace

// In a probe this only notes a pipeline that is still waiting. In a real pass it compiles the
// pipeline if needed and sets it. A render pipeline is ignored and leaves the current one in
// place.
void WebGpuComputePass::set_pipeline(const WebGpuPipeline& pipeline) {
  if (!pipeline.is_compute()) return;
  if (!pass_) {
    if (wanted_ != nullptr && pipeline.waiting()) wanted_->push_back(&pipeline);
    return;
  }
  // After a failed compile the previously set pipeline is still active in WebGPU, so `unset_`
  // holds back dispatches that would run with the wrong one. The next pipeline that can be used
  // clears it.
  unset_ = !compiled_for_use(device_, pipeline);
  if (unset_ || !pass_) return;
  pass_.library().wgpuComputePassEncoderSetPipeline(pass_.raw(), pipeline.compute());
}

// Not held back by `unset_`, because bind groups stay set across pipeline changes and a later
// pipeline may use this one. No dynamic offsets are passed.
void WebGpuComputePass::set_bind_group(std::uint32_t index, const WebGpuBindGroup& group) {
  if (!pass_) return;
  pass_.library().wgpuComputePassEncoderSetBindGroup(pass_.raw(), index, group.raw(), 0, nullptr);
}

void WebGpuComputePass::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  if (unset_ || !pass_) return;
  pass_.library().wgpuComputePassEncoderDispatchWorkgroups(pass_.raw(), x, y, z);
}

// As with compute passes, the pass must be destroyed before its encoder is used again.
WebGpuRenderPass::~WebGpuRenderPass() {
  if (pass_) pass_.library().wgpuRenderPassEncoderEnd(pass_.raw());
}

// Follows the same steps as the compute version, with `unset_` holding back draws instead of
// dispatches.
void WebGpuRenderPass::set_pipeline(const WebGpuPipeline& pipeline) {
  if (!pipeline.is_render()) return;
  if (!pass_) {
    if (wanted_ != nullptr && pipeline.waiting()) wanted_->push_back(&pipeline);
    return;
  }
  unset_ = !compiled_for_use(device_, pipeline);
  if (unset_ || !pass_) return;
  pass_.library().wgpuRenderPassEncoderSetPipeline(pass_.raw(), pipeline.render());
}

// The GPU reads the vertex and instance counts from `buffer` at `offset`, which WebGPU requires to
// be a multiple of 4.
void WebGpuRenderPass::draw_indirect(const WebGpuBuffer& buffer, std::uint64_t offset) {
  if (unset_ || !pass_) return;
  pass_.library().wgpuRenderPassEncoderDrawIndirect(pass_.raw(), buffer.raw(), offset);
}

void WebGpuRenderPass::set_bind_group(std::uint32_t index, const WebGpuBindGroup& group) {
  if (!pass_) return;
  pass_.library().wgpuRenderPassEncoderSetBindGroup(pass_.raw(), index, group.raw(), 0, nullptr);
}

// Draws the half-open instance range from `instance_start` up to but not including `instance_end`:
// 10 and 14 give 4 instances, the first with index 10.
void WebGpuRenderPass::draw(std::uint32_t vertex_count, std::uint32_t instance_start,
                            std::uint32_t instance_end) {
  if (unset_ || !pass_) return;
  // An empty or reversed range gives 0 instances. Without the test, 5 and 3 would wrap round to
  // 4294967294.
  const std::uint32_t instances = instance_end > instance_start ? instance_end - instance_start : 0;
  pass_.library().wgpuRenderPassEncoderDraw(pass_.raw(), vertex_count, instances, 0,
                                            instance_start);
}

// Scissor state does not depend on the pipeline, so it is set even while `unset_` holds draws
// back. WebGPU requires the rectangle to lie within the attachments.
void WebGpuRenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                        std::uint32_t height) {
  if (!pass_) return;
  pass_.library().wgpuRenderPassEncoderSetScissorRect(pass_.raw(), x, y, width, height);
}

}  // namespace vexora::webgpu
