// Blend and depth state on lavapipe, read back: a half-transparent quad over
// a cleared target blends as each blend mode's factors say, and a depth test
// keeps the nearer of two quads whichever is drawn first.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_helpers.hpp"

namespace vexora::webgpu {
namespace {

using testing::check_text;
using testing::make_module;
using testing::make_texture;

// A quad over the left half of the target at a depth and in a colour given
// by override constants, so one module serves every pipeline.
constexpr const char* kQuad = R"(
override red: f32 = 0.0;
override green: f32 = 0.0;
override blue: f32 = 0.0;
override alpha: f32 = 1.0;
override depth: f32 = 0.5;
@vertex fn vs(@builtin(vertex_index) v: u32) -> @builtin(position) vec4<f32> {
  let p = array(vec2<f32>(-1.0, -1.0), vec2<f32>(0.0, -1.0), vec2<f32>(-1.0, 1.0),
                vec2<f32>(-1.0, 1.0), vec2<f32>(0.0, -1.0), vec2<f32>(0.0, 1.0));
  return vec4<f32>(p[v], depth, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(red, green, blue, alpha); }
)";

constexpr std::uint32_t kWidth = 4;   // texels 0 and 1 of each row lie under the quad
constexpr std::uint32_t kHeight = 2;
// COPY_SRC is needed as well because read_texture copies the target into a staging buffer.
constexpr std::uint32_t kTargetUsage = TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC;

struct Target {
  WebGpuTexture texture;
  WebGpuTextureView view;
};

Target make_target(const WebGpuDevice& device, TextureFormat format) {
  WebGpuTexture texture = make_texture(
      device, TextureDesc{"target", kWidth, kHeight, 1, kTargetUsage, index_of(format), 0});
  WebGpuTextureView view = device.create_texture_view(texture);
  return {std::move(texture), std::move(view)};
}

// The constants replace the shader's override defaults, so colour and depth are fixed per pipeline
// and no vertex or uniform buffer is needed. Without a depth_state the pipeline suits a pass that
// has no depth attachment. A creation failure aborts, since there is no pipeline to return.
WebGpuPipeline make_quad_pipeline(const WebGpuDevice& device, const WebGpuShaderModule& module,
                                  ColorTarget target, std::array<double, 4> colour, double depth,
                                  std::optional<DepthState> depth_state) {
  auto pipeline = device.create_render_pipeline({"quad",
                                                 {},
                                                 module,
                                                 "vs",
                                                 {target},
                                                 {{"red", colour[0]},
                                                  {"green", colour[1]},
                                                  {"blue", colour[2]},
                                                  {"alpha", colour[3]},
                                                  {"depth", depth}},
                                                 "fs",
                                                 depth_state});
  if (!pipeline.ok()) {
    ADD_FAILURE() << pipeline.error().text();
    std::abort();
  }
  return std::move(pipeline).value();
}

// IEEE half to float; the values here are normal numbers or zero.
float half_to_float(std::uint16_t half) {
  // Bits 10 to 14 hold the exponent, the low 10 bits the fraction. For 0x3A00 the exponent is 14
  // and the fraction 512 / 1024 = 0.5, giving 1.5 * 2^-1 = 0.75.
  const int exponent = (half >> 10) & 0x1F;
  const float mantissa = static_cast<float>(half & 0x3FF) / 1024.0f;
  // With exponent 0 there is no implicit leading 1 and the scale is fixed at 2^-14, which also
  // makes zero come out as zero.
  const float magnitude =
      exponent == 0 ? std::ldexp(mantissa, -14) : std::ldexp(1.0f + mantissa, exponent - 15);
  return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

// Each texel's channels as floats in [0, 1] (unorm) or as stored (float).
std::vector<std::array<float, 4>> read_channels(gpu::OpenedDevice<WebGpuDevice>& opened,
                                                const WebGpuTexture& texture,
                                                TextureFormat format) {
  const std::uint32_t texel = bytes_per_texel(index_of(format));
  const std::vector<std::byte> bytes = testing::read_texture(opened, texture, texel);
  std::vector<std::array<float, 4>> texels;
  // Only whole texels are decoded, and a failed read-back, which arrives as an empty vector,
  // yields no texels. The tests check the result's size for that reason.
  for (std::size_t at = 0; at + texel <= bytes.size(); at += texel) {
    // Zeroed so that channels the format lacks read as 0, as green, blue and alpha do for R8Unorm.
    std::array<float, 4> channels{};
    const std::byte* p = bytes.data() + at;
    switch (format) {
      case TextureFormat::Rgba8Unorm:
        for (int c = 0; c < 4; ++c) channels[c] = static_cast<float>(p[c]) / 255.0f;
        break;
      case TextureFormat::R8Unorm:
        channels[0] = static_cast<float>(p[0]) / 255.0f;
        break;
      case TextureFormat::Rgba16Float:
        for (int c = 0; c < 4; ++c) {
          std::uint16_t half = 0;
          std::memcpy(&half, p + 2 * c, 2);
          channels[c] = half_to_float(half);
        }
        break;
      default:
        ADD_FAILURE() << "no reader for format " << int(index_of(format));
    }
    texels.push_back(channels);
  }
  return texels;
}

// Each case clears a fresh target, draws one quad over its left half and compares every texel:
// blended values under the quad, the clear colour elsewhere. The right half thus shows that the
// clear worked and that the quad stayed within its bounds.
TEST(LavapipeBlend, HalfTransparentQuadBlendsByEachModeOverTheClearColour) {
  struct Case {
    const char* name;
    BlendMode mode;
    TextureFormat format;
    // How many channels the format stores; the rest are not compared.
    int channels;
    std::array<double, 4> clear;
    std::array<double, 4> source;
    std::array<float, 4> blended;
  };
  // In the alpha case red is 1.0 * 0.5 + 0.2 * 0.5 = 0.6 and alpha is 0.5 + 0.8 * 0.5 = 0.9.
  // Additive red is 0.5 + 0.25 = 0.75, and its alpha reaches 1.0. Revealage gives 0.8 * (1 - 0.5)
  // = 0.4.
  const Case cases[] = {
      // colour: src * src.a + dst * (1 - src.a); alpha: src.a + dst.a * (1 - src.a)
      {"alpha", BlendMode::Alpha, TextureFormat::Rgba8Unorm, 4, {0.2, 0.4, 0.6, 0.8},
       {1.0, 0.5, 0.0, 0.5}, {0.6f, 0.45f, 0.3f, 0.9f}},
      // the accumulation target: src + dst in every channel
      {"additive", BlendMode::Additive, TextureFormat::Rgba16Float, 4, {0.25, 0.5, 0.75, 0.5},
       {0.5, 0.25, 0.125, 0.5}, {0.75f, 0.75f, 0.875f, 1.0f}},
      // the revealage target: dst * (1 - src)
      {"revealage", BlendMode::Revealage, TextureFormat::R8Unorm, 1, {0.8, 0.0, 0.0, 1.0},
       {0.5, 0.0, 0.0, 0.5}, {0.4f, 0.0f, 0.0f, 0.0f}},
      // no blending: the source as it is
      {"replace", BlendMode::Replace, TextureFormat::Rgba8Unorm, 4, {0.2, 0.4, 0.6, 0.8},
       {1.0, 0.5, 0.0, 0.5}, {1.0f, 0.5f, 0.0f, 0.5f}},
  };
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  WebGpuShaderModule module = make_module(device, kQuad);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target target = make_target(device, c.format);
    WebGpuPipeline pipeline = make_quad_pipeline(
        device, module, {static_cast<std::uint8_t>(c.mode), index_of(c.format)}, c.source, 0.5,
        std::nullopt);
    WebGpuCommandEncoder encoder = device.create_command_encoder();
    {
      // The pass lives in its own scope so that it is gone before the encoder is moved into
      // submit.
      const Color clear{c.clear[0], c.clear[1], c.clear[2], c.clear[3]};
      WebGpuRenderPass pass = encoder.begin_render_pass(
          {"blend", {{target.view, Clear<Color>{clear}}}, std::nullopt, std::nullopt});
      pass.set_pipeline(pipeline);
      pass.draw(6, 0, 1);
    }
    opened.queue.submit(std::move(encoder));
    const auto texels = read_channels(opened, target.texture, c.format);
    // Stops here when the read-back failed; the loop below would otherwise run over no texels.
    ASSERT_EQ(texels.size(), std::size_t{kWidth} * kHeight);
    for (std::uint32_t i = 0; i < texels.size(); ++i) {
      // In a row of 4 the texel centres lie at x = -0.75, -0.25, 0.25 and 0.75, and the quad ends
      // at 0, so texels 0, 1, 4 and 5 are covered.
      const bool covered = i % kWidth < kWidth / 2;
      for (int ch = 0; ch < c.channels; ++ch) {
        const float expected = covered ? c.blended[ch] : static_cast<float>(c.clear[ch]);
        // One 8-bit step of tolerance, as unorm targets round: 0.45 is 114.75 / 255 and has to be
        // stored as a whole step such as 115.
        EXPECT_NEAR(texels[i][ch], expected, 1.0f / 255.0f)
            << "texel " << i << " channel " << ch;
      }
    }
    // Validation errors don't surface at the draw calls, so the device's error state is read here,
    // inside the loop, where the trace still names the case.
    EXPECT_EQ(check_text(device), "ok");
  }
}

// Two quads cover the same texels at different depths, red the nearer and green the farther. With
// greater-equal and near first, 0.75 passes against the clear value 0 and 0.25 then fails against
// 0.75; with far first, 0.25 passes and 0.75 passes over it. Both orders end in red at depth 0.75.
TEST(LavapipeDepth, TheNearerQuadStaysWhicheverIsDrawnFirst) {
  struct Case {
    const char* name;
    DepthCompare compare;
    float clear;  // the far plane of the convention
    double near;
    double far;
  };
  // Each clear value is the farthest depth of its convention, so the first quad passes whichever
  // it is. The depths 0.25 and 0.75 are exact in binary, which the equality check on the stored
  // depth relies on.
  const Case cases[] = {
      // Reversed depth, as the renderer uses it: larger is nearer.
      {"greater-equal", DepthCompare::GreaterEqual, 0.0f, 0.75, 0.25},
      {"greater", DepthCompare::Greater, 0.0f, 0.75, 0.25},
      // Conventional depth: smaller is nearer.
      {"less-equal", DepthCompare::LessEqual, 1.0f, 0.25, 0.75},
  };
  const std::array<double, 4> red = {1.0, 0.0, 0.0, 1.0};
  const std::array<double, 4> green = {0.0, 1.0, 0.0, 1.0};
  const std::uint8_t rgba8 = index_of(TextureFormat::Rgba8Unorm);
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  WebGpuShaderModule module = make_module(device, kQuad);
  for (const Case& c : cases) {
    // Near first shows that the far quad is rejected; far first shows that the near quad replaces
    // what is already there. With far first alone, a pipeline that ignored depth would give red
    // too.
    for (const bool near_first : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (near_first ? ", near first" : ", far first"));
      const DepthState state{true, static_cast<std::uint8_t>(c.compare),
                             index_of(TextureFormat::Depth32Float)};
      WebGpuPipeline near_quad = make_quad_pipeline(device, module, {0, rgba8}, red, c.near, state);
      WebGpuPipeline far_quad = make_quad_pipeline(device, module, {0, rgba8}, green, c.far, state);
      Target colour = make_target(device, TextureFormat::Rgba8Unorm);
      Target depth = make_target(device, TextureFormat::Depth32Float);
      WebGpuCommandEncoder encoder = device.create_command_encoder();
      {
        WebGpuRenderPass pass = encoder.begin_render_pass(
            {"depth", {{colour.view, Clear<Color>{{0.0, 0.0, 1.0, 1.0}}}},
             DepthAttachment{depth.view, Clear<float>{c.clear}, false}, std::nullopt});
        // Both draws share one pass, so the second is tested against the depth the first one
        // stored.
        pass.set_pipeline(near_first ? near_quad : far_quad);
        pass.draw(6, 0, 1);
        pass.set_pipeline(near_first ? far_quad : near_quad);
        pass.draw(6, 0, 1);
      }
      opened.queue.submit(std::move(encoder));
      const auto texels = read_channels(opened, colour.texture, TextureFormat::Rgba8Unorm);
      ASSERT_EQ(texels.size(), std::size_t{kWidth} * kHeight);
      // Depth32Float texels are 4-byte floats, so the copied bytes are reinterpreted without any
      // conversion.
      const auto depths = testing::as<float>(testing::read_texture(opened, depth.texture, 4));
      ASSERT_EQ(depths.size(), std::size_t{kWidth} * kHeight);
      for (std::uint32_t i = 0; i < texels.size(); ++i) {
        const bool covered = i % kWidth < kWidth / 2;
        const std::array<float, 4> expected =
            covered ? std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f}   // the nearer, red
                    : std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f};  // the clear colour
        // Exact comparison works because 0 and 1 have exact 8-bit unorm values.
        EXPECT_EQ(texels[i], expected) << "texel " << i;
        // The stored depth must be the nearer quad's in both orders, which shows that the
        // surviving draw also wrote its depth.
        EXPECT_EQ(depths[i], covered ? static_cast<float>(c.near) : c.clear) << "texel " << i;
      }
      EXPECT_EQ(check_text(device), "ok");
    }
  }
}

