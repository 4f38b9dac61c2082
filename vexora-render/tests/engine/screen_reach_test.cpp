/*
 * Checks the bounds that tell how much of the image a scene can draw into, from world boxes
 * through pixel rectangles to two yes-or-no answers about sample jitter and the backdrop. Most
 * tests walk a table of named cases, and an empty optional stands for no usable bound, so the
 * caller has to take the whole image. Expected values come either from hand-worked projections of
 * small boxes or from the atoms of 1l2y, whose box and largest radius are measured again here
 * instead of being read from the code under test. The atom test goes further and projects points
 * sampled on the spheres, so that a rectangle that is too loose fails as well as one that is too
 * tight.
 */
#include "vexora/render/engine/screen_reach.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/scene_gpu/cartoon_mesh.hpp"

namespace vexora::render::screen_reach_test {
namespace {

using core::RepresentationKind;

// The eye sits at z = 10 and looks at the origin, so a point at height z lies 10 - z in front of
// it. A box reaching z = 1 has its near face 9 away, and anything above z = 10 is behind the eye.
math::Camera looking_down_z(math::Projection projection) {
  return math::Camera{{0, 0, 10}, {0, 0, 0}, {0, 1, 0}, projection};
}

// Each bound is rounded outward after the slack is added. For the box to the right, the left edge
// is lowest on the far face: 2 / (11 tan 30) of 50 pixels is 15.7, so 65.7 - 2 gives 63. The right
// edge is highest on the near face: 4 / (9 tan 30) of 50 is 38.5, so 88.5 + 2 gives 91. Taking one
// face for both edges would miss pixels.
TEST(ScreenReach, ABoxProjectsToThePixelsItCoversOrToNothingWhenItReachesTheEye) {
  const math::Projection perspective = math::Projection::Perspective{1.0471976f, 1.0f, 0.1f, 100};
  const math::Projection orthographic = math::Projection::Orthographic{10.0f, 1.0f, 0.1f, 100};
  // The last two numbers of an expected rectangle are the image's width and height, so equality
  // also checks that the image size is carried along. The orthographic box uses 1.05 rather than 1
  // to land between pixels: 1.05 / 5 of 50 is 10.5, and 39.5 - 2 rounds down to 37, where a bound
  // on a whole pixel could tip either way by float rounding.
  struct Case {
    const char* name;
    math::Projection projection;
    math::Aabb box;
    std::optional<ScreenRect> expected;
  };
  // A unit box at distance 9..11 under a 60 degree view of 100 pixels:
  // its near face spans 1 / (9 tan 30) of the half image, 9.6 pixels, and
  // two pixels of slack are added on every side.
  const std::vector<Case> cases = {
      {"centred", perspective, {{-1, -1, -1}, {1, 1, 1}}, ScreenRect{38, 38, 62, 62, 100, 100}},
      {"to the right", perspective, {{2, -1, -1}, {4, 1, 1}}, ScreenRect{63, 38, 91, 62, 100, 100}},
      {"orthographic",
       orthographic,
       {{-1.05f, -1.05f, -1}, {1.05f, 1.05f, 1}},
       ScreenRect{37, 37, 63, 63, 100, 100}},
      {"clamped to the image",
       perspective,
       {{-9, -9, -1}, {9, 9, 1}},
       ScreenRect{0, 0, 100, 100, 100, 100}},
      {"behind the eye", perspective, {{-1, -1, 20}, {1, 1, 22}}, std::nullopt},
      {"holding the eye", perspective, {{-1, -1, 8}, {1, 1, 12}}, std::nullopt},
      {"empty", perspective, math::Aabb::empty(), std::nullopt},
      {"not finite",
       perspective,
       {{-1, -1, -1}, {std::numeric_limits<float>::infinity(), 1, 1}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(project_to_screen(c.box, looking_down_z(c.projection), 100, 100), c.expected);
  }
}

// The margin is applied first, then the low sides go down and the high sides up to even pixels,
// then the image clamps the result. With a margin of 2, x0 goes 11 to 9 to 8 and y1 goes 21 to 23
// to 24. With 40 the low sides would fall below zero and must stop at 0, not wrap around.
TEST(ScreenReach, GrowingKeepsQuadsWholeAndStaysInTheImage) {
  const ScreenRect rect{11, 10, 20, 21, 100, 64};
  EXPECT_EQ(rect.grown(0), (ScreenRect{10, 10, 20, 22, 100, 64}));
  EXPECT_EQ(rect.grown(2), (ScreenRect{8, 8, 22, 24, 100, 64}));
  EXPECT_EQ(rect.grown(40), (ScreenRect{0, 0, 60, 62, 100, 64}));
  EXPECT_EQ((ScreenRect{1, 1, 99, 63, 100, 64}).grown(1), (ScreenRect{0, 0, 100, 64, 100, 64}));
  EXPECT_TRUE((ScreenRect{0, 0, 100, 64, 100, 64}).is_whole());
  EXPECT_FALSE(rect.is_whole());
}

// Another provider's positions but the last.
class FewerPositions final : public core::testing::ForwardingProvider {
 public:
  using ForwardingProvider::ForwardingProvider;
  std::string debug_text() const override { return "FewerPositions"; }
  // The span views the wrapped provider's own storage, so it stays valid only as long as that
  // storage does. The wrapped provider must hold at least one position, since the count is its
  // size less one.
  std::span<const math::Vec3> coordinates() const override {
    return base_->coordinates().first(base_->coordinates().size() - 1);
  }
};

// Builds a fresh 1l2y scene with one representation over all its atoms. The target in the argument
// is overwritten, so callers set only the kind, radii and the like. Each call returns a scene of
// its own, which a test can change without touching another case.
core::Scene scene_with(const core::Representation& representation, bool visible = true) {
  auto made = core::Scene::from_source(core::testing::provider_for("1l2y.cif"));
  EXPECT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  auto all = scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  EXPECT_TRUE(all.ok());
  core::StoredRepresentation stored;
  stored.representation = representation;
  // The target refers to the selection by index and generation, so the selection has to be added
  // to this same scene first.
  stored.representation.target =
      core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
  stored.visible = visible;
  scene.representations.insert(stored);
  return scene;
}

// The expected box is the atoms' box pushed out by one reach on every side, and the reach depends
// on the kind: scaled atom radius, uniform radius, or a fixed ribbon allowance. Kinds without a
// known reach, hidden representations and reaches that are not finite give no box at all.
TEST(ScreenReach, TheDrawnBoundsHoldTheAtomsGrownByWhatEachKindDrawsBeyondThem) {
  const core::Scene plain = scene_with(core::Representation{});
  // This reference points into the plain scene, which therefore has to outlive every use of it
  // below.
  const core::PlacedStructure& placed = *plain.structure(core::StructureHandle{});
  math::Aabb atoms;
  for (const math::Vec3& p : placed.provider->coordinates()) atoms.widen(p);
  float largest = 0;
  for (const float r : placed.atoms->radius.values) largest = std::fmax(largest, r);
  // Keeps the cases apart. With a largest radius above 1, a quarter of it exceeds the ball and
  // stick's uniform 0.18, so the atoms set that reach, and the licorice's 0.4 cannot be mistaken
  // for an atom radius.
  ASSERT_GT(largest, 1.0f);

  const auto with = [](RepresentationKind kind, float scale, float uniform) {
    core::Representation r;
    r.kind = kind;
    r.radius_scale = scale;
    r.uniform_radius = uniform;
    return r;
  };
  struct Case {
    const char* name;
    core::Representation representation;
    bool visible;
    std::optional<float> reach;  // none: no bounds
  };
  // Spacefill scaled by 2.5 shows that the scale multiplies the radius. The licorice reach ignores
  // the atoms' radii altogether, and the cartoon's comes to 5. The hidden case repeats the first
  // one with only the visibility changed, so the flag alone removes the bounds.
  const std::vector<Case> cases = {
      {"spacefill", with(RepresentationKind::Spacefill, 1.0f, 0.0f), true, largest},
      {"spacefill scaled", with(RepresentationKind::Spacefill, 2.5f, 0.0f), true, 2.5f * largest},
      {"ball and stick", with(RepresentationKind::BallAndStick, 0.25f, 0.18f), true,
       0.25f * largest},
      {"licorice", with(RepresentationKind::Licorice, 1.0f, 0.4f), true, 0.4f},
      // Twice the default ribbon width and tube radius, and the slack.
      {"cartoon", with(RepresentationKind::Cartoon, 1.0f, 0.0f), true, 2.0f * 1.5f + 2.0f},
      {"surface", with(RepresentationKind::Surface, 1.0f, 0.0f), true, std::nullopt},
      {"points", with(RepresentationKind::Points, 1.0f, 0.0f), true, std::nullopt},
      {"not finite", with(RepresentationKind::Spacefill, INFINITY, 0.0f), true, std::nullopt},
      {"hidden", with(RepresentationKind::Spacefill, 1.0f, 0.0f), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<math::Aabb> box =
        drawn_world_bounds(scene_with(c.representation, c.visible));
    // This has to be an assertion that stops the test, because the reach is dereferenced below on
    // the strength of the box being present.
    ASSERT_EQ(box.has_value(), c.reach.has_value());
    if (!box) continue;
    const float r = *c.reach;
    // One face is checked on each axis, with both low and high sides among them, which catches a
    // reach added with the wrong sign. The tolerance allows for float rounding.
    EXPECT_NEAR(box->min.x, atoms.min.x - r, 1e-4f);
    EXPECT_NEAR(box->max.y, atoms.max.y + r, 1e-4f);
    EXPECT_NEAR(box->max.z, atoms.max.z + r, 1e-4f);
  }

  // Anything whose extent is not bounded here gives no bounds.
  core::Scene labelled = scene_with(with(RepresentationKind::Spacefill, 1.0f, 0.0f));
  // The spacefill alone has bounds, as the first case shows, so the label is what takes them away.
  labelled.labels.insert(core::LabelObject{});
  EXPECT_FALSE(drawn_world_bounds(labelled).has_value());
  // Nor do atoms whose positions the provider does not hold.
  core::Scene unplaced = scene_with(with(RepresentationKind::Spacefill, 1.0f, 0.0f));
  // The wrapper shares ownership of the old provider, so replacing the scene's pointer does not
  // free the positions it forwards to. The structure's atom table is left as it was and now counts
  // one atom more than there are positions.
  auto provider =
      std::make_shared<FewerPositions>(unplaced.structure(core::StructureHandle{})->provider);
  unplaced.structures.get(core::StructureHandle{})->provider = provider;
  EXPECT_FALSE(drawn_world_bounds(unplaced).has_value());
}

// Ribbons are bounded by the boxes a callback supplies for their handle, which follow the mesh
// more closely than a grown atom box. The callback has three kinds of answer: boxes, an empty list
// for a mesh that draws nothing, and no value for a mesh that is not known. The last two must not
// be confused, as one removes the ribbon and the other falls back to the atoms.
TEST(ScreenReach, RibbonsAreBoundedByTheirMeshBoxesAndTheOtherKindsByTheAtoms) {
  core::Representation cartoon;
  cartoon.kind = RepresentationKind::Cartoon;
  core::Representation spacefill;
  spacefill.kind = RepresentationKind::Spacefill;
  const core::Scene only_cartoon = scene_with(cartoon);
  const core::PlacedStructure& placed = *only_cartoon.structure(core::StructureHandle{});
  math::Aabb atoms;
  for (const math::Vec3& p : placed.provider->coordinates()) atoms.widen(p);
  float largest = 0;
  for (const float r : placed.atoms->radius.values) largest = std::fmax(largest, r);
  const auto grown = [&](float r) {
    return math::Aabb{{atoms.min.x - r, atoms.min.y - r, atoms.min.z - r},
                      {atoms.max.x + r, atoms.max.y + r, atoms.max.z + r}};
  };
  // Both representations of one scene: the cartoon inserted first.
  core::Scene both = scene_with(cartoon);
  {
    // Copied by value before the insert, so the new entry takes over the same target and
    // visibility and does not depend on a reference into the container being changed.
    core::StoredRepresentation stored = (*both.representations.begin()).value;
    stored.representation.kind = RepresentationKind::Spacefill;
    both.representations.insert(stored);
  }
  const core::RepresentationHandle cartoon_handle = (*only_cartoon.representations.begin()).handle;
  // One handle is compared against in all cases, so it must name the cartoon in both scenes.
  ASSERT_EQ((*both.representations.begin()).handle, cartoon_handle);

  const math::Aabb a{{0, 0, 0}, {1, 2, 3}};
  const math::Aabb b{{-4, 1, 0}, {-3, 2, 1}};
  const math::Aabb not_finite{{0, 0, 0}, {std::numeric_limits<float>::infinity(), 1, 1}};
  using Boxes = std::optional<std::vector<math::Aabb>>;
  struct Case {
    const char* name;
    const core::Scene* scene;
    Boxes known;     // what the drawing side knows of the cartoon
    Boxes expected;  // none: the whole image
  };
  // A ribbon whose mesh is not known, or not finite, falls back to the atoms
  // grown by what ribbons draw beyond them; an empty mesh draws nothing.
  const float ribbon_reach = 2.0f * 1.5f + 2.0f;
  // One box that is not finite discards the whole list, including the good box beside it. When the
  // cartoon is unknown next to a spacefill, one box is expected for both: the atoms grown by 5,
  // the ribbon's reach. When it is known, its boxes come first and the atoms are grown only by
  // their largest radius.
  const std::vector<Case> cases = {
      {"cartoon", &only_cartoon, std::vector{a, b}, std::vector{a, b}},
      {"cartoon unknown", &only_cartoon, std::nullopt, std::vector{grown(ribbon_reach)}},
      {"cartoon not finite", &only_cartoon, std::vector{a, not_finite},
       std::vector{grown(ribbon_reach)}},
      {"cartoon drawing nothing", &only_cartoon, std::vector<math::Aabb>{}, std::nullopt},
      {"cartoon and spacefill", &both, std::vector{a}, std::vector{a, grown(largest)}},
      {"both, cartoon unknown", &both, std::nullopt, std::vector{grown(ribbon_reach)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Records each handle the callback is given, so the test can tell both that the spacefill was
    // not asked about and that the cartoon was asked about exactly once.
    std::vector<core::RepresentationHandle> asked;
    const Boxes boxes = drawn_world_boxes(*c.scene, [&](core::RepresentationHandle h) {
      asked.push_back(h);
      return c.known;
    });
    // Only the ribbon is asked about.
    EXPECT_EQ(asked, std::vector{cartoon_handle});
    ASSERT_EQ(boxes.has_value(), c.expected.has_value());
    if (!boxes) continue;
    // Sizes must agree before the loop indexes both lists with one counter.
    ASSERT_EQ(boxes->size(), c.expected->size());
    for (std::size_t i = 0; i < boxes->size(); ++i) {
      EXPECT_NEAR((*boxes)[i].min.x, (*c.expected)[i].min.x, 1e-4f);
      EXPECT_NEAR((*boxes)[i].min.y, (*c.expected)[i].min.y, 1e-4f);
      EXPECT_NEAR((*boxes)[i].max.z, (*c.expected)[i].max.z, 1e-4f);
    }
  }

  // What no box bounds still gives the whole image, whatever the ribbons say.
  core::Scene labelled = scene_with(cartoon);
  labelled.labels.insert(core::LabelObject{});
  // The callback offers a good box here, which shows that a known ribbon cannot make up for an
  // object without bounds.
  EXPECT_FALSE(drawn_world_boxes(labelled, [&](core::RepresentationHandle) {
                 return Boxes{std::vector{a}};
               }).has_value());
  // Nor do atoms whose positions the provider does not hold.
  core::Scene unplaced = scene_with(cartoon);
  unplaced.structures.get(core::StructureHandle{})->provider =
      std::make_shared<FewerPositions>(unplaced.structure(core::StructureHandle{})->provider);
  EXPECT_FALSE(drawn_world_boxes(unplaced, [&](core::RepresentationHandle) {
                 return Boxes{std::vector{a}};
               }).has_value());
}

// The union takes 38 from the centred box and 91 from the right one. A box behind the eye makes
// the whole result empty instead of being left out, and so does an empty list: neither yields a
// rectangle that a caller could take for full coverage.
TEST(ScreenReach, BoxesProjectToTheUnionOfTheirPixels) {
  const math::Camera camera =
      looking_down_z(math::Projection::Perspective{1.0471976f, 1.0f, 0.1f, 100});
  const math::Aabb centred{{-1, -1, -1}, {1, 1, 1}};
  const math::Aabb right{{2, -1, -1}, {4, 1, 1}};
  const math::Aabb behind{{-1, -1, 20}, {1, 1, 22}};
  EXPECT_EQ(project_to_screen(std::vector{centred, right}, camera, 100, 100),
            (ScreenRect{38, 38, 91, 62, 100, 100}));
  EXPECT_EQ(project_to_screen(std::vector{right}, camera, 100, 100),
            project_to_screen(right, camera, 100, 100));
  EXPECT_FALSE(project_to_screen(std::vector{centred, behind}, camera, 100, 100).has_value());
  EXPECT_FALSE(project_to_screen(std::span<const math::Aabb>{}, camera, 100, 100).has_value());
}

// Image pixels (y down) that points on the surfaces of spheres of radius
// `r` about `centres` reach through `camera`: 400 points spread over each
// sphere, so the span falls short of the silhouettes' by a hundredth of a
// radius at most.
struct Extent {
  // Starts inside out, so the first point sets all four sides and no separate first-point case is
  // needed.
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
};
// Only the centres go through the placement while the radius is added afterwards in world space,
// so the placement must not scale. Every sampled point must lie in front of the eye, because the
// division by clip w below would mirror points behind it.
Extent sampled_silhouettes(std::span<const math::Vec3> centres, const math::Mat4& placement,
                           float r, const math::Camera& camera, std::uint32_t w,
                           std::uint32_t h) {
  math::Mat4 proj;
  if (const auto* p = camera.projection.perspective()) {
    proj = reversed_perspective(p->fov_y, p->aspect, p->near, p->far);
  } else {
    const auto* o = camera.projection.orthographic();
    // The orthographic matrix takes half the width and half the height, and the width comes from
    // the aspect: a height of 10 at aspect 1 gives 5 and 5.
    proj = reversed_orthographic(o->aspect * o->height / 2, o->height / 2, o->near, o->far);
  }
  const math::Mat4 view_proj = multiply(proj, look_at(camera.eye, camera.target, camera.up));
  Extent e;
  constexpr int kPoints = 400;
  for (const math::Vec3& local : centres) {
    const math::Vec3 c = placement.transform_point(local);
    for (int i = 0; i < kPoints; ++i) {
      // Steps through the middles of 400 equal slices, from 0.9975 down to -0.9975, so the ring's
      // square root never sees a negative number. Equal steps in z cover equal areas of the
      // sphere, which keeps the points from crowding at the poles.
      const double z = 1.0 - (2.0 * i + 1.0) / kPoints;
      const double ring = std::sqrt(1.0 - z * z);
      const double angle = 2.39996322972865332 * i;  // the golden angle
      const Vec4 point{c.x + r * static_cast<float>(ring * std::cos(angle)),
                       c.y + r * static_cast<float>(ring * std::sin(angle)),
                       c.z + r * static_cast<float>(z), 1.0f};
      const Vec4 clip = transform(view_proj, point);
      const double x = (static_cast<double>(clip[0]) / clip[3] * 0.5 + 0.5) * w;
      // Clip y points up and image y down, hence the subtraction: clip y of 1 maps to row 0 and -1
      // to the full height.
      const double y = (0.5 - static_cast<double>(clip[1]) / clip[3] * 0.5) * h;
      e.x0 = std::min(e.x0, x);
      e.y0 = std::min(e.y0, y);
      e.x1 = std::max(e.x1, x);
      e.y1 = std::max(e.y1, y);
    }
  }
  return e;
}

// A box corner is farther from the atoms than their spheres are, so projecting grown boxes gives a
// rectangle that is too large from an oblique view. The rectangle here is held from both sides
// against the sampled spheres, under turned placements, both projections and a trajectory.
TEST(ScreenReach, AtomsReachThePixelsOfTheirOwnSilhouettesNotOfTheirBoxesCorners) {
  core::Representation spacefill;
  spacefill.kind = RepresentationKind::Spacefill;
  const core::Scene plain = scene_with(spacefill);
  const core::PlacedStructure& placed = *plain.structure(core::StructureHandle{});
  const std::span<const math::Vec3> positions = placed.provider->coordinates();
  float largest = 0;
  for (const float r : placed.atoms->radius.values) largest = std::fmax(largest, r);
  math::Aabb atoms;
  for (const math::Vec3& p : positions) atoms.widen(p);
  const math::Vec3 centre{0.5f * (atoms.min.x + atoms.max.x), 0.5f * (atoms.min.y + atoms.max.y),
                          0.5f * (atoms.min.z + atoms.max.z)};
  // A length in proportion to the molecule, used for the camera distance and the orthographic
  // height so that the atoms fit the image.
  const float size = atoms.max.x - atoms.min.x + atoms.max.y - atoms.min.y;

  // Turned by 40 degrees about z and carried away.
  math::Mat4 turned;
  const float cosine = std::cos(0.6981317f), sine = std::sin(0.6981317f);
  // Stored column by column: the turned x axis, the turned y axis, z unchanged, then the
  // translation (5, -3, 2). It is a pure turn and shift, as the sampling needs.
  turned.c = {cosine, sine, 0, 0, -sine, cosine, 0, 0, 0, 0, 1, 0, 5, -3, 2, 1};
  // The second frame of a trajectory: every atom 6 angstrom along x.
  std::vector<math::Vec3> later(positions.begin(), positions.end());
  for (math::Vec3& p : later) p.x += 6.0f;

  const math::Projection perspective = math::Projection::Perspective{0.7853982f, 4.0f / 3.0f,
                                                                      0.5f, 500.0f};
  const math::Projection orthographic =
      math::Projection::Orthographic{1.4f * size, 4.0f / 3.0f, 0.5f, 500.0f};
  // The directions are close to unit length, so each camera stands about 1.1 sizes from the
  // centre. None is parallel to the up vector, which would leave the view without a sideways axis.
  const auto from = [&](math::Vec3 direction, math::Projection projection) {
    const float d = 1.1f * size;
    return math::Camera{{centre.x + d * direction.x, centre.y + d * direction.y,
                         centre.z + d * direction.z},
                        centre,
                        {0, 1, 0},
                        projection};
  };
  struct Case {
    const char* name;
    math::Camera camera;
    bool placed_turned = false;
    bool trajectory = false;
  };
  const std::vector<Case> cases = {
      {"along z", from({0, 0, 1}, perspective)},
      {"from a corner", from({0.6f, 0.5f, 0.62f}, perspective)},
      {"orthographic from a corner", from({0.6f, 0.5f, 0.62f}, orthographic)},
      {"placed and turned", from({-0.5f, 0.3f, 0.81f}, perspective), true},
      {"both frames of a trajectory", from({0.3f, -0.4f, 0.87f}, perspective), false, true},
  };
  // The 4 to 3 shape matches the projections' aspect.
  constexpr std::uint32_t kW = 240, kH = 180;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Scene scene = scene_with(spacefill);
    math::Mat4 placement;
    if (c.placed_turned) placement = turned;
    scene.structure(core::StructureHandle{})->placement = placement;
    // Every atom is sampled with the largest radius, not its own, because that is the reach the
    // rectangle allows for around each centre.
    Extent drawn = sampled_silhouettes(positions, placement, largest, c.camera, kW, kH);
    if (c.trajectory) {
      core::TrajectoryFrame a{std::make_shared<const std::vector<math::Vec3>>(
                                  positions.begin(), positions.end()),
                              nullptr, 0, 0.0f};
      core::TrajectoryFrame b{std::make_shared<const std::vector<math::Vec3>>(later), nullptr,
                              1, 1.0f};
      // The segment stands halfway between its frames, yet the rectangle is expected to cover both
      // ends and not just the blended positions. That is why the extents of the two frames are
      // merged below.
      auto segment = core::TrajectorySegment::make(std::move(a), std::move(b), 0.5f);
      ASSERT_TRUE(segment.ok());
      ASSERT_TRUE(
          scene.set_trajectory_segment(core::StructureHandle{}, std::move(segment).value()).ok());
      const Extent other = sampled_silhouettes(later, placement, largest, c.camera, kW, kH);
      drawn = {std::min(drawn.x0, other.x0), std::min(drawn.y0, other.y0),
               std::max(drawn.x1, other.x1), std::max(drawn.y1, other.y1)};
    }
    // The rectangle stops at the image's sides, so a silhouette crossing one would make the
    // comparisons below measure the clamping instead of the bound.
    ASSERT_GT(drawn.x0, 0.0);
    ASSERT_LT(drawn.x1, kW);
    ASSERT_GT(drawn.y0, 0.0);
    ASSERT_LT(drawn.y1, kH);
    const std::optional<ScreenRect> rect = drawn_screen_rect(scene, {}, c.camera, kW, kH);
    ASSERT_TRUE(rect.has_value());
    // Every silhouette inside, with the two pixels of slack beyond them and
    // no more than a pixel of the sampling's shortfall on top.
    EXPECT_LE(rect->x0, std::floor(drawn.x0) - 2);
    EXPECT_LE(rect->y0, std::floor(drawn.y0) - 2);
    EXPECT_GE(rect->x1, std::ceil(drawn.x1) + 2);
    EXPECT_GE(rect->y1, std::ceil(drawn.y1) + 2);
    // A silhouette starting at 57.4 floors to 57, so the rectangle may start at 55 or 54. Starting
    // at 56 would lose slack, and 53 would be looser than the sampling error explains.
    EXPECT_GE(rect->x0, std::floor(drawn.x0) - 3);
    EXPECT_GE(rect->y0, std::floor(drawn.y0) - 3);
    EXPECT_LE(rect->x1, std::ceil(drawn.x1) + 3);
    EXPECT_LE(rect->y1, std::ceil(drawn.y1) + 3);
  }

  // A sphere that holds the eye reaches the whole image.
  const math::Vec3 first = positions[0];
  // Half the largest radius from the first centre puts the eye inside that atom's sphere when it
  // is grown by the largest radius, where no finite silhouette exists.
  const math::Camera inside{{first.x + 0.5f * largest, first.y, first.z},
                            {first.x + 10.0f, first.y, first.z},
                            {0, 1, 0},
                            perspective};
  EXPECT_FALSE(drawn_screen_rect(plain, {}, inside, kW, kH).has_value());
  // What no box bounds gives the whole image here too.
  core::Scene labelled = scene_with(spacefill);
  labelled.labels.insert(core::LabelObject{});
  EXPECT_FALSE(drawn_screen_rect(labelled, {}, from({0, 0, 1}, perspective), kW, kH).has_value());
}

// The vertex count gives two full runs and a last one of 10, so the partial run is covered too.
// The containment loop alone would accept boxes that are too large, so the exact z limits are
// compared after it: z rises by 0.05 with each vertex, which makes a run's first and last vertices
// its limits.
TEST(ScreenReach, RibbonVertexBoxesHoldRunsOfTheMeshOrNothingWhenAVertexIsNotFinite) {
  // A helix-like run of vertices: each box holds its run exactly.
  std::vector<geometry::RibbonVertex> vertices(2 * kRibbonBoxVertices + 10);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const float t = static_cast<float>(i);
    vertices[i].position[0] = std::cos(0.3f * t);
    vertices[i].position[1] = std::sin(0.3f * t);
    vertices[i].position[2] = 0.05f * t;
  }
  const std::optional<std::vector<math::Aabb>> boxes = ribbon_vertex_boxes(vertices);
  ASSERT_TRUE(boxes.has_value());
  ASSERT_EQ(boxes->size(), 3u);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const math::Aabb& box = (*boxes)[i / kRibbonBoxVertices];
    const float* p = vertices[i].position;
    EXPECT_TRUE(p[0] >= box.min.x && p[0] <= box.max.x && p[1] >= box.min.y &&
                p[1] <= box.max.y && p[2] >= box.min.z && p[2] <= box.max.z)
        << "vertex " << i;
  }
  // Each run's box is its own: the second starts where the first run ends.
  EXPECT_FLOAT_EQ((*boxes)[1].min.z, 0.05f * static_cast<float>(kRibbonBoxVertices));
  EXPECT_FLOAT_EQ((*boxes)[2].max.z, 0.05f * static_cast<float>(vertices.size() - 1));

  // No vertices gives a list without boxes, not an empty optional, since a mesh that draws nothing
  // is still a known mesh.
  EXPECT_EQ(ribbon_vertex_boxes({})->size(), 0u);
  // Comparisons with NaN are false, so a plain minimum and maximum could pass over this vertex
  // unnoticed. One bad coordinate in the middle run has to void all three boxes.
  vertices[kRibbonBoxVertices + 3].position[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(ribbon_vertex_boxes(vertices).has_value());
}

TEST(ScreenReach, TheCullingKeepsItsVerdictsOnlyForABoxClearOfTheSidesByMoreThanTheJitter) {
  const math::Projection perspective = math::Projection::Perspective{1.0471976f, 1.0f, 0.1f, 100};
  const math::Projection orthographic = math::Projection::Orthographic{10.0f, 1.0f, 0.1f, 100};
  // Seen from z = 10 under 60 degrees, the near face of a box reaching
  // z = 1 is 9 away, where the half image spans 9 tan 30 = 5.196; the
  // orthographic half image spans 5. A sample's jitter moves a point by up
  // to half a pixel: 0.01 of the half image at 100 pixels, 0.001 at 1000.
  constexpr float kHalf = 5.196152f;
  // The low corner stays at -1, well inside the view, so only the side given by x or y comes near
  // an edge.
  const auto box_to = [](float x, float y) { return math::Aabb{{-1, -1, -1}, {x, y, 1}}; };
  struct Case {
    const char* name;
    math::Projection projection;
    math::Aabb box;
    std::uint32_t size;
    bool finite;
    bool fixed;
  };
  const std::vector<Case> cases = {
      {"centred", perspective, box_to(1, 1), 100, true, true},
      {"three quarters of a pixel clear", perspective, box_to(0.985f * kHalf, 1), 100, true, true},
      {"a quarter of a pixel clear", perspective, box_to(0.995f * kHalf, 1), 100, true, false},
      {"a quarter of a pixel clear at the top", perspective, box_to(1, 0.995f * kHalf), 100, true,
       false},
      {"two and a half pixels clear", perspective, box_to(0.995f * kHalf, 1), 1000, true, true},
      {"across the side", perspective, box_to(1.2f * kHalf, 1), 100, true, false},
      {"orthographic, a pixel clear", orthographic, box_to(4.9f, 1), 100, true, true},
      {"orthographic, three eighths of a pixel clear", orthographic, box_to(4.9625f, 1), 100, true,
       false},
      {"behind the eye", perspective, {{-1, -1, 20}, {1, 1, 22}}, 100, true, false},
      {"holding the eye", perspective, {{-1, -1, 8}, {1, 1, 12}}, 100, true, false},
      {"a position not finite", perspective, box_to(1, 1), 100, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third value is the same in all cases, so the verdicts differ only through the box, the
    // finite flag, the projection and the image size.
    const AtomCentres drawn{c.box, c.finite, 12.0f};
    EXPECT_EQ(culling_ignores_jitter(drawn, looking_down_z(c.projection), c.size, c.size), c.fixed);
  }
}

// What matters is how much the colour changes from one row to the next, not the colours
// themselves. Black to white is 255 levels: about 2.7 a row over 96 rows, which counts as edges,
// but about 0.33 over 768, which does not. The default gradient likewise passes at 96 rows and
// fails at 48, where each row's step is twice as large.
TEST(ScreenReach, OnlyASmoothBackdropCountsAsWithoutEdges) {
  const std::array<Vec4, 6> soft = ResolvedRenderPlan{}.packed_presentation(false);
  ResolvedRenderPlan steep_plan;
  steep_plan.backdrop.top = {0, 0, 0, 0xff};
  steep_plan.backdrop.bottom = {0xff, 0xff, 0xff, 0xff};
  const std::array<Vec4, 6> steep = steep_plan.packed_presentation(false);
  std::array<Vec4, 6> broken = soft;
  // Tried at 768 rows, where both other backdrops pass, so the NaN is the sole reason for the
  // refusal.
  broken[2][0] = NAN;
  struct Case {
    const char* name;
    const std::array<Vec4, 6>& atmosphere;
    std::uint32_t height;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"default, 768 rows", soft, 768, true},         {"default, 96 rows", soft, 96, true},
      {"default, 48 rows", soft, 48, false},          {"black to white, 96 rows", steep, 96, false},
      {"black to white, 768 rows", steep, 768, true}, {"not a number", broken, 768, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(backdrop_has_no_edges(c.atmosphere, c.height), c.expected);
  }
}

}  // namespace
}  // namespace vexora::render::screen_reach_test
