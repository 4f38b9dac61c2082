// Helpers of the pass tests on lavapipe: one engine per suite (its
// device, per-frame group and passes), frame uniforms written directly,
// textures made from host texels (half floats converted here; depth drawn
// from a storage buffer, since depth textures take no copies), full-screen
// runs of a pass's pipeline over hand-made inputs, and compute runs of
// library functions.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu_helpers.hpp"
#include "test_device.hpp"
#include "vexora/render/engine/frame_uniforms.hpp"
#include "vexora/render/engine/init.hpp"
#include "vexora/render/engine/offscreen.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/shaders/shader_library.hpp"

namespace vexora::render::testing {

namespace wg = webgpu;
using wg::WebGpuDevice;

// IEEE half from float, round to nearest even; inputs here are normal or 0.
inline std::uint16_t half_of(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFFu) - 127 + 15;
  std::uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent <= 0) return static_cast<std::uint16_t>(sign);
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
  std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) ++half;
  return static_cast<std::uint16_t>(half);
}

inline float float_of(std::uint16_t half) {
  const std::uint32_t sign = (half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  const std::uint32_t mantissa = half & 0x3FFu;
  if (exponent == 0) {
    const float value = std::ldexp(static_cast<float>(mantissa), -24);
    return sign != 0 ? -value : value;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

using Rgba = std::array<float, 4>;

// A sampled Rgba16Float (format 5) texture of `texels`, rows top first.
inline wg::WebGpuTexture hdr_texture(Engine& opened, std::uint32_t w, std::uint32_t h,
                                     const std::vector<Rgba>& texels, std::uint8_t format = 5) {
  wg::WebGpuTexture texture = wg::testing::make_texture(
      opened.device, {"harness texture", w, h, 1,
                      wg::TextureUsage::TEXTURE_BINDING | wg::TextureUsage::COPY_DST |
                          wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC,
                      format, 0});
  const std::uint32_t channels = format == 6 ? 2 : 4;
  std::vector<std::uint16_t> halves;
  for (const Rgba& t : texels) {
    for (std::uint32_t c = 0; c < channels; ++c) halves.push_back(half_of(t[c]));
  }
  opened.queue.write_texture(
      texture, wg::TextureWrite{wg::testing::bytes_of(halves.data(), halves.size() * 2),
                                {0, 0, 0},
                                {w, h, 1},
                                w * channels * 2,
                                h});
  return texture;
}

// An R8Unorm (format 8, one byte a texel) or Rgba8Unorm (format 0, four)
// texture of bytes.
inline wg::WebGpuTexture byte_texture(Engine& opened, std::uint32_t w, std::uint32_t h,
                                      const std::vector<std::uint8_t>& texels,
                                      std::uint8_t format = 8) {
  wg::WebGpuTexture texture = wg::testing::make_texture(
      opened.device, {"harness bytes", w, h, 1,
                      wg::TextureUsage::TEXTURE_BINDING | wg::TextureUsage::COPY_DST, format, 0});
  const std::uint32_t texel = format == 8 ? 1 : 4;
  opened.queue.write_texture(
      texture,
      wg::TextureWrite{
          wg::testing::bytes_of(texels.data(), texels.size()), {0, 0, 0}, {w, h, 1}, w * texel, h});
  return texture;
}

// A Depth32Float texture whose texels are `depths` (rows top first), drawn
// by a full-screen pass that writes each pixel's value as its depth.
inline wg::WebGpuTexture depth_texture(Engine& opened, std::uint32_t w, std::uint32_t h,
                                       const std::vector<float>& depths) {
  const WebGpuDevice& device = opened.device;
  wg::WebGpuTexture texture = wg::testing::make_texture(
      device, {"harness depth", w, h, 1,
               wg::TextureUsage::TEXTURE_BINDING | wg::TextureUsage::RENDER_ATTACHMENT |
                   wg::TextureUsage::COPY_SRC,
               11, 0});
  wg::WebGpuTextureView view = device.create_texture_view(texture);
  std::vector<float> padded = depths;
  padded.resize(std::max<std::size_t>(padded.size(), 4));
  wg::WebGpuBuffer values = wg::testing::make_buffer(
      device, padded.size() * 4, wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_DST, "depths");
  opened.queue.write_buffer(values, 0, wg::testing::bytes_of(padded.data(), padded.size() * 4));
  const std::string wgsl =
      "@group(0) @binding(0) var<storage, read> depths: array<f32>;\n"
      "const WIDTH: u32 = " +
      std::to_string(w) + "u;\n" + R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let u = f32((i << 1u) & 2u);
  let v = f32(i & 2u);
  return vec4<f32>(2.0 * u - 1.0, 2.0 * v - 1.0, 0.0, 1.0);
}
@fragment fn fs(@builtin(position) p: vec4<f32>) -> @builtin(frag_depth) f32 {
  return depths[u32(p.y) * WIDTH + u32(p.x)];
}
)";
  wg::WebGpuShaderModule module = wg::testing::make_module(device, wgsl);
  wg::WebGpuBindGroupLayout layout =
      device.create_bind_group_layout({"group0: depths", {{0, wg::ShaderStage::FRAGMENT, 1, 1}}});
  auto pipeline =
      device.create_render_pipeline(wg::RenderPipelineDesc{"harness depth",
                                                           {&layout},
                                                           std::cref(module),
                                                           "vs",
                                                           {},
                                                           {},
                                                           "fs",
                                                           wg::DepthState{true, 3, 11}});
  EXPECT_TRUE(pipeline.ok()) << pipeline.error().text();
  wg::WebGpuBindGroup group =
      device.create_bind_group({"depths", std::cref(layout), {{0, wg::BufferBinding{values}}}});
  wg::WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    wg::WebGpuRenderPass pass = encoder.begin_render_pass(
        wg::RenderPassDesc{"harness depth",
                           {},
                           wg::DepthAttachment{std::cref(view), wg::Clear<float>{0.0f}, false},
                           std::nullopt});
    pass.set_pipeline(pipeline.value());
    pass.set_bind_group(0, group);
    pass.draw(3, 0, 1);
  }
  opened.queue.submit(std::move(encoder));
  return texture;
}

