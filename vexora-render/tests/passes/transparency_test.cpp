// Weighted blended transparency on lavapipe, one engine for the suite: the
// composite program on hand-made targets, and translucent representations of
// real structures through the frame driver (tier Reduced), compared with the
// opaque render of the same frame and the empty one. Images are 128 x 128.
// Then a translucent ball beside an opaque one at tier Standard (64 x 64).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "image_scenes.hpp"
#include "pass_harness.hpp"
#include "reference_png.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/oit_draws.hpp"
#include "vexora/render/passes/oit_pass.hpp"

namespace vexora::render::transparency_test {
namespace {

namespace wg = webgpu;
using core::RepresentationKind;
using testing::RenderedImage;
using testing::Rgba;

constexpr std::uint32_t kSize = 128;
constexpr ResourceId kRevealage = 10;
constexpr ResourceId kComposited = 11;
// A channel further than this from the empty frame's shows the molecule.
constexpr int kDrawn = 8;

class Transparency : public testing::PassSuite {
 protected:
  static RenderedImage render(const core::Scene& scene, const math::Camera& camera) {
    Engine& e = engine();
    const QualityState saved = e.quality;
    e.quality.offline = true;
    e.quality.tier = QualityTier::Reduced;
    auto image = testing::render_image(e, scene, camera, kSize, kSize);
    e.quality = saved;
    EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error().text());
    EXPECT_EQ(wg::testing::check_text(e.device), "ok");
    return image.ok() ? std::move(image).value() : RenderedImage{};
  }

  // The last image's revealage as bytes, one a pixel.
  static std::vector<std::uint8_t> revealage() {
    Engine& e = engine();
    const std::vector<Rgba> texels =
        testing::load_texels(e, *e.pool->view(kRevealage), kSize, kSize);
    std::vector<std::uint8_t> out;
    for (const Rgba& t : texels)
      out.push_back(static_cast<std::uint8_t>(std::lround(t[0] * 255.0f)));
    return out;
  }
};

// Fills "composited HDR" with a green nobody draws, in place of the
// composite: whoever reads that texture shows it.
void composite_green(FrameContext& context) {
  const auto* target = context.view(kComposited);
  if (target == nullptr) return;
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "green composite",
      {wg::ColorAttachment{std::cref(*target), wg::Clear<wg::Color>{{0, 40, 0, 1}}}},
      std::nullopt,
      std::nullopt});
}

// Draws the composite pipeline over `inputs` (group 1; group 0 is absent)
// into a w x 1 Rgba16Float target.
std::vector<Rgba> run_composite(Engine& e, const wg::WebGpuBindGroup& inputs, std::uint32_t w) {
  wg::WebGpuTexture target = wg::testing::make_texture(
      e.device, {"composite target", w, 1, 1,
                 wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC, 5, 0});
  wg::WebGpuTextureView view = e.device.create_texture_view(target);
  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  {
    wg::WebGpuRenderPass pass = encoder.begin_render_pass(wg::RenderPassDesc{
        "composite run",
        {wg::ColorAttachment{std::cref(view), wg::Clear<wg::Color>{{0, 0, 0, 0}}}},
        std::nullopt,
        std::nullopt});
    pass.set_pipeline(e.registry.oit_composite->pipeline);
    pass.set_bind_group(1, inputs);
    pass.draw(3, 0, 1);
  }
  e.queue.submit(std::move(encoder));
  return testing::read_hdr(e, target);
}

