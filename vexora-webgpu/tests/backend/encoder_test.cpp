// Command encoding on lavapipe: pass descriptors map as their tables say,
// clears and copies land where they should, draws see the instance range they
// were given, and a pipeline of the wrong kind is skipped.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "gpu_helpers.hpp"
#include "vexora/gpu/residency/upload_ring.hpp"

namespace vexora::webgpu {
namespace {

using testing::check_text;
using testing::make_buffer;
using testing::make_module;
using testing::make_texture;

// COPY_SRC is needed because the tests read their targets back by copying them into a buffer.
constexpr std::uint32_t kTargetUsage = TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC;

TEST(RenderPassMapping, AttachmentsFollowTheTable) {
  const WebGpuDevice& device = testing::device().device;
  // One texel is enough, since this case only inspects the mapped descriptor and never encodes a
  // pass.
  WebGpuTexture colour = make_texture(
      device, TextureDesc{"colour", 1, 1, 1, kTargetUsage, index_of(TextureFormat::Rgba8Unorm), 0});
  WebGpuTexture depth = make_texture(device, TextureDesc{"depth", 1, 1, 1, kTargetUsage,
                                                         index_of(TextureFormat::Depth32Float), 0});
  WebGpuTextureView colour_view = device.create_texture_view(colour);
  WebGpuTextureView depth_view = device.create_texture_view(depth);

  // Reused for all three mappings, so each call must also clear what the previous one left. The
  // description passed in is a temporary that is gone after the statement, so the attachments read
  // below have to live in here.
  MappedRenderPass mapped;
  map_render_pass({"clear gbuffer",
                   {{colour_view, Clear<Color>{{0.25, 0.5, 0.75, 1.0}}}, {colour_view, Load{}}},
                   DepthAttachment{depth_view, Clear<float>{0.0f}, false},
                   std::nullopt},
                  mapped);
  const WGPURenderPassDescriptor& d = mapped.descriptor;
  EXPECT_EQ(to_string(d.label), "clear gbuffer");
  ASSERT_EQ(d.colorAttachmentCount, 2u);
  const WGPURenderPassColorAttachment& first = d.colorAttachments[0];
  EXPECT_EQ(first.view, colour_view.raw());
  // A depth slice is meant for 3D views; for a 2D view WebGPU requires the undefined value.
  EXPECT_EQ(first.depthSlice, WGPU_DEPTH_SLICE_UNDEFINED);
  EXPECT_EQ(first.resolveTarget, nullptr);
  EXPECT_EQ(first.loadOp, WGPULoadOp_Clear);
  EXPECT_EQ(first.storeOp, WGPUStoreOp_Store);
  // The chosen colour values are exact in binary, so plain equality works.
  EXPECT_EQ(first.clearValue.r, 0.25);
  EXPECT_EQ(first.clearValue.g, 0.5);
  EXPECT_EQ(first.clearValue.b, 0.75);
  EXPECT_EQ(first.clearValue.a, 1.0);
  EXPECT_EQ(d.colorAttachments[1].loadOp, WGPULoadOp_Load);
  EXPECT_EQ(d.colorAttachments[1].storeOp, WGPUStoreOp_Store);
  ASSERT_NE(d.depthStencilAttachment, nullptr);
  EXPECT_EQ(d.depthStencilAttachment->depthLoadOp, WGPULoadOp_Clear);
  EXPECT_EQ(d.depthStencilAttachment->depthClearValue, 0.0f);
  EXPECT_EQ(d.depthStencilAttachment->depthStoreOp, WGPUStoreOp_Store);
  EXPECT_EQ(d.depthStencilAttachment->depthReadOnly, 0u);
  // Depth32Float has no stencil part, so no stencil operation may be given.
  EXPECT_EQ(d.depthStencilAttachment->stencilLoadOp, WGPULoadOp_Undefined);
  EXPECT_EQ(d.depthStencilAttachment->stencilStoreOp, WGPUStoreOp_Undefined);
  EXPECT_EQ(d.depthStencilAttachment->stencilReadOnly, 1u);
  EXPECT_EQ(d.occlusionQuerySet, nullptr);
  EXPECT_EQ(d.timestampWrites, nullptr);

  // The description has no colours, while mapped still holds two from the call before. The last
  // field makes the depth read-only, and WebGPU then allows no load or store operation, so the
  // clear to 1.0 has to be dropped.
  map_render_pass(
      {"depth test only", {}, DepthAttachment{depth_view, Clear<float>{1.0f}, true}, std::nullopt},
      mapped);
  EXPECT_EQ(mapped.descriptor.colorAttachmentCount, 0u);
  ASSERT_NE(mapped.descriptor.depthStencilAttachment, nullptr);
  EXPECT_EQ(mapped.descriptor.depthStencilAttachment->depthLoadOp, WGPULoadOp_Undefined);
  EXPECT_EQ(mapped.descriptor.depthStencilAttachment->depthStoreOp, WGPUStoreOp_Undefined);
  EXPECT_EQ(mapped.descriptor.depthStencilAttachment->depthReadOnly, 1u);

  // The depth attachment of the previous call must not linger: the pointer goes back to null.
  map_render_pass({"no depth", {{colour_view, Load{}}}, std::nullopt, std::nullopt}, mapped);
  EXPECT_EQ(mapped.descriptor.depthStencilAttachment, nullptr);
}

TEST(LavapipeCompute, SquaresAreComputedCopiedAndReadBackAfterATrackedSubmission) {
  // A device of its own: the first tracked submission of a device gets 1.
  gpu::OpenedDevice<WebGpuDevice> opened = testing::open_device({});
  const WebGpuDevice& device = opened.device;
  // One workgroup of 64 invocations writes words 0 to 63, which is exactly the 256 bytes of the
  // buffer.
  WebGpuShaderModule module = make_module(device, R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) { out[id.x] = id.x * id.x + 7u; }
)");
  WebGpuBindGroupLayout layout =
      device.create_bind_group_layout({"group0: squares", {{0, ShaderStage::COMPUTE, 1, 0}}});
  auto pipeline = device.create_compute_pipeline({"squares", {&layout}, module, "main"});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();
  WebGpuBuffer out = make_buffer(device, 256, BufferUsage::STORAGE | BufferUsage::COPY_SRC);
  WebGpuBuffer readback = make_buffer(device, 256, 192, "off-screen readback");
  WebGpuBindGroup group = device.create_bind_group({"squares", layout, {{0, BufferBinding{out}}}});

