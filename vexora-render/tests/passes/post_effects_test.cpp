// The post effects on lavapipe, one engine built with depth of field,
// motion blur and bloom: the thin-lens helpers through compute runs, each
// pass's pipelines over hand-made frame inputs, and whole images where the
// effects run in the engine's chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "image_scenes.hpp"
#include "pass_harness.hpp"
#include "reference_png.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render::post_effects_test {
namespace {

namespace wg = webgpu;
using testing::depth_texture;
using testing::frame_block;
using testing::hdr_texture;
using testing::read_hdr;
using testing::Rgba;
using testing::run_compute;
using testing::write_frame;

constexpr std::uint8_t kRgba16Float = 5;
constexpr std::uint8_t kR8Unorm = 8;

// Depth of field, motion blur and bloom, all enabled; the tests set the
// values they need in the engine's plan or in the frame block directly.
EngineConfig with_effects() {
  EngineConfig config;
  DepthOfField dof;
  dof.focus_kind = 1;
  dof.focus_a = 10.0f;
  dof.max_blur_radius = 4.0f;
  dof.blades = 6;
  config.profile.layers.push_back({dof, 1.0f, 0});
  config.profile.layers.push_back({MotionBlur{0.5f, 18.0f}, 1.0f, 1});
  config.profile.layers.push_back({Bloom{1.05f, 0.3f, 2.0f}, 1.0f, 2});
  return config;
}

class PostEffects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = Engine::from_opened(wg::testing::take_device(), with_effects());
    ASSERT_TRUE(made.ok()) << made.error().text();
    engine_.emplace(std::move(made).value());
  }
  static void TearDownTestSuite() { engine_.reset(); }
  static Engine& engine() { return *engine_; }

  static inline std::optional<Engine> engine_;
};

// A w x h target of `format` that later stages may sample.
wg::WebGpuTexture target_texture(Engine& e, std::uint32_t w, std::uint32_t h, std::uint8_t format) {
  return wg::testing::make_texture(
      e.device, {"effect target", w, h, 1,
                 wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC |
                     wg::TextureUsage::TEXTURE_BINDING,
                 format, 0});
}

// Draws `pipeline` into `target` with the per-frame group, the shared
// empty group where no inputs go, and `inputs` as group `group`.
void draw_into(Engine& e, const wg::WebGpuTexture& target, const wg::WebGpuPipeline& pipeline,
               std::uint32_t group, const wg::WebGpuBindGroup& inputs) {
  const wg::WebGpuTextureView view = e.device.create_texture_view(target);
  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  {
    wg::WebGpuRenderPass pass = encoder.begin_render_pass(wg::RenderPassDesc{
        "effect run",
        {wg::ColorAttachment{std::cref(view), wg::Clear<wg::Color>{{0, 0, 0, 0}}}},
        std::nullopt,
        std::nullopt});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, e.scene.per_frame);
    for (std::uint32_t g = 1; g < group; ++g) pass.set_bind_group(g, e.registry.empty->group);
    pass.set_bind_group(group, inputs);
    pass.draw(3, 0, 1);
  }
  e.queue.submit(std::move(encoder));
}

wg::WebGpuBindGroup group_of(Engine& e, const wg::WebGpuBindGroupLayout& layout,
                             const std::vector<const wg::WebGpuTexture*>& textures,
                             const wg::WebGpuSampler* sampler = nullptr) {
  std::vector<wg::WebGpuTextureView> views;
  views.reserve(textures.size());
  for (const wg::WebGpuTexture* t : textures) views.push_back(e.device.create_texture_view(*t));
  wg::BindGroupDesc desc{"effect inputs", std::cref(layout), {}};
  for (std::uint32_t i = 0; i < views.size(); ++i) {
    desc.entries.push_back({i, wg::TextureViewBinding{std::cref(views[i])}});
  }
  if (sampler != nullptr) {
    desc.entries.push_back(
        {static_cast<std::uint32_t>(views.size()), wg::SamplerBinding{std::cref(*sampler)}});
  }
  return e.device.create_bind_group(desc);
}

// Writes an image to the directory VX_TEST_IMAGE_DIR names, when set, for a
// look.
void keep_image(const std::string& name, const RenderedImage& image) {
  const char* dir = std::getenv("VX_TEST_IMAGE_DIR");
  if (dir == nullptr) return;
  testing::write_actual_png(std::string(dir) + "/" + name + ".png", image.pixels, image.width,
                            image.height);
}

// What a colour reads back as from a half-float texture.
Rgba as_half(const Rgba& c) {
  Rgba out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = testing::float_of(testing::half_of(c[i]));
  return out;
}

