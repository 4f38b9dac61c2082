// The default image of a real structure on lavapipe: 1aki at 128 x 96, tier
// Standard (32 samples, full quality), on the engine the suites share. Every
// representation covers the frame with opaque pixels, draws over the
// molecule and leaves the empty frame's background wherever the molecule's
// bounding sphere does not reach; the cartoon and spacefill images match
// reference PNGs within a tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "gpu_helpers.hpp"
#include "passes/pass_harness.hpp"
#include "reference_png.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/render/engine/png.hpp"
#include "vexora/render/passes/ambient_occlusion_pass.hpp"
#include "vexora/render/passes/ao_denoise_pass.hpp"
#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/lighting_pass.hpp"
#include "vexora/render/passes/shadow_pass.hpp"
#include "vexora/render/passes/temporal_pass.hpp"

namespace vexora::render::default_image_test {
namespace {

using core::RepresentationKind;
using testing::RenderedImage;

constexpr std::uint32_t kWidth = 128;
constexpr std::uint32_t kHeight = 96;
constexpr float kAspect = static_cast<float>(kWidth) / static_cast<float>(kHeight);

// A pixel counts as drawn when a channel differs from the empty frame's by
// more than this; temporal jitter alone leaves the background untouched.
constexpr int kDrawnDifference = 8;

struct Pixel {
  float x = 0;
  float y = 0;
};

// A representation with the sizes the scene builders give it by default:
// ball-and-stick spheres at a quarter of the van der Waals radius, and
// bonds (and licorice atoms) of radius 0.18.
core::Representation with_builder_sizes(RepresentationKind kind) {
  core::Representation r;
  r.kind = kind;
  if (kind == RepresentationKind::BallAndStick) r.radius_scale = 0.25f;
  if (kind == RepresentationKind::BallAndStick || kind == RepresentationKind::Licorice) {
    r.uniform_radius = 0.18f;
  }
  return r;
}

class DefaultImage : public testing::PassSuite {
 protected:
  static void SetUpTestSuite() {
    PassSuite::SetUpTestSuite();
    if (!engine_) return;
    provider_ = core::testing::provider_for("1aki.cif");
    ASSERT_FALSE(provider_->coordinates().empty());
  }
  static void TearDownTestSuite() {
    images_.clear();
    background_.reset();
    provider_.reset();
    PassSuite::TearDownTestSuite();
  }

  // 1aki (or `source`) with one representation of every atom.
  static core::Scene scene_of(RepresentationKind kind, core::MolecularSource source = nullptr,
                              std::optional<core::AtomSelection> atoms = std::nullopt) {
    auto made = core::Scene::from_source(source ? std::move(source) : provider_);
    EXPECT_TRUE(made.ok());
    core::Scene scene = std::move(made).value();
    auto all = scene.add_structure_selection(
        core::StructureHandle{}, atoms ? std::move(*atoms) : core::AtomSelection::all());
    EXPECT_TRUE(all.ok());
    core::StoredRepresentation stored;
    stored.representation = with_builder_sizes(kind);
    stored.representation.target =
        core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
    scene.representations.insert(stored);
    scene.raise_revision(core::kRepresentationsRevision);
    scene.raise_revision(core::kRepresentationPlanRevision);
    return scene;
  }

