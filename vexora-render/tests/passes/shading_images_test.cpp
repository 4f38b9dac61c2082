// Whole images that show each term of the shading, on lavapipe through the
// frame driver, one engine for the suite: hand-made spheres under an
// orthographic camera looking down -z, so that the test knows, for every
// pixel, which sphere it sees, its normal and whether the key light reaches
// it. Each image is compared with its reference pixel by pixel, tightly
// where its effect shows (the highlight, the fill side, the rim, the
// shadow, the penumbra, the creases) and loosely elsewhere; a few checks
// need no reference at all. Images are 64 x 64, rendered once each.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image_scenes.hpp"
#include "pass_harness.hpp"
#include "reference_png.hpp"

namespace vexora::render::shading_images_test {
namespace {

using core::RepresentationKind;
using testing::StillImage;

constexpr std::uint32_t kSide = 64;

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 unit_of(V3 a) { return a * (1.0f / std::sqrt(dot(a, a))); }

// The engine's default key and fill directions. The camera looks down -z
// with y up and no turn, so view directions are world directions.
const V3 kKey = unit_of({-0.42f, 0.58f, 0.7f});
const V3 kFill = unit_of({0.78f, -0.12f, 0.5f});
const V3 kToViewer{0.0f, 0.0f, 1.0f};

// A carbon atom drawn as a sphere `scale` times its van der Waals radius.
struct Ball {
  V3 centre;
  float scale = 1.0f;
};

// An orthographic view down -z, `height` world units across, centred on
// (x, y).
struct View {
  float x = 0, y = 0, height = 1;

  math::Camera camera() const {
    return math::Camera{{x, y, 30.0f},
                        {x, y, 0.0f},
                        {0.0f, 1.0f, 0.0f},
                        math::Projection::Orthographic{height, 1.0f, 1.0f, 100.0f}};
  }
  // The world (x, y) of a point of the image, in pixels from the top left.
  std::array<float, 2> world(float px, float py) const {
    const float unit = height / static_cast<float>(kSide);
    return {x + (px - 0.5f * kSide) * unit, y + (0.5f * kSide - py) * unit};
  }
};

// What the ray down -z through an image point meets first.
struct Hit {
  int ball = -1;
  V3 point;
  V3 normal;
};

struct Scene {
  std::vector<Ball> balls;
  float carbon = 0;  // the van der Waals radius the renderer gives carbon
  View view;

  float radius(int b) const { return carbon * balls[static_cast<std::size_t>(b)].scale; }

  Hit trace(float px, float py) const {
    const auto [wx, wy] = view.world(px, py);
    Hit best;
    for (int b = 0; b < static_cast<int>(balls.size()); ++b) {
      const V3 c = balls[static_cast<std::size_t>(b)].centre;
      const float dx = wx - c.x, dy = wy - c.y, r = radius(b);
      const float h = r * r - dx * dx - dy * dy;
      if (h < 0) continue;
      const V3 p{wx, wy, c.z + std::sqrt(h)};
      if (best.ball >= 0 && p.z <= best.point.z) continue;
      best = {b, p, unit_of(p - c)};
    }
    return best;
  }

  // The hit at the pixel's centre, when the whole pixel (its jittered
  // samples reach half a pixel out) sees the same ball: no silhouette.
  std::optional<Hit> inside(std::uint32_t x, std::uint32_t y) const {
    const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
    const Hit centre = trace(cx, cy);
    if (centre.ball < 0) return std::nullopt;
    for (const auto& [dx, dy] : {std::array{-0.7f, -0.7f}, std::array{0.7f, -0.7f},
                                 std::array{-0.7f, 0.7f}, std::array{0.7f, 0.7f}}) {
      if (trace(cx + dx, cy + dy).ball != centre.ball) return std::nullopt;
    }
    return centre;
  }