// Draws the quads with the same depths as the greater-equal row, near first. That row keeps red;
// with Always the far quad passes as well and green remains.
TEST(LavapipeDepth, AlwaysLetsTheLaterQuadWin) {
  // The contrast to the table above: without a test, drawing order decides.
  const std::uint8_t rgba8 = index_of(TextureFormat::Rgba8Unorm);
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  WebGpuShaderModule module = make_module(device, kQuad);
  const DepthState state{true, static_cast<std::uint8_t>(DepthCompare::Always),
                         index_of(TextureFormat::Depth32Float)};
  WebGpuPipeline near_quad =
      make_quad_pipeline(device, module, {0, rgba8}, {1.0, 0.0, 0.0, 1.0}, 0.75, state);
  WebGpuPipeline far_quad =
      make_quad_pipeline(device, module, {0, rgba8}, {0.0, 1.0, 0.0, 1.0}, 0.25, state);
  Target colour = make_target(device, TextureFormat::Rgba8Unorm);
  Target depth = make_target(device, TextureFormat::Depth32Float);
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    WebGpuRenderPass pass = encoder.begin_render_pass(
        {"depth", {{colour.view, Clear<Color>{}}},
         DepthAttachment{depth.view, Clear<float>{0.0f}, false}, std::nullopt});
    pass.set_pipeline(near_quad);
    pass.draw(6, 0, 1);
    pass.set_pipeline(far_quad);
    pass.draw(6, 0, 1);
  }
  opened.queue.submit(std::move(encoder));
  const auto texels = read_channels(opened, colour.texture, TextureFormat::Rgba8Unorm);
  // Guards the indexing below, as a failed read-back gives an empty vector.
  ASSERT_FALSE(texels.empty());
  // Texel 0 lies under both quads, so the clear colour plays no part in the result.
  EXPECT_EQ(texels[0], (std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}));
  EXPECT_EQ(check_text(device), "ok");
}

}  // namespace
}  // namespace vexora::webgpu