  // An upload whose staging the ring may reuse once submission 1 is done.
  auto ring = gpu::UploadRing::create({1024, 4, 1024, 1024, 16});
  ASSERT_TRUE(ring.ok());
  auto ticket = ring.value().reserve(64);
  ASSERT_TRUE(ticket.ok());
  ASSERT_TRUE(ring.value().commit(ticket.value()).ok());

  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    // The block ends the pass before the copy is encoded; an encoder takes no other commands while
    // a pass is open.
    WebGpuComputePass pass = encoder.begin_compute_pass({"squares", std::nullopt});
    pass.set_pipeline(pipeline.value());
    pass.set_bind_group(0, group);
    pass.dispatch(1, 1, 1);
  }
  // A buffer that can be mapped for reading may not also be a storage buffer, so the result goes
  // through a copy.
  encoder.copy_buffer_to_buffer(out, readback, 256);
  const std::uint64_t index = opened.queue.submit_tracked(std::move(encoder));
  EXPECT_EQ(index, 1u);
  // Nothing has polled the device since the submission, so its completion is not yet known here,
  // even if the GPU is already finished.
  EXPECT_EQ(opened.queue.completed_submission(), 0u);
  EXPECT_EQ(opened.queue.next_submission(), 2u);
  ASSERT_TRUE(ring.value().submit(ticket.value(), index).ok());
  // The ticket belongs to submission 1 and the completed index is still 0, so nothing may be
  // released: its staging could still be in use.
  EXPECT_EQ(ring.value().retire(opened.queue.completed_submission()), 0u);