// A frame block with identity matrices and the given viewport.
inline FrameUniforms frame_block(std::uint32_t w, std::uint32_t h) {
  FrameUniforms f;
  f.viewport = {static_cast<float>(w), static_cast<float>(h), 1.0f / static_cast<float>(w),
                1.0f / static_cast<float>(h)};
  return f;
}

inline void write_frame(Engine& engine, const FrameUniforms& f) {
  const auto bytes = f.bytes();
  engine.queue.write_buffer(engine.scene.frame_uniforms, 0,
                            std::span<const std::byte>(bytes.data(), bytes.size()));
}

// A group of `layout` over the views and an optional sampler, in binding
// order.
inline wg::WebGpuBindGroup group_over(const WebGpuDevice& device,
                                      const wg::WebGpuBindGroupLayout& layout,
                                      std::vector<const wg::WebGpuTextureView*> views,
                                      const wg::WebGpuSampler* sampler = nullptr,
                                      std::uint32_t sampler_binding = 0) {
  wg::BindGroupDesc desc{"harness inputs", std::cref(layout), {}};
  std::uint32_t binding = 0;
  for (const wg::WebGpuTextureView* view : views) {
    if (sampler != nullptr && binding == sampler_binding) {
      desc.entries.push_back({binding++, wg::SamplerBinding{std::cref(*sampler)}});
    }
    desc.entries.push_back({binding++, wg::TextureViewBinding{std::cref(*view)}});
  }
  return device.create_bind_group(desc);
}

// Draws a full-screen pipeline with the engine's per-frame group and
// `inputs` as group 1 into a new w x h target of `format`, and returns it.
inline wg::WebGpuTexture run_fullscreen(Engine& engine, const wg::WebGpuPipeline& pipeline,
                                        const wg::WebGpuBindGroup& inputs, std::uint32_t w,
                                        std::uint32_t h, std::uint8_t format) {
  const WebGpuDevice& device = engine.device;
  wg::WebGpuTexture target = wg::testing::make_texture(
      device, {"harness target", w, h, 1,
               wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC, format, 0});
  wg::WebGpuTextureView view = device.create_texture_view(target);
  wg::WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    wg::WebGpuRenderPass pass = encoder.begin_render_pass(wg::RenderPassDesc{
        "harness run",
        {wg::ColorAttachment{std::cref(view), wg::Clear<wg::Color>{{0, 0, 0, 0}}}},
        std::nullopt,
        std::nullopt});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, engine.scene.per_frame);
    pass.set_bind_group(1, inputs);
    pass.draw(3, 0, 1);
  }
  engine.queue.submit(std::move(encoder));
  return target;
}

