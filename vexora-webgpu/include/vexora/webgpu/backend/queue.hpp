// WebGpuQueue: the queue of an opened device with its two submission counters.
// It uploads through the queue, submits encoders (tracked submissions get an
// index), publishes the highest retired tracked index, tells a retired
// submission that ran from one whose command buffer was refused, and reads
// buffers back with a blocking map. Both counters are shared cells so that a late
// work-done callback never outlives the counter it raises.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexora/webgpu/backend/device_errors.hpp"
#include "vexora/webgpu/backend/encoder.hpp"
#include "vexora/webgpu/backend/handle.hpp"

namespace vexora::webgpu {

class WebGpuDevice;
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

struct TextureWrite {
  std::span<const std::byte> data;        // laid out from byte 0
  std::array<std::uint32_t, 3> origin{};  // x, y, first depth slice or layer
  std::array<std::uint32_t, 3> size{};    // width, height, depth_or_layers
  std::uint32_t bytes_per_row = 0;        // any pitch that covers one row
  std::uint32_t rows_per_image = 0;
};

// The result of a readback; `wait` blocks the calling thread until it is
// there. A future made after a failed start holds its error at once.
class ReadFuture {
 public:
  using Result = gpu::GpuResult<std::vector<std::byte>>;
  struct MapState;  // where the map callback delivers

  explicit ReadFuture(Result ready) : ready_(std::move(ready)) {}
  // `claim` is the buffer's map flag when this readback set it, to be
  // cleared once the buffer is unmapped or its map failed; null when an
  // earlier readback holds the buffer.
  ReadFuture(const WebGpuDevice& device, Handle<WGPUBuffer> buffer, std::uint64_t offset,
             std::uint64_t size, std::shared_ptr<MapState> state, MapBusy claim);
  ReadFuture(ReadFuture&&) noexcept;
  ReadFuture& operator=(ReadFuture&&) noexcept;
  ~ReadFuture();

  Result wait();

 private:
  std::optional<Result> ready_;
  std::shared_ptr<DeviceErrors> errors_;
  Handle<WGPUInstance> instance_;
  Handle<WGPUDevice> device_;
  Handle<WGPUBuffer> buffer_;
  std::uint64_t offset_ = 0;
  std::uint64_t size_ = 0;
  std::shared_ptr<MapState> state_;
  MapBusy claim_;
};

class WebGpuQueue {
 public:
  // Counters start at 1 (next tracked submission) and 0 (nothing finished).
  WebGpuQueue(Handle<WGPUQueue> queue, std::shared_ptr<DeviceErrors> errors);

  WGPUQueue raw() const { return queue_.get(); }
  std::uint64_t next_submission() const { return next_submission_->load(); }
  std::uint64_t completed_submission() const { return completed_submission_->load(); }
  const SharedCounter& next_submission_counter() const { return next_submission_; }
  const SharedCounter& completed_submission_counter() const { return completed_submission_; }

  // Staged by the implementation: the bytes are copied during the call and
  // take effect before any later submission. Failures surface at the next
  // device-error check.
  void write_buffer(const WebGpuBuffer& buffer, std::uint64_t offset,
                    std::span<const std::byte> data);
  void write_texture(const WebGpuTexture& texture, const TextureWrite& write);
  // The index is taken before the encoder is finished, so a rejected command
  // buffer still uses it up; its work-done callback raises the completed
  // counter once the GPU has finished everything submitted so far. A command
  // buffer with a recording error is never submitted (the implementation
  // would abort the process): the error surfaces at the next check, and
  // `retirement` reports it for that index.
  std::uint64_t submit_tracked(WebGpuCommandEncoder&& encoder);
  // What became of tracked submission `index`: false until it retires (the
  // completed counter reaches it; also for 0 and indices not handed out),
  // then true when its work ran, or the error that refused its command
  // buffer: it never ran, so nothing it recorded happened, though the
  // counter passed it like any other.
  gpu::GpuResult<bool> retirement(std::uint64_t index) const;
  // The copy that fills `buffer` must already be submitted.
  gpu::GpuResult<std::vector<std::byte>> read_buffer_blocking(const WebGpuDevice& device,
                                                              const WebGpuBuffer& buffer,
                                                              std::uint64_t size);
  ReadFuture read_buffer_async(const WebGpuDevice& device, const WebGpuBuffer& buffer,
                               std::uint64_t offset, std::uint64_t size);
  void submit(WebGpuCommandEncoder&& encoder);

  // The work-done callback of a tracked submission: it owns a reference to
  // `completed` until it runs, raises it to at least `index` and drops the
  // reference. It may run on any thread and in any order.
  static WGPUQueueWorkDoneCallbackInfo work_done_callback(SharedCounter completed,
                                                          std::uint64_t index);

 private:
  // A tracked submission whose command buffer was not submitted.
  struct Refusal {
    std::uint64_t index = 0;
    gpu::GpuError error;
  };

  // Finishes and submits; the reason when the command buffer was refused
  // (its error is also in the device's error state) and nothing was
  // submitted.
  std::optional<gpu::GpuError> submit_finished(WebGpuCommandEncoder&& encoder);

  // Declared first so that it is dropped last: errors raised by queue work go
  // to the device's callbacks, which point at this state.
  std::shared_ptr<DeviceErrors> errors_;
  Handle<WGPUQueue> queue_;
  SharedCounter next_submission_;
  SharedCounter completed_submission_;
  // In index order: submit_tracked appends on the caller's thread, the only
  // one that submits. One entry per refusal, each also a device error.
  std::vector<Refusal> refusals_;
};

}  // namespace vexora::webgpu