  static std::array<float, 6> bounds() {
    const math::Aabb box = scene_of(RepresentationKind::Points).world_aabb();
    return {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
  }

  static math::Camera camera() { return testing::framing_camera(bounds(), kAspect); }

  static const RenderedImage& render(const core::Scene& scene, std::optional<RenderedImage>& slot) {
    if (!slot) {
      auto image = testing::render_image(*engine_, scene, camera(), kWidth, kHeight);
      EXPECT_TRUE(image.ok()) << image.error().text();
      slot.emplace(image.ok() ? std::move(image).value() : RenderedImage{});
      EXPECT_EQ(webgpu::testing::check_text(engine_->device), "ok");
    }
    return *slot;
  }

  static const RenderedImage& image_of(RepresentationKind kind) {
    return render(scene_of(kind), images_[kind]);
  }

  // The empty scene under the same camera.
  static const RenderedImage& background() { return render(core::Scene{}, background_); }

  // Where an atom's centre lands, for the framing camera's view down -z.
  static std::optional<Pixel> project(const math::Vec3& p) {
    const math::Camera c = camera();
    const auto* perspective = c.projection.perspective();
    const float depth = c.eye.z - p.z;
    if (perspective == nullptr || depth <= 0.0f) return std::nullopt;
    const float t = std::tan(0.5f * perspective->fov_y);
    const float ndc_x = (p.x - c.eye.x) / (depth * t * perspective->aspect);
    const float ndc_y = (p.y - c.eye.y) / (depth * t);
    return Pixel{(0.5f * ndc_x + 0.5f) * kWidth, (0.5f - 0.5f * ndc_y) * kHeight};
  }

  // The radius in pixels of the bounding sphere's outline about the image
  // centre.
  static float sphere_radius_pixels() {
    const std::array<float, 6> b = bounds();
    const float dx = b[3] - b[0], dy = b[4] - b[1], dz = b[5] - b[2];
    const float r = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
    const math::Camera c = camera();
    const float d = c.eye.z - 0.5f * (b[2] + b[5]);
    const float angle = std::asin(std::min(1.0f, r / d));
    return std::tan(angle) / std::tan(0.5f * c.projection.perspective()->fov_y) * 0.5f * kHeight;
  }

  static inline std::shared_ptr<const core::testing::LibraryProvider> provider_;
  static inline std::map<RepresentationKind, std::optional<RenderedImage>> images_;
  static inline std::optional<RenderedImage> background_;
};

int channel(const RenderedImage& image, std::size_t pixel, std::size_t c) {
  return std::to_integer<int>(image.pixels[pixel * 4 + c]);
}

int difference(const RenderedImage& a, const RenderedImage& b, std::size_t pixel) {
  int most = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    most = std::max(most, std::abs(channel(a, pixel, c) - channel(b, pixel, c)));
  }
  return most;
}

// The six representations of the default image.
struct Shown {
  const char* what;
  RepresentationKind kind;
  // Where the molecule must be drawn: over the alpha carbons' centres, or,
  // for lines (which draw bonds only; 1aki's file connects just its four
  // disulfides), over the bonds' midpoints.
  bool bonds;
  // The share of those points that must land on drawn pixels: all for
  // spacefill; at this size (about a pixel per unit) ball-and-stick atoms
  // are a pixel wide and licorice atoms (radius 0.18, with nothing bonding
  // residues in 1aki's file) under half a pixel, so 32 jittered samples
  // leave some faint or missed; points leave gaps; the cartoon's coil
  // passes near, not through, the alpha carbons; a bond line one and a half
  // pixels wide can miss its midpoint's pixel.
  double covered;
  // The fewest drawn pixels. A licorice atom covers about a tenth of a
  // pixel, which the accumulation averages to a faint dot: many stay
  // within the drawn difference of the backdrop.
  std::size_t drawn;
};

const std::vector<Shown>& shown() {
  static const std::vector<Shown> list = {
      {"cartoon", RepresentationKind::Cartoon, false, 0.6, 400},
      {"spacefill", RepresentationKind::Spacefill, false, 1.0, 1200},
      {"ball and stick", RepresentationKind::BallAndStick, false, 0.9, 600},
      {"licorice", RepresentationKind::Licorice, false, 0.2, 80},
      {"lines", RepresentationKind::Lines, true, 0.75, 8},
      {"points", RepresentationKind::Points, false, 0.9, 1000},
  };
  return list;
}

// Another provider's coordinates with one atom moved, under an identity and
// a coordinate revision of its own.
class OneAtomMoved final : public core::testing::ForwardingProvider {
 public:
  OneAtomMoved(core::MolecularSource base, std::uint32_t atom, math::Vec3 by)
      : ForwardingProvider(std::move(base)) {
    moved_.assign(base_->coordinates().begin(), base_->coordinates().end());
    moved_[atom] = {moved_[atom].x + by.x, moved_[atom].y + by.y, moved_[atom].z + by.z};
  }
  std::string debug_text() const override { return "OneAtomMoved"; }
  std::uint64_t identity() const override { return base_->identity() + 1; }
  std::span<const math::Vec3> coordinates() const override { return moved_; }
  std::uint64_t coordinate_revision() const override { return base_->coordinate_revision() + 1; }