TEST_F(Transparency, TheCompositeMixesTheAverageTransparentColourWithTheOpaqueByRevealage) {
  Engine& e = engine();
  ASSERT_TRUE(e.registry.oit_composite);
  using testing::float_of;
  using testing::half_of;
  const auto h = [](float v) { return float_of(half_of(v)); };
  struct Case {
    const char* name;
    Rgba opaque;
    Rgba accumulation;
    std::uint8_t revealage;
    Rgba expected;  // before half rounding
  };
  const float quarter = 64.0f / 255.0f;
  const float half = 128.0f / 255.0f;
  const auto mixed = [](float t, float o, float r) { return t * (1.0f - r) + o * r; };
  const std::vector<Case> cases{
      // Nothing translucent: the opaque colour exactly, whatever the
      // accumulation holds.
      {"revealage 1",
       {0.2f, 0.4f, 0.6f, 0.3f},
       {50.0f, 60.0f, 70.0f, 2.0f},
       255,
       {h(0.2f), h(0.4f), h(0.6f), 1.0f}},
      // No accumulated alpha: the colour is divided by 1e-5, not by 0.
      {"accumulation alpha 0",
       {0.2f, 0.4f, 0.6f, 1.0f},
       {1.0e-4f, 0.0f, 0.0f, 0.0f},
       128,
       {mixed(h(1.0e-4f) / 1.0e-5f, h(0.2f), half), h(0.4f) * half, h(0.6f) * half, 1.0f}},
      {"fully covered",
       {1.0f, 0.0f, 0.0f, 1.0f},
       {0.2f, 0.4f, 0.6f, 0.5f},
       0,
       {h(0.2f) / 0.5f, h(0.4f) / 0.5f, h(0.6f) / 0.5f, 1.0f}},
      {"partly covered",
       {1.0f, 0.0f, 0.0f, 1.0f},
       {0.2f, 0.4f, 0.6f, 0.5f},
       64,
       {mixed(h(0.2f) / 0.5f, 1.0f, quarter), mixed(h(0.4f) / 0.5f, 0.0f, quarter),
        mixed(h(0.6f) / 0.5f, 0.0f, quarter), 1.0f}},
  };
  const auto w = static_cast<std::uint32_t>(cases.size());
  std::vector<Rgba> opaque, accumulation;
  std::vector<std::uint8_t> reveal;
  for (const Case& c : cases) {
    opaque.push_back(c.opaque);
    accumulation.push_back(c.accumulation);
    reveal.push_back(c.revealage);
  }
  const wg::WebGpuTexture opaque_texture = testing::hdr_texture(e, w, 1, opaque);
  const wg::WebGpuTexture accumulation_texture = testing::hdr_texture(e, w, 1, accumulation);
  const wg::WebGpuTexture revealage_texture = testing::byte_texture(e, w, 1, reveal);
  const wg::WebGpuTextureView a = e.device.create_texture_view(opaque_texture);
  const wg::WebGpuTextureView b = e.device.create_texture_view(accumulation_texture);
  const wg::WebGpuTextureView c = e.device.create_texture_view(revealage_texture);
  const wg::WebGpuBindGroup inputs =
      testing::group_over(e.device, e.registry.oit_composite->inputs, {&a, &b, &c});
  const std::vector<Rgba> out = run_composite(e, inputs, w);
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    for (std::size_t ch = 0; ch < 4; ++ch) {
      const float expected = cases[i].expected[ch];
      if (i == 0) {
        EXPECT_EQ(out[i][ch], expected) << "channel " << ch;
      } else {
        EXPECT_NEAR(out[i][ch], expected, 2.0e-3f * std::max(1.0f, std::fabs(expected)))
            << "channel " << ch;
      }
    }
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// One structure file shown as one representation at an opacity.
core::Scene scene_of(const std::shared_ptr<const core::testing::LibraryProvider>& provider,
                     RepresentationKind kind, float opacity) {
  auto made = core::Scene::from_source(provider);
  EXPECT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  auto all = scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  EXPECT_TRUE(all.ok());
  core::StoredRepresentation stored;
  stored.representation.kind = kind;
  if (kind == RepresentationKind::BallAndStick) {
    stored.representation.radius_scale = 0.25f;
    stored.representation.uniform_radius = 0.18f;
  }
  stored.representation.opacity = opacity;
  stored.representation.target =
      core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
  scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  return scene;
}

math::Camera camera_of(const core::Scene& scene) {
  return testing::close_camera(scene.world_aabb());
}

int channel(const RenderedImage& image, std::size_t pixel, std::size_t c) {
  return static_cast<int>(static_cast<std::uint8_t>(image.pixels[pixel * 4 + c]));
}

// The largest channel difference of a pixel in two images.
int difference(const RenderedImage& a, const RenderedImage& b, std::size_t pixel) {
  int d = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    d = std::max(d, std::abs(channel(a, pixel, c) - channel(b, pixel, c)));
  }
  return d;
}