float luminance(const Rgba& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// ---------------------------------------------------------------------------
// Depth of field

// A 32-pixel-wide frame: a reversed perspective (near 1, far 100) and the
// optics (focus 10, lens 0.5, largest radius, blades). A point at view depth
// d then has the circle of confusion 8 (1 - 10 / d) pixels, cut to the
// largest radius.
constexpr std::uint32_t kDofSize = 32;

FrameUniforms dof_frame(float largest, float blades = 6.0f) {
  FrameUniforms f = frame_block(kDofSize, kDofSize);
  f.proj = reversed_perspective(0.8f, 1.0f, 1.0f, 100.0f);
  f.inv_proj = inverse(f.proj);
  f.optics = {10.0f, 0.5f, largest, blades};
  return f;
}

// The raw (reversed) depth of a point at view depth d on the axis.
float raw_depth(const FrameUniforms& f, float d) {
  const Vec4 clip = transform(f.proj, {0.0f, 0.0f, -d, 1.0f});
  return clip[2] / clip[3];
}

constexpr float kFar = 90.0f;    // circle of confusion 7.1 px: far field
constexpr float kFocus = 10.0f;  // in focus: 0 px

struct DofRun {
  std::vector<std::uint8_t> tiles;  // one byte per 16 x 16 tile
  std::vector<Rgba> hdr;            // the gathered image
};

// Classifies and gathers an image whose pixels have the view depths
// `depths` (0: background) and the colours `colours`.
DofRun run_dof(Engine& e, const FrameUniforms& f, const std::vector<float>& depths,
               const std::vector<Rgba>& colours) {
  write_frame(e, f);
  std::vector<float> raw(depths.size());
  for (std::size_t i = 0; i < depths.size(); ++i) {
    raw[i] = depths[i] > 0.0f ? raw_depth(f, depths[i]) : 0.0f;
  }
  const DepthOfFieldPass& pass = *e.registry.depth_of_field_pass;
  const wg::WebGpuTexture depth = depth_texture(e, kDofSize, kDofSize, raw);
  const wg::WebGpuTexture hdr = hdr_texture(e, kDofSize, kDofSize, colours);
  const std::uint32_t tiles = (kDofSize + 15) / 16;
  const wg::WebGpuTexture tile = target_texture(e, tiles, tiles, kR8Unorm);
  draw_into(e, tile, pass.classify_pipeline, 1, group_of(e, pass.tile_inputs, {&depth}));
  const wg::WebGpuTexture out = target_texture(e, kDofSize, kDofSize, kRgba16Float);
  draw_into(e, out, pass.gather_pipeline, 2,
            group_of(e, pass.gather_inputs, {&hdr, &depth, &tile}));
  DofRun run;
  for (const std::byte b : testing::read_texels(e, tile, 1)) {
    run.tiles.push_back(std::to_integer<std::uint8_t>(b));
  }
  run.hdr = read_hdr(e, out);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
  return run;
}

// A checkerboard of two greys, a pattern the gather visibly averages.
std::vector<Rgba> checker(float a, float b) {
  std::vector<Rgba> out;
  for (std::uint32_t y = 0; y < kDofSize; ++y) {
    for (std::uint32_t x = 0; x < kDofSize; ++x) {
      const float v = ((x + y) & 1u) != 0 ? a : b;
      out.push_back({v, v, v, 1.0f});
    }
  }
  return out;
}

// Whether a gathered colour is the input texel unchanged.
bool same_rgb(const Rgba& got, const Rgba& input) {
  const Rgba h = as_half(input);
  return got[0] == h[0] && got[1] == h[1] && got[2] == h[2];
}

TEST_F(PostEffects, ThinLensHelpers) {
  Engine& e = engine();
  write_frame(e, frame_block(4, 4));
  // View depth through the inverse projection, for both projections and
  // pixels off the axis; the signed circle of confusion about the focus.
  const math::Mat4 perspective = reversed_perspective(0.8f, 1.5f, 1.0f, 100.0f);
  const math::Mat4 orthographic = reversed_orthographic(6.0f, 4.0f, 2.0f, 50.0f);
  const std::array<float, 3> depths = {2.5f, 10.0f, 47.0f};
  std::string body = "@compute @workgroup_size(1) fn main() {\n";
  auto num = [](float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9e", static_cast<double>(v));
    return std::string(text);
  };
  auto mat = [&](const math::Mat4& m) {
    std::string s = "mat4x4<f32>(";
    const auto* v = reinterpret_cast<const float*>(&m);
    for (int i = 0; i < 16; ++i) s += num(v[i]) + (i < 15 ? ", " : ")");
    return s;
  };
  int slot = 0;
  for (const math::Mat4* m : {&perspective, &orthographic}) {
    for (const float d : depths) {
      const Vec4 clip = transform(*m, {0.0f, 0.0f, -d, 1.0f});
      const std::string raw = num(clip[2] / clip[3]);
      for (const char* pixel : {"vec2<f32>(0.0, 0.0)", "vec2<f32>(91.0, 17.0)"}) {
        body += "  out[" + std::to_string(slot++) + "] = dof_view_depth(" + mat(inverse(*m)) +
                ", vec4<f32>(120.0, 80.0, 1.0 / 120.0, 1.0 / 80.0), " + pixel + ", " + raw + ");\n";
      }
    }
  }
  // Focus 10, lens 0.5, width 32: 8 (1 - 10 / d), cut to 4.
  body += R"(
  let optics = vec4<f32>(10.0, 0.5, 4.0, 6.0);
  out[12] = dof_coc(10.0, optics, 32.0);
  out[13] = dof_coc(20.0, optics, 32.0);
  out[14] = dof_coc(400.0, optics, 32.0);
  out[15] = dof_coc(9.0, optics, 32.0);
  out[16] = dof_coc(1.0, optics, 32.0);
  out[17] = dof_coc(400.0, vec4<f32>(10.0, 0.5, 0.0, 6.0), 32.0);
}
)";
  const std::vector<float> out = run_compute(e, "#include \"dof/optics.wgsl\"\n", body, 18);
  ASSERT_EQ(out.size(), 18u);
  for (int i = 0; i < 12; ++i) {
    const float d = depths[static_cast<std::size_t>((i / 2) % 3)];
    EXPECT_NEAR(out[static_cast<std::size_t>(i)], d, 2e-3f * d) << i;
  }
  EXPECT_EQ(out[12], 0.0f);
  EXPECT_NEAR(out[13], 4.0f * 1.0f, 1e-5f);                   // 8 (1 - 1/2)
  EXPECT_EQ(out[14], 4.0f);                                   // cut
  EXPECT_NEAR(out[15], 8.0f * (1.0f - 10.0f / 9.0f), 1e-5f);  // near field
  EXPECT_EQ(out[16], -4.0f);
  EXPECT_EQ(out[17], 0.0f);  // largest radius 0
}

