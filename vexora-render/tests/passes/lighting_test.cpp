// The deferred lighting on lavapipe: its two pipelines over a hand-made
// G-buffer of 4 x 4 pixels with identity view matrices, where only the
// environment light is on (intensity 1, white sky, horizon and ground):
// a lit pixel then holds its linear albedo x 1.25 x the multi-bounce
// ambient visibility.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pass_harness.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using testing::byte_texture;
using testing::depth_texture;
using testing::frame_block;
using testing::group_over;
using testing::hdr_texture;
using testing::Rgba;
using testing::write_frame;

constexpr std::uint32_t kLightingSize = 4;

struct GBuffer {
  Rgba albedo{0.5f, 0.5f, 0.5f, 0.5f};  // rgb sRGB-encoded, a payload
  float depth = 0.5f;
  std::vector<float> depths;  // per pixel when not empty
  std::vector<Rgba> normals;  // per pixel when not empty
  std::uint8_t ambient = 255;  // ambient visibility byte
};

class DeferredLighting : public testing::PassSuite {
 protected:
  static FrameUniforms environment_only() {
    FrameUniforms f = frame_block(kLightingSize, kLightingSize);
    f.lighting[0] = {1, 1, 1, 1};
    f.lighting[1] = {1, 1, 1, 0};
    f.lighting[2] = {1, 1, 1, 0};
    f.atmosphere[0] = {0.2f, 0.4f, 0.6f, 0.0f};
    f.atmosphere[1] = {0.2f, 0.4f, 0.6f, 1.0f};
    f.atmosphere[3] = {1.0f, 0.0f, 0.0f, 0.42f};
    return f;
  }

  // Pixel (1, 1) lit by pipeline `index`; every pixel holds `g`.
  static Rgba light(const FrameUniforms& f, const GBuffer& g, std::size_t index) {
    Engine& e = engine();
    write_frame(e, f);
    constexpr std::uint32_t n = kLightingSize * kLightingSize;
    const wg::WebGpuTexture albedo =
        hdr_texture(e, kLightingSize, kLightingSize, std::vector<Rgba>(n, g.albedo));
    // A normal facing the viewer (octahedral (0, 0), angle 0), roughness 0.5.
    const wg::WebGpuTexture normal =
        hdr_texture(e, kLightingSize, kLightingSize,
                    g.normals.empty() ? std::vector<Rgba>(n, Rgba{0, 0, 0, 0.5f}) : g.normals);
    const wg::WebGpuTexture depth =
        depth_texture(e, kLightingSize, kLightingSize,
                      g.depths.empty() ? std::vector<float>(n, g.depth) : g.depths);
    std::vector<std::uint8_t> ambient;
    for (std::uint32_t i = 0; i < n; ++i) ambient.insert(ambient.end(), {g.ambient, 255, 0, 255});
    const wg::WebGpuTexture ao = byte_texture(e, kLightingSize, kLightingSize, ambient, 0);
    const wg::WebGpuTexture shadow =
        depth_texture(e, kLightingSize, kLightingSize, std::vector<float>(n, 0.0f));
    const wg::WebGpuTextureView v0 = e.device.create_texture_view(albedo);
    const wg::WebGpuTextureView v1 = e.device.create_texture_view(normal);
    const wg::WebGpuTextureView v2 = e.device.create_texture_view(depth);
    const wg::WebGpuTextureView v3 = e.device.create_texture_view(ao);
    const wg::WebGpuTextureView v4 = e.device.create_texture_view(shadow);
    const LightingPass& pass = *e.registry.lighting;
    const wg::WebGpuBindGroup inputs = group_over(e.device, pass.inputs, {&v0, &v1, &v2, &v3, &v4});
    const wg::WebGpuTexture out =
        testing::run_fullscreen(e, pass.pipelines[index], inputs, kLightingSize, kLightingSize, 5);
    const std::vector<Rgba> texels = testing::read_hdr(e, out);
    if (texels.size() != n) {
      ADD_FAILURE() << "short readback";
      return {};
    }
    return texels[kLightingSize + 1];
  }
};

// The linear value of an sRGB-encoded 0.5 through the shared cubic.
constexpr float kLinearHalf = 0.5f * (0.5f * (0.305306011f * 0.5f + 0.682171111f) + 0.012522878f);