TEST_F(Transparency, TranslucentMoleculesShowTheBackgroundThroughThem) {
  struct Case {
    const char* name;
    const char* file;
    RepresentationKind kind;
    std::size_t covered;       // the opaque render covers more pixels
    std::size_t single_layer;  // at least this many show one translucent layer
  };
  // A ribbon shows its front and back: hardly a pixel has one layer.
  const std::vector<Case> cases{
      {"1l2y_spacefill", "1l2y.cif", RepresentationKind::Spacefill, 4000, 200},
      {"1aki_cartoon", "1aki.cif", RepresentationKind::Cartoon, 800, 0},
      {"1aki_ball_and_stick", "1aki.cif", RepresentationKind::BallAndStick, 1500, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::ifstream(std::string(VX_TESTDATA_DIR) + "/" + c.file).good()) {
      GTEST_SKIP() << c.file << " is not in the test data";
    }
    // The file's own bonds: the ball and stick case measures balls, whose
    // layers thin sticks between them would blur.
    const auto provider = core::testing::file_bonds_provider_for(c.file);
    const core::Scene opaque_scene = scene_of(provider, c.kind, 1.0f);
    const core::Scene translucent_scene = scene_of(provider, c.kind, 0.5f);
    const math::Camera camera = camera_of(opaque_scene);
    const RenderedImage background = render(core::Scene{}, camera);
    const RenderedImage opaque = render(opaque_scene, camera);
    const RenderedImage translucent = render(translucent_scene, camera);
    ASSERT_TRUE(engine().scene.has_translucency());
    const std::vector<std::uint8_t> reveal = revealage();
    ASSERT_EQ(reveal.size(), std::size_t{kSize} * kSize);
    ASSERT_EQ(translucent.pixels.size(), reveal.size() * 4);
    ASSERT_EQ(opaque.pixels.size(), translucent.pixels.size());

    std::size_t covered = 0;
    std::size_t shown = 0;    // the translucent molecule differs from the background
    std::size_t through = 0;  // ... and from the opaque molecule
    std::size_t revealed = 0;
    // Where exactly one translucent layer was drawn (revealage 1 - 0.5) the
    // pixel is a blend of the background and what the opaque render shows
    // there; elsewhere layers behind show through in their own colours.
    std::size_t single = 0;
    std::size_t single_between = 0;
    std::array<double, 3> luminance{};  // background, opaque, translucent
    for (std::size_t p = 0; p < reveal.size(); ++p) {
      ASSERT_EQ(channel(translucent, p, 3), 255) << "pixel " << p;
      // Where the opaque molecule is not, at most its translucent
      // silhouette shows, which jitter may move by a pixel.
      if (difference(opaque, background, p) <= kDrawn) continue;
      ++covered;
      if (difference(translucent, background, p) > kDrawn) ++shown;
      if (difference(translucent, opaque, p) > kDrawn) ++through;
      if (reveal[p] < 255) ++revealed;
      std::size_t image = 0;
      for (const RenderedImage* im : {&background, &opaque, &translucent}) {
        luminance[image++] +=
            0.2126 * channel(*im, p, 0) + 0.7152 * channel(*im, p, 1) + 0.0722 * channel(*im, p, 2);
      }
      if (std::abs(int{reveal[p]} - 128) > 2) continue;
      ++single;
      bool inside = true;
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const int lo = std::min(channel(opaque, p, ch), channel(background, p, ch));
        const int hi = std::max(channel(opaque, p, ch), channel(background, p, ch));
        const int t = channel(translucent, p, ch);
        inside = inside && t >= lo - kDrawn && t <= hi + kDrawn;
      }
      if (inside) ++single_between;
    }
    const std::string written = std::string(VX_TEST_BINARY_DIR) + "/translucent_" + c.name;
    EXPECT_GT(covered, c.covered);
    EXPECT_GE(shown, covered * 95 / 100);
    EXPECT_GE(through, covered * 90 / 100);
    EXPECT_GE(revealed, covered * 95 / 100);
    EXPECT_GE(single, c.single_layer);
    EXPECT_GE(single_between, single * 95 / 100);
    // On the whole the translucent molecule lies between the two.
    EXPECT_LT(luminance[1], luminance[2]);
    EXPECT_LT(luminance[2], luminance[0]);
    // Far from the molecule nothing translucent was drawn.
    EXPECT_EQ(reveal[0], 255);
    EXPECT_EQ(reveal[reveal.size() - 1], 255);
    if (HasFailure()) {
      testing::write_actual_png(written + ".png", translucent.pixels, kSize, kSize);
      testing::write_actual_png(written + "_opaque.png", opaque.pixels, kSize, kSize);
      ADD_FAILURE() << "the images are in " << written << "*.png";
    }
  }
}