TEST_F(PostEffects, ApertureTapsStayWithinTheTileRadius) {
  Engine& e = engine();
  write_frame(e, frame_block(4, 4));
  // Per blade count 3..12 and tap: the shaped tap, its stored angle and the
  // unshaped tap.
  const std::vector<float> out = run_compute(e, "#include \"dof/optics.wgsl\"\n", R"(
@compute @workgroup_size(1) fn main() {
  for (var i = 0u; i < 32u; i = i + 1u) {
    let t = DOF_TAPS[i];
    out[i * 3u] = t.x;
    out[i * 3u + 1u] = t.y;
    out[i * 3u + 2u] = t.z;
    for (var n = 3u; n <= 12u; n = n + 1u) {
      let shaped = dof_tap(i, f32(n));
      let at = 96u + ((n - 3u) * 32u + i) * 2u;
      out[at] = shaped.x;
      out[at + 1u] = shaped.y;
    }
  }
}
)",
                                             96 + 10 * 32 * 2);
  ASSERT_EQ(out.size(), 96u + 640u);
  constexpr double kGolden = 2.399963229728653;
  for (std::size_t i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    const double r = 0.72 * std::sqrt((static_cast<double>(i) + 0.5) / 32.0);
    const double a = static_cast<double>(i) * kGolden;
    EXPECT_NEAR(out[i * 3], r * std::cos(a), 1e-6);
    EXPECT_NEAR(out[i * 3 + 1], r * std::sin(a), 1e-6);
    EXPECT_NEAR(out[i * 3 + 2], std::atan2(std::sin(a), std::cos(a)), 1e-6);
  }
  for (std::uint32_t n = 3; n <= 12; ++n) {
    SCOPED_TRACE(n);
    const double sector = 2.0 * std::numbers::pi / n;
    for (std::size_t i = 0; i < 32; ++i) {
      const float x = out[96 + ((n - 3) * 32 + i) * 2];
      const float y = out[96 + ((n - 3) * 32 + i) * 2 + 1];
      const double angle = out[i * 3 + 2];
      // The tap's distance from the centre to the polygon edge through it:
      // its unshaped radius times the inradius over the edge distance.
      double local = std::fmod(angle + 0.5 * sector, sector);
      if (local < 0.0) local += sector;
      local -= 0.5 * sector;
      const double expected = std::hypot(out[i * 3], out[i * 3 + 1]) * std::cos(0.5 * sector) /
                              std::max(std::cos(local), 0.25);
      EXPECT_NEAR(std::hypot(x, y), expected, 1e-5) << i;
      // The shaped tap keeps its direction and lies inside the unit disc,
      // so every integer offset of a tile radius r stays within ceil(r):
      // the margin that marks a pixel interior.
      EXPECT_NEAR(std::atan2(y, x), angle, 1e-4) << i;
      EXPECT_LE(std::hypot(x, y), 0.72 + 1e-6) << i;
      for (const float radius : {0.5f, 0.7f, 1.0f, 2.5f, 4.0f, 7.3f, 64.0f}) {
        const float margin = std::ceil(radius);
        EXPECT_LE(std::abs(std::nearbyint(x * radius)), margin) << i << " at " << radius;
        EXPECT_LE(std::abs(std::nearbyint(y * radius)), margin) << i << " at " << radius;
      }
    }
  }
  // Three blades: a triangle with its inradius half the circumradius. The
  // tap at angle 0 faces an edge's midpoint, so it is halved.
  EXPECT_NEAR(out[96 + 0], 0.5f * out[0], 1e-6f);
}

TEST_F(PostEffects, DepthOfFieldClassifiesTilesAndGathersOnlyWhereTheyBlur) {
  Engine& e = engine();
  const std::vector<Rgba> pattern = checker(0.2f, 0.3f);
  const std::vector<float> far(kDofSize * kDofSize, kFar);

  // Largest radius 0: every tile 0 and the image unchanged.
  {
    SCOPED_TRACE("largest radius 0");
    const DofRun run = run_dof(e, dof_frame(0.0f), far, pattern);
    EXPECT_EQ(run.tiles, std::vector<std::uint8_t>(4, 0));
    ASSERT_EQ(run.hdr.size(), pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      ASSERT_TRUE(same_rgb(run.hdr[i], pattern[i])) << i;
      EXPECT_EQ(run.hdr[i][3], 1.0f);
    }
  }
  // The top-left tile is all background: it classifies 0 and stays sharp,
  // while the far field of the other tiles (7.1 px, cut to 4) is gathered.
  {
    SCOPED_TRACE("background tile");
    std::vector<float> depths = far;
    for (std::uint32_t y = 0; y < 16; ++y) {
      for (std::uint32_t x = 0; x < 16; ++x) depths[y * kDofSize + x] = 0.0f;
    }
    const DofRun run = run_dof(e, dof_frame(4.0f), depths, pattern);
    EXPECT_EQ(run.tiles, (std::vector<std::uint8_t>{0, 255, 255, 255}));
    for (std::uint32_t y = 0; y < kDofSize; ++y) {
      for (std::uint32_t x = 0; x < kDofSize; ++x) {
        const std::size_t i = y * kDofSize + x;
        if (x < 16 && y < 16) {
          ASSERT_TRUE(same_rgb(run.hdr[i], pattern[i])) << x << ", " << y;
        } else if (x >= 20 && y >= 20) {
          // Averaged towards the checker's mean, away from both greys.
          EXPECT_NEAR(run.hdr[i][0], 0.25f, 0.02f) << x << ", " << y;
        }
      }
    }
  }
  // Largest radius below a pixel: the tile keeps radius / 1 and decodes to
  // radius squared. 0.8 stores 204 (0.64 decoded, gathered), 0.6 stores
  // 153 (0.36, sharp); a gather radius under 0.7 px moves no tap off the
  // pixel, so both images are the input.
  for (const auto& [largest, stored] :
       std::vector<std::pair<float, std::uint8_t>>{{0.8f, 204}, {0.6f, 153}}) {
    SCOPED_TRACE(largest);
    const DofRun run = run_dof(e, dof_frame(largest), far, pattern);
    EXPECT_EQ(run.tiles, std::vector<std::uint8_t>(4, stored));
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      ASSERT_NEAR(run.hdr[i][0], pattern[i][0], 1e-3f) << i;
    }
  }
}

