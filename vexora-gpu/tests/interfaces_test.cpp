// The interfaces are concepts; this checks that they accept a backend that
// provides every operation with the stated shapes and refuse one that lacks an
// operation or returns the wrong shape.
#include <gtest/gtest.h>

#include <vector>

#include "vexora/gpu/device.hpp"
#include "vexora/gpu/encoder.hpp"
#include "vexora/gpu/queue.hpp"

namespace vexora::gpu {
namespace {

// A future whose value is present from the start, so wait returns without blocking. It moves the
// value out and is meant to be called once.
template <class T>
struct Future {
  T value;
  T wait() { return std::move(value); }
};

// Declared ahead because the device names these types as aliases, while their own members take the
// device's nested types as parameters.
struct Pass;
struct Encoder;
struct Recorder;

// A backend that records the calls made through the interfaces.
struct RecordingDevice {
  // Each resource gets its own empty type, so passing a texture where a buffer is expected does
  // not compile. No state is needed, as the tests look only at shapes and logged calls.
  struct Buffer {};
  struct Texture {};
  struct TextureView {};
  struct BindGroupLayout {};
  struct BindGroup {};
  struct ShaderModule {};
  struct Pipeline {};
  struct QuerySet {};
  struct Blas {};
  struct Tlas {};
  struct Surface {};
  // One descriptor type serves for all the aliases below; the contents of a descriptor are never
  // read here.
  struct Desc {};
  using BufferDesc = Desc;
  using TextureDesc = Desc;
  using BindGroupDesc = Desc;
  using ShaderModuleDesc = Desc;
  using RenderPipelineDesc = Desc;
  using ComputePipelineDesc = Desc;
  using BindGroupLayoutDesc = Desc;
  using BlasDesc = Desc;
  using TlasDesc = Desc;
  using TlasInstance = Desc;
  using RayQueryBindGroupDesc = Desc;
  using RenderPassDesc = Desc;
  using ComputePassDesc = Desc;
  using TextureWrite = Desc;
  using ComputePass = Pass;
  using RenderPass = Pass;
  using CommandEncoder = Encoder;
  using Queue = Recorder;
  struct Platform {};

