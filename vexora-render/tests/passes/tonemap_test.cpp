// The tonemap on lavapipe: its transfer and display functions through
// compute runs, and its pipeline over hand-made frame inputs for bloom and
// the coverage alpha.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_driver.hpp"
#include "pass_harness.hpp"
#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render::tonemap_test {
namespace {

namespace wg = webgpu;
using testing::depth_texture;
using testing::frame_block;
using testing::group_over;
using testing::hdr_texture;
using testing::Rgba;
using testing::run_compute;
using testing::write_frame;

// The fixture's helpers split the work: plain() fills a frame block whose words a test then
// changes one by one, and render() uploads that block, draws once and reads the result back. The
// engine belongs to the suite, so every render() rewrites the frame block instead of relying on
// what an earlier test left there.
class Tonemap : public testing::PassSuite {
 protected:
  // The plain presentation: exposure, contrast and saturation 1, no
  // vignette, ACES, opaque backdrop, peak 100 nits.
  static FrameUniforms plain(std::uint32_t w, std::uint32_t h) {
    // Words not assigned below keep what frame_block put there.
    FrameUniforms f = frame_block(w, h);
    f.atmosphere[1][3] = 1.0f;
    f.atmosphere[2][3] = 1.0f;
    f.atmosphere[3] = {1.0f, 0.0f, 0.0f, 0.42f};
    // The first three words are the backdrop's top and bottom alpha and the switch for translucent
    // coverage; CoverageAlpha replaces them per case.
    f.atmosphere[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    // The second word is the bloom intensity. It is zero here, so a test that wants bloom has to
    // set it.
    f.atmosphere[5] = {1.05f, 0.0f, 2.0f, 100.0f};
    return f;
  }

  // The sRGB / Rec. 709 pipeline over the given inputs, as RGBA8 bytes.
  static std::vector<std::byte> render(const FrameUniforms& f, const wg::WebGpuTexture& hdr,
                                       const wg::WebGpuTexture& depth,
                                       const wg::WebGpuTexture& revealage,
                                       const wg::WebGpuTexture& bloom) {
    Engine& e = engine();
    write_frame(e, f);
    const wg::WebGpuTextureView v0 = e.device.create_texture_view(hdr);
    const wg::WebGpuTextureView v1 = e.device.create_texture_view(depth);
    const wg::WebGpuTextureView v2 = e.device.create_texture_view(revealage);
    const wg::WebGpuTextureView v3 = e.device.create_texture_view(bloom);
    const TonemapPass& pass = *e.registry.tonemap_pass;
    // The views are listed in the order of the pass's input layout: colour, depth, revealage,
    // bloom.
    const wg::WebGpuBindGroup inputs = group_over(e.device, pass.inputs, {&v0, &v1, &v2, &v3});
    // The output takes the size of the HDR input, so pixels and scene texels correspond one to
    // one, while the bloom texture may have another size.
    const wg::WebGpuTexture out =
        testing::run_fullscreen(e, pass.pipelines[TonemapPass::pipeline_index(0, 0)], inputs,
                                hdr.size().width, hdr.size().height, 0);
    // Four bytes per texel: pixel (x, y) starts at (y * width + x) * 4 and its alpha is the byte
    // at + 3.
    return testing::read_texels(e, out, 4);
  }
};

TEST_F(Tonemap, TransferAndDisplayFunctions) {
  write_frame(engine(), frame_block(4, 4));
  // One dispatch writes every result into its own slot. The count passed last has to cover the
  // highest index, 17, and the assertion below guards the indexing that follows.
  const std::vector<float> out = run_compute(engine(), "#include \"tonemap/curves.wgsl\"\n", R"(
@compute @workgroup_size(1) fn main() {
  out[0] = pq_encode(1.0, 100.0);
  out[1] = pq_encode(0.0, 100.0);
  out[2] = pq_encode(1.0, 10000.0);
  out[3] = hlg_encode(1.0 / 12.0);
  out[4] = hlg_encode(1.0 / 12.0 + 1.0e-4);
  out[5] = hlg_encode(1.0);
  out[6] = srgb_encode(0.0031308);
  out[7] = srgb_encode(1.0);
  // Contrast 1 and saturation 1 leave colours; grey 0.18 is the pivot.
  let colours = array<vec3<f32>, 4>(vec3<f32>(0.9, 0.2, 0.05), vec3<f32>(0.0), vec3<f32>(1.0),
                                    vec3<f32>(0.31, 0.64, 0.47));
  for (var i = 0u; i < 4u; i = i + 1u) {
    let d = display_adjust(colours[i], vec2<f32>(0.5), 1.0, 1.0, 0.0) - colours[i];
    out[8u + i] = max(abs(d.x), max(abs(d.y), abs(d.z)));
  }
  out[12] = display_adjust(vec3<f32>(0.18), vec2<f32>(0.5), 0.3, 1.5, 0.0).y;
  out[13] = display_adjust(vec3<f32>(0.18), vec2<f32>(0.5), 1.0, 0.5, 0.0).y;
  // The vignette: full strength at the corners, none inside radius 0.5.
  out[14] = display_adjust(vec3<f32>(0.5), vec2<f32>(0.0), 1.0, 1.0, 1.0).x;
  out[15] = display_adjust(vec3<f32>(0.5), vec2<f32>(0.7, 0.5), 1.0, 1.0, 1.0).x;
  // No curve: values above 1 are clipped by the contrast step.
  out[16] = display_adjust(tone_curve(vec3<f32>(3.0), 2.0), vec2<f32>(0.5), 1.0, 1.0, 0.0).x;
  out[17] = tone_curve(vec3<f32>(1.0), 1.0).x;
}
)",
                                             18);
  ASSERT_EQ(out.size(), 18u);
  // PQ encodes absolute luminance up to 10000 nits: 1.0 at a peak of 100 means 100 nits, about
  // 0.508 on the curve, while 1.0 at a peak of 10000 reaches its top.
  EXPECT_NEAR(out[0], 0.508f, 1e-3f);
  // The PQ formula gives black a value near 7e-7 and not exactly zero, hence a tolerance.
  EXPECT_NEAR(out[1], 0.0f, 1e-6f);
  EXPECT_NEAR(out[2], 1.0f, 1e-5f);
  // At 1/12 the square root branch gives sqrt(3 / 12) = 0.5; the next slot lies just past it, on
  // the logarithmic branch.
  EXPECT_NEAR(out[3], 0.5f, 1e-6f);
  EXPECT_NEAR(out[4], 0.5f, 1e-3f);  // the two branches meet
  EXPECT_NEAR(out[5], 1.0f, 1e-5f);
  EXPECT_NEAR(out[6], 12.92f * 0.0031308f, 1e-7f);
  EXPECT_NEAR(out[7], 1.0f, 1e-6f);
  // Each slot holds the largest channel error of one colour. The comparison is exact because
  // neutral settings must not cost even a rounding step.
  for (int i = 8; i < 12; ++i) EXPECT_EQ(out[i], 0.0f) << i;
  // A grey on the pivot has no distance for contrast to scale and no chroma for saturation to
  // change, so neither 0.3 and 1.5 here nor 0.5 below may move it.
  EXPECT_NEAR(out[12], 0.18f, 1e-6f);
  EXPECT_NEAR(out[13], 0.18f, 1e-6f);
  EXPECT_EQ(out[14], 0.0f);
  // The point (0.7, 0.5) is 0.2 from the centre, inside the untouched radius, so 0.5 comes back
  // exactly.
  EXPECT_EQ(out[15], 0.5f);
  EXPECT_EQ(out[16], 1.0f);
  // This agrees with x / (1 + x), which takes 1 to one half.
  EXPECT_EQ(out[17], 0.5f);
}

TEST_F(Tonemap, ZeroBloomIntensityNeverReadsTheBloomTexture) {
  constexpr std::uint32_t kW = 8;
  constexpr std::uint32_t kH = 8;
  std::vector<Rgba> hdr;
  for (std::uint32_t i = 0; i < kW * kH; ++i) {
    // The periods 9 and 13 share no factor with the row length of 8, so the colours vary along
    // rows and between them.
    hdr.push_back({0.05f * static_cast<float>(i % 9), 0.3f, 0.02f * static_cast<float>(i % 13), 1});
  }
  Engine& e = engine();
  const wg::WebGpuTexture scene = hdr_texture(e, kW, kH, hdr);
  const wg::WebGpuTexture depth = depth_texture(e, kW, kH, std::vector<float>(kW * kH, 0.5f));
  const wg::WebGpuTexture revealage =
      testing::byte_texture(e, kW, kH, std::vector<std::uint8_t>(kW * kH, 255));
  const wg::WebGpuTexture zeros = hdr_texture(e, 2, 2, std::vector<Rgba>(4, Rgba{}));
  // The values are far outside the scene's range, one of them negative, yet all finite in half
  // floats, whose largest value is 65504.
  const wg::WebGpuTexture garbage =
      hdr_texture(e, 2, 2, {{60000, 1, 5, 1}, {-3, 900, 2, 0}, {7, 7, 7, 7}, {0.5f, 40000, 1, 1}});
  FrameUniforms f = plain(kW, kH);
  const std::vector<std::byte> clean = render(f, scene, depth, revealage, zeros);
  const std::vector<std::byte> dirty = render(f, scene, depth, revealage, garbage);
  // Checked before the comparison, since two empty readbacks would also be equal.
  ASSERT_EQ(clean.size(), std::size_t{kW} * kH * 4);
  EXPECT_EQ(clean, dirty);
  // With an intensity the same garbage shows: the bloom path is live.
  f.atmosphere[5][1] = 0.5f;
  EXPECT_NE(render(f, scene, depth, revealage, garbage), clean);
}

TEST_F(Tonemap, CoverageAlpha) {
  constexpr std::uint32_t kW = 4;
  constexpr std::uint32_t kH = 4;
  Engine& e = engine();
  const wg::WebGpuTexture scene =
      hdr_texture(e, kW, kH, std::vector<Rgba>(kW * kH, {0.2f, 0.2f, 0.2f, 1}));
  // Left half covered by opaque geometry; revealage 64 / 255 everywhere.
  std::vector<float> depths(kW * kH, 0.0f);
  // Columns 0 and 1 of each row get a depth above 0, the background value; columns 2 and 3 stay
  // background.
  for (std::uint32_t y = 0; y < kH; ++y) depths[y * kW] = depths[y * kW + 1] = 0.7f;
  const wg::WebGpuTexture depth = depth_texture(e, kW, kH, depths);
  const wg::WebGpuTexture revealage =
      testing::byte_texture(e, kW, kH, std::vector<std::uint8_t>(kW * kH, 64));
  // The bloom intensity of plain() is zero, so a single black texel is enough to fill the binding.
  const wg::WebGpuTexture bloom = hdr_texture(e, 1, 1, {Rgba{}});
  struct Case {
    const char* name;
    float top, bottom, translucent;
    std::uint8_t covered, background;
  };
  // Covered pixels stay at 255 whatever the backdrop. The revealage is the same in each case and
  // counts only where the translucent word is 1.
  const std::vector<Case> cases = {
      {"opaque backdrop", 1, 1, 1, 255, 255},
      {"clear backdrop", 0, 0, 0, 255, 0},
      // 1 - 64 / 255 behind the transparent content.
      {"clear backdrop, translucent", 0, 0, 1, 255, 191},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameUniforms f = plain(kW, kH);
    f.atmosphere[4] = {c.top, c.bottom, c.translucent, 0.0f};
    const std::vector<std::byte> image = render(f, scene, depth, revealage, bloom);
    ASSERT_EQ(image.size(), std::size_t{kW} * kH * 4);
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        const auto alpha = static_cast<std::uint8_t>(image[(y * kW + x) * 4 + 3]);
        EXPECT_EQ(alpha, x < 2 ? c.covered : c.background) << x << ", " << y;
      }
    }
  }
}

