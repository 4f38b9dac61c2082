// The screen-space occlusion and its denoise on lavapipe, over hand-made
// G-buffers of 16 x 16 pixels. The projection is orthographic: a pixel is
// half a view unit wide, x = (px + 0.5) / 2 - 4, y = 4 - (py + 0.5) / 2, and
// view z = 10 depth - 20 (reversed depth; 0 is background), so surfaces lie
// between z = -20 and -10.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame_driver.hpp"
#include "pass_harness.hpp"
#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render::ambient_occlusion_test {
namespace {

namespace wg = webgpu;
using testing::byte_texture;
using testing::depth_texture;
using testing::group_over;
using testing::hdr_texture;
using testing::Rgba;
using testing::write_frame;

constexpr std::uint32_t kSize = 16;
constexpr std::uint32_t kPixels = kSize * kSize;
constexpr std::uint32_t kCentre = 8 * kSize + 8;  // pixel (8, 8)

using Vec3 = std::array<float, 3>;

float depth_of_z(float z) { return (z + 20.0f) / 10.0f; }
float view_x(std::uint32_t px) { return (static_cast<float>(px) + 0.5f) * 0.5f - 4.0f; }
float view_y(std::uint32_t py) { return 4.0f - (static_cast<float>(py) + 0.5f) * 0.5f; }

// The G-buffer's octahedral encoding of a unit normal, as (x, y, angle 0,
// roughness 0.5).
Rgba encoded(Vec3 n) {
  const float l1 = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
  float x = n[0] / l1;
  float y = n[1] / l1;
  if (n[2] < 0.0f) {
    const float fx = (1.0f - std::fabs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
    const float fy = (1.0f - std::fabs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
    x = fx;
    y = fy;
  }
  return {x, y, 0.0f, 0.5f};
}

Vec3 unit(Vec3 v) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}

constexpr Vec3 kFacing{0.0f, 0.0f, 1.0f};

// Per pixel: view z, or nothing for background, and the normal.
struct Surface {
  std::vector<float> depths;
  std::vector<Rgba> normals;
};

Surface surface_of(const std::function<std::optional<float>(std::uint32_t, std::uint32_t)>& z,
                   const std::function<Vec3(std::uint32_t, std::uint32_t)>& normal) {
  Surface s;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::optional<float> v = z(x, y);
      s.depths.push_back(v ? depth_of_z(*v) : 0.0f);
      // A background normal that faces away: it must never be read.
      s.normals.push_back(encoded(v ? normal(x, y) : Vec3{0.0f, 0.0f, -1.0f}));
    }
  }
  return s;
}

Vec3 facing(std::uint32_t, std::uint32_t) { return kFacing; }

// The orthographic projection above and its inverse, the contact light.
FrameUniforms orthographic(float strength, Vec3 light) {
  FrameUniforms f = testing::frame_block(kSize, kSize);
  f.inv_proj.c[0] = 4.0f;
  f.inv_proj.c[5] = 4.0f;
  f.inv_proj.c[10] = 10.0f;
  f.inv_proj.c[14] = -20.0f;
  f.proj.c[0] = 0.25f;
  f.proj.c[5] = 0.25f;
  f.proj.c[10] = 0.1f;
  f.proj.c[14] = 2.0f;
  f.lighting[3] = {0.0f, 0.0f, 0.0f, strength};
  f.lighting[4] = {light[0], light[1], light[2], 1.0f};
  return f;
}

using Texels = std::vector<std::array<std::uint8_t, 4>>;

Texels bytes_of(const std::vector<std::byte>& raw) {
  Texels out(raw.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t c = 0; c < 4; ++c) out[i][c] = static_cast<std::uint8_t>(raw[i * 4 + c]);
  }
  return out;
}

std::uint8_t byte_of(double v) { return static_cast<std::uint8_t>(std::lround(v * 255.0)); }

