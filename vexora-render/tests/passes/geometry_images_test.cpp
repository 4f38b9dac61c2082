// The opaque geometry passes through the frame driver on lavapipe, tier
// Reduced, one engine for the suite: hand-made structures whose G-buffer
// depth and entity ids are read back after the image (rows top first).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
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
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/geometry_passes.hpp"
#include "vexora/render/scene_gpu/draw_lists.hpp"
#include "vexora/render/scene_gpu/slot_shading.hpp"

namespace vexora::render::geometry_images_test {
namespace {

namespace wg = webgpu;
namespace cv = core::visual;
using core::RepresentationKind;
using testing::RenderedImage;

// 64 texels of 4 bytes make exactly the 256 bytes to which WebGPU aligns the rows of a texture
// copy, so the entity ids come back without padding and can be copied as one block.
constexpr std::uint32_t kGeometrySize = 64;  // rows of 256 bytes: the texel reads take them whole
// The clear value has to be all ones because 0 is a real id: atom 0 and bond row 0 both write it.
constexpr std::uint32_t kNoEntity = 0xFFFFFFFFu;
// These two ids pick the textures out of the engine's transient pool after a frame, so they have
// to agree with the numbering the frame driver uses for its resources.
constexpr ResourceId kFrameDepth = 0;
constexpr ResourceId kEntityId = 3;

using testing::carbons;
using testing::of_kind;
using testing::orthographic;
using testing::perspective;
using testing::place;
using testing::Placed;

// Pixels are stored row by row, so (x, y) sits at y * size + x in both vectors. The accessors
// check no bounds, and a failed render leaves the vectors empty, so each test asserts on a
// vector's size before it reads pixels.
struct Frame {
  std::uint32_t size = kGeometrySize;
  RenderedImage image;
  std::vector<float> depth;            // reversed: 0 is background
  std::vector<std::uint32_t> entity;   // "gbuffer entity id"; empty above kGeometrySize