  // How far the key light's ray from `p` passes from the centre of ball
  // `b`, in units of its radius; infinity when the ball lies behind.
  float key_miss(const V3& p, int b) const {
    const V3 c = balls[static_cast<std::size_t>(b)].centre;
    const float along = dot(c - p, kKey);
    if (along <= 0) return INFINITY;
    const V3 off = c - p - kKey * along;
    return std::sqrt(dot(off, off)) / radius(b);
  }
};

// A region of an image and how closely it must match the reference there:
// no pixel of it more than `levels` apart in any channel.
struct Region {
  const char* name;
  std::function<bool(const Scene&, const Hit&)> holds;
  int levels;
};

// What a look shows without a reference to compare with.
enum class Effect {
  Highlight,       // the key light's highlight where it mirrors to the viewer
  MapShadow,       // the shadow map darkens what the caster hides
  TracedPenumbra,  // traced shadow rays soften the shadow's edge
  Creases,         // occlusion darkens where balls meet
};

struct Look {
  const char* name;  // the reference, passes/data/shading_<name>.png
  QualityTier tier;
  Scene scene;
  std::optional<core::Rgba8> colour;  // uniform colour, else by element
  std::vector<Region> regions;
  Effect effect;
  // The lights, when not the engine's own.
  std::optional<LightingEnvironment> lighting = std::nullopt;
};

// A broad key light whose shadow rays darken fully, over a dimmer
// environment: the traced penumbra reaches well beyond the shadow map's
// edge and shows against little else.
LightingEnvironment broad_key() {
  LightingEnvironment l;
  l.shadow_strength = 1.0f;
  l.key_light_radius = 0.3f;
  l.ambient_intensity = 0.3f;
  return l;
}

// One carbon 2.4 times its size filling the view: the key light's
// highlight, the side only the fill light reaches, the rim.
Scene lone_sphere() { return Scene{{{{0, 0, 0}, 2.4f}}, 0, View{0, 0, 9.0f}}; }

// A receiver three times carbon's size and a caster twice it, towards the
// key light and 5 units clear of the receiver: beyond the reach of the
// screen-space contact shadow, so that at tier Reduced the shadow map
// alone shadows the receiver; at tier Standard the traced shadow rays
// soften its edge.
Scene caster_and_receiver() {
  constexpr float kCarbon = 1.7f;  // van der Waals radius
  const float gap = kCarbon * 3 + 5.0f + kCarbon * 2;
  return Scene{{{{0, 0, 0}, 3.0f}, {kKey * gap, 2.0f}}, 0, View{-2.0f, 3.0f, 17.0f}};
}

// Eight carbons in a tight clump: creases for the ambient occlusion. The
// first is one of the two in front.
Scene clump() {
  return Scene{{{{1.3f, 1.3f, 2.0f}, 1.0f},
                {{0, 0, 0}, 1.0f},
                {{2.6f, 0, 0}, 1.0f},
                {{-2.6f, 0, 0}, 1.0f},
                {{0, 2.6f, 0}, 1.0f},
                {{0, -2.6f, 0}, 1.0f},
                {{-1.3f, -1.3f, 2.0f}, 1.0f},
                {{1.3f, -1.3f, -2.0f}, 1.0f}},
               0,
               View{0, 0, 10.0f}};
}

bool on_ball(const Hit& h, int b) { return h.ball == b; }

const std::vector<Look>& looks() {
  const V3 half = unit_of(kKey + kToViewer);
  static const std::vector<Look> list = {
      {"sphere",
       QualityTier::Reduced,
       lone_sphere(),
       std::nullopt,
       {{"highlight", [half](const Scene&, const Hit& h) { return dot(h.normal, half) > 0.95f; },
         3},
        {"fill side",
         [](const Scene&, const Hit& h) {
           return dot(h.normal, kKey) < 0.05f && dot(h.normal, kFill) > 0.3f;
         },
         3},
        {"rim", [](const Scene&, const Hit& h) { return dot(h.normal, kToViewer) < 0.4f; }, 3}},
       Effect::Highlight},
      {"shadow",
       QualityTier::Reduced,
       caster_and_receiver(),
       std::nullopt,
       {{"shadow",
         [](const Scene& s, const Hit& h) {
           return on_ball(h, 0) && s.key_miss(h.point, 1) < 0.85f;
         },
         3},
        {"lit receiver",
         [](const Scene& s, const Hit& h) {
           return on_ball(h, 0) && s.key_miss(h.point, 1) > 1.3f;
         },
         3}},
       Effect::MapShadow},
      {"penumbra",
       QualityTier::Standard,
       caster_and_receiver(),
       core::Rgba8{0xe0, 0xd8, 0xd0, 0xff},
       {{"penumbra",
         [](const Scene& s, const Hit& h) {
           const float miss = on_ball(h, 0) ? s.key_miss(h.point, 1) : INFINITY;
           return miss > 1.05f && miss < 1.5f;
         },
         3}},
       Effect::TracedPenumbra,
       broad_key()},
      {"clump",
       QualityTier::Reduced,
       clump(),
       core::Rgba8{0xe0, 0xd8, 0xd0, 0xff},
       {{"surface", [](const Scene&, const Hit&) { return true; }, 3}},
       Effect::Creases},
  };
  return list;
}

class ShadingImages : public testing::PassSuite, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // The look's image, or with only its first `shown` balls drawn; the
  // scene (with carbon's radius as the renderer has it) in `scene`.
  static const StillImage& image_of(const Look& look, Scene& scene,
                                    std::optional<std::uint32_t> shown = std::nullopt) {
    std::vector<math::Vec3> at;
    for (const Ball& b : look.scene.balls) at.push_back({b.centre.x, b.centre.y, b.centre.z});
    auto p = testing::place(testing::carbons(std::move(at)));
    scene = look.scene;
    scene.carbon = p->placed().atoms->radius.values[0];
    const auto count = static_cast<std::uint32_t>(look.scene.balls.size());
    const std::uint32_t drawn = shown.value_or(count);
    std::optional<StillImage>& slot = images_[std::string(look.name) + std::to_string(drawn)];
    if (slot) return *slot;
    for (std::uint32_t i = 0; i < drawn; ++i) {
      core::Representation r = testing::of_kind(RepresentationKind::Spacefill);
      r.radius_scale = look.scene.balls[i].scale;
      if (look.colour) r.color_scheme = core::ColorScheme::Uniform{*look.colour};
      p->show(r, core::AtomSelection::sorted({i}), static_cast<std::uint16_t>(i));
    }
    const LightingEnvironment own = engine().plan.lighting;
    if (look.lighting) engine().plan.lighting = *look.lighting;
    slot = testing::render_still(engine(), p->scene, look.scene.view.camera(), kSide, kSide,
                                 look.tier);
    engine().plan.lighting = own;
    return *slot;
  }

