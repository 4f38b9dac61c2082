#include "vexora/webgpu/backend/queue.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "vexora/webgpu/backend/device.hpp"

namespace vexora::webgpu {

using gpu::GpuError;
using trevanix::core::err;

WebGpuQueue::WebGpuQueue(Handle<WGPUQueue> queue, std::shared_ptr<DeviceErrors> errors)
    : errors_(std::move(errors)),
      queue_(std::move(queue)),
      next_submission_(std::make_shared<std::atomic<std::uint64_t>>(1)),
      completed_submission_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

void WebGpuQueue::write_buffer(const WebGpuBuffer& buffer, std::uint64_t offset,
                               std::span<const std::byte> data) {
  queue_.library().wgpuQueueWriteBuffer(queue_.get(), buffer.raw(), offset, data.data(),
                                        data.size());
}

void WebGpuQueue::write_texture(const WebGpuTexture& texture, const TextureWrite& write) {
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture.raw();
  destination.mipLevel = 0;
  destination.origin = WGPUOrigin3D{write.origin[0], write.origin[1], write.origin[2]};
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  layout.offset = 0;
  layout.bytesPerRow = write.bytes_per_row;
  layout.rowsPerImage = write.rows_per_image;
  const WGPUExtent3D extent{write.size[0], write.size[1], write.size[2]};
  queue_.library().wgpuQueueWriteTexture(queue_.get(), &destination, write.data.data(),
                                         write.data.size(), &layout, &extent);
}

std::optional<GpuError> WebGpuQueue::submit_finished(WebGpuCommandEncoder&& encoder) {
  WebGpuCommandEncoder finished = std::move(encoder);
  const WgpuLibrary& wgpu = queue_.library();
  // wgpu-native aborts the process when a submission fails, whatever the
  // cause, so nothing it would refuse is handed to it. Use after loss is
  // refused there too; the loss is already reported by every check.
  if ((errors_->flags() & DeviceErrors::kDeviceLost) != 0) return GpuError::device_lost();
  // Recording errors are kept in the encoder and reported when it is
  // finished, on this thread: any report during the finish is this
  // encoder's, and it has already reached the error state.
  const std::uint64_t reported = errors_->reported();
  WGPUCommandBufferDescriptor descriptor = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
  Handle<WGPUCommandBuffer> commands(queue_.shared_library(),
                                     wgpu.wgpuCommandEncoderFinish(finished.raw(), &descriptor));
  if (errors_->reported() != reported || !commands) {
    if ((errors_->flags() & DeviceErrors::kDeviceLost) != 0) return GpuError::device_lost();
    // The same text the next check reports for it.
    return GpuError::runtime(errors_->reported() != reported
                                 ? errors_->latest_message()
                                 : std::string("the implementation gave no command buffer"));
  }
  if (finished.copies_into_mapped_buffer()) {
    const char message[] =
        "Validation Error: the command buffer was not submitted: a buffer it copies into is "
        "mapped or has a map pending";
    errors_->on_uncaptured_error(WGPUErrorType_Validation,
                                 WGPUStringView{message, sizeof message - 1});
    return GpuError::runtime(message);
  }
  const WGPUCommandBuffer raw = commands.get();
  wgpu.wgpuQueueSubmit(queue_.get(), 1, &raw);
  return std::nullopt;
}

void WebGpuQueue::submit(WebGpuCommandEncoder&& encoder) {
  (void)submit_finished(std::move(encoder));
}

namespace {

struct WorkDone {
  SharedCounter completed;
  std::uint64_t index;
};

void work_done(WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*) {
  // Runs exactly once, whatever the status (a cancelled callback still means
  // nothing later will run it); the counter reference goes with it.
  std::unique_ptr<WorkDone> done(static_cast<WorkDone*>(userdata1));
  std::atomic<std::uint64_t>& completed = *done->completed;
  std::uint64_t seen = completed.load(std::memory_order_acquire);
  while (seen < done->index &&
         !completed.compare_exchange_weak(seen, done->index, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
  }
}

}  // namespace

WGPUQueueWorkDoneCallbackInfo WebGpuQueue::work_done_callback(SharedCounter completed,
                                                              std::uint64_t index) {
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.callback = &work_done;
  info.userdata1 = std::make_unique<WorkDone>(WorkDone{std::move(completed), index}).release();
  return info;
}

std::uint64_t WebGpuQueue::submit_tracked(WebGpuCommandEncoder&& encoder) {
  const std::uint64_t index = next_submission_->fetch_add(1, std::memory_order_acq_rel);
  // Registered whether or not the command buffer went out: an index that was
  // refused is retired with the work before it, so nothing waits on it for
  // ever and its staging memory comes back; its retirement reports the
  // refusal, since nothing it recorded ran.
  if (std::optional<GpuError> refused = submit_finished(std::move(encoder))) {
    refusals_.push_back(Refusal{index, std::move(*refused)});
  }
  queue_.library().wgpuQueueOnSubmittedWorkDone(queue_.get(),
                                                work_done_callback(completed_submission_, index));
  return index;
}

gpu::GpuResult<bool> WebGpuQueue::retirement(std::uint64_t index) const {
  if (index == 0 || completed_submission_->load(std::memory_order_acquire) < index) return false;
  const auto refusal =
      std::lower_bound(refusals_.begin(), refusals_.end(), index,
                       [](const Refusal& r, std::uint64_t i) { return r.index < i; });
  if (refusal != refusals_.end() && refusal->index == index) return err(refusal->error);
  return true;
}

// ---------------------------------------------------------------------------
// Readback

// The one-shot channel of a readback. The map callback owns a reference, so
// a readback abandoned while the map is pending leaves it nothing dangling.
struct ReadFuture::MapState {
  std::atomic<bool> done{false};
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Success;
  std::string message;
};

namespace {

void map_done(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
  std::unique_ptr<std::shared_ptr<ReadFuture::MapState>> owner(
      static_cast<std::shared_ptr<ReadFuture::MapState>*>(userdata1));
  ReadFuture::MapState& state = **owner;
  state.status = status;
  state.message = to_string(message);
  state.done.store(true, std::memory_order_release);
}

}  // namespace

ReadFuture::ReadFuture(const WebGpuDevice& device, Handle<WGPUBuffer> buffer, std::uint64_t offset,
                       std::uint64_t size, std::shared_ptr<MapState> state, MapBusy claim)
    : errors_(device.errors()),
      buffer_(std::move(buffer)),
      offset_(offset),
      size_(size),
      state_(std::move(state)),
      claim_(std::move(claim)) {
  const WgpuLibrary& wgpu = device.library();
  wgpu.wgpuInstanceAddRef(device.instance());
  instance_ = Handle<WGPUInstance>(device.shared_library(), device.instance());
  wgpu.wgpuDeviceAddRef(device.raw());
  device_ = Handle<WGPUDevice>(device.shared_library(), device.raw());
}

ReadFuture::ReadFuture(ReadFuture&&) noexcept = default;
ReadFuture& ReadFuture::operator=(ReadFuture&&) noexcept = default;
ReadFuture::~ReadFuture() = default;

ReadFuture::Result ReadFuture::wait() {
  if (ready_) {
    Result result = std::move(*ready_);
    ready_.reset();
    return result;
  }
  const WgpuLibrary& wgpu = device_.library();
  // Wait for all submitted work. The poll's result says whether the queue is
  // empty, not whether the wait worked: a failed wait shows as device loss.
  wgpu.wgpuDevicePoll(device_.get(), 1, nullptr);
  if ((errors_->flags() & DeviceErrors::kDeviceLost) != 0) {
    return err(GpuError::device_lost());  // the map stays pending
  }
  while (!state_->done.load(std::memory_order_acquire)) {
    wgpu.wgpuInstanceProcessEvents(instance_.get());
    if (state_->done.load(std::memory_order_acquire)) break;
    wgpu.wgpuDevicePoll(device_.get(), 0, nullptr);
  }
  const bool mapped = state_->status == WGPUMapAsyncStatus_Success;
  // From here on the buffer ends unmapped: unmapped below, or never mapped.
  struct ClaimEnd {
    MapBusy& claim;
    ~ClaimEnd() {
      if (claim) claim->store(false, std::memory_order_release);
    }
  } claim_end{claim_};
  // A device error raised during the wait wins over the map's own result.
  if (auto after = errors_->check(); !after.ok()) {
    if (mapped) wgpu.wgpuBufferUnmap(buffer_.get());
    return err(std::move(after).error());
  }
  if (state_->status == WGPUMapAsyncStatus_CallbackCancelled) {
    return err(GpuError::runtime(
        "GPU readback completion failed: " +
        (state_->message.empty() ? std::string("the map was cancelled") : state_->message)));
  }
  if (!mapped) {
    return err(GpuError::runtime("GPU readback mapping failed: " + state_->message));
  }
  const void* range = wgpu.wgpuBufferGetConstMappedRange(buffer_.get(), offset_, size_);
  if (range == nullptr) {
    wgpu.wgpuBufferUnmap(buffer_.get());
    return err(
        GpuError::runtime("GPU mapped readback is unavailable: the implementation gave no "
                          "mapped range for " +
                          std::to_string(size_) + " bytes at offset " + std::to_string(offset_)));
  }
  std::vector<std::byte> bytes(size_);
  if (size_ != 0) std::memcpy(bytes.data(), range, size_);
  wgpu.wgpuBufferUnmap(buffer_.get());
  return bytes;
}

ReadFuture WebGpuQueue::read_buffer_async(const WebGpuDevice& device, const WebGpuBuffer& buffer,
                                          std::uint64_t offset, std::uint64_t size) {
  if (auto pending = device.errors()->check(); !pending.ok()) {
    return ReadFuture(err(std::move(pending).error()));
  }
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, size, &end)) {
    return ReadFuture(err(GpuError::runtime("GPU readback range overflows its address space")));
  }
  // [offset, end) inside the buffer is the caller's precondition: it sized
  // the buffer for the copy.
  const WgpuLibrary& wgpu = device.library();
  auto state = std::make_shared<ReadFuture::MapState>();
  WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  callback.callback = &map_done;
  callback.userdata1 = std::make_unique<std::shared_ptr<ReadFuture::MapState>>(state).release();
  // A buffer already mapped or map-pending stays claimed by its readback;
  // this map then fails and leaves the flag alone.
  MapBusy claim;
  if (buffer.map_busy() && !buffer.map_busy()->exchange(true, std::memory_order_acq_rel)) {
    claim = buffer.map_busy();
  }
  wgpu.wgpuBufferMapAsync(buffer.raw(), WGPUMapMode_Read, offset, size, callback);
  wgpu.wgpuBufferAddRef(buffer.raw());
  return ReadFuture(device, Handle<WGPUBuffer>(device.shared_library(), buffer.raw()), offset, size,
                    std::move(state), std::move(claim));
}

gpu::GpuResult<std::vector<std::byte>> WebGpuQueue::read_buffer_blocking(const WebGpuDevice& device,
                                                                         const WebGpuBuffer& buffer,
                                                                         std::uint64_t size) {
  return read_buffer_async(device, buffer, 0, size).wait();
}

}  // namespace vexora::webgpu