  float depth_at(std::uint32_t x, std::uint32_t y) const { return depth[y * size + x]; }
  std::uint32_t entity_at(std::uint32_t x, std::uint32_t y) const {
    return entity[y * size + x];
  }
  // Depth is reversed, so a larger value is nearer and anything above the clear value 0 was drawn.
  bool covered(std::uint32_t x, std::uint32_t y) const { return depth_at(x, y) > 0.0f; }
  std::size_t covered_count() const {
    return static_cast<std::size_t>(
        std::count_if(depth.begin(), depth.end(), [](float d) { return d > 0.0f; }));
  }
  // First and last covered pixel of row y, or (size, 0) when none is.
  std::pair<std::uint32_t, std::uint32_t> row_span(std::uint32_t y) const {
    // Starting at (size, 0) makes an empty row come out with first > last, which callers test for.
    // Holes do not show: a row covered only at 3 and 9 gives (3, 9).
    std::uint32_t first = size;
    std::uint32_t last = 0;
    for (std::uint32_t x = 0; x < size; ++x) {
      if (!covered(x, y)) continue;
      first = std::min(first, x);
      last = x;
    }
    return {first, last};
  }
  // Four bytes a pixel: c is 0 to 2 for the colour channels and 3 for alpha.
  std::uint8_t byte(std::uint32_t x, std::uint32_t y, std::uint32_t c) const {
    return static_cast<std::uint8_t>(image.pixels[(std::size_t{y} * size + x) * 4 + c]);
  }
};

// Stands in for a pass's recorder through NodeSwap, so that a test sees what the other passes draw
// on their own.
void record_nothing(FrameContext&) {}

// The tests share one engine, so render() puts back the quality it changes and copies everything a
// test needs into a Frame. The silhouette helpers tell the pixels that jitter may change from
// those that must match.
class GeometryImages : public testing::PassSuite {
 protected:
  // One image at tier Reduced, with the last sample's depth and entity ids.
  // The entity ids are read only up to kGeometrySize pixels across.
  static Frame render(const core::Scene& scene, const math::Camera& camera,
                      std::uint32_t size = kGeometrySize) {
    Engine& e = engine();
    // The quality is put back straight after the image and before the error return, so a failed
    // render does not leave tier Reduced behind for the next test.
    const QualityState saved = e.quality;
    e.quality.offline = true;
    e.quality.tier = QualityTier::Reduced;
    auto image = testing::render_image(e, scene, camera, size, size);
    e.quality = saved;
    Frame frame;
    frame.size = size;
    if (!image.ok()) {
      ADD_FAILURE() << image.error().text();
      return frame;
    }
    frame.image = std::move(image).value();
    // The readback uses the pool as this image left it, so it has to happen before the engine
    // renders anything else.
    const TransientPool<wg::WebGpuDevice>& pool = *e.pool;
    if (size <= kGeometrySize) {
      const std::vector<std::byte> ids =
          testing::read_texels(e, pool.textures[pool.slot_of[kEntityId]].texture, 4);
      frame.entity.resize(ids.size() / 4);
      std::memcpy(frame.entity.data(), ids.data(), ids.size());
      EXPECT_EQ(frame.entity.size(), std::size_t{size} * size);
    }
    // A single invocation walks the whole texture and writes texel (x, y) to y * size.x + x, the
    // same order depth_at() reads.
    frame.depth = testing::run_compute(e, "", R"(
@group(1) @binding(1) var depth_in: texture_depth_2d;
@compute @workgroup_size(1) fn main() {
  let size = textureDimensions(depth_in);
  for (var y = 0u; y < size.y; y++) {
    for (var x = 0u; x < size.x; x++) {
      out[y * size.x + x] = textureLoad(depth_in, vec2<u32>(x, y), 0);
    }
  }
}
)",
                                       std::size_t{size} * size, {pool.view(kFrameDepth)});
    EXPECT_EQ(frame.depth.size(), std::size_t{size} * size);
    EXPECT_EQ(wg::testing::check_text(e.device), "ok");
    return frame;
  }

  // Whether (x, y) lies on the silhouette: a 4-neighbour differs in cover.
  // Whether (x, y) or one of its eight neighbours lies on the silhouette.
  static bool near_silhouette(const Frame& f, std::uint32_t x, std::uint32_t y) {
    // The coordinates are unsigned, so y - 1 at row 0 would wrap; the range is clamped at both
    // ends instead. At (0, 0) it covers the four pixels from (0, 0) to (1, 1), and the pixel
    // itself is always among those tested.
    for (std::uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, f.size - 1); ++ny) {
      for (std::uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, f.size - 1); ++nx) {
        if (on_silhouette(f, nx, ny)) return true;
      }
    }
    return false;
  }

  static bool on_silhouette(const Frame& f, std::uint32_t x, std::uint32_t y) {
    // Both sides of an edge count: the covered pixel and the uncovered one beside it. Neighbours
    // outside the image are skipped, so a shape cut off by the border has no silhouette there.
    const bool c = f.covered(x, y);
    const std::uint32_t n = f.size;
    return (x > 0 && f.covered(x - 1, y) != c) || (x + 1 < n && f.covered(x + 1, y) != c) ||
           (y > 0 && f.covered(x, y - 1) != c) || (y + 1 < n && f.covered(x, y + 1) != c);
  }
};