  auto bytes = opened.queue.read_buffer_blocking(device, readback, 256);
  ASSERT_TRUE(bytes.ok()) << bytes.error().text();
  ASSERT_EQ(bytes.value().size(), 256u);
  const auto words = testing::as<std::uint32_t>(bytes.value());
  // For example, word 3 is 9 + 7 = 16 and word 63 is 3969 + 7 = 3976. The added 7 keeps word 0
  // from passing on an untouched, zeroed buffer.
  for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(words[i], i * i + 7) << i;
  // Unmapped again: a second readback of the same buffer maps it afresh.
  auto again = opened.queue.read_buffer_blocking(device, readback, 256);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again.value(), bytes.value());

  // The readback waited for the GPU; its poll ran the work-done callback.
  device.process_events();
  EXPECT_EQ(opened.queue.completed_submission(), 1u);
  // The completed index has reached the ticket's submission, so this call releases the one ticket
  // and leaves none live.
  EXPECT_EQ(ring.value().retire(opened.queue.completed_submission()), 1u);
  EXPECT_EQ(ring.value().live(), 0u);
  EXPECT_EQ(check_text(device), "ok");
}

// Members are destroyed in reverse order, so the view goes before the texture it looks at.
struct Target {
  WebGpuTexture texture;
  WebGpuTextureView view;
};

Target make_target(const WebGpuDevice& device, TextureFormat format, std::uint32_t side = 1) {
  WebGpuTexture texture =
      make_texture(device, TextureDesc{"target", side, side, 1, kTargetUsage, index_of(format), 0});
  // Has to come before the return, which moves the texture away.
  WebGpuTextureView view = device.create_texture_view(texture);
  return {std::move(texture), std::move(view)};
}

TEST(LavapipeRender, ClearValuesPassThroughUnchanged) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  Target colour = make_target(device, TextureFormat::Rgba8Unorm);
  Target ids = make_target(device, TextureFormat::R32Uint);
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    // The pass draws nothing: clearing happens through the load operation alone. 4294967295.0 is
    // exact as a double but would round up to 4294967296 as a float, so passing it through a float
    // on the way would lose the id value.
    WebGpuRenderPass pass =
        encoder.begin_render_pass({"clear",
                                   {{colour.view, Clear<Color>{{0.0, 0.0, 1.0, 1.0}}},
                                    {ids.view, Clear<Color>{{4294967295.0, 0.0, 0.0, 0.0}}}},
                                   std::nullopt,
                                   std::nullopt});
  }
  opened.queue.submit(std::move(encoder));
  const auto rgba = testing::read_texture(opened, colour.texture, 4);
  // The bytes are in the order red, green, blue, alpha, and 1.0 becomes 0xff in an Rgba8Unorm
  // texel.
  EXPECT_EQ(rgba,
            (std::vector<std::byte>{std::byte{0}, std::byte{0}, std::byte{0xff}, std::byte{0xff}}));
  EXPECT_EQ(testing::as<std::uint32_t>(testing::read_texture(opened, ids.texture, 4)),
            (std::vector<std::uint32_t>{0xFFFFFFFFu}));
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipeRender, TextureCopyFillsRowsAtTheirPitchOnly) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  WebGpuTexture texture = make_texture(
      device, TextureDesc{"source", 4, 4, 1, TextureUsage::COPY_DST | TextureUsage::COPY_SRC,
                          index_of(TextureFormat::Rgba8Unorm), 0});
  std::array<std::uint32_t, 16> texels{};
  // All four bytes of texel i hold i + 1, so texel 5 is 0x06060606 and a single byte tells which
  // texel it came from, whatever the byte order.
  for (std::uint32_t i = 0; i < 16; ++i) texels[i] = 0x01010101u * (i + 1);
  opened.queue.write_texture(
      texture, TextureWrite{testing::bytes_of(texels.data(), 64), {0, 0, 0}, {4, 4, 1}, 16, 4});
  // Room for three rows of 256 bytes, although the copy writes two: the third row shows whether it
  // goes too far.
  WebGpuBuffer destination =
      make_buffer(device, 768, BufferUsage::COPY_DST | BufferUsage::COPY_SRC, "destination");
  // Texel bytes run from 1 to 16, so 0xAB can only mean a byte that the copy left alone.
  const std::vector<std::uint8_t> fill(768, 0xAB);
  opened.queue.write_buffer(destination, 0, testing::bytes_of(fill.data(), fill.size()));
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  // Copies 3 by 2 texels starting at (1, 1), with rows 256 bytes apart, the alignment WebGPU
  // demands for such copies. Each row fills 3 * 4 = 12 bytes and must leave the other 244 as they
  // were.
  encoder.copy_texture_to_buffer(texture, 1, 1, 3, 2, 256, 0, destination);
  opened.queue.submit(std::move(encoder));
  const auto bytes = testing::read_back(opened, destination, 768);
  ASSERT_EQ(bytes.size(), 768u);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t row = i / 256, column = i % 256;
    std::uint8_t expected = 0xAB;
    if (row < 2 && column < 12) {
      // Texel (1 + column / 4, 1 + row) of the source.
      expected = static_cast<std::uint8_t>((1 + row) * 4 + 1 + column / 4 + 1);
    }
    // Stops at the first wrong byte, as a shifted copy would otherwise report hundreds of them.
    ASSERT_EQ(static_cast<std::uint8_t>(bytes[i]), expected) << i;
  }
  EXPECT_EQ(check_text(device), "ok");
}