// The whole of a 2-D texture, `texel` bytes each, as tight rows; the copy
// pads each row to the 256 bytes a texture copy needs.
inline std::vector<std::byte> read_texels(Engine& engine, const wg::WebGpuTexture& texture,
                                          std::uint32_t texel) {
  const std::uint32_t width = texture.size().width;
  const std::uint32_t height = texture.size().height;
  const std::uint32_t pitch = (width * texel + 255u) / 256u * 256u;
  wg::WebGpuBuffer staging =
      wg::testing::make_buffer(engine.device, std::uint64_t{pitch} * height,
                               wg::BufferUsage::MAP_READ | wg::BufferUsage::COPY_DST, "texels");
  wg::WebGpuCommandEncoder encoder = engine.device.create_command_encoder();
  encoder.copy_texture_to_buffer(texture, 0, 0, width, height, pitch, 0, staging);
  engine.queue.submit(std::move(encoder));
  auto bytes =
      engine.queue.read_buffer_blocking(engine.device, staging, std::uint64_t{pitch} * height);
  if (!bytes.ok()) {
    ADD_FAILURE() << bytes.error().text();
    return {};
  }
  std::vector<std::byte> tight;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::byte* start = bytes.value().data() + std::size_t{pitch} * row;
    tight.insert(tight.end(), start, start + std::size_t{width} * texel);
  }
  return tight;
}

// The texels of an Rgba16Float target as floats.
inline std::vector<Rgba> read_hdr(Engine& engine, const wg::WebGpuTexture& texture) {
  const std::vector<std::byte> bytes = read_texels(engine, texture, 8);
  std::vector<Rgba> out(bytes.size() / 8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t c = 0; c < 4; ++c) {
      std::uint16_t h = 0;
      std::memcpy(&h, bytes.data() + i * 8 + c * 2, 2);
      out[i][c] = float_of(h);
    }
  }
  return out;
}

// Compute runs of WGSL library functions: `body` is a compute entry
// "main" that writes f32 results into `out`; the engine's per-frame group
// is group 0 and `out` is group 1.
inline std::vector<float> run_compute(Engine& engine, const std::string& includes,
                                      const std::string& body, std::size_t count,
                                      std::vector<const wg::WebGpuTextureView*> views = {}) {
  const WebGpuDevice& device = engine.device;
  auto composed = shaders::compose(includes +
                                   "\n@group(1) @binding(0) var<storage, read_write> out: "
                                   "array<f32>;\n" +
                                   body);
  if (!composed.ok()) {
    ADD_FAILURE() << composed.error().text();
    return {};
  }
  auto module = device.create_shader_module({"harness compute", std::move(composed).value()});
  if (!module.ok()) {
    ADD_FAILURE() << module.error().text();
    return {};
  }
  std::vector<wg::BindGroupLayoutEntry> entries{{0, wg::ShaderStage::COMPUTE, 1, 0}};
  for (std::uint32_t i = 0; i < views.size(); ++i) {
    entries.push_back({i + 1, wg::ShaderStage::COMPUTE, 6, 0});
  }
  wg::WebGpuBindGroupLayout layout = device.create_bind_group_layout({"group1: out", entries});
  auto pipeline = device.create_compute_pipeline(
      {"harness compute", {&engine.scene.layout(1), &layout}, module.value(), "main"});
  if (!pipeline.ok()) {
    ADD_FAILURE() << pipeline.error().text();
    return {};
  }
  const std::uint64_t bytes = std::max<std::uint64_t>(16, count * 4);
  wg::WebGpuBuffer out = wg::testing::make_buffer(
      device, bytes, wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_SRC, "harness out");
  wg::BindGroupDesc desc{"harness out", std::cref(layout), {{0, wg::BufferBinding{out}}}};
  for (std::uint32_t i = 0; i < views.size(); ++i) {
    desc.entries.push_back({i + 1, wg::TextureViewBinding{std::cref(*views[i])}});
  }
  wg::WebGpuBindGroup group = device.create_bind_group(desc);
  wg::WebGpuBuffer staging = wg::testing::make_buffer(
      device, bytes, wg::BufferUsage::MAP_READ | wg::BufferUsage::COPY_DST, "harness staging");
  wg::WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    wg::WebGpuComputePass pass = encoder.begin_compute_pass({"harness compute", std::nullopt});
    pass.set_pipeline(pipeline.value());
    pass.set_bind_group(0, engine.scene.per_frame);
    pass.set_bind_group(1, group);
    pass.dispatch(1, 1, 1);
  }
  encoder.copy_buffer_to_buffer(out, staging, bytes);
  engine.queue.submit(std::move(encoder));
  auto read = engine.queue.read_buffer_blocking(device, staging, bytes);
  if (!read.ok()) {
    ADD_FAILURE() << read.error().text();
    return {};
  }
  std::vector<float> values(count);
  std::memcpy(values.data(), read.value().data(), count * 4);
  return values;
}