// The same camera also renders an empty scene, which supplies the clear values and the background
// colours that the atom's pixels are compared with.
TEST_F(GeometryImages, OneAtomAtTheCentreIsSymmetricAndPicksAsAtomZero) {
  auto p = place(carbons({{0.0f, 0.0f, 0.0f}}));
  p->show(of_kind(RepresentationKind::Spacefill));
  const Frame f = render(p->scene, perspective(10.0f));
  ASSERT_EQ(f.depth.size(), std::size_t{kGeometrySize} * kGeometrySize);
  ASSERT_EQ(f.image.pixels.size(), std::size_t{kGeometrySize} * kGeometrySize * 4);
  const core::Scene empty_scene;
  const Frame empty = render(empty_scene, perspective(10.0f));
  ASSERT_EQ(empty.image.pixels.size(), f.image.pixels.size());
  // Nothing drawn: the G-buffer keeps its clear values.
  EXPECT_EQ(empty.covered_count(), 0u);
  EXPECT_TRUE(std::all_of(empty.entity.begin(), empty.entity.end(),
                          [](std::uint32_t id) { return id == kNoEntity; }));

  // With 64 pixels the optical axis falls on the corner between pixels 31 and 32, so both sides of
  // it are probed.
  EXPECT_EQ(f.entity_at(31, 31), 0u);
  EXPECT_EQ(f.entity_at(32, 32), 0u);
  EXPECT_EQ(f.entity_at(0, 0), kNoEntity);
  EXPECT_EQ(f.entity_at(kGeometrySize - 1, 16), kNoEntity);
  // A carbon 1.7 across seen from 10 away under 45 degrees: about 13 pixels
  // of radius.
  EXPECT_GT(f.covered_count(), 400u);
  // A radius of 13 pixels gives an area of about 531; the bounds of 400 and 700 leave room for
  // perspective and for the edge pixels.
  EXPECT_LT(f.covered_count(), 700u);
  std::size_t compared = 0;
  for (std::uint32_t y = 0; y < kGeometrySize; ++y) {
    for (std::uint32_t x = 0; x < kGeometrySize; ++x) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
      ASSERT_EQ(f.byte(x, y, 3), 255);
      // The atom's pixels and only they carry its id.
      ASSERT_EQ(f.entity_at(x, y), f.covered(x, y) ? 0u : kNoEntity);
      // Mirrored in columns and in rows; sub-pixel jitter may move the
      // silhouette by one pixel.
      for (const auto& [mx, my] :
           {std::pair{kGeometrySize - 1 - x, y}, std::pair{x, kGeometrySize - 1 - y}}) {
        // Column 20 is compared with column 43, since 63 - 20 = 43. Cover may differ only where
        // one pixel of the pair lies on the edge.
        if (f.covered(x, y) != f.covered(mx, my)) {
          ASSERT_TRUE(on_silhouette(f, x, y) || on_silhouette(f, mx, my));
        } else if (f.covered(x, y) && !near_silhouette(f, x, y) &&
                   !near_silhouette(f, mx, my)) {
          // The depth lies within the mirror pixel's neighbours' range.
          float low = f.depth_at(mx, my);
          // Jitter shifts the sampling point by part of a pixel, so mirrored depths need not be
          // equal. The depth only has to fall between the smallest and largest value of the 3 x 3
          // block around the mirror pixel.
          float high = low;
          for (std::uint32_t ny = my > 0 ? my - 1 : 0; ny <= std::min(my + 1, kGeometrySize - 1);
               ++ny) {
            for (std::uint32_t nx = mx > 0 ? mx - 1 : 0; nx <= std::min(mx + 1, kGeometrySize - 1);
                 ++nx) {
              if (!f.covered(nx, ny)) continue;
              low = std::min(low, f.depth_at(nx, ny));
              high = std::max(high, f.depth_at(nx, ny));
            }
          }
          ASSERT_GE(f.depth_at(x, y), low - 1.0e-5f);
          ASSERT_LE(f.depth_at(x, y), high + 1.0e-5f);
        }
      }
      // Silhouette pixels are left out because the image gathers several jittered samples, and
      // there some may hit the atom and others the background.
      if (f.covered(x, y) && !on_silhouette(f, x, y)) {
        int difference = 0;
        for (std::uint32_t c = 0; c < 3; ++c) {
          difference += std::abs(int{f.byte(x, y, c)} - int{empty.byte(x, y, c)});
        }
        ASSERT_GT(difference, 6) << "an atom pixel shows the background";
        ++compared;
      }
    }
  }
  // Keeps the colour check from passing merely because too few interior pixels were reached.
  EXPECT_GT(compared, 300u);
  // Nearest at the centre.
  EXPECT_GT(f.depth_at(32, 32), f.depth_at(32, 24));
}