class ScreenSpaceOcclusion : public testing::PassSuite {
 protected:
  static Texels occlusion(const Surface& s, const FrameUniforms& f) {
    Engine& e = engine();
    write_frame(e, f);
    const wg::WebGpuTexture depth = depth_texture(e, kSize, kSize, s.depths);
    const wg::WebGpuTexture normal = hdr_texture(e, kSize, kSize, s.normals);
    const wg::WebGpuTextureView v0 = e.device.create_texture_view(depth);
    const wg::WebGpuTextureView v1 = e.device.create_texture_view(normal);
    const AmbientOcclusionPass& pass = *e.registry.ambient_occlusion_pass;
    const wg::WebGpuBindGroup inputs = group_over(e.device, pass.inputs, {&v0, &v1});
    const wg::WebGpuTexture out =
        testing::run_fullscreen(e, pass.screen_space, inputs, kSize, kSize, 0);
    return bytes_of(testing::read_texels(e, out, 4));
  }

  static Texels denoised(const Surface& s, const Texels& occlusion) {
    Engine& e = engine();
    write_frame(e, orthographic(0.0f, kFacing));
    std::vector<std::uint8_t> raw;
    for (const auto& t : occlusion) raw.insert(raw.end(), t.begin(), t.end());
    const wg::WebGpuTexture ao = byte_texture(e, kSize, kSize, raw, 0);
    const wg::WebGpuTexture depth = depth_texture(e, kSize, kSize, s.depths);
    const wg::WebGpuTexture normal = hdr_texture(e, kSize, kSize, s.normals);
    const wg::WebGpuTextureView v0 = e.device.create_texture_view(ao);
    const wg::WebGpuTextureView v1 = e.device.create_texture_view(depth);
    const wg::WebGpuTextureView v2 = e.device.create_texture_view(normal);
    const AoDenoisePass& pass = *e.registry.ao_denoise_pass;
    const wg::WebGpuBindGroup inputs = group_over(e.device, pass.inputs, {&v0, &v1, &v2});
    const wg::WebGpuTexture out =
        testing::run_fullscreen(e, pass.pipeline, inputs, kSize, kSize, 0);
    return bytes_of(testing::read_texels(e, out, 4));
  }
};