  static void TearDownTestSuite() {
    images_.clear();
    PassSuite::TearDownTestSuite();
  }

  static inline std::map<std::string, std::optional<StillImage>> images_;
};

TEST_P(ShadingImages, MatchesItsReferenceTightlyWhereItsEffectShows) {
  const Look& look = looks()[GetParam()];
  Scene scene;
  const StillImage& still = image_of(look, scene);
  ASSERT_EQ(still.image.pixels.size(), std::size_t{kSide} * kSide * 4);
  const std::string file = std::string("shading_") + look.name + ".png";
  const testing::InspectedPng reference =
      testing::read_reference_png(std::string(VX_TEST_SOURCE_DIR) + "/passes/data/" + file);
  const std::string actual = std::string(VX_TEST_BINARY_DIR) + "/" + file;
  if (!reference.error.empty() || reference.width != kSide || reference.height != kSide) {
    testing::write_actual_png(actual, still.image.pixels, kSide, kSide);
    ADD_FAILURE() << reference.error << "; this run's image is " << actual;
    return;
  }
  const auto apart = [&](std::uint32_t x, std::uint32_t y) {
    return testing::apart_from_reference(reference, still.image.pixels, std::size_t{y} * kSide + x);
  };
  // Everywhere: the tolerance of every reference image.
  const testing::ReferenceMatch everywhere =
      testing::match_reference(reference, still.image.pixels, kSide, kSide);
  EXPECT_TRUE(everywhere.matches) << everywhere.over_six << " pixels more than 6 levels off, "
                                  << everywhere.over_twenty_four << " more than 24";
  bool matches = everywhere.matches;
  // Where the effect shows, every pixel.
  for (const Region& region : look.regions) {
    std::size_t pixels = 0;
    std::size_t off = 0;
    int worst = 0;
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < kSide; ++x) {
        const std::optional<Hit> hit = scene.inside(x, y);
        if (!hit || !region.holds(scene, *hit)) continue;
        ++pixels;
        const int d = apart(x, y);
        worst = std::max(worst, d);
        off += d > region.levels ? 1 : 0;
      }
    }
    EXPECT_GE(pixels, 12u) << region.name << ": the region is in view";
    EXPECT_EQ(off, 0u) << region.name << ": " << off << " of " << pixels
                       << " pixels off by more than " << region.levels << ", at most " << worst;
    matches = matches && off == 0;
  }
  if (!matches) {
    testing::write_actual_png(actual, still.image.pixels, kSide, kSide);
    ADD_FAILURE() << "this run's image is " << actual;
  }
}

float luminance(const testing::Rgba& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// The mean over the pixels inside ball `ball` that `holds` picks of the
// scene-linear luminance of `image` over that of `plain`, and their count.
struct Mean {
  float value = 0;
  std::size_t pixels = 0;
};

Mean mean_ratio(const Scene& scene, int ball, const StillImage& image, const StillImage& plain,
                const std::function<bool(const Hit&)>& holds) {
  Mean m;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const std::optional<Hit> hit = scene.inside(x, y);
      if (!hit || hit->ball != ball || !holds(*hit)) continue;
      m.value += luminance(image.hdr_at(x, y)) / luminance(plain.hdr_at(x, y));
      ++m.pixels;
    }
  }
  if (m.pixels > 0) m.value /= static_cast<float>(m.pixels);
  return m;
}