// Both spheres have the same depth at each pixel, so a plain depth test would let the draw order
// decide. The id itself has to break the tie, whichever atom is drawn first and also when one slot
// holds both.
TEST_F(GeometryImages, CoincidentAtomsPickTheHigherIdInEitherDrawOrder) {
  // Atoms 0 to 7 lie far outside the view; 8 and 9 share the origin.
  std::vector<math::Vec3> positions;
  // These atoms only move the pair under test up to ids 8 and 9; no case selects them.
  for (int i = 0; i < 8; ++i) positions.push_back({200.0f + 3.0f * i, 0.0f, 0.0f});
  positions.push_back({0.0f, 0.0f, 0.0f});
  positions.push_back({0.0f, 0.0f, 0.0f});
  const core::MolecularSource provider = carbons(positions);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> first;   // drawn first
    std::vector<std::uint32_t> second;  // drawn second
    std::uint32_t centre;
  };
  // The last case is the control: with atom 9 left out, id 8 must show, so the 9 in the other
  // cases comes from winning the tie.
  const std::vector<Case> cases{
      {"8 then 9", {8}, {9}, 9},
      {"9 then 8", {9}, {8}, 9},
      {"both in one slot", {8, 9}, {}, 9},
      {"8 alone", {8}, {}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = place(provider);
    p->show(of_kind(RepresentationKind::Spacefill), core::AtomSelection::sorted(c.first), 0);
    if (!c.second.empty()) {
      p->show(of_kind(RepresentationKind::Spacefill), core::AtomSelection::sorted(c.second), 1);
    }
    // The second run draws the unchanged scene again, so a tie that falls differently from frame
    // to frame fails too.
    for (int run = 0; run < 2; ++run) {
      const Frame f = render(p->scene, perspective(10.0f));
      ASSERT_EQ(f.entity.size(), std::size_t{kGeometrySize} * kGeometrySize);
      // The 8 x 8 block reaches less than 6 pixels from the centre, well inside the atom's radius
      // of about 13, so jitter cannot bring in background.
      for (std::uint32_t y = 28; y < 36; ++y) {
        for (std::uint32_t x = 28; x < 36; ++x) {
          ASSERT_EQ(f.entity_at(x, y), c.centre) << "run " << run << " at " << x << ", " << y;
        }
      }
    }
  }
}

TEST_F(GeometryImages, OrthographicDiscHasTheAtomRadiusInPixels) {
  auto p = place(carbons({{0.0f, 0.0f, 0.0f}}));
  core::Representation r = of_kind(RepresentationKind::Spacefill);
  p->show(r);
  // The radius is taken from the placed atoms and scaled as the representation asks, so the
  // expected size follows the radius table.
  const float radius = p->placed().atoms->radius.values[0] * r.radius_scale;
  ASSERT_GT(radius, 0.5f);
  constexpr float kHeight = 8.0f;
  // World units become pixels at 64 / 8 = 8 per unit; a radius of 1.7 gives 13.6 pixels.
  const float expected = radius * static_cast<float>(kGeometrySize) / kHeight;
  const Frame f = render(p->scene, orthographic(kHeight));
  ASSERT_EQ(f.depth.size(), std::size_t{kGeometrySize} * kGeometrySize);
  for (const std::uint32_t y : {31u, 32u}) {
    const auto [first, last] = f.row_span(y);
    // An empty row comes back as (64, 0), and the unsigned last - first + 1 below would wrap, so
    // this has to stop the test first.
    ASSERT_LE(first, last);
    // Both ends are inclusive, hence the + 1: a span from 18 to 45 is 28 pixels wide, a radius of
    // 14.
    EXPECT_NEAR(0.5f * static_cast<float>(last - first + 1), expected, 1.0f) << "row " << y;
  }
  // The same empty-range start as in row_span(), here down the two centre columns.
  std::uint32_t top = kGeometrySize;
  std::uint32_t bottom = 0;
  for (std::uint32_t y = 0; y < kGeometrySize; ++y) {
    if (f.covered(31, y) || f.covered(32, y)) {
      top = std::min(top, y);
      bottom = y;
    }
  }
  ASSERT_LE(top, bottom);
  EXPECT_NEAR(0.5f * static_cast<float>(bottom - top + 1), expected, 1.0f);
  // Disc area, not a square.
  const float area = 3.14159265f * expected * expected;
  // For a radius of 13.6 the area is about 581 pixels. The square around it would hold about 740,
  // some 27% more and far outside the 8% allowed.
  EXPECT_NEAR(static_cast<float>(f.covered_count()), area, 0.08f * area);
}