float read_depth(gpu::OpenedDevice<WebGpuDevice>& opened, const WebGpuTexture& depth) {
  const auto bytes = testing::read_texture(opened, depth, 4);
  // Depth values lie between 0 and 1, so -1 stays recognisable as a readback that returned too few
  // bytes.
  float value = -1.0f;
  if (bytes.size() >= 4) std::memcpy(&value, bytes.data(), 4);
  return value;
}

TEST(LavapipeRender, DepthOnlyClearAndReadOnlyDepthKeepsIt) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  Target depth = make_target(device, TextureFormat::Depth32Float);
  // Encodes and submits a pass without colours or draws, so only the attachment's load operation
  // can change the depth.
  auto run = [&](DepthAttachment attachment) {
    WebGpuCommandEncoder encoder = device.create_command_encoder();
    {
      WebGpuRenderPass pass = encoder.begin_render_pass({"depth", {}, attachment, std::nullopt});
    }
    opened.queue.submit(std::move(encoder));
  };
  run(DepthAttachment{depth.view, Clear<float>{0.5f}, false});
  EXPECT_EQ(read_depth(opened, depth.texture), 0.5f);
  // A read-only attachment must ignore its clear value. If the clear to 1.0 got through, the next
  // line would read 1.0.
  run(DepthAttachment{depth.view, Clear<float>{1.0f}, true});
  EXPECT_EQ(read_depth(opened, depth.texture), 0.5f);
  // Loading with a writable attachment also has to keep the value, which depends on the pass
  // storing its depth at the end.
  run(DepthAttachment{depth.view, Load{}, false});
  EXPECT_EQ(read_depth(opened, depth.texture), 0.5f);
  EXPECT_EQ(check_text(device), "ok");
}