TEST_F(PostEffects, DepthOfFieldKeepsBackgroundAndSharpForegroundOutOfTheBlur) {
  Engine& e = engine();
  struct Case {
    const char* name;
    float left;  // view depth of columns 0..15 (0: background)
    float left_colour;
  };
  // Right of column 16 lies the far field, a checker of 0.2 and 0.3; left
  // of it either background or an in-focus foreground, both far brighter.
  // Neither may reach the far pixels: background taps are skipped, and a
  // far-field pixel takes in only far-field taps and near-field taps whose
  // own circle reaches it.
  for (const Case& c : {Case{"background", 0.0f, 50.0f}, Case{"sharp foreground", kFocus, 8.0f}}) {
    SCOPED_TRACE(c.name);
    std::vector<float> depths(kDofSize * kDofSize, kFar);
    std::vector<Rgba> colours = checker(0.2f, 0.3f);
    for (std::uint32_t y = 0; y < kDofSize; ++y) {
      for (std::uint32_t x = 0; x < 16; ++x) {
        depths[y * kDofSize + x] = c.left;
        colours[y * kDofSize + x] = {c.left_colour, c.left_colour, c.left_colour, 1.0f};
      }
    }
    const DofRun run = run_dof(e, dof_frame(4.0f), depths, colours);
    EXPECT_EQ(run.tiles, (std::vector<std::uint8_t>{0, 255, 0, 255}));
    for (std::uint32_t y = 0; y < kDofSize; ++y) {
      for (std::uint32_t x = 0; x < kDofSize; ++x) {
        const Rgba& got = run.hdr[y * kDofSize + x];
        if (x < 16) {
          ASSERT_EQ(got[0], c.left_colour) << x << ", " << y;
        } else {
          ASSERT_GE(got[0], 0.2f - 1e-3f) << x << ", " << y;
          ASSERT_LE(got[0], 0.3f + 1e-3f) << x << ", " << y;
        }
      }
    }
    // The far field itself is blurred, right up to the edge.
    EXPECT_NEAR(run.hdr[8 * kDofSize + 16][0], 0.25f, 0.035f);
    EXPECT_NEAR(run.hdr[8 * kDofSize + 24][0], 0.25f, 0.02f);
  }
}

// ---------------------------------------------------------------------------
// Motion blur

constexpr std::uint32_t kBlurWidth = 32;
constexpr std::uint32_t kBlurHeight = 16;

// The motion-blur pipeline over `source` with the motion `motion` (uv
// units) at every pixel.
std::vector<Rgba> run_motion_blur(Engine& e, const std::vector<Rgba>& source, Rgba motion,
                                  float shutter, float longest) {
  FrameUniforms f = frame_block(kBlurWidth, kBlurHeight);
  f.motion_blur = {shutter, longest, 0.0f, 0.0f};
  write_frame(e, f);
  const MotionBlurPass& pass = *e.registry.motion_blur_pass;
  const wg::WebGpuTexture hdr = hdr_texture(e, kBlurWidth, kBlurHeight, source);
  const wg::WebGpuTexture vectors = hdr_texture(
      e, kBlurWidth, kBlurHeight, std::vector<Rgba>(kBlurWidth * kBlurHeight, motion), 6);
  const wg::WebGpuTexture out = target_texture(e, kBlurWidth, kBlurHeight, kRgba16Float);
  draw_into(e, out, pass.pipeline, 1,
            group_of(e, pass.inputs, {&hdr, &vectors}, e.registry.sampler()));
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
  return read_hdr(e, out);
}

// A bright disc of radius 3 about pixel (15.5, 7.5) on a dark ground; alpha
// marks the pixel.
std::vector<Rgba> disc_image() {
  std::vector<Rgba> out;
  for (std::uint32_t y = 0; y < kBlurHeight; ++y) {
    for (std::uint32_t x = 0; x < kBlurWidth; ++x) {
      const float dx = static_cast<float>(x) - 15.5f;
      const float dy = static_cast<float>(y) - 7.5f;
      const float v = dx * dx + dy * dy <= 9.0f ? 4.0f : 0.05f;
      out.push_back({v, 0.5f * v, 0.25f * v, static_cast<float>(x) / 64.0f});
    }
  }
  return out;
}