TEST_F(Transparency, AnOpaqueFrameRecordsNoTransparencyAndResolvesHdrLighting) {
  if (!std::ifstream(std::string(VX_TESTDATA_DIR) + "/1l2y.cif").good()) {
    GTEST_SKIP() << "1l2y.cif is not in the test data";
  }
  Engine& e = engine();
  const auto provider = core::testing::provider_for("1l2y.cif");
  const core::Scene opaque_scene = scene_of(provider, RepresentationKind::Spacefill, 1.0f);
  const math::Camera camera = camera_of(opaque_scene);
  const RenderedImage opaque = render(opaque_scene, camera);

  // Nothing of any kind qualifies, so no transparency node records a pass.
  const GpuScene<wg::WebGpuDevice>& scene = e.scene;
  EXPECT_FALSE(scene.has_translucency());
  for (const OitKind kind :
       {OitKind::Spheres, OitKind::Points, OitKind::Bonds, OitKind::Cartoons}) {
    EXPECT_FALSE(any_oit_draw<wg::WebGpuDevice>(
        kind, std::span<const GpuSlot<wg::WebGpuDevice>>(scene.slots),
        std::span<const MeshSlot<wg::WebGpuDevice>>(scene.mesh_slots), true));
  }
  // The temporal resolve reads "HDR lighting": whatever "composited HDR"
  // holds does not show ...
  {
    testing::NodeSwap swap(e, "weighted transparency composite", &composite_green);
    const RenderedImage green = render(opaque_scene, camera);
    ASSERT_EQ(green.pixels.size(), opaque.pixels.size());
    EXPECT_TRUE(green.pixels == opaque.pixels);
  }
  // ... while a translucent frame resolves the composited image.
  const core::Scene translucent_scene = scene_of(provider, RepresentationKind::Spacefill, 0.5f);
  const RenderedImage translucent = render(translucent_scene, camera);
  testing::NodeSwap swap(e, "weighted transparency composite", &composite_green);
  const RenderedImage green = render(translucent_scene, camera);
  ASSERT_EQ(green.pixels.size(), translucent.pixels.size());
  std::size_t greener = 0;
  for (std::size_t p = 0; p < std::size_t{kSize} * kSize; ++p) {
    if (channel(green, p, 1) > channel(translucent, p, 1) + kDrawn) ++greener;
  }
  EXPECT_GT(greener, std::size_t{kSize} * kSize / 2);
}