TEST_P(ShadingImages, ShowsItsEffectWithoutAReference) {
  const Look& look = looks()[GetParam()];
  Scene scene;
  const StillImage& still = image_of(look, scene);
  ASSERT_EQ(still.hdr.size(), std::size_t{kSide} * kSide);
  switch (look.effect) {
    case Effect::Highlight: {
      // The brightest pixel is where the normal halves the key light and
      // the view: there the key's specular lobe peaks.
      float brightest = 0;
      std::array<float, 2> at{};
      for (std::uint32_t y = 0; y < kSide; ++y) {
        for (std::uint32_t x = 0; x < kSide; ++x) {
          if (!scene.inside(x, y)) continue;
          const float l = luminance(still.hdr_at(x, y));
          if (l <= brightest) continue;
          brightest = l;
          at = {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
        }
      }
      const V3 mirror = scene.balls[0].centre + unit_of(kKey + kToViewer) * scene.radius(0);
      const float unit = scene.view.height / static_cast<float>(kSide);
      const float mx = 0.5f * kSide + (mirror.x - scene.view.x) / unit;
      const float my = 0.5f * kSide - (mirror.y - scene.view.y) / unit;
      EXPECT_LT(std::hypot(at[0] - mx, at[1] - my), 2.0f)
          << "brightest at " << at[0] << ", " << at[1] << "; mirror at " << mx << ", " << my;
      break;
    }
    case Effect::MapShadow: {
      // Against the receiver alone: where the caster hides the key light,
      // the key's share is gone; where it does not, nothing changes (the
      // screen-space contact shadow does not reach the caster).
      const StillImage& alone = image_of(look, scene, 1);
      const Mean hidden = mean_ratio(
          scene, 0, still, alone, [&](const Hit& h) { return scene.key_miss(h.point, 1) < 0.8f; });
      const Mean open = mean_ratio(scene, 0, still, alone,
                                   [&](const Hit& h) { return scene.key_miss(h.point, 1) > 1.3f; });
      ASSERT_GT(hidden.pixels, 50u);
      ASSERT_GT(open.pixels, 50u);
      EXPECT_LT(hidden.value, 0.8f);
      EXPECT_NEAR(open.value, 1.0f, 0.01f);
      break;
    }
    case Effect::TracedPenumbra: {
      // Just outside the edge of the map's hard shadow, shadow rays towards
      // the broad light still meet the caster, fewer and fewer outwards.
      const StillImage& alone = image_of(look, scene, 1);
      const auto ring = [&](float from, float to) {
        return mean_ratio(scene, 0, still, alone, [&](const Hit& h) {
          const float miss = scene.key_miss(h.point, 1);
          return miss > from && miss < to;
        });
      };
      const Mean inner = ring(1.02f, 1.18f);
      const Mean outer = ring(1.18f, 1.34f);
      const Mean beyond = ring(1.42f, INFINITY);
      ASSERT_GT(inner.pixels, 50u);
      ASSERT_GT(outer.pixels, 50u);
      ASSERT_GT(beyond.pixels, 50u);
      EXPECT_LT(inner.value, 0.92f);
      EXPECT_GT(outer.value, inner.value + 0.03f);
      EXPECT_NEAR(beyond.value, 1.0f, 0.02f);
      break;
    }
    case Effect::Creases: {
      // Against the front ball alone: where it meets the others the
      // occlusion darkens it; away from them it keeps its light.
      const StillImage& alone = image_of(look, scene, 1);
      const auto gap = [&](const Hit& h) {
        float nearest = INFINITY;
        for (int b = 1; b < static_cast<int>(scene.balls.size()); ++b) {
          const V3 d = h.point - scene.balls[static_cast<std::size_t>(b)].centre;
          nearest = std::min(nearest, std::sqrt(dot(d, d)) - scene.radius(b));
        }
        return nearest;
      };
      const Mean crease =
          mean_ratio(scene, 0, still, alone, [&](const Hit& h) { return gap(h) < 1.1f; });
      const Mean open =
          mean_ratio(scene, 0, still, alone, [&](const Hit& h) { return gap(h) > 1.5f; });
      ASSERT_GT(crease.pixels, 20u);
      ASSERT_GT(open.pixels, 20u);
      EXPECT_LT(crease.value, 0.95f);
      EXPECT_NEAR(open.value, 1.0f, 0.02f);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, ShadingImages, ::testing::Range(std::size_t{0}, looks().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return std::string(looks()[param.param].name);
                         });

}  // namespace
}  // namespace vexora::render::shading_images_test