TEST_F(PostEffects, MotionBlurKeepsShortMotionAndClampsEachComponent) {
  Engine& e = engine();
  const std::vector<Rgba> source = disc_image();
  const std::vector<Rgba> still = run_motion_blur(e, source, {}, 1.0f, 18.0f);
  ASSERT_EQ(still.size(), source.size());
  // No motion: the centre sample, which at a pixel's centre is its texel.
  for (std::size_t i = 0; i < source.size(); ++i) {
    ASSERT_EQ(still[i], as_half(source[i])) << i;
  }
  const float px = 1.0f / kBlurWidth;
  const float py = 1.0f / kBlurHeight;
  struct Case {
    const char* name;
    Rgba motion;
    float shutter, longest;
    Rgba same_as;  // motion with the same result at shutter 1, longest 96
  };
  const std::vector<Case> cases = {
      // 0.49 px after the shutter: under half a pixel, nothing moves.
      {"under half a pixel", {0.98f * px, 0, 0, 0}, 0.5f, 18.0f, {0, 0, 0, 0}},
      {"diagonal under half a pixel", {0.34f * px, 0.34f * py, 0, 0}, 1.0f, 18.0f, {0, 0, 0, 0}},
      // 32 px across cut to 4, 2 px down kept: per component, not along
      // the motion's direction.
      {"cut across", {1.0f, 2.0f * py, 0, 0}, 1.0f, 4.0f, {4.0f * px, 2.0f * py, 0, 0}},
      {"cut both ways", {-1.0f, -1.0f, 0, 0}, 1.0f, 3.0f, {-3.0f * px, -3.0f * py, 0, 0}},
      {"shutter halves", {12.0f * px, 0, 0, 0}, 0.5f, 18.0f, {6.0f * px, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Rgba> got = run_motion_blur(e, source, c.motion, c.shutter, c.longest);
    const std::vector<Rgba> want = run_motion_blur(e, source, c.same_as, 1.0f, 96.0f);
    ASSERT_EQ(got, want);
  }
  // And the cut motion is not the uncut one.
  EXPECT_NE(run_motion_blur(e, source, {1.0f, 0, 0, 0}, 1.0f, 4.0f),
            run_motion_blur(e, source, {1.0f, 0, 0, 0}, 1.0f, 8.0f));
}

TEST_F(PostEffects, MotionBlurSmearsAMovingSphereAlongItsMotionOnly) {
  // A camera pan of 8 px to the right between two samples: every pixel
  // moves by (8, 0) px. The disc smears along x within half the motion on
  // either side and not at all across it.
  Engine& e = engine();
  const std::vector<Rgba> source = disc_image();
  const std::vector<Rgba> got =
      run_motion_blur(e, source, {8.0f / kBlurWidth, 0, 0, 0}, 1.0f, 18.0f);
  ASSERT_EQ(got.size(), source.size());
  auto at = [&](const std::vector<Rgba>& image, std::uint32_t x, std::uint32_t y) {
    return image[y * kBlurWidth + x];
  };
  for (std::uint32_t y = 0; y < kBlurHeight; ++y) {
    for (std::uint32_t x = 0; x < kBlurWidth; ++x) {
      const Rgba& g = at(got, x, y);
      const Rgba& s = at(source, x, y);
      // The centre's alpha is kept.
      ASSERT_EQ(g[3], s[3]) << x << ", " << y;
      // Rows the disc does not reach stay dark: nothing moves across.
      if (y < 4 || y > 11) {
        ASSERT_NEAR(g[0], 0.05f, 1e-3f) << x << ", " << y;
      }
      // Beyond half the motion from the disc nothing arrives along it.
      if (x < 8 || x > 23) {
        ASSERT_NEAR(g[0], 0.05f, 1e-3f) << x << ", " << y;
      }
    }
  }
  // The centre row: light spread beyond the disc (columns 13..18) to both
  // sides, the disc itself dimmed, and the smear mirrors about the centre.
  EXPECT_GT(at(got, 11, 7)[0], 0.5f);
  EXPECT_GT(at(got, 20, 7)[0], 0.5f);
  EXPECT_LT(at(got, 15, 7)[0], 4.0f);
  for (std::uint32_t x = 0; x < 16; ++x) {
    EXPECT_NEAR(at(got, x, 7)[0], at(got, 31 - x, 7)[0], 0.02f) << x;
  }
  // The light of the row is kept, only moved.
  float before = 0.0f, after = 0.0f;
  for (std::uint32_t x = 0; x < kBlurWidth; ++x) {
    before += at(source, x, 7)[0];
    after += at(got, x, 7)[0];
  }
  EXPECT_NEAR(after, before, 0.02f * before);
}

// ---------------------------------------------------------------------------
// Bloom

// The three bloom stages over `source`, with threshold and radius in the
// frame: the bright pass, the pong and the resolved texture.
struct BloomRun {
  std::vector<Rgba> bright;
  std::vector<Rgba> resolved;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

BloomRun run_bloom(Engine& e, std::uint32_t w, std::uint32_t h, const std::vector<Rgba>& source,
                   float threshold, float radius) {
  FrameUniforms f = frame_block(w, h);
  f.atmosphere[5] = {threshold, 0.5f, radius, 100.0f};
  write_frame(e, f);
  const BloomPass& pass = *e.registry.bloom_pass;
  const std::uint32_t qw = std::max((w + 3) / 4, 1u);
  const std::uint32_t qh = std::max((h + 3) / 4, 1u);
  const wg::WebGpuTexture hdr = hdr_texture(e, w, h, source);
  const wg::WebGpuTexture ping = target_texture(e, qw, qh, kRgba16Float);
  const wg::WebGpuTexture pong = target_texture(e, qw, qh, kRgba16Float);
  const wg::WebGpuTexture resolved = target_texture(e, qw, qh, kRgba16Float);
  draw_into(e, ping, pass.pipelines[0], 1, group_of(e, pass.inputs, {&hdr}));
  draw_into(e, pong, pass.pipelines[1], 1, group_of(e, pass.inputs, {&ping}));
  draw_into(e, resolved, pass.pipelines[2], 1, group_of(e, pass.inputs, {&pong}));
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
  return BloomRun{read_hdr(e, ping), read_hdr(e, resolved), qw, qh};
}

// A 64 x 64 frame with a bright emissive disc of radius 6 about its centre
// on a mid grey.
constexpr std::uint32_t kBloomSize = 64;

std::vector<Rgba> bright_disc() {
  std::vector<Rgba> out;
  for (std::uint32_t y = 0; y < kBloomSize; ++y) {
    for (std::uint32_t x = 0; x < kBloomSize; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - 32.0f;
      const float dy = static_cast<float>(y) + 0.5f - 32.0f;
      const float v = dx * dx + dy * dy <= 36.0f ? 20.0f : 0.4f;
      out.push_back({v, v, 0.8f * v, 1.0f});
    }
  }
  return out;
}

TEST_F(PostEffects, BloomBrightensAroundABrightSphereSymmetrically) {
  Engine& e = engine();
  const std::vector<Rgba> source = bright_disc();
  // Radius 1.3: offsets round(1.3, 2.6, 3.9, 5.2) = 1, 3, 4, 5, no ties.
  const BloomRun run = run_bloom(e, kBloomSize, kBloomSize, source, 1.05f, 1.3f);
  ASSERT_EQ(run.width, 16u);
  ASSERT_EQ(run.resolved.size(), 256u);

  // The bright pass and blur on the host, as a reference.
  std::vector<Rgba> bright(256);
  for (std::uint32_t ty = 0; ty < 16; ++ty) {
    for (std::uint32_t tx = 0; tx < 16; ++tx) {
      Rgba sum{};
      for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
          const Rgba& s = source[(ty * 4 + y) * kBloomSize + tx * 4 + x];
          for (int c = 0; c < 3; ++c) sum[c] += s[c] / 16.0f;
        }
      }
      const float l = luminance(sum);
      const float kept = std::max(l - 1.05f, 0.0f) / std::max(l, 1e-4f);
      bright[ty * 16 + tx] = {sum[0] * kept, sum[1] * kept, sum[2] * kept, 1.0f};
    }
  }
  const std::array<float, 5> weights = {0.227027f, 0.194595f, 0.121622f, 0.054054f, 0.016216f};
  const std::array<int, 5> offsets = {0, 1, 3, 4, 5};
  auto blur = [&](const std::vector<Rgba>& in, int dx, int dy) {
    std::vector<Rgba> out(256);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        Rgba total{0, 0, 0, 1};
        for (int t = 0; t < 5; ++t) {
          for (const int sign : {1, -1}) {
            if (t == 0 && sign < 0) continue;
            const int sx = std::clamp(x + sign * dx * offsets[t], 0, 15);
            const int sy = std::clamp(y + sign * dy * offsets[t], 0, 15);
            for (int c = 0; c < 3; ++c) total[c] += in[sy * 16 + sx][c] * weights[t];
          }
        }
        out[y * 16 + x] = total;
      }
    }
    return out;
  };
  const std::vector<Rgba> reference = blur(blur(bright, 1, 0), 0, 1);
  for (std::size_t i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) {
      ASSERT_NEAR(run.bright[i][c], bright[i][c], 0.01f + 0.002f * bright[i][c]) << i;
      ASSERT_NEAR(run.resolved[i][c], reference[i][c], 0.01f + 0.004f * reference[i][c]) << i;
    }
  }
  // Light reaches well beyond the disc (texels 6..9 of 16), falling off,
  // and mirrors about the centre both ways.
  auto at = [&](int x, int y) { return run.resolved[static_cast<std::size_t>(y * 16 + x)][0]; };
  EXPECT_GT(at(3, 8), 0.01f);
  EXPECT_GT(at(8, 3), 0.01f);
  EXPECT_GT(at(5, 8), at(3, 8));
  EXPECT_GT(at(7, 8), at(5, 8));
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      EXPECT_NEAR(at(x, y), at(15 - x, y), 1e-3f + 1e-3f * at(x, y)) << x << ", " << y;
      EXPECT_NEAR(at(x, y), at(x, 15 - y), 1e-3f + 1e-3f * at(x, y)) << x << ", " << y;
    }
  }

  // A threshold above every luminance leaves nothing to bloom.
  const BloomRun dark = run_bloom(e, kBloomSize, kBloomSize, source, 64.0f, 1.3f);
  for (std::size_t i = 0; i < 256; ++i) {
    ASSERT_EQ(dark.bright[i], (Rgba{0, 0, 0, 1})) << i;
    ASSERT_EQ(dark.resolved[i], (Rgba{0, 0, 0, 1})) << i;
  }
  // A 1 x 1 image blooms into one texel: its own colour, past the
  // threshold, weighted by every clamped tap.
  const BloomRun one = run_bloom(e, 1, 1, {{9.0f, 9.0f, 9.0f, 1.0f}}, 1.0f, 2.0f);
  ASSERT_EQ(one.resolved.size(), 1u);
  EXPECT_NEAR(one.resolved[0][0], 8.0f, 0.01f);
}