// The texels of a float texture that is no copy source (a filterable 2-D
// view: Rgba16Float, Rg16Float, R8Unorm, ...), loaded by a compute pass;
// channels the format lacks read as WGSL gives them (0, alpha 1).
inline std::vector<Rgba> load_texels(Engine& engine, const wg::WebGpuTextureView& view,
                                     std::uint32_t w, std::uint32_t h) {
  const WebGpuDevice& device = engine.device;
  const std::uint64_t bytes = std::uint64_t{w} * h * 16;
  wg::WebGpuShaderModule module = wg::testing::make_module(device, R"(
@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<vec4<f32>>;
@compute @workgroup_size(1) fn main() {
  let size = textureDimensions(source);
  for (var y = 0u; y < size.y; y++) {
    for (var x = 0u; x < size.x; x++) {
      out[y * size.x + x] = textureLoad(source, vec2<u32>(x, y), 0);
    }
  }
}
)");
  wg::WebGpuBindGroupLayout layout = device.create_bind_group_layout(
      {"group0: texel load",
       {{0, wg::ShaderStage::COMPUTE, 2, 1}, {1, wg::ShaderStage::COMPUTE, 1, 0}}});
  auto pipeline = device.create_compute_pipeline({"texel load", {&layout}, module, "main"});
  if (!pipeline.ok()) {
    ADD_FAILURE() << pipeline.error().text();
    return {};
  }
  wg::WebGpuBuffer out = wg::testing::make_buffer(
      device, bytes, wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_SRC, "texel load");
  wg::WebGpuBuffer staging = wg::testing::make_buffer(
      device, bytes, wg::BufferUsage::MAP_READ | wg::BufferUsage::COPY_DST, "texel staging");
  wg::WebGpuBindGroup group = device.create_bind_group(
      {"texel load",
       std::cref(layout),
       {{0, wg::TextureViewBinding{std::cref(view)}}, {1, wg::BufferBinding{out}}}});
  wg::WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    wg::WebGpuComputePass pass = encoder.begin_compute_pass({"texel load", std::nullopt});
    pass.set_pipeline(pipeline.value());
    pass.set_bind_group(0, group);
    pass.dispatch(1, 1, 1);
  }
  encoder.copy_buffer_to_buffer(out, staging, bytes);
  engine.queue.submit(std::move(encoder));
  auto read = engine.queue.read_buffer_blocking(device, staging, bytes);
  if (!read.ok()) {
    ADD_FAILURE() << read.error().text();
    return {};
  }
  std::vector<Rgba> texels(std::size_t{w} * h);
  std::memcpy(texels.data(), read.value().data(), bytes);
  return texels;
}

// Looking down -z at the centre of `box` from twice its half diagonal,
// closer than the framing camera: a molecule fills most of a square image.
inline math::Camera close_camera(const math::Aabb& box) {
  const math::Vec3 centre{0.5f * (box.min.x + box.max.x), 0.5f * (box.min.y + box.max.y),
                          0.5f * (box.min.z + box.max.z)};
  const float dx = box.max.x - box.min.x;
  const float dy = box.max.y - box.min.y;
  const float dz = box.max.z - box.min.z;
  const float radius = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
  const float distance = 2.0f * radius;
  return math::Camera{
      {centre.x, centre.y, centre.z + distance},
      centre,
      {0.0f, 1.0f, 0.0f},
      math::Projection::Perspective{0.7853982f, 1.0f, distance - radius, distance + radius}};
}