// A full-target triangle per instance whose fragments OR 1 << instance into
// one word.
constexpr const char* kInstanceBits = R"(
@group(0) @binding(0) var<storage, read_write> bits: array<atomic<u32>>;
struct Out {
  @builtin(position) position: vec4<f32>,
  @location(0) @interpolate(flat) instance: u32,
};
@vertex fn vs(@builtin(vertex_index) v: u32, @builtin(instance_index) i: u32) -> Out {
  let p = array(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return Out(vec4<f32>(p[v], 0.5, 1.0), i);
}
@fragment fn fs(in: Out) -> @location(0) vec4<f32> {
  atomicOr(&bits[0], 1u << in.instance);
  return vec4<f32>(1.0, 1.0, 1.0, 1.0);
}
@compute @workgroup_size(1) fn cs() { atomicStore(&bits[0], 0xdeadu); }
)";

// Both pipelines share one module, one layout and one bind group. A test can therefore bind either
// kind in a pass, and the single word in bits tells which of them ran.
struct InstanceBits {
  WebGpuBindGroupLayout layout;
  WebGpuShaderModule module;
  WebGpuPipeline render;
  WebGpuPipeline compute;
  WebGpuBuffer bits;
  WebGpuBindGroup group;
  Target target;
};

InstanceBits make_instance_bits(const WebGpuDevice& device) {
  // The binding is visible to both stages because the render pipeline writes the word from its
  // fragment shader and the compute pipeline from its own entry point.
  WebGpuBindGroupLayout layout = device.create_bind_group_layout(
      {"group0: instance bits", {{0, ShaderStage::FRAGMENT | ShaderStage::COMPUTE, 1, 0}}});
  WebGpuShaderModule module = make_module(device, kInstanceBits);
  auto render = device.create_render_pipeline({"instance bits",
                                               {&layout},
                                               module,
                                               "vs",
                                               {{0, index_of(TextureFormat::Rgba8Unorm)}},
                                               {},
                                               "fs",
                                               std::nullopt});
  auto compute = device.create_compute_pipeline({"overwrite bits", {&layout}, module, "cs"});
  // A function that returns a value cannot use ASSERT, and without both pipelines there is nothing
  // to return, so the failure is recorded and the process ends.
  if (!render.ok() || !compute.ok()) {
    ADD_FAILURE() << (render.ok() ? compute.error().text() : render.error().text());
    std::abort();
  }
  // WebGPU buffers start out zeroed, so bits that are set afterwards come from the shaders.
  WebGpuBuffer bits = make_buffer(
      device, 4, BufferUsage::STORAGE | BufferUsage::COPY_SRC | BufferUsage::COPY_DST, "bits");
  WebGpuBindGroup group = device.create_bind_group({"bits", layout, {{0, BufferBinding{bits}}}});
  return {std::move(layout),
          std::move(module),
          std::move(render).value(),
          std::move(compute).value(),
          std::move(bits),
          std::move(group),
          make_target(device, TextureFormat::Rgba8Unorm)};
}