// ---------------------------------------------------------------------------
// The chain in the engine

// The plan's effects set to values that change nothing: no circle of
// confusion, no shutter, no bloom intensity.
void neutral(ResolvedRenderPlan& plan) {
  plan.depth_of_field.max_blur_radius = 0.0f;
  plan.motion_blur.values.shutter = 0.0f;
  plan.bloom.values.intensity = 0.0f;
}

TEST_F(PostEffects, TheEngineRunsTheChainInOrderOnItsTextures) {
  Engine& e = engine();
  // Every effect node, in the order depth of field, motion blur, bloom,
  // then the tonemap, each reading what the one before wrote.
  std::vector<std::string> order;
  for (const std::uint32_t index : e.schedule) order.emplace_back(e.nodes[index].name);
  const std::vector<std::string> chain = {"temporal HDR resolve",
                                          "depth-of-field tile classification",
                                          "depth-of-field bounded gather",
                                          "camera-shutter motion blur",
                                          "bloom bright pass",
                                          "bloom horizontal blur",
                                          "bloom vertical blur",
                                          "HDR tonemap"};
  std::size_t found = 0;
  for (const std::string& name : order) {
    if (found < chain.size() && name == chain[found]) ++found;
  }
  EXPECT_EQ(found, chain.size());

  // A 1 x 1 image has 1 x 1 tile and bloom textures, and every effect
  // records into them.
  const ResolvedRenderPlan saved = e.plan;
  neutral(e.plan);
  testing::FrameTimes times;
  auto one =
      testing::render_image(e, core::Scene{}, testing::empty_scene_camera(1.0f), 1, 1, &times);
  ASSERT_TRUE(one.ok()) << one.error().text();
  ASSERT_TRUE(e.pool.has_value());
  for (const ResourceId id : {12u, 15u, 16u, 17u, 13u, 22u}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(e.pool->has_slot(id));
    const auto& size = e.pool->textures[e.pool->slot_of[id]].texture.size();
    EXPECT_EQ(size.width, 1u);
    EXPECT_EQ(size.height, 1u);
  }
  ASSERT_EQ(times.pass_records.size(), e.nodes.size());
  for (std::size_t i = 0; i < e.nodes.size(); ++i) {
    if (e.nodes[i].name.find("bloom") != std::string_view::npos ||
        e.nodes[i].name.find("depth-of-field") != std::string_view::npos) {
      EXPECT_GT(times.pass_records[i], 0u) << e.nodes[i].name;
    }
  }
  e.plan = saved;
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(PostEffects, TheEffectsRunForTheLastSampleOnly) {
  // Only the tonemap, which runs for the sample that is read back, reads
  // what the effects write: the earlier samples skip them, and still
  // resolve every sample into the history.
  Engine& e = engine();
  const QualityState saved = e.quality;
  e.quality.offline = true;
  e.quality.tier = QualityTier::Standard;
  testing::FrameTimes times;
  auto image =
      testing::render_image(e, core::Scene{}, testing::empty_scene_camera(1.0f), 8, 8, &times);
  e.quality = saved;
  ASSERT_TRUE(image.ok()) << image.error().text();
  ASSERT_EQ(times.samples, 32u);
  ASSERT_EQ(times.pass_records.size(), e.nodes.size());
  std::size_t effects = 0;
  for (std::size_t i = 0; i < e.nodes.size(); ++i) {
    const std::string name(e.nodes[i].name);
    const bool effect = name.find("bloom") != std::string::npos ||
                        name.find("depth-of-field") != std::string::npos ||
                        name.find("motion blur") != std::string::npos;
    const bool last_only = effect || name == "HDR tonemap" || name == "screen overlays" ||
                           name == "clear categorical segment ids";
    effects += effect ? 1 : 0;
    // A shadow map every sample would draw alike is drawn once.
    if (name == "scene-fit analytic shadows") continue;
    EXPECT_EQ(times.pass_records[i], last_only ? 1u : 32u) << name;
  }
  EXPECT_EQ(effects, 6u);
}

TEST_F(PostEffects, ARecordOperationWithoutItsPassRecordsNothing) {
  Engine& e = engine();
  // One image first, so that the engine holds its pool and frame bindings.
  auto drawn = testing::render_image(e, core::Scene{}, testing::empty_scene_camera(1.0f), 8, 8);
  ASSERT_TRUE(drawn.ok()) << drawn.error().text();
  ASSERT_TRUE(e.pool.has_value());
  ASSERT_TRUE(e.bindings.has_value());
  struct Case {
    const char* name;
    RecordFn record;
    ResourceId target;
    std::uint32_t size;  // of the target, square
  };
  const std::vector<Case> cases = {
      {"tile classification", &DepthOfFieldPass::classify, 12, 1},
      {"bounded gather", &DepthOfFieldPass::resolve, 13, 8},
      {"motion blur", &MotionBlurPass::record, 22, 8},
      {"bloom bright pass", &BloomPass::bright, 15, 2},
      {"bloom horizontal blur", &BloomPass::horizontal, 16, 2},
      {"bloom vertical blur", &BloomPass::vertical, 17, 2},
  };
  // Present first, then moved out of the registry (the frame bindings
  // hold their own references to the layouts) and put back afterwards.
  std::optional<DepthOfFieldPass> dof;
  std::optional<MotionBlurPass> blur;
  std::optional<BloomPass> bloom;
  for (const bool absent : {false, true}) {
    if (absent) {
      dof = std::move(e.registry.depth_of_field_pass);
      blur = std::move(e.registry.motion_blur_pass);
      bloom = std::move(e.registry.bloom_pass);
      e.registry.depth_of_field_pass.reset();
      e.registry.motion_blur_pass.reset();
      e.registry.bloom_pass.reset();
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (absent ? " absent" : " present"));
      const wg::WebGpuTextureView& view = *e.pool->view(c.target);
      wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
      {
        // Soiled first, so that a draw shows.
        wg::WebGpuRenderPass soil = encoder.begin_render_pass(wg::RenderPassDesc{
            "soil",
            {wg::ColorAttachment{std::cref(view), wg::Clear<wg::Color>{{0.5, 0.5, 0.5, 0.5}}}},
            std::nullopt,
            std::nullopt});
      }
      {
        FrameContext context{{encoder, e.scene, e.registry, &*e.bindings, *e.pool, nullptr,
                              e.temporal.sample_count, 0, 0, false}};
        c.record(context);
      }
      e.queue.submit(std::move(encoder));
      const std::vector<Rgba> texels = testing::load_texels(e, view, c.size, c.size);
      ASSERT_FALSE(texels.empty());
      EXPECT_EQ(texels[0][0] > 0.49f && texels[0][0] < 0.51f, absent) << texels[0][0];
      EXPECT_EQ(wg::testing::check_text(e.device), "ok");
    }
  }
  e.registry.depth_of_field_pass = std::move(dof);
  e.registry.motion_blur_pass = std::move(blur);
  e.registry.bloom_pass = std::move(bloom);
}