// The bond runs along the view direction, where its side surface is seen edge on, so the round
// outline has to come from its end.
TEST_F(GeometryImages, AnEndOnBondDrawsADisc) {
  // Atom 1 right behind atom 0; only the bond pass draws.
  auto p = place(carbons({{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.5f}}, {{0, 1}}));
  core::Representation r = of_kind(RepresentationKind::BallAndStick);
  r.uniform_radius = 0.3f;
  p->show(r);
  // The swap has to stay alive across the render. With the spheres drawn, their pixels would count
  // towards the bond's area and carry atom ids.
  testing::NodeSwap no_spheres(engine(), "sphere impostors", &record_nothing);
  constexpr float kHeight = 2.0f;
  const float expected = 0.3f * static_cast<float>(kGeometrySize) / kHeight;  // 9.6 pixels
  const Frame f = render(p->scene, orthographic(kHeight));
  ASSERT_EQ(f.depth.size(), std::size_t{kGeometrySize} * kGeometrySize);
  const float area = 3.14159265f * expected * expected;
  EXPECT_NEAR(static_cast<float>(f.covered_count()), area, 0.1f * area);
  for (std::uint32_t y = 0; y < kGeometrySize; ++y) {
    const auto [first, last] = f.row_span(y);
    // Rows above and below the disc are empty and have no chord to measure.
    if (first > last) continue;
    // Each row is one centred run as wide as the circle's chord there.
    const float dy = static_cast<float>(y) + 0.5f - 0.5f * kGeometrySize;
    ASSERT_LT(std::abs(dy), expected + 1.0f) << y;
    // At row 41 dy is 9.5 and the half chord is sqrt(92.16 - 90.25), about 1.4 pixels. A row just
    // past the circle still gets through the check above, and the clamp keeps its square root from
    // going negative.
    const float half = std::sqrt(std::max(0.0f, expected * expected - dy * dy));
    EXPECT_NEAR(0.5f * static_cast<float>(last - first + 1), half, 1.5f) << "row " << y;
    // The middle of an inclusive run is (first + last + 1) / 2: pixels 22 to 41 are centred on 32.
    EXPECT_NEAR(0.5f * static_cast<float>(first + last + 1), 0.5f * kGeometrySize, 1.0f)
        << "row " << y;
    for (std::uint32_t x = first; x <= last; ++x) {
      // row_span() gives only the two ends, so gaps inside the run have to be looked for here.
      ASSERT_TRUE(f.covered(x, y)) << x << ", " << y;
      ASSERT_EQ(f.entity_at(x, y), 0u) << "bond row 0";
    }
  }
}

// Two carbons 2.1 apart along x with their bond; `break_length` 2.0 culls
// the bond, 0 keeps it.
std::unique_ptr<Placed> long_bond(core::Representation r, float break_length) {
  // The atoms lie evenly about the origin, which puts the bond's midpoint at the centre of the
  // image. At 2.1 the bond is just longer than a break length of 2.0.
  auto p = place(carbons({{-1.05f, 0.0f, 0.0f}, {1.05f, 0.0f, 0.0f}}, {{0, 1}}));
  p->placed().bond_break_length = break_length;
  p->show(r);
  return p;
}