TEST_F(Transparency, ATranslucentBallBesideAnOpaqueOneBlendsWithWhatLiesBehindIt) {
  // Two carbons 1.3 times their size under an orthographic view 10 units
  // high (6.4 pixels a unit), at tier Standard: an opaque one at the left
  // and 3 units back, a translucent one (opacity 0.5) at the right in
  // front of it, overlapping it on screen. Against the same frame with the
  // right ball opaque (its own colour) and without it (what lies behind
  // it: the left ball or the backdrop).
  constexpr std::uint32_t kSide = 64;
  const math::Camera camera = testing::orthographic(10.0f);
  auto frame = [&](std::optional<float> right_opacity) {
    auto p = testing::place(testing::carbons({{-1.6f, 0.0f, -3.0f}, {1.6f, 0.0f, 0.0f}}));
    core::Representation r = testing::of_kind(RepresentationKind::Spacefill);
    r.radius_scale = 1.3f;
    p->show(r, core::AtomSelection::sorted({0}), 0);
    if (right_opacity) {
      r.opacity = *right_opacity;
      p->show(r, core::AtomSelection::sorted({1}), 1);
    }
    const float radius = p->placed().atoms->radius.values[1] * 1.3f * 6.4f;
    return std::pair{
        testing::render_still(engine(), p->scene, camera, kSide, kSide, QualityTier::Standard),
        radius};
  };
  const auto [mixed, radius] = frame(0.5f);
  ASSERT_TRUE(engine().scene.has_translucency());
  const auto solid = frame(1.0f).first;
  const auto behind = frame(std::nullopt).first;
  const std::size_t bytes = std::size_t{kSide} * kSide * 4;
  ASSERT_EQ(mixed.image.pixels.size(), bytes);
  ASSERT_EQ(solid.image.pixels.size(), bytes);
  ASSERT_EQ(behind.image.pixels.size(), bytes);

  const auto at = [](const testing::StillImage& i, std::size_t pixel, std::size_t c) {
    return std::to_integer<int>(i.image.pixels[pixel * 4 + c]);
  };
  // Scene-linear: the blend is made there, before the tone curve.
  const auto luma = [&](const testing::StillImage& i, std::size_t pixel) {
    const Rgba& c = i.hdr[pixel];
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  std::size_t inside = 0;
  std::size_t between = 0;
  std::size_t contrasted = 0;  // where its colour and what is behind differ well
  std::size_t blended = 0;     // ... and the pixel is half of each
  std::size_t outside = 0;
  std::size_t unchanged = 0;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const std::size_t p = std::size_t{y} * kSide + x;
      EXPECT_EQ(at(mixed, p, 3), 255) << x << ", " << y;
      const float dx = static_cast<float>(x) + 0.5f - (32.0f + 1.6f * 6.4f);
      const float dy = static_cast<float>(y) + 0.5f - 32.0f;
      const float from_centre = std::sqrt(dx * dx + dy * dy);
      if (from_centre > radius + 1.5f) {
        // Nothing translucent reaches here: the frame is the one without
        // the ball.
        ++outside;
        bool same = true;
        for (std::size_t c = 0; c < 3; ++c) {
          same = same && std::abs(at(mixed, p, c) - at(behind, p, c)) <= 1;
        }
        unchanged += same ? 1 : 0;
        continue;
      }
      if (from_centre > radius - 1.5f) continue;  // the silhouette's partial coverage
      ++inside;
      bool within = true;
      for (std::size_t c = 0; c < 3; ++c) {
        const int lo = std::min(at(solid, p, c), at(behind, p, c));
        const int hi = std::max(at(solid, p, c), at(behind, p, c));
        within = within && at(mixed, p, c) >= lo - 3 && at(mixed, p, c) <= hi + 3;
      }
      between += within ? 1 : 0;
      const double own = luma(solid, p);
      const double back = luma(behind, p);
      if (std::abs(own - back) < 0.1) continue;
      ++contrasted;
      // One layer at opacity 0.5 over what lies behind: half of each.
      const double share = (luma(mixed, p) - back) / (own - back);
      blended += share > 0.4 && share < 0.6 ? 1 : 0;
    }
  }
  EXPECT_GT(inside, 400u);
  EXPECT_EQ(between, inside) << "pixels of the translucent ball outside the range of its colour "
                                "and what is behind it";
  EXPECT_GT(contrasted, inside / 2);
  EXPECT_EQ(blended, contrasted) << "pixels not half the ball and half what is behind it";
  EXPECT_GT(outside, std::size_t{kSide} * kSide / 2);
  EXPECT_EQ(unchanged, outside);
}

}  // namespace
}  // namespace vexora::render::transparency_test