  // Has no body, nor does open_async: a concept check only examines the type of a call expression,
  // and nothing here calls them.
  static GpuResult<OpenedDevice<RecordingDevice>> open_blocking(const Platform&,
                                                                const DeviceOpenOptions&);
  static Future<GpuResult<OpenedDevice<RecordingDevice>>> open_async(const Platform&,
                                                                     const DeviceOpenOptions&);
  GpuResult<Blas> create_blas(const Desc&) { return Blas{}; }
  GpuResult<Tlas> create_tlas(const Desc&) { return Tlas{}; }
  GpuResult<Buffer> create_buffer(const Desc&) { return Buffer{}; }
  GpuResult<Texture> create_texture(const Desc&) { return Texture{}; }
  BindGroup create_bind_group(const Desc&) { return {}; }
  GpuResult<void> set_tlas_instance(Tlas&, const Desc&) { return {}; }
  TextureView create_texture_view(const Texture&) { return {}; }
  GpuResult<ShaderModule> create_shader_module(const Desc&) { return ShaderModule{}; }
  // Defined further down, because returning an Encoder by value from a function body needs the
  // complete type.
  Encoder create_command_encoder();
  GpuResult<Pipeline> create_render_pipeline(const Desc&) { return Pipeline{}; }
  GpuResult<Pipeline> create_compute_pipeline(const Desc&) { return Pipeline{}; }
  BindGroupLayout create_bind_group_layout(const Desc&) { return {}; }
  // Reports a missing capability as an error value, so the operation exists with the right shape
  // even on a backend that cannot perform it.
  GpuResult<QuerySet> create_timestamp_query_set() {
    return trevanix::core::err(GpuError::capability_unavailable("timestamp queries"));
  }
  GpuResult<BindGroup> create_ray_query_bind_group(const Desc&) {
    return trevanix::core::err(GpuError::capability_unavailable("ray query"));
  }
};

// Writes into the log of the encoder that created it through a plain pointer. That encoder must
// stay alive and in place for as long as the pass is used.
struct Pass {
  std::vector<std::string>* log;
  void set_pipeline(const RecordingDevice::Pipeline&) { log->push_back("pipeline"); }
  void set_bind_group(std::uint32_t i, const RecordingDevice::BindGroup&) {
    log->push_back("group" + std::to_string(i));
  }
  // Only x enters the log, so a dispatch of (4, 1, 1) reads "dispatch4". The draw calls log
  // nothing.
  void dispatch(std::uint32_t x, std::uint32_t, std::uint32_t) {
    log->push_back("dispatch" + std::to_string(x));
  }
  void draw_indirect(const RecordingDevice::Buffer&, std::uint64_t) {}
  void draw(std::uint32_t, std::uint32_t, std::uint32_t) {}
};

// Owns the log that its passes append to. Render and compute passes share one log, so entries keep
// the order of the calls.
struct Encoder {
  std::vector<std::string> log;
  Pass begin_render_pass(const RecordingDevice::Desc&) { return Pass{&log}; }
  Pass begin_compute_pass(const RecordingDevice::Desc&) { return Pass{&log}; }
  void copy_buffer_to_buffer(const RecordingDevice::Buffer&, const RecordingDevice::Buffer&,
                             std::uint64_t) {}
  void copy_texture_to_buffer(const RecordingDevice::Texture&, std::uint32_t, std::uint32_t,
                              std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t,
                              const RecordingDevice::Buffer&) {}
};

Encoder RecordingDevice::create_command_encoder() { return {}; }

// Collects the logs of submitted encoders in submission order and numbers tracked submissions from
// 1.
struct Recorder {
  std::uint64_t next = 1;
  std::vector<std::string> submitted;
  void write_buffer(const RecordingDevice::Buffer&, std::uint64_t, std::span<const std::byte>) {}
  void write_texture(const RecordingDevice::Texture&, const RecordingDevice::Desc&) {}
  std::uint64_t submit_tracked(Encoder&& e) {
    submit(std::move(e));
    // The post-increment returns the number of this submission and leaves the next one ready: 1
    // first, then 2.
    return next++;
  }
  GpuResult<std::vector<std::byte>> read_buffer_blocking(const RecordingDevice&,
                                                         const RecordingDevice::Buffer&,
                                                         std::uint64_t size) {
    // The vector constructor zero-fills, so a read yields the requested number of zero bytes
    // whatever was written before.
    return std::vector<std::byte>(size);
  }
  Future<GpuResult<std::vector<std::byte>>> read_buffer_async(const RecordingDevice&,
                                                              const RecordingDevice::Buffer&,
                                                              std::uint64_t, std::uint64_t size) {
    return {std::vector<std::byte>(size)};
  }
  void submit(Encoder&& e) {
    for (auto& entry : e.log) submitted.push_back(entry);
  }
};

// These are checked at compile time: a changed concept that no longer fits this backend breaks the
// build, not a test run. Pass is held against both the compute and the render concept.
static_assert(DeviceResources<RecordingDevice>);
static_assert(Queue<Recorder, RecordingDevice>);
static_assert(CommandEncoder<Encoder, RecordingDevice>);
static_assert(ComputePassEncoder<Pass, RecordingDevice>);
static_assert(RenderPassEncoder<Pass, RecordingDevice>);

// Missing an operation, or returning a bare value where an error is possible.
struct NoTimestamps : RecordingDevice {
  // Hides the inherited function of the same name and returns a bare QuerySet, leaving a caller no
  // way to see an error.
  QuerySet create_timestamp_query_set() { return {}; }
};
static_assert(!DeviceResources<NoTimestamps>);
// Has the two setters of a compute pass but no dispatch.
struct NoDispatch {
  void set_pipeline(const RecordingDevice::Pipeline&) {}
  void set_bind_group(std::uint32_t, const RecordingDevice::BindGroup&) {}
};
static_assert(!ComputePassEncoder<NoDispatch, RecordingDevice>);
// An encoder offers none of the queue's operations, so it must not be taken for one.
static_assert(!Queue<Encoder, RecordingDevice>);

// Code written against the interfaces, as the GPU side is.
template <class D, class Q>
  requires DeviceResources<D> && Queue<Q, D>
std::uint64_t dispatch_once(D& device, Q& queue, const typename D::Pipeline& pipeline) {
  // Uses nothing but names the concepts deal with, so another backend can be put in without
  // changing this function.
  auto encoder = device.create_command_encoder();
  {
    // The inner block ends the pass before the encoder is moved away, since the pass still points
    // into the encoder's log.
    auto pass = encoder.begin_compute_pass(typename D::ComputePassDesc{});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, device.create_bind_group(typename D::BindGroupDesc{}));
    pass.dispatch(4, 1, 1);
  }
  return queue.submit_tracked(std::move(encoder));
}

// Two rounds show that submission numbers advance and that each encoder starts with an empty log.
// If logs carried over, the second round would repeat the first one's entries.
TEST(Interfaces, GenericCodeRunsAgainstAnyBackend) {
  RecordingDevice device;
  Recorder queue;
  EXPECT_EQ(dispatch_once(device, queue, RecordingDevice::Pipeline{}), 1u);
  EXPECT_EQ(dispatch_once(device, queue, RecordingDevice::Pipeline{}), 2u);
  EXPECT_EQ(queue.submitted, (std::vector<std::string>{"pipeline", "group0", "dispatch4",
                                                        "pipeline", "group0", "dispatch4"}));
}

}  // namespace
}  // namespace vexora::gpu