TEST_F(GeometryImages, CulledBondsAreNotDrawnByTheGeometryPasses) {
  core::Representation balls = of_kind(RepresentationKind::BallAndStick);
  // With a carbon radius of 1.7 the balls shrink to 0.34 units, under 3 pixels in this view. They
  // end well short of the midpoint, so cover there can come only from the bond.
  balls.radius_scale = 0.2f;
  balls.uniform_radius = 0.15f;
  core::Representation lines = of_kind(RepresentationKind::Lines);
  struct Case {
    const char* name;
    core::Representation r;
    float break_length;
    bool ends;  // pixels at the two atom centres: the spheres, or a wire's ends
    bool bond;  // pixels at the midpoint
  };
  const std::vector<Case> cases{
      {"capsule kept", balls, 0.0f, true, true},
      {"capsule culled", balls, 2.0f, true, false},
      {"wire kept", lines, 0.0f, true, true},
      // The wire list keeps the culled bond's entry as hidden: nothing at all.
      {"hidden wire entry", lines, 2.0f, false, false},
  };
  // 8 world units across: the atoms sit 8.4 pixels either side of the centre.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = long_bond(c.r, c.break_length);
    const Frame f = render(p->scene, orthographic(8.0f));
    ASSERT_EQ(f.depth.size(), std::size_t{kGeometrySize} * kGeometrySize);
    // The bond lies on the boundary between rows 31 and 32, and a thin wire may fill only one of
    // them, so either counts.
    EXPECT_EQ(f.covered(24, 32) || f.covered(24, 31), c.ends);
    EXPECT_EQ(f.covered(40, 32) || f.covered(40, 31), c.ends);
    const bool middle = f.covered(32, 31) || f.covered(32, 32) || f.covered(31, 31) ||
                        f.covered(31, 32);
    EXPECT_EQ(middle, c.bond);
    // The probes look at a few pixels only; with nothing left to draw, the whole frame has to keep
    // its clear values.
    if (!c.ends && !c.bond) {
      EXPECT_EQ(f.covered_count(), 0u);
      EXPECT_TRUE(std::all_of(f.entity.begin(), f.entity.end(),
                              [](std::uint32_t id) { return id == kNoEntity; }));
    }
  }
}

// Base colour from the camera distance: a program only a fragment can run.
std::shared_ptr<const cv::VisualProgram> distance_colour_program() {
  cv::VisualProgramBuilder b;
  auto near = b.color(0.9f, 0.2f, 0.1f, 1.0f);
  auto far = b.color(0.1f, 0.3f, 0.9f, 1.0f);
  // The mix factor is clamp((distance - 8.3) * 0.6, 0, 1). From 10 away the nearest point of a 1.7
  // carbon is at 8.3, which gives 0 and the first colour; the rim is at about 9.85, which gives
  // 0.93, nearly the second.
  auto distance = b.camera_distance();
  auto offset = b.scalar(-8.3f);
  auto scale = b.scalar(0.6f);
  auto low = b.scalar(0.0f);
  auto high = b.scalar(1.0f);
  EXPECT_TRUE(near.ok() && far.ok() && distance.ok() && offset.ok() && scale.ok() && low.ok() &&
              high.ok());
  auto shifted = b.add(distance.value(), offset.value());
  EXPECT_TRUE(shifted.ok());
  auto scaled = b.multiply(shifted.value(), scale.value());
  EXPECT_TRUE(scaled.ok());
  auto t = b.clamp(scaled.value(), low.value(), high.value());
  EXPECT_TRUE(t.ok());
  auto colour = b.mix_color(near.value(), far.value(), t.value());
  EXPECT_TRUE(colour.ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor, colour.value()).ok());
  // finish() is called on an rvalue and uses the builder up, so every node and the output have to
  // be set before it.
  auto program = std::move(b).finish();
  EXPECT_TRUE(program.ok()) << program.error().text();
  return std::make_shared<const cv::VisualProgram>(std::move(program).value());
}