TEST_F(PostEffects, AThresholdAboveEveryLuminanceLeavesTheImageAsWithoutBloom) {
  Engine& e = engine();
  auto placed = testing::place(testing::carbons({{-1.0f, 0.0f, 0.0f}, {1.2f, 0.4f, 0.0f}}));
  placed->show(testing::of_kind(core::RepresentationKind::Spacefill));
  const ResolvedRenderPlan saved = e.plan;
  neutral(e.plan);
  const testing::StillImage plain = testing::render_still(
      e, placed->scene, testing::perspective(8.0f), 24, 24, QualityTier::Minimal);
  e.plan.bloom.values = {64.0f, 1.0f, 2.0f};
  const testing::StillImage thresholded = testing::render_still(
      e, placed->scene, testing::perspective(8.0f), 24, 24, QualityTier::Minimal);
  // And a threshold the spheres pass brightens the image: bloom is live.
  e.plan.bloom.values = {0.5f, 0.6f, 2.0f};
  const testing::StillImage bloomed = testing::render_still(
      e, placed->scene, testing::perspective(8.0f), 24, 24, QualityTier::Minimal);
  e.plan = saved;
  keep_image("bloom_two_spheres", bloomed.image);
  ASSERT_EQ(plain.image.pixels.size(), 24u * 24u * 4u);
  EXPECT_TRUE(thresholded.image.pixels == plain.image.pixels);
  EXPECT_FALSE(bloomed.image.pixels == plain.image.pixels);
}

// The raw depth of every pixel of the last sample of the last image.
std::vector<float> frame_depths(Engine& e, std::uint32_t w, std::uint32_t h) {
  const std::string body = "const WIDTH: u32 = " + std::to_string(w) + "u;\n" +
                           "const HEIGHT: u32 = " + std::to_string(h) + "u;\n" + R"(
@group(1) @binding(1) var depth: texture_depth_2d;
@compute @workgroup_size(1) fn main() {
  for (var y = 0u; y < HEIGHT; y = y + 1u) {
    for (var x = 0u; x < WIDTH; x = x + 1u) {
      out[y * WIDTH + x] = textureLoad(depth, vec2<u32>(x, y), 0);
    }
  }
}
)";
  return run_compute(e, "", body, std::size_t{w} * h, {e.pool->view(0)});
}

// The mean absolute difference of a pixel's luminance from the mean of its
// four neighbours, over the pixels of `where` away from the image border.
double local_contrast(const RenderedImage& image, const std::vector<bool>& where) {
  const std::uint32_t w = image.width;
  auto lum = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * w + x) * 4;
    return 0.2126 * std::to_integer<int>(image.pixels[i]) +
           0.7152 * std::to_integer<int>(image.pixels[i + 1]) +
           0.0722 * std::to_integer<int>(image.pixels[i + 2]);
  };
  double sum = 0.0;
  std::size_t count = 0;
  for (std::uint32_t y = 1; y + 1 < image.height; ++y) {
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
      if (!where[std::size_t{y} * w + x]) continue;
      const double around = 0.25 * (lum(x - 1, y) + lum(x + 1, y) + lum(x, y - 1) + lum(x, y + 1));
      sum += std::abs(lum(x, y) - around);
      ++count;
    }
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