TEST(LavapipeRender, DrawSeesItsInstanceRangeAndIgnoresAComputePipeline) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  InstanceBits scene = make_instance_bits(device);
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    WebGpuRenderPass pass = encoder.begin_render_pass(
        {"instances", {{scene.target.view, Clear<Color>{}}}, std::nullopt, std::nullopt});
    pass.set_pipeline(scene.render);
    // If this call replaced the render pipeline, the draw below would have nothing valid to run
    // and the word would not become 0x1E0.
    pass.set_pipeline(scene.compute);  // skipped: the render pipeline stays
    pass.set_bind_group(0, scene.group);
    // Three vertices, with instances 5 up to but not including 9. The triangle covers the single
    // texel of the target, so each instance yields one fragment: bits 5, 6, 7 and 8 give 0x20 +
    // 0x40 + 0x80 + 0x100 = 0x1E0.
    pass.draw(3, 5, 9);
  }
  opened.queue.submit(std::move(encoder));
  EXPECT_EQ(testing::as<std::uint32_t>(testing::read_back(opened, scene.bits, 4)),
            (std::vector<std::uint32_t>{0x1E0}));
  // Also shows that the pipeline of the wrong kind was not handed on to WebGPU, which would have
  // reported a validation error.
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipeRender, IndirectDrawReadsItsArgumentsAtTheOffset) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  InstanceBits scene = make_instance_bits(device);
  // Each record is four words: vertex count, instance count, first vertex and first instance.
  const std::array<std::uint32_t, 8> arguments = {3, 1, 0, 0,   // would set bit 0 only
                                                  3, 4, 0, 0};  // instances 0..3
  WebGpuBuffer indirect =
      make_buffer(device, 32, BufferUsage::INDIRECT | BufferUsage::COPY_DST, "draw arguments");
  // Queue writes take effect before command buffers submitted later, so the arguments are in place
  // when the draw reads them.
  opened.queue.write_buffer(indirect, 0, testing::bytes_of(arguments.data(), 32));
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    WebGpuRenderPass pass = encoder.begin_render_pass(
        {"indirect", {{scene.target.view, Clear<Color>{}}}, std::nullopt, std::nullopt});
    pass.set_pipeline(scene.render);
    pass.set_bind_group(0, scene.group);
    // The offset is in bytes, and 16 skips the first record. The second draws instances 0 to 3 and
    // gives 0xF; starting at 0 would give 0x1.
    pass.draw_indirect(indirect, 16);
  }
  opened.queue.submit(std::move(encoder));
  EXPECT_EQ(testing::as<std::uint32_t>(testing::read_back(opened, scene.bits, 4)),
            (std::vector<std::uint32_t>{0xF}));
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipeRender, IndirectDrawHonoursItsFirstInstance) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  // Without this capability WebGPU does not allow a first instance other than 0 in indirect
  // arguments, so the rest of the case would prove nothing.
  ASSERT_TRUE(device.has_capability(kCapabilityIndirectFirstInstance));
  InstanceBits scene = make_instance_bits(device);
  const std::array<std::uint32_t, 4> arguments = {3, 4, 0, 4};  // instances 4..7
  WebGpuBuffer indirect =
      make_buffer(device, 16, BufferUsage::INDIRECT | BufferUsage::COPY_DST, "draw arguments");
  opened.queue.write_buffer(indirect, 0, testing::bytes_of(arguments.data(), 16));
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    WebGpuRenderPass pass = encoder.begin_render_pass(
        {"indirect", {{scene.target.view, Clear<Color>{}}}, std::nullopt, std::nullopt});
    pass.set_pipeline(scene.render);
    pass.set_bind_group(0, scene.group);
    // Instances 4 to 7 set 0x10 + 0x20 + 0x40 + 0x80 = 0xF0. If the first instance were ignored,
    // the same four instances would give 0xF.
    pass.draw_indirect(indirect, 0);
  }
  opened.queue.submit(std::move(encoder));
  EXPECT_EQ(testing::as<std::uint32_t>(testing::read_back(opened, scene.bits, 4)),
            (std::vector<std::uint32_t>{0xF0}));
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipeCompute, RenderPipelineOnAComputePassIsSkipped) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  InstanceBits scene = make_instance_bits(device);
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    WebGpuComputePass pass = encoder.begin_compute_pass({"overwrite", std::nullopt});
    pass.set_pipeline(scene.compute);
    // The compute pipeline set just before has to stay bound; otherwise the dispatch would store
    // nothing and the word would still be 0.
    pass.set_pipeline(scene.render);  // skipped
    pass.set_bind_group(0, scene.group);
    // One workgroup of one invocation is enough, since the shader stores a constant.
    pass.dispatch(1, 1, 1);
  }
  opened.queue.submit(std::move(encoder));
  EXPECT_EQ(testing::as<std::uint32_t>(testing::read_back(opened, scene.bits, 4)),
            (std::vector<std::uint32_t>{0xdead}));
  EXPECT_EQ(check_text(device), "ok");
}

}  // namespace
}  // namespace vexora::webgpu