// Plays the store's first structure from `start` to `end` at `alpha`.
inline void play_trajectory(core::Scene& scene, std::vector<math::Vec3> start,
                            std::vector<math::Vec3> end, float alpha) {
  core::TrajectoryFrame a{std::make_shared<const std::vector<math::Vec3>>(std::move(start)),
                          nullptr, 0, 0.0f};
  core::TrajectoryFrame b{std::make_shared<const std::vector<math::Vec3>>(std::move(end)), nullptr,
                          1, 1.0f};
  auto segment = core::TrajectorySegment::make(std::move(a), std::move(b), alpha);
  ASSERT_TRUE(segment.ok());
  ASSERT_TRUE(
      scene.set_trajectory_segment(core::StructureHandle{}, std::move(segment).value()).ok());
}

// Replaces the record function of the node `name` while it lives.
class NodeSwap {
 public:
  NodeSwap(Engine& engine, std::string_view name, RecordFn record) : engine_(engine) {
    for (std::size_t i = 0; i < engine.nodes.size(); ++i) {
      if (engine.nodes[i].name != name) continue;
      index_ = i;
      saved_ = engine.nodes[i].record;
      engine.nodes[i].record = record;
    }
    EXPECT_LT(index_, engine.nodes.size()) << name;
  }
  ~NodeSwap() {
    if (index_ < engine_.nodes.size()) engine_.nodes[index_].record = saved_;
  }
  NodeSwap(const NodeSwap&) = delete;
  NodeSwap& operator=(const NodeSwap&) = delete;

 private:
  Engine& engine_;
  std::size_t index_ = ~std::size_t{0};
  RecordFn saved_ = nullptr;
};

// What a suite may change on an engine besides the objects it made on the
// device, as construction left it: put back when a suite ends, so that the
// next suite that borrows the engine starts from what a new one would be.
// The GPU scene is emptied the way an application empties it, by an image of
// an empty scene (its caches keep what they keep after any image); the frame
// counter only grows, as over an engine's life, since the scene's
// synchronisations are stamped with it.
struct EngineStart {
  ResolvedRenderPlan plan;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t last_width = 0;
  std::uint32_t last_height = 0;
  std::vector<PassNode> nodes;
  std::vector<TransientResourceDesc> resources;
  std::vector<std::uint32_t> schedule;
  TemporalState temporal;
  QualityTier temporal_tier = QualityTier::Standard;
  ShadowBoundCache shadow;
  FocusTracker focus;
  QualityState quality;
  std::optional<std::uint64_t> drawing_scene;

  static EngineStart of(const Engine& e) {
    return {e.plan,      e.width,    e.height,        e.last_width, e.last_height,
            e.nodes,     e.resources, e.schedule,     e.temporal,   e.temporal_tier,
            e.shadow,    e.focus,    e.quality,       e.drawing_scene};
  }

  void restore(Engine& e) const {
    put_back(e);
    const core::Scene empty;
    auto image = render_offscreen(e, empty, close_camera(math::Aabb{{-1, -1, -1}, {1, 1, 1}}), 8, 8);
    EXPECT_TRUE(image.ok()) << image.error().text();
    put_back(e);
  }

  void put_back(Engine& e) const {
    e.plan = plan;
    e.width = width;
    e.height = height;
    e.last_width = last_width;
    e.last_height = last_height;
    e.nodes = nodes;
    e.resources = resources;
    e.schedule = schedule;
    // A new engine has no pool: the next image builds one for its size. The
    // bindings refer to the pool's views, so they go first.
    e.bindings.reset();
    e.pool.reset();
    e.temporal = temporal;
    e.temporal_tier = temporal_tier;
    e.shadow = shadow;
    e.focus = focus;
    e.quality = quality;
    e.drawing_scene = drawing_scene;
  }
};