// The sphere pass with every specialisation key cleared: member [2].
void spheres_without_specialisations(FrameContext& context) {
  // The keys are cleared just before recording, so the pass finds no specialised pipeline for any
  // slot and falls back to the one that interprets the program.
  for (GpuSlot<wg::WebGpuDevice>& slot : context.scene.slots) slot.specializations = {};
  SpherePass::record(context);
}

// One scene is drawn twice, first with its compiled pipeline and then through the fallback, and
// the two frames must agree exactly in ids, depth and colour bytes.
TEST_F(GeometryImages, ASpecialisedPipelineDrawsWhatTheFragmentMemberDraws) {
  auto p = place(carbons({{0.0f, 0.0f, 0.0f}}));
  p->show(of_kind(RepresentationKind::Spacefill), std::nullopt, 0, distance_colour_program());
  const Frame specialised = render(p->scene, perspective(10.0f));
  ASSERT_EQ(specialised.depth.size(), std::size_t{kGeometrySize} * kGeometrySize);
  // The image drew with a compiled pipeline, not the fallback.
  const GpuScene<wg::WebGpuDevice>& scene = engine().scene;
  ASSERT_EQ(scene.slots.size(), 1u);
  const GpuSlot<wg::WebGpuDevice>& slot = scene.slots[0];
  EXPECT_NE(slot.flags & SlotShading::kFragmentProgram, 0);
  // Without this check and the next, both images might come from the fallback, and their agreement
  // would prove nothing.
  ASSERT_EQ(slot.specializations[kSphereFamily].form, kSpecializedForm);
  EXPECT_TRUE(scene.pipelines.is_compiled(slot.specializations[kSphereFamily]));

  // Declared outside the block so that the frame outlives the swap, which ends before the plain
  // atom is drawn.
  Frame interpreted;
  {
    testing::NodeSwap swap(engine(), "sphere impostors", &spheres_without_specialisations);
    interpreted = render(p->scene, perspective(10.0f));
  }
  ASSERT_EQ(interpreted.image.pixels.size(), specialised.image.pixels.size());
  EXPECT_EQ(interpreted.entity, specialised.entity);
  EXPECT_EQ(interpreted.depth, specialised.depth);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < specialised.image.pixels.size(); ++i) {
    if (specialised.image.pixels[i] != interpreted.image.pixels[i]) ++differing;
  }
  EXPECT_EQ(differing, 0u);

  // And the program shows: without it the atom is drawn in another colour.
  auto plain = place(carbons({{0.0f, 0.0f, 0.0f}}));
  plain->show(of_kind(RepresentationKind::Spacefill));
  const Frame unstyled = render(plain->scene, perspective(10.0f));
  ASSERT_EQ(unstyled.image.pixels.size(), specialised.image.pixels.size());
  // Two pipelines that both ignored the program would also agree, so the centre pixel has to
  // differ clearly from an atom drawn without it.
  int difference = 0;
  for (std::uint32_t c = 0; c < 3; ++c) {
    difference += std::abs(int{specialised.byte(32, 32, c)} - int{unstyled.byte(32, 32, c)});
  }
  EXPECT_GT(difference, 30);
}