TEST_F(ScreenSpaceOcclusion, FlatPlanesAreUnoccludedAndBackgroundIsWhite) {
  // A light above the surface: no contact shadow on a plane either.
  const FrameUniforms f = orthographic(0.6f, unit({0.3f, 0.4f, 1.0f}));
  struct Case {
    const char* name;
    Surface surface;
  };
  // A plane tilted in both x and y: every tap lies in it, so n . delta is 0
  // only when the view positions are reconstructed with the right signs.
  const Vec3 tilted = unit({-0.3f, -0.2f, 1.0f});
  const std::vector<Case> cases = {
      {"facing the camera", surface_of([](auto, auto) { return -12.0f; }, facing)},
      {"tilted",
       surface_of([](std::uint32_t x, std::uint32_t y) -> std::optional<float> {
                    return -13.0f + 0.3f * view_x(x) + 0.2f * view_y(y);
                  },
                  [&](auto, auto) { return tilted; })},
      {"background",
       surface_of([](auto, auto) -> std::optional<float> { return std::nullopt; }, facing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Texels out = occlusion(c.surface, f);
    ASSERT_EQ(out.size(), kPixels);
    for (std::uint32_t i = 0; i < kPixels; ++i) {
      ASSERT_EQ(out[i], (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << i;
    }
  }
  EXPECT_EQ(wg::testing::check_text(engine().device), "ok");
}

// The centre's ambient visibility with one tap two pixels (one unit) to the
// right raised by h: 1 - 0.42 (cos - 0.08) (1 - smoothstep(0.4, 6, |d|)).
double one_tap_visibility(double h) {
  const double distance = std::sqrt(1.0 + h * h);
  const double t = std::clamp((distance - 0.4) / 5.6, 0.0, 1.0);
  const double range = 1.0 - t * t * (3.0 - 2.0 * t);
  return std::max(1.0 - 0.42 * (h / distance - 0.08) * range, 0.18);
}

TEST_F(ScreenSpaceOcclusion, AmbientVisibilityOfTheCentre) {
  const FrameUniforms f = orthographic(0.0f, kFacing);
  struct Case {
    const char* name;
    // z of the centre is -17; of the pixels (10, 8) and (6, 8), two
    // pixels right and left, and of all others.
    std::optional<float> right;
    std::optional<float> left;
    std::optional<float> others;
    double expected;
  };
  const double one = one_tap_visibility(1.0);
  const std::optional<float> none;
  const std::vector<Case> cases = {
      {"one raised tap", -16.0f, none, none, one},
      {"one tap raised less", -16.5f, none, none, one_tap_visibility(0.5)},
      // The taps are summed, not averaged.
      {"two raised taps", -16.0f, -16.0f, none, 1.0 - 2.0 * (1.0 - one)},
      // Behind the surface: it neither darkens nor lightens.
      {"one lowered tap", -18.0f, none, none, 1.0},
      {"a lowered tap beside a raised one", -16.0f, -18.0f, none, one},
      // |delta|^2 = 37, beyond the 36 of the range.
      {"one tap too far", -11.0f, none, none, 1.0},
      {"a tap too far beside a raised one", -16.0f, -11.0f, none, one},
      // Grazing: cosine 0.05 lies inside the 0.08 bias cone.
      {"a grazing tap beside a raised one", -16.0f, -17.0f + 0.05f / std::sqrt(1.0f - 0.0025f),
       none, one},
      // A pit: the twelve taps add up past the floor of 0.18.
      {"a pit", -14.0f, -14.0f, -14.0f, 0.18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Surface s = surface_of(
        [&](std::uint32_t x, std::uint32_t y) -> std::optional<float> {
          if (x == 8 && y == 8) return -17.0f;
          if (x == 10 && y == 8) return c.right;
          if (x == 6 && y == 8) return c.left;
          return c.others;
        },
        facing);
    const Texels out = occlusion(s, f);
    ASSERT_EQ(out.size(), kPixels);
    EXPECT_NEAR(out[kCentre][0], byte_of(c.expected), 1);
    EXPECT_EQ(out[kCentre][1], 255);  // no contact light
    EXPECT_EQ(out[kCentre][2], 255);
    EXPECT_EQ(out[kCentre][3], 255);
  }
}

TEST_F(ScreenSpaceOcclusion, ContactShadowTowardsTheKeyLight) {
  // The centre lies on a floor at z = -15; the columns from x = 10 on are a
  // block raised by `raise`. Marching right, the ray's second step lands on
  // the block 0.22 above the floor: shadowed when raise - 0.22 lies in
  // (0.1, 1.8).
  struct Case {
    const char* name;
    float strength;
    Vec3 light;
    float raise;
    double expected;
  };
  const Vec3 right{1.0f, 0.0f, 0.0f};
  const std::vector<Case> cases = {
      {"shadowed", 0.6f, right, 1.0f, 0.4},
      {"full strength", 1.0f, right, 1.0f, 0.0},
      {"strength 0", 0.0f, right, 1.0f, 1.0},
      {"no light direction", 0.6f, {0.0f, 0.0f, 0.0f}, 1.0f, 1.0},
      {"light away from the block", 0.6f, {-1.0f, 0.0f, 0.0f}, 1.0f, 1.0},
      {"block too low", 0.6f, right, 0.3f, 1.0},
      {"block too high", 0.6f, right, 3.0f, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Surface s = surface_of(
        [&](std::uint32_t x, std::uint32_t) -> std::optional<float> {
          return x >= 10 ? -15.0f + c.raise : -15.0f;
        },
        facing);
    const Texels out = occlusion(s, orthographic(c.strength, c.light));
    ASSERT_EQ(out.size(), kPixels);
    EXPECT_NEAR(out[kCentre][1], byte_of(c.expected), 1);
  }
}

// The denoised centre when each of the 24 neighbours of the 5 x 5 square
// carries weight exp(-d^2 / 8) x `factor`, the centre holds 0 and the
// neighbours 1.
double blended(double factor) {
  double sum = 0.0;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      if (dx != 0 || dy != 0) sum += std::exp(-(dx * dx + dy * dy) / 8.0) * factor;
    }
  }
  return sum / (1.0 + sum);
}

TEST_F(ScreenSpaceOcclusion, DenoiseKeepsToTheCentresSurface) {
  // Centre at view distance 15; its neighbours at 15 (1 + relative) with
  // the normal `neighbour`.
  struct Case {
    const char* name;
    float relative;
    Vec3 neighbour;
    double expected;
  };
  const float c99 = 0.99f;
  const Vec3 tilted{std::sqrt(1.0f - c99 * c99), 0.0f, c99};
  const double depth_factor = 1.0 - (0.03 / 0.035) * (0.03 / 0.035);
  const std::vector<Case> cases = {
      {"same surface", 0.0f, kFacing, blended(1.0)},
      {"3 % deeper", 0.03f, kFacing, blended(depth_factor)},
      {"3.6 % deeper", 0.036f, kFacing, 0.0},
      {"3.6 % nearer", -0.036f, kFacing, 0.0},
      {"normals tilted to cosine 0.99", 0.0f, tilted, blended(std::pow(0.99, 24))},
      {"normals at right angles", 0.0f, {1.0f, 0.0f, 0.0f}, 0.0},
      {"normals facing away", 0.0f, {0.0f, 0.0f, -1.0f}, 0.0},
  };
  Texels occlusion(kPixels, {255, 255, 0, 0});
  occlusion[kCentre] = {0, 0, 51, 204};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Surface s = surface_of(
        [&](std::uint32_t x, std::uint32_t y) -> std::optional<float> {
          return x == 8 && y == 8 ? -15.0f : -15.0f * (1.0f + c.relative);
        },
        [&](std::uint32_t x, std::uint32_t y) { return x == 8 && y == 8 ? kFacing : c.neighbour; });
    const Texels out = denoised(s, occlusion);
    ASSERT_EQ(out.size(), kPixels);
    EXPECT_NEAR(out[kCentre][0], byte_of(c.expected), 1);
    EXPECT_NEAR(out[kCentre][1], byte_of(c.expected), 1);
    // Blue and alpha are the centre's own.
    EXPECT_EQ(out[kCentre][2], 51);
    EXPECT_EQ(out[kCentre][3], 204);
  }
}

TEST_F(ScreenSpaceOcclusion, DenoiseCopiesBackgroundAndSkipsIt) {
  Texels occlusion(kPixels, {255, 255, 0, 0});
  occlusion[kCentre] = {10, 20, 30, 40};
  // Only the centre is surface: its background neighbours do not count.
  const Surface lone = surface_of(
      [](std::uint32_t x, std::uint32_t y) -> std::optional<float> {
        if (x == 8 && y == 8) return -15.0f;
        return std::nullopt;
      },
      facing);
  const Texels out = denoised(lone, occlusion);
  ASSERT_EQ(out.size(), kPixels);
  EXPECT_EQ(out[kCentre], (std::array<std::uint8_t, 4>{10, 20, 30, 40}));
  // A background pixel keeps its texel whatever surrounds it.
  const Surface hole = surface_of(
      [](std::uint32_t x, std::uint32_t y) -> std::optional<float> {
        if (x == 8 && y == 8) return std::nullopt;
        return -15.0f;
      },
      facing);
  EXPECT_EQ(denoised(hole, occlusion)[kCentre], (std::array<std::uint8_t, 4>{10, 20, 30, 40}));
  // A corner pixel filters over the clamped square without leaving the
  // image: a plane of equal texels stays equal.
  Texels even(kPixels, {100, 100, 0, 255});
  const Surface plane = surface_of([](auto, auto) { return -15.0f; }, facing);
  const Texels corners = denoised(plane, even);
  for (const std::uint32_t i : {0u, kSize - 1, kPixels - kSize, kPixels - 1}) {
    EXPECT_NEAR(corners[i][0], 100, 1) << i;
  }
  EXPECT_EQ(wg::testing::check_text(engine().device), "ok");
}

// The record functions over a pool of the two occlusion targets, soiled to
// 0.5 first so that a skipped pass shows.
class OcclusionRecords : public testing::PassSuite {
 protected:
  static TransientPool<wg::WebGpuDevice> soiled_pool() {
    Engine& e = engine();
    const std::vector<TransientResourceDesc> table = realtime_resources();
    TransientPool<wg::WebGpuDevice> pool;
    pool.slot_of.assign(table.size(), kNoSlot);
    pool.width = pool.height = kSize;
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    for (const ResourceId id : {ResourceId{5}, ResourceId{18}}) {
      wg::WebGpuTexture texture = wg::testing::make_texture(
          e.device, {std::string(table[id].name), kSize, kSize, 1,
                     wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC |
                         wg::TextureUsage::TEXTURE_BINDING,
                     table[id].format, 0});
      wg::WebGpuTextureView view = e.device.create_texture_view(texture);
      {
        wg::WebGpuRenderPass pass = encoder.begin_render_pass(wg::RenderPassDesc{
            "soil",
            {wg::ColorAttachment{std::cref(view), wg::Clear<wg::Color>{{0.5, 0.5, 0.5, 0.5}}}},
            std::nullopt, std::nullopt});
      }
      pool.slot_of[id] = static_cast<std::uint32_t>(pool.textures.size());
      pool.textures.push_back({std::move(texture), std::move(view)});
    }
    e.queue.submit(std::move(encoder));
    return pool;
  }

  static Texels texels(const TransientPool<wg::WebGpuDevice>& pool, ResourceId id) {
    return bytes_of(testing::read_texels(engine(), pool.textures[pool.slot_of[id]].texture, 4));
  }
};

TEST_F(OcclusionRecords, ScreenSpaceBelowFullQualityAndNothingForMassivePoints) {
  Engine& e = engine();
  write_frame(e, orthographic(0.0f, kFacing));
  // A pit at the centre, everything else a plane: only the centre is
  // occluded.
  const Surface pit = surface_of(
      [](std::uint32_t x, std::uint32_t y) -> std::optional<float> {
        return x == 8 && y == 8 ? -17.0f : -14.0f;
      },
      facing);
  const wg::WebGpuTexture depth = depth_texture(e, kSize, kSize, pit.depths);
  const wg::WebGpuTexture normal = hdr_texture(e, kSize, kSize, pit.normals);
  const wg::WebGpuTextureView depth_view = e.device.create_texture_view(depth);
  const wg::WebGpuTextureView normal_view = e.device.create_texture_view(normal);
  struct Case {
    const char* name;
    bool high_quality;
    bool massive_points;
    bool bindings;
    std::uint8_t centre;     // of the occlusion target
    std::uint8_t elsewhere;  // at pixel (0, 0)
  };
  const std::uint8_t floor = byte_of(0.18);
  const std::vector<Case> cases = {
      {"below full quality", false, false, true, floor, 255},
      {"full quality: cleared, not drawn", true, false, true, 255, 255},
      {"massive points only", false, true, true, 128, 128},
      {"no frame bindings", false, false, false, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransientPool<wg::WebGpuDevice> pool = soiled_pool();
    FrameBindings<wg::WebGpuDevice> bindings;
    bindings.ambient_occlusion = group_over(e.device, e.registry.ambient_occlusion_pass->inputs,
                                            {&depth_view, &normal_view});
    bindings.occlusion_denoise =
        group_over(e.device, e.registry.ao_denoise_pass->inputs,
                   {pool.view(5), &depth_view, &normal_view});
    if (c.massive_points) {
      GpuSlot<wg::WebGpuDevice> points;
      points.kind = core::RepresentationKind::Points;
      points.draw_state = 1;
      points.atom_count = 131072;
      e.scene.slots.push_back(std::move(points));
    }
    ASSERT_EQ(e.scene.is_massive_points_only(), c.massive_points);
    {
      wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
      FrameContext context{{encoder, e.scene, e.registry, c.bindings ? &bindings : nullptr, pool,
                            pool.view(5), 0, 0, 0, c.high_quality}};
      AmbientOcclusionPass::record(context);
      AoDenoisePass::record(context);
      e.queue.submit(std::move(encoder));
    }
    if (c.massive_points) e.scene.slots.pop_back();
    const Texels ambient = texels(pool, 5);
    const Texels filtered = texels(pool, 18);
    ASSERT_EQ(ambient.size(), kPixels);
    ASSERT_EQ(filtered.size(), kPixels);
    EXPECT_NEAR(ambient[kCentre][0], c.centre, 1);
    EXPECT_NEAR(ambient[0][0], c.elsewhere, 1);
    // The denoise ran when the occlusion did: the pit has no neighbour on
    // its surface and keeps its value; the plane keeps 1.
    EXPECT_NEAR(filtered[kCentre][0], c.centre, 1);
    EXPECT_NEAR(filtered[0][0], c.elsewhere, 1);
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(OcclusionRecords, AnEmptyFrameBelowFullQualityWritesBothTargets) {
  Engine& e = engine();
  const QualityState saved = e.quality;
  e.quality.offline = true;
  e.quality.tier = QualityTier::Reduced;
  const core::Scene scene;
  auto image = testing::render_image(e, scene, testing::empty_scene_camera(1.0f), kSize, kSize);
  e.quality = saved;
  ASSERT_TRUE(image.ok()) << image.error().text();
  for (std::size_t i = 3; i < image.value().pixels.size(); i += 4) {
    ASSERT_EQ(static_cast<std::uint8_t>(image.value().pixels[i]), 255) << i;
  }
  // Background throughout: the occlusion writes (1, 1, 1, 1) and the
  // denoise copies it. The pool's targets take no copies: a full-screen
  // pass draws the smaller of the two into a readable image.
  ASSERT_TRUE(e.pool.has_value());
  auto composed = shaders::compose(R"(
#include "frame.wgsl"
#include "fullscreen.wgsl"
@group(1) @binding(0) var ambient: texture_2d<f32>;
@group(1) @binding(2) var denoised: texture_2d<f32>;
@fragment fn fs_lower(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let p = vec2<i32>(in.position.xy);
  return min(textureLoad(ambient, p, 0), textureLoad(denoised, p, 0)) * frame.viewport.x / 16.0;
}
)");
  ASSERT_TRUE(composed.ok());
  auto module = e.device.create_shader_module({"lower of both", std::move(composed).value()});
  ASSERT_TRUE(module.ok()) << module.error().text();
  const AoDenoisePass& denoise = *e.registry.ao_denoise_pass;
  auto lower = e.device.create_render_pipeline(
      wg::RenderPipelineDesc{"lower of both", {&e.scene.layout(1), &denoise.inputs},
                             std::cref(module.value()), "vs_fullscreen", {{0, 0}}, {},
                             "fs_lower", std::nullopt});
  ASSERT_TRUE(lower.ok()) << lower.error().text();
  const wg::WebGpuBindGroup both = group_over(
      e.device, denoise.inputs, {e.pool->view(5), e.pool->view(0), e.pool->view(18)});
  const Texels out =
      bytes_of(testing::read_texels(e, testing::run_fullscreen(e, lower.value(), both, kSize,
                                                               kSize, 0),
                                    4));
  ASSERT_EQ(out.size(), kPixels);
  for (std::uint32_t i = 0; i < kPixels; ++i) {
    ASSERT_EQ(out[i], (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << i;
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

}  // namespace
}  // namespace vexora::render::ambient_occlusion_test