// The suites of one process borrow one engine of the default configuration,
// built by the first of them from the binary's device: construction compiles
// every pipeline, seconds of CPU on a software rasteriser. Each suite ends by
// putting back what it may have changed (EngineStart). The engine is dropped
// when the tests end, before the device library is unloaded. A suite that
// needs an engine of another configuration, or a new one, builds its own.
//
// A GPU suite joins by deriving from PassSuite directly
// (`class Name : public testing::PassSuite`, the form ctest reads from the
// test sources to run such suites together). One that overrides
// SetUpTestSuite calls PassSuite::SetUpTestSuite() first; one that overrides
// TearDownTestSuite drops what it keeps on the device and then calls
// PassSuite::TearDownTestSuite(). Engine state other than what EngineStart
// puts back is the suite's to restore (NodeSwap does for a node's record).
class PassSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (engine_) return;
    auto made = Engine::from_opened(wg::testing::take_device(), EngineConfig{});
    ASSERT_TRUE(made.ok()) << made.error().text();
    engine_.emplace(std::move(made).value());
    start_.emplace(EngineStart::of(*engine_));
    ::testing::AddGlobalTestEnvironment(new Release);
  }
  static void TearDownTestSuite() {
    if (engine_ && start_) start_->restore(*engine_);
  }
  static Engine& engine() { return *engine_; }

  static inline std::optional<Engine> engine_;

 private:
  // Drops the engine at the end of the run.
  class Release : public ::testing::Environment {
   public:
    void TearDown() override {
      start_.reset();
      engine_.reset();
    }
  };

  static inline std::optional<EngineStart> start_;
};

// The first `bytes` bytes of a buffer bound as read-only storage (or as a
// uniform block of 256 bytes), copied by a compute pass into one that can
// be read back.
inline std::vector<std::uint32_t> read_words(Engine& e, const wg::WebGpuBuffer& buffer,
                                             std::uint32_t bytes, bool uniform = false) {
  const std::uint32_t words = bytes / 4;
  const std::string source = uniform
                                 ? "@group(0) @binding(0) var<uniform> src: array<vec4<u32>, 16>;\n"
                                   "fn word(i: u32) -> u32 { return src[i / 4u][i % 4u]; }\n"
                                 : "@group(0) @binding(0) var<storage, read> src: array<u32>;\n"
                                   "fn word(i: u32) -> u32 { return src[i]; }\n";
  auto module = e.device.create_shader_module(
      {"test readback",
       source + "@group(0) @binding(1) var<storage, read_write> dst: array<u32>;\n"
                "@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id: "
                "vec3<u32>) {\n  if id.x < arrayLength(&dst) { dst[id.x] = word(id.x); }\n}\n"});
  if (!module.ok()) {
    ADD_FAILURE() << module.error().text();
    return {};
  }
  wg::WebGpuBindGroupLayout layout = e.device.create_bind_group_layout(
      {"group0: test readback",
       {{0, wg::ShaderStage::COMPUTE, static_cast<std::uint8_t>(uniform ? 0 : 1),
         static_cast<std::uint8_t>(uniform ? 0 : 1)},
        {1, wg::ShaderStage::COMPUTE, 1, 0}}});
  auto pipeline =
      e.device.create_compute_pipeline({"test readback", {&layout}, module.value(), "main"});
  if (!pipeline.ok()) {
    ADD_FAILURE() << pipeline.error().text();
    return {};
  }
  wg::WebGpuBuffer out = wg::testing::make_buffer(
      e.device, bytes, wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_SRC, "test readback out");
  wg::WebGpuBuffer staging = wg::testing::make_buffer(
      e.device, bytes, wg::BufferUsage::MAP_READ | wg::BufferUsage::COPY_DST,
      "test readback staging");
  wg::WebGpuBindGroup group =
      e.device.create_bind_group({"test readback",
                                  std::cref(layout),
                                  {{0, wg::BufferBinding{buffer}}, {1, wg::BufferBinding{out}}}});
  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  {
    wg::WebGpuComputePass pass = encoder.begin_compute_pass({"test readback", std::nullopt});
    pass.set_pipeline(pipeline.value());
    pass.set_bind_group(0, group);
    pass.dispatch((words + 63) / 64, 1, 1);
  }
  encoder.copy_buffer_to_buffer(out, staging, bytes);
  e.queue.submit(std::move(encoder));
  auto read = e.queue.read_buffer_blocking(e.device, staging, bytes);
  if (!read.ok()) {
    ADD_FAILURE() << read.error().text();
    return {};
  }
  std::vector<std::uint32_t> values(words);
  std::memcpy(values.data(), read.value().data(), bytes);
  return values;
}

}  // namespace vexora::render::testing