 private:
  std::vector<math::Vec3> moved_;
};

// The node's own record function behind another address: the frame driver
// no longer knows it for the shadow node, so every sample draws the map.
void shadow_every_sample(FrameContext& context) { ShadowPass::record(context); }

TEST_F(DefaultImage, AShadowMapDrawnOnceGivesTheImageThatEverySampleDrawingItGives) {
  // A cartoon's casters are ribbons, which no sample moves: the first
  // sample draws the map and the others read it. Spacefill and
  // ball-and-stick casters come from each sample's culling, which keeps the
  // same atoms in every sample while the molecule lies clear of the frame's
  // edges; one that crosses an edge draws the map every sample. The images
  // must be those of a driver that draws the map every sample, image after
  // image as the camera, the light, an atom, the representation and its
  // visibility change.
  Engine& e = *engine_;
  PassNode* shadow = nullptr;
  for (PassNode& node : e.nodes) {
    if (node.record == &ShadowPass::record) shadow = &node;
  }
  ASSERT_NE(shadow, nullptr);
  const std::size_t shadow_index = static_cast<std::size_t>(shadow - e.nodes.data());
  const LightingEnvironment lighting = e.plan.lighting;

  const math::Camera framed = camera();
  math::Camera moved = camera();
  moved.eye = {moved.eye.x + 9.0f, moved.eye.y - 6.0f, moved.eye.z};
  // Panned by the molecule's width: it crosses the left edge of the frame,
  // where the samples' jitter decides which atoms the culling keeps.
  const std::array<float, 6> b = bounds();
  math::Camera edge = camera();
  edge.eye.x += b[3] - b[0];
  edge.target.x += b[3] - b[0];
  // An atom carried 6 angstrom along x: the casters move.
  const auto shifted = std::make_shared<OneAtomMoved>(provider_, 100, math::Vec3{6.0f, 0.0f, 0.0f});
  struct Step {
    const char* name;
    RepresentationKind kind;
    bool visible;
    const math::Camera* view;
    Direction light;
    bool moved_atom;
    std::uint32_t shadow_records;
  };
  const Direction key = lighting.key_direction;
  const Direction side = {0.6f, 0.2f, 0.77f};
  const Step steps[] = {
      {"cartoon", RepresentationKind::Cartoon, true, &framed, key, false, 1},
      {"camera moved", RepresentationKind::Cartoon, true, &moved, key, false, 1},
      {"light moved", RepresentationKind::Cartoon, true, &moved, side, false, 1},
      {"spacefill", RepresentationKind::Spacefill, true, &moved, side, false, 1},
      {"spacefill, light back", RepresentationKind::Spacefill, true, &moved, key, false, 1},
      {"spacefill, camera back", RepresentationKind::Spacefill, true, &framed, key, false, 1},
      {"spacefill, atom moved", RepresentationKind::Spacefill, true, &framed, key, true, 1},
      {"spacefill at the edge", RepresentationKind::Spacefill, true, &edge, key, false, 32},
      {"spacefill hidden", RepresentationKind::Spacefill, false, &framed, key, false, 1},
      {"ball and stick", RepresentationKind::BallAndStick, true, &framed, side, false, 1},
      {"ball and stick at the edge", RepresentationKind::BallAndStick, true, &edge, side, false,
       32},
      {"cartoon hidden", RepresentationKind::Cartoon, false, &framed, key, false, 1},
      {"cartoon again", RepresentationKind::Cartoon, true, &framed, key, false, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    core::Scene scene = scene_of(step.kind, step.moved_atom ? shifted : nullptr);
    if (!step.visible) {
      scene.representations.get((*scene.representations.begin()).handle)->visible = false;
    }
    e.plan.lighting.key_direction = step.light;
    const math::Camera& view = *step.view;
    testing::FrameTimes times;
    auto once = testing::render_image(e, scene, view, kWidth, kHeight, &times);
    ASSERT_TRUE(once.ok()) << once.error().text();
    ASSERT_EQ(times.pass_records.size(), e.nodes.size());
    EXPECT_EQ(times.pass_records[shadow_index], step.shadow_records);
    // Drawn every sample already: nothing to compare.
    if (step.shadow_records == 32u) continue;
    shadow->record = &shadow_every_sample;
    testing::FrameTimes every_times;
    auto every = testing::render_image(e, scene, view, kWidth, kHeight, &every_times);
    shadow->record = &ShadowPass::record;
    ASSERT_TRUE(every.ok()) << every.error().text();
    EXPECT_EQ(every_times.pass_records[shadow_index], 32u);
    EXPECT_TRUE(once.value().pixels == every.value().pixels);
  }
  e.plan.lighting = lighting;
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

// The full-screen passes behind other addresses, told nothing of the
// scene's reach: every sample draws every pixel.
void occlusion_whole(FrameContext& context) {
  context.reach.reset();
  AmbientOcclusionPass::record(context);
}
void denoise_whole(FrameContext& context) {
  context.reach.reset();
  AoDenoisePass::record(context);
}
void lighting_whole(FrameContext& context) {
  context.reach.reset();
  LightingPass::record(context);
}
void temporal_whole(FrameContext& context) {
  context.reach.reset();
  TemporalPass::record(context);
}

TEST_F(DefaultImage, PassesLimitedToWhatTheSceneReachesGiveTheWholeImagesPixels) {
  // Image after image, as the camera, the light, an atom, the
  // representation, its visibility and the backdrop change, the image whose
  // full-screen passes draw only where the scene reaches must be the image
  // whose passes draw every pixel, byte for byte.
  Engine& e = *engine_;
  struct Swap {
    RecordFn own;
    RecordFn whole;
    PassNode* node = nullptr;
  };
  std::array<Swap, 4> swaps{{{&AmbientOcclusionPass::record, &occlusion_whole},
                             {&AoDenoisePass::record, &denoise_whole},
                             {&LightingPass::record, &lighting_whole},
                             {&TemporalPass::record, &temporal_whole}}};
  for (Swap& swap : swaps) {
    for (PassNode& node : e.nodes) {
      if (node.record == swap.own) swap.node = &node;
    }
    ASSERT_NE(swap.node, nullptr);
  }
  const auto index_of = [&](const Swap& swap) {
    return static_cast<std::size_t>(swap.node - e.nodes.data());
  };
  const LightingEnvironment lighting = e.plan.lighting;
  const Backdrop backdrop = e.plan.backdrop;
  Backdrop steep;  // black above, white below: edges at this height
  steep.top = {0, 0, 0, 0xff};
  steep.bottom = {0xff, 0xff, 0xff, 0xff};

  // Panned: the molecule moves out of its old reach.
  math::Camera moved = camera();
  moved.eye = {moved.eye.x + 20.0f, moved.eye.y + 8.0f, moved.eye.z};
  moved.target = {moved.target.x + 20.0f, moved.target.y + 8.0f, moved.target.z};
  // Seen from a corner: the atoms' box projects well beyond the spheres.
  math::Camera corner = camera();
  {
    const math::Vec3 t = corner.target;
    const float d = std::sqrt((corner.eye.x - t.x) * (corner.eye.x - t.x) +
                              (corner.eye.y - t.y) * (corner.eye.y - t.y) +
                              (corner.eye.z - t.z) * (corner.eye.z - t.z));
    corner.eye = {t.x + 0.55f * d, t.y + 0.45f * d, t.z + 0.7036f * d};
  }
  math::Camera inside = camera();
  const std::array<float, 6> b = bounds();
  inside.eye = {0.5f * (b[0] + b[3]), 0.5f * (b[1] + b[4]), 0.5f * (b[2] + b[5])};
  inside.target = {inside.eye.x, inside.eye.y, inside.eye.z - 1.0f};
  // The rightmost atom carried 12 angstrom further right: out of the
  // molecule's old reach, still inside the frame.
  const auto coordinates = provider_->coordinates();
  const auto rightmost = static_cast<std::uint32_t>(
      std::max_element(coordinates.begin(), coordinates.end(),
                       [](const math::Vec3& a, const math::Vec3& c) { return a.x < c.x; }) -
      coordinates.begin());
  const auto shifted =
      std::make_shared<OneAtomMoved>(provider_, rightmost, math::Vec3{12.0f, 0.0f, 0.0f});

  struct Step {
    const char* name;
    RepresentationKind kind;
    bool visible;
    const math::Camera* view;
    Direction light;
    bool moved_atom;
    bool steep_backdrop;
    bool limited;  // a reach smaller than the image
    std::uint32_t temporal_kept;
    // Only the first half of the atoms (by row), and the structure's
    // placement.
    bool first_half = false;
    math::Vec3 placed_by{};
    // The last step's scene with its representation retargeted to every atom.
    bool grown_to_all = false;
  };
  const Direction key = lighting.key_direction;
  const math::Camera framed = camera();
  const Step steps[] = {
      {"spacefill", RepresentationKind::Spacefill, true, &framed, key, false, false, true, 30},
      {"atom moved", RepresentationKind::Spacefill, true, &framed, key, true, false, true, 30},
      {"spacefill from a corner", RepresentationKind::Spacefill, true, &corner, key, false, false,
       true, 30},
      {"ball and stick from a corner", RepresentationKind::BallAndStick, true, &corner, key, false,
       false, true, 30},
      // Half the chain, then all of it in the same scene: the slot's mesh
      // grows out of its old boxes.
      {"cartoon of half the atoms", RepresentationKind::Cartoon, true, &framed, key, false, false,
       true, 30, true},
      {"cartoon", RepresentationKind::Cartoon, true, &framed, key, false, false, true, 30, false,
       {}, true},
      // The same mesh drawn elsewhere: its boxes move with the placement.
      {"placed elsewhere", RepresentationKind::Cartoon, true, &framed, key, false, false, true, 30,
       false, math::Vec3{9.0f, -5.0f, 0.0f}},
      {"camera moved", RepresentationKind::Cartoon, true, &moved, key, false, false, true, 30},
      {"light moved",
       RepresentationKind::Cartoon,
       true,
       &moved,
       {0.6f, 0.2f, 0.77f},
       false,
       false,
       true,
       30},
      {"camera inside", RepresentationKind::Cartoon, true, &inside, key, false, false, false, 0},
      {"cartoon hidden", RepresentationKind::Cartoon, false, &framed, key, false, false, false, 0},
      {"steep backdrop", RepresentationKind::Cartoon, true, &framed, key, false, true, true, 0},
      {"cartoon again", RepresentationKind::Cartoon, true, &framed, key, false, false, true, 30},
  };
  core::Scene last;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::optional<core::AtomSelection> half;
    if (step.first_half) {
      std::vector<std::uint32_t> rows(coordinates.size() / 2);
      for (std::uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
      half = core::AtomSelection::sorted(std::move(rows));
    }
    core::Scene scene = scene_of(step.kind, step.moved_atom ? shifted : nullptr, half);
    if (step.grown_to_all) {
      scene = std::move(last);
      auto all = scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
      ASSERT_TRUE(all.ok());
      scene.representations.get((*scene.representations.begin()).handle)->representation.target =
          core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
      scene.raise_revision(core::kRepresentationsRevision);
      scene.raise_revision(core::kRepresentationPlanRevision);
    }
    if (!step.visible) {
      scene.representations.get((*scene.representations.begin()).handle)->visible = false;
    }
    scene.structure(core::StructureHandle{})->placement = math::Mat4::translation(step.placed_by);
    e.plan.lighting.key_direction = step.light;
    e.plan.backdrop = step.steep_backdrop ? steep : backdrop;

    testing::FrameTimes times;
    auto limited = testing::render_image(e, scene, *step.view, kWidth, kHeight, &times);
    ASSERT_TRUE(limited.ok()) << limited.error().text();
    ASSERT_EQ(times.pass_kept.size(), e.nodes.size());
    EXPECT_EQ(times.reach.has_value(), step.limited);
    if (step.limited && times.reach) {
      const std::uint64_t area =
          std::uint64_t{times.reach->x1 - times.reach->x0} * (times.reach->y1 - times.reach->y0);
      EXPECT_LT(area, std::uint64_t{kWidth} * kHeight);
      // A cartoon is bounded by its mesh, well inside the box of its atoms
      // grown by the ribbon's sizes.
      if (step.kind == RepresentationKind::Cartoon) {
        const std::optional<ScreenRect> atoms = project_to_screen(
            *drawn_world_bounds(scene), *step.view, kWidth, kHeight);
        ASSERT_TRUE(atoms.has_value());
        EXPECT_LT(area * 3, std::uint64_t{atoms->x1 - atoms->x0} * (atoms->y1 - atoms->y0) * 2);
      }
    }
    const std::uint32_t loaded = step.limited ? 31u : 0u;
    EXPECT_EQ(times.pass_kept[index_of(swaps[1])], loaded);
    EXPECT_EQ(times.pass_kept[index_of(swaps[2])], loaded);
    EXPECT_EQ(times.pass_kept[index_of(swaps[3])], step.temporal_kept);

    for (Swap& swap : swaps) swap.node->record = swap.whole;
    auto whole = testing::render_image(e, scene, *step.view, kWidth, kHeight);
    for (Swap& swap : swaps) swap.node->record = swap.own;
    ASSERT_TRUE(whole.ok()) << whole.error().text();
    ASSERT_EQ(limited.value().pixels.size(), whole.value().pixels.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
      differing += difference(limited.value(), whole.value(), i) != 0 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u);
    last = std::move(scene);
  }
  e.plan.lighting = lighting;
  e.plan.backdrop = backdrop;
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

TEST_F(DefaultImage, EveryRepresentationIsOpaqueWithTheEmptyBackgroundAroundTheMolecule) {
  const RenderedImage& empty = background();
  ASSERT_EQ(empty.pixels.size(), std::size_t{kWidth} * kHeight * 4);
  // Outside the bounding sphere's outline (with a margin for the sample
  // jitter) nothing can be drawn.
  const float outline = sphere_radius_pixels() + 2.0f;
  ASSERT_LT(outline, 0.5f * kHeight);  // the framing leaves a border

  for (const Shown& c : shown()) {
    SCOPED_TRACE(c.what);
    const RenderedImage& image = image_of(c.kind);
    ASSERT_EQ(image.pixels.size(), empty.pixels.size());
    std::size_t outside = 0;
    for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
      ASSERT_EQ(channel(image, i, 3), 255) << "pixel " << i;
      const float x = static_cast<float>(i % kWidth) + 0.5f - 0.5f * kWidth;
      const float y = static_cast<float>(i / kWidth) + 0.5f - 0.5f * kHeight;
      if (std::sqrt(x * x + y * y) > outline) {
        ++outside;
        ASSERT_LE(difference(image, empty, i), 2) << "pixel " << i % kWidth << ", " << i / kWidth;
      }
    }
    EXPECT_GT(outside, std::size_t{kWidth} * kHeight / 4);
  }
}

TEST_F(DefaultImage, EveryRepresentationIsDrawnOverTheMolecule) {
  const RenderedImage& empty = background();
  ASSERT_EQ(empty.pixels.size(), std::size_t{kWidth} * kHeight * 4);
  const auto coordinates = provider_->coordinates();
  const auto in_frame = [](const std::optional<Pixel>& p) {
    return p && p->x >= 0 && p->y >= 0 && p->x < kWidth && p->y < kHeight;
  };
  auto alpha_carbons = provider_->select("name CA");
  ASSERT_TRUE(alpha_carbons.ok());
  std::vector<Pixel> centres;
  for (std::uint32_t atom = 0; atom < coordinates.size(); ++atom) {
    if (!alpha_carbons.value().contains(atom)) continue;
    const std::optional<Pixel> p = project(coordinates[atom]);
    ASSERT_TRUE(in_frame(p));
    centres.push_back(*p);
  }
  ASSERT_EQ(centres.size(), 129u);  // 1aki's residues
  std::vector<Pixel> midpoints;
  for (const core::SourceBond& bond : core::view(provider_->topology().bonds)) {
    const math::Vec3 a = coordinates[bond.atoms[0]];
    const math::Vec3 b = coordinates[bond.atoms[1]];
    const std::optional<Pixel> p =
        project({0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)});
    ASSERT_TRUE(in_frame(p));
    midpoints.push_back(*p);
  }
  // 1aki's four disulfides and the bonds its residues imply.
  ASSERT_EQ(midpoints.size(), 1025u);

  for (const Shown& c : shown()) {
    SCOPED_TRACE(c.what);
    const RenderedImage& image = image_of(c.kind);
    ASSERT_EQ(image.pixels.size(), empty.pixels.size());
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
      drawn += difference(image, empty, i) > kDrawnDifference ? 1 : 0;
    }
    EXPECT_GE(drawn, c.drawn);
    const std::vector<Pixel>& probes = c.bonds ? midpoints : centres;
    std::size_t covered = 0;
    for (const Pixel& p : probes) {
      const std::size_t i = static_cast<std::size_t>(p.y) * kWidth + static_cast<std::size_t>(p.x);
      covered += difference(image, empty, i) > kDrawnDifference ? 1 : 0;
    }
    EXPECT_GE(static_cast<double>(covered), c.covered * static_cast<double>(probes.size()))
        << covered << " of " << probes.size() << (c.bonds ? " bonds" : " alpha carbons")
        << " drawn";
  }
}

TEST_F(DefaultImage, CartoonAndSpacefillMatchTheirReferencesWithinATolerance) {
  struct Case {
    const char* name;
    RepresentationKind kind;
  };
  const std::vector<Case> cases = {{"default_1aki_cartoon", RepresentationKind::Cartoon},
                                   {"default_1aki_spacefill", RepresentationKind::Spacefill}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderedImage& image = image_of(c.kind);
    ASSERT_EQ(image.pixels.size(), std::size_t{kWidth} * kHeight * 4);
    const std::string reference =
        std::string(VX_TEST_SOURCE_DIR) + "/engine/data/" + c.name + ".png";
    const testing::InspectedPng expected = testing::read_reference_png(reference);

    // Lavapipe renders the same image each time; the tolerance leaves room
    // for another driver's rounding, not for a different picture: a shading
    // fault moves many pixels by more than a few levels.
    const testing::ReferenceMatch match =
        testing::match_reference(expected, image.pixels, kWidth, kHeight);
    const bool matches = match.matches;
    if (!matches) {
      // The image this run made, to look at and, if it is right, to adopt.
      const std::string actual = std::string(VX_TEST_BINARY_DIR) + "/" + c.name + ".actual.png";
      ASSERT_TRUE(testing::write_actual_png(actual, image.pixels, kWidth, kHeight));
      ADD_FAILURE() << "differs from " << reference << " (" << expected.error << "; "
                    << match.over_six << " pixels more than 6 levels off, "
                    << match.over_twenty_four << " more than 24); this run's image is " << actual;
    }
  }
}

}  // namespace
}  // namespace vexora::render::default_image_test