TEST_F(GeometryImages, TheMiniproteinMatchesItsReferenceImages) {
  if (!std::ifstream(std::string(VX_TESTDATA_DIR) + "/1l2y.cif").good()) {
    GTEST_SKIP() << "1l2y.cif is not in the test data";
  }
  struct Case {
    const char* name;
    RepresentationKind kind;
    float radius_scale;  // the forms' default sizes
    float bond_radius;
    std::size_t covered;  // at least this many pixels show the molecule
    const char* reference;
  };
  // The file lists no bonds; the sticks are those its residues imply.
  const std::vector<Case> cases{
      {"ball and stick", RepresentationKind::BallAndStick, 0.25f, 0.18f, 600,
       "1l2y_ball_and_stick.png"},
      {"spacefill", RepresentationKind::Spacefill, 1.0f, 0.0f, 2400, "1l2y_spacefill.png"},
  };
  // Above kGeometrySize, so render() leaves the entity ids empty and this test works from depth
  // and colour alone.
  constexpr std::uint32_t kReferenceSize = 128;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = place(core::testing::provider_for("1l2y.cif"));
    core::Representation r = of_kind(c.kind);
    r.radius_scale = c.radius_scale;
    r.uniform_radius = c.bond_radius;
    p->show(r);
    const math::Aabb box = p->scene.world_aabb();
    ASSERT_FALSE(box.is_empty());
    // The empty scene has no box of its own to frame, so it is drawn with this same camera and the
    // two images can be compared pixel by pixel.
    const math::Camera camera = testing::framing_camera(
        {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}, 1.0f);
    const Frame f = render(p->scene, camera, kReferenceSize);
    ASSERT_EQ(f.depth.size(), std::size_t{kReferenceSize} * kReferenceSize);
    const core::Scene empty_scene;
    const Frame empty = render(empty_scene, camera, kReferenceSize);
    ASSERT_EQ(empty.image.pixels.size(), f.image.pixels.size());

    // The molecule's pixels are not the background's.
    std::size_t inside = 0;
    std::size_t unlike = 0;
    for (std::uint32_t y = 0; y < kReferenceSize; ++y) {
      for (std::uint32_t x = 0; x < kReferenceSize; ++x) {
        ASSERT_EQ(f.byte(x, y, 3), 255);
        // Only interior pixels count; at an edge the molecule and the background may be mixed.
        if (!f.covered(x, y) || on_silhouette(f, x, y)) continue;
        ++inside;
        int difference = 0;
        for (std::uint32_t ch = 0; ch < 3; ++ch) {
          difference += std::abs(int{f.byte(x, y, ch)} - int{empty.byte(x, y, ch)});
        }
        if (difference > 6) ++unlike;
      }
    }
    EXPECT_GT(f.covered_count(), c.covered);
    // The 98% below would hold for 0 out of 0, so a minimum of interior pixels is required: 60 for
    // ball and stick, 240 for spacefill.
    EXPECT_GT(inside, c.covered / 10);
    EXPECT_GE(static_cast<double>(unlike), 0.98 * static_cast<double>(inside));

    const std::string written = std::string(VX_TEST_BINARY_DIR) + "/" + c.reference;
    const testing::InspectedPng reference = testing::read_reference_png(
        std::string(VX_TEST_SOURCE_DIR) + "/passes/data/" + c.reference);
    // If the reference cannot be read, the drawn image is written out and the case fails, but the
    // loop goes on so that the other form is still tested.
    if (!reference.error.empty()) {
      testing::write_actual_png(written, f.image.pixels, kReferenceSize, kReferenceSize);
      ADD_FAILURE() << reference.error << "; this image is in " << written;
      continue;
    }
    const testing::ReferenceMatch match =
        testing::match_reference(reference, f.image.pixels, kReferenceSize, kReferenceSize);
    // The drawn image is written only on a mismatch, to the test's binary directory and under the
    // reference's file name, so the reference itself is not overwritten.
    if (!match.matches) {
      testing::write_actual_png(written, f.image.pixels, kReferenceSize, kReferenceSize);
    }
    EXPECT_TRUE(match.matches) << match.over_six << " pixels more than 6 levels off, "
                               << match.over_twenty_four
                               << " more than 24; this image is in " << written;
  }
}

}  // namespace
}  // namespace vexora::render::geometry_images_test