TEST_F(DeferredLighting, AmbientLightAndItsVisibility) {
  const FrameUniforms f = environment_only();
  GBuffer g;
  // Full ambient visibility: the multi-bounce fit gives 1.
  EXPECT_NEAR(light(f, g, 0)[0], kLinearHalf * 1.25f, 1e-3f);
  // Half visibility (128 / 255): the fit brightens it for a mid albedo.
  g.ambient = 128;
  const float a = 128.0f / 255.0f;
  const float ca = 2.0404f * kLinearHalf - 0.3324f;
  const float cb = -4.7951f * kLinearHalf + 0.6417f;
  const float cc = 2.7552f * kLinearHalf + 0.6903f;
  const float bounce = std::max(a, ((a * ca + cb) * a + cc) * a);
  ASSERT_GT(bounce, a);
  const Rgba occluded = light(f, g, 0);
  EXPECT_NEAR(occluded[0], kLinearHalf * 1.25f * bounce, 1e-3f);
  EXPECT_EQ(occluded[3], 1.0f);
  // Only massive point sets: the ambient texture is not read.
  EXPECT_NEAR(light(f, g, 1)[0], kLinearHalf * 1.25f, 1e-3f);
}

TEST_F(DeferredLighting, BackgroundAndEmissivePixels) {
  FrameUniforms f = environment_only();
  // Strong cues: they must leave the background alone.
  f.illustration = {1.0f, 1.0f, 1.0f, 0.0f};
  GBuffer g;
  g.depth = 0.0f;
  const Rgba background = light(f, g, 0);
  EXPECT_NEAR(background[0], 0.2f, 1e-3f);
  EXPECT_NEAR(background[1], 0.4f, 1e-3f);
  EXPECT_NEAR(background[2], 0.6f, 1e-3f);
  EXPECT_EQ(background[3], 1.0f);
  // An emissive payload (8 and above) keeps its stored colour, unlit.
  f.illustration = {0.0f, 0.0f, 0.0f, 0.0f};
  g.depth = 0.5f;
  g.albedo = {0.3f, 1.5f, 0.9f, 8.5f};
  const Rgba emissive = light(f, g, 0);
  EXPECT_NEAR(emissive[0], 0.3f, 1e-3f);
  EXPECT_NEAR(emissive[1], 1.5f, 1e-3f);
  EXPECT_NEAR(emissive[2], 0.9f, 1e-3f);
}

TEST_F(DeferredLighting, SpecularFilteringSeesTheNormalsOfBackgroundQuadNeighbours) {
  // Pixel (1, 1) is the only covered pixel of its 2 x 2 quad. The normal's
  // screen derivatives there take the G-buffer normals of the three
  // background pixels beside it: tilting those widens the filtered
  // roughness and dims the environment reflection.
  FrameUniforms f = environment_only();
  f.lighting[1][3] = 1.0f;
  GBuffer g;
  g.depths = std::vector<float>(kLightingSize * kLightingSize, 0.5f);
  g.depths[0] = g.depths[1] = g.depths[kLightingSize] = 0.0f;
  g.normals = std::vector<Rgba>(kLightingSize * kLightingSize, Rgba{0, 0, 0, 0.5f});
  const Rgba flat = light(f, g, 0);
  g.normals[0] = g.normals[1] = g.normals[kLightingSize] = Rgba{0.6f, 0.0f, 0.0f, 0.5f};
  const Rgba tilted = light(f, g, 0);
  EXPECT_LT(tilted[0], flat[0] - 1e-3f);
}

TEST_F(DeferredLighting, OutlineWidthSetsHowFarTheSilhouetteLooks) {
  // The last column is background; pixel (1, 1) is two columns from it.
  // A silhouette of strength 1 darkens an edge pixel to 1 - 0.82.
  GBuffer g;
  g.depths.assign(kLightingSize * kLightingSize, 0.5f);
  for (std::uint32_t y = 0; y < kLightingSize; ++y)
    g.depths[y * kLightingSize + kLightingSize - 1] = 0.0f;
  struct Case {
    float width;
    float factor;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 1.0f}, {1.4f, 1.0f}, {2.6f, 0.18f}}) {
    SCOPED_TRACE(c.width);
    FrameUniforms f = environment_only();
    f.illustration = {1.0f, 0.0f, 0.0f, 0.0f};
    f.npr = {0.0f, 0.0f, c.width, 0.0f};
    EXPECT_NEAR(light(f, g, 0)[0], kLinearHalf * 1.25f * c.factor, 1e-3f);
  }
}

TEST_F(DeferredLighting, DepthCueFadesTowardsTheBackdrop) {
  // Identity projection: view z is the depth itself (0.5), so the pixel's
  // distance -z is negative and even the smallest focus (0 is read as
  // 0.001) gives no cue.
  FrameUniforms f = environment_only();
  f.illustration = {0.0f, 0.0f, 1.0f, 0.0f};
  const Rgba cued = light(f, GBuffer{}, 0);
  EXPECT_NEAR(cued[0], kLinearHalf * 1.25f, 1e-3f);
  // A view matrix that puts the pixel 10 units away does fade it fully.
  f.inv_proj.c[14] = -10.0f;  // view z = depth - 10
  const Rgba far = light(f, GBuffer{}, 0);
  EXPECT_NEAR(far[0], 0.2f, 1e-3f);
  EXPECT_NEAR(far[2], 0.6f, 1e-3f);
}

}  // namespace
}  // namespace vexora::render