TEST_F(PostEffects, DepthOfFieldFocusedOnTheFrontOf1akiBlursTheFarAtoms) {
  // 1aki in spacefill at 128 x 96, at the cheapest tier: focused on the
  // front of the molecule, the atoms far behind it lose local contrast and
  // those at the focus keep theirs.
  constexpr std::uint32_t kW = 128;
  constexpr std::uint32_t kH = 96;
  Engine& e = engine();
  auto provider = core::testing::provider_for("1aki.cif");
  ASSERT_FALSE(provider->coordinates().empty());
  auto made = core::Scene::from_source(provider);
  ASSERT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  auto all = scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  ASSERT_TRUE(all.ok());
  core::StoredRepresentation stored;
  stored.representation.kind = core::RepresentationKind::Spacefill;
  stored.representation.target =
      core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
  scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  const math::Aabb box = scene.world_aabb();
  // Looking down -z at the centre of the bounds from 1.6 times their
  // half diagonal: the molecule fills most of the frame.
  const math::Vec3 centre{0.5f * (box.min.x + box.max.x), 0.5f * (box.min.y + box.max.y),
                          0.5f * (box.min.z + box.max.z)};
  const float radius = 0.5f * std::sqrt((box.max.x - box.min.x) * (box.max.x - box.min.x) +
                                        (box.max.y - box.min.y) * (box.max.y - box.min.y) +
                                        (box.max.z - box.min.z) * (box.max.z - box.min.z));
  const float distance = 1.6f * radius;
  const math::Camera camera{{centre.x, centre.y, centre.z + distance},
                            centre,
                            {0.0f, 1.0f, 0.0f},
                            math::Projection::Perspective{0.7853982f, static_cast<float>(kW) / kH,
                                                          distance - radius, distance + radius}};
  // The framing camera looks down -z: the front of the molecule is its
  // largest z, plus an atom's radius.
  float front = box.min.z;
  for (const math::Vec3& p : provider->coordinates()) front = std::max(front, p.z);
  const float focus = camera.eye.z - front - 1.5f;

  const ResolvedRenderPlan saved = e.plan;
  neutral(e.plan);
  const testing::StillImage sharp =
      testing::render_still(e, scene, camera, kW, kH, QualityTier::Minimal);
  const std::vector<float> depths = frame_depths(e, kW, kH);
  PlanDepthOfField& dof = e.plan.depth_of_field;
  dof.focus_kind = 1;
  dof.focus_a = focus;
  dof.focal_length_mm = 50.0f;
  dof.f_number = 4.0f;
  dof.sensor_width_mm = 36.0f;
  dof.max_blur_radius = 4.0f;
  dof.blades = 6;
  const testing::StillImage blurred =
      testing::render_still(e, scene, camera, kW, kH, QualityTier::Minimal);
  e.plan = saved;
  keep_image("dof_1aki_sharp", sharp.image);
  keep_image("dof_1aki_front_focus", blurred.image);
  ASSERT_EQ(depths.size(), std::size_t{kW} * kH);
  ASSERT_EQ(sharp.image.pixels.size(), blurred.image.pixels.size());

  // The molecule's pixels at least two pixels inside its outline: the
  // background stays sharp beside the blur, so the outline itself only
  // hardens. By raw depth (reversed: larger is nearer), the nearest tenth
  // is at the focus, the farthest quarter well behind it.
  std::vector<bool> inside(depths.size(), false);
  std::vector<float> covered;
  for (std::uint32_t y = 2; y + 2 < kH; ++y) {
    for (std::uint32_t x = 2; x + 2 < kW; ++x) {
      bool filled = true;
      for (std::uint32_t v = y - 2; v <= y + 2; ++v) {
        for (std::uint32_t u = x - 2; u <= x + 2; ++u) filled = filled && depths[v * kW + u] > 0.0f;
      }
      inside[y * kW + x] = filled;
      if (filled) covered.push_back(depths[y * kW + x]);
    }
  }
  ASSERT_GT(covered.size(), std::size_t{2000});
  std::sort(covered.begin(), covered.end());
  const float far_below = covered[covered.size() / 4];
  const float near_above = covered[covered.size() * 9 / 10];
  std::vector<bool> near(depths.size()), far(depths.size());
  for (std::size_t i = 0; i < depths.size(); ++i) {
    near[i] = inside[i] && depths[i] >= near_above;
    far[i] = inside[i] && depths[i] <= far_below;
  }
  const double near_sharp = local_contrast(sharp.image, near);
  const double near_blurred = local_contrast(blurred.image, near);
  const double far_sharp = local_contrast(sharp.image, far);
  const double far_blurred = local_contrast(blurred.image, far);
  RecordProperty("contrast", std::to_string(near_sharp) + " " + std::to_string(near_blurred) + " " +
                                 std::to_string(far_sharp) + " " + std::to_string(far_blurred));
  EXPECT_GT(far_sharp, 1.0);
  EXPECT_LT(far_blurred, 0.5 * far_sharp);
  EXPECT_GT(near_blurred, 0.85 * near_sharp);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(PostEffects, EffectsThatChangeNothingLeaveTheImageWithoutThem) {
  // 1l2y in spacefill, framed as the geometry images frame it at tier
  // Reduced: through the whole chain with no circle of confusion, no
  // shutter and no bloom intensity, the image is the reference that an
  // engine without the effects draws.
  if (!std::ifstream(std::string(VX_TESTDATA_DIR) + "/1l2y.cif").good()) {
    GTEST_SKIP() << "1l2y.cif is not in the test data";
  }
  constexpr std::uint32_t kSize = 128;
  Engine& e = engine();
  auto p = testing::place(core::testing::provider_for("1l2y.cif"));
  core::Representation r = testing::of_kind(core::RepresentationKind::Spacefill);
  r.radius_scale = 1.0f;
  r.uniform_radius = 0.0f;
  p->show(r);
  const math::Aabb box = p->scene.world_aabb();
  const math::Camera camera = testing::framing_camera(
      {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}, 1.0f);
  const ResolvedRenderPlan saved = e.plan;
  neutral(e.plan);
  const testing::StillImage still =
      testing::render_still(e, p->scene, camera, kSize, kSize, QualityTier::Reduced);
  e.plan = saved;
  keep_image("effects_neutral_1l2y_spacefill", still.image);
  const testing::InspectedPng reference = testing::read_reference_png(
      std::string(VX_TEST_SOURCE_DIR) + "/passes/data/1l2y_spacefill.png");
  ASSERT_TRUE(reference.error.empty()) << reference.error;
  const testing::ReferenceMatch match =
      testing::match_reference(reference, still.image.pixels, kSize, kSize);
  EXPECT_TRUE(match.matches) << match.over_six << " pixels more than 6 levels off, "
                             << match.over_twenty_four << " more than 24";
}

}  // namespace
}  // namespace vexora::render::post_effects_test