TEST_F(Tonemap, RecordsNothingWithoutAnOutputView) {
  Engine& e = engine();
  // One image first, so that the engine holds its pool and frame bindings.
  auto drawn = testing::render_image(e, core::Scene{}, testing::empty_scene_camera(1.0f), 8, 8);
  ASSERT_TRUE(drawn.ok()) << drawn.error().text();
  // Both optionals are dereferenced for the context below, so an empty one has to end the test
  // here.
  ASSERT_TRUE(e.pool.has_value());
  ASSERT_TRUE(e.bindings.has_value());
  struct Case {
    const char* name;
    bool output;
    int alpha;  // of the target's first pixel afterwards
  };
  // With a view the pass draws the frame into it (opaque); without one it
  // leaves everything alone, the device included.
  for (const Case& c : std::vector<Case>{{"with a view", true, 255}, {"without", false, 0}}) {
    SCOPED_TRACE(c.name);
    // Each case gets a new target, which WebGPU presents as zeros until something writes to it; an
    // alpha of 0 afterwards therefore means that nothing was drawn.
    const wg::WebGpuTexture target = wg::testing::make_texture(
        e.device,
        {"tonemap target", 8, 8, 1,
         wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC, e.output_format, 0});
    const wg::WebGpuTextureView view = e.device.create_texture_view(target);
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    {
      // The inner block ends the context's life before the encoder it works on is moved into the
      // submission.
      FrameContext context{{encoder, e.scene, e.registry, &*e.bindings, *e.pool,
                            c.output ? &view : nullptr, e.temporal.sample_count, 0, 0, false}};
      TonemapPass::record(context);
    }
    e.queue.submit(std::move(encoder));
    const std::vector<std::byte> texels = testing::read_texels(e, target, 4);
    ASSERT_EQ(texels.size(), 8u * 8u * 4u);
    // Alpha is the fourth byte in RGBA8 and BGRA8 alike, so the check does not depend on the
    // channel order of the output format.
    EXPECT_EQ(std::to_integer<int>(texels[3]), c.alpha);
    // Catches device errors that the texels alone would not reveal, above all in the case without
    // a view.
    EXPECT_EQ(wg::testing::check_text(e.device), "ok");
  }
}

}  // namespace
}  // namespace vexora::render::tonemap_test
