// The camera of an image without the GPU: the default camera when nothing
// is placed, the view axis and up axis chosen by the padded extents, the
// focused atoms framed through their structure's model matrix, and a
// document camera stretched to the image's aspect.
#include "vexora/api/render/framing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/fake_provider.hpp"
#include "vexora/core/dataset/asset.hpp"
#include "vexora/math/mat4.hpp"

namespace vexora::api::framing_test {
namespace {

using math::Vec3;
using testing::FakeProvider;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kFovY = 0.7853982f;

// What a framing camera is expected to be, to four decimals.
struct Expected {
  Vec3 eye;
  Vec3 target;
  Vec3 up;
  float aspect;
  float near;
  float far;
};

void expect_camera(const math::Camera& camera, const Expected& e) {
  constexpr float kTolerance = 5e-5f;
  EXPECT_NEAR(camera.eye.x, e.eye.x, kTolerance);
  EXPECT_NEAR(camera.eye.y, e.eye.y, kTolerance);
  EXPECT_NEAR(camera.eye.z, e.eye.z, kTolerance);
  EXPECT_NEAR(camera.target.x, e.target.x, kTolerance);
  EXPECT_NEAR(camera.target.y, e.target.y, kTolerance);
  EXPECT_NEAR(camera.target.z, e.target.z, kTolerance);
  EXPECT_EQ(camera.up, e.up);
  const auto* p = camera.projection.perspective();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->fov_y, kFovY);
  EXPECT_EQ(p->aspect, e.aspect);
  EXPECT_NEAR(p->near, e.near, kTolerance);
  EXPECT_NEAR(p->far, e.far, kTolerance);
}

math::Aabb box(Vec3 min, Vec3 max) { return math::Aabb{min, max}; }

// A store holding one structure of the given atoms, placed with `placement`.
core::Scene store_of(std::vector<Vec3> atoms, const math::Mat4& placement = math::Mat4{}) {
  std::vector<core::SourceAtom> elements(atoms.size(), core::SourceAtom{6, 0});
  auto made = core::Scene::from_source(
      std::make_shared<FakeProvider>(std::move(atoms), std::move(elements)));
  EXPECT_TRUE(made.ok());
  core::Scene store = std::move(made).value();
  for (auto entry : store.structures) entry.value.placement = placement;
  return store;
}

std::vector<std::uint32_t>& words_of(core::Scene& store) {
  EXPECT_EQ(store.atom_states.size(), 1u);
  return store.atom_states.begin()->second.values;
}

TEST(Framing, NothingPlacedGivesTheDefaultCamera) {
  struct Case {
    float aspect;
    float distance;
    float near;
    float far;
  };
  const std::vector<Case> cases = {
      {1.0f, 2.8971f, 1.8871f, 3.9071f},
      {0.5f, 5.7941f, 4.7841f, 6.8041f},
      // Wider than square: the vertical field of view alone decides.
      {3.0f, 2.8971f, 1.8871f, 3.9071f},
  };
  const core::Scene empty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aspect);
    expect_camera(framing_camera(empty, c.aspect),
                  {{0, 0, c.distance}, {0, 0, 0}, {0, 1, 0}, c.aspect, c.near, c.far});
  }
}

TEST(Framing, TheThinnestPaddedExtentIsTheViewAxisAndTheSmallerOtherOneIsUp) {
  struct Case {
    std::string name;
    math::Aabb box;
    float aspect;
    Expected camera;
  };
  const std::vector<Case> cases = {
      {"10 x 4 x 2 at the origin",
       box({-5, -2, -1}, {5, 2, 1}),
       1.0f,
       {{0, 0, 14.6396f}, {0, 0, 0}, {0, 1, 0}, 1.0f, 9.1076f, 20.1716f}},
      // Twice as wide: the horizontal fit 5.6 / (2 tan 22.5) = 6.7598 wins.
      {"10 x 4 x 2, aspect 2",
       box({-5, -2, -1}, {5, 2, 1}),
       2.0f,
       {{0, 0, 7.8798f}, {0, 0, 0}, {0, 1, 0}, 2.0f, 2.3478f, 13.4118f}},
      // All equal: z, with y up (two after z).
      {"cube",
       box({-1, -1, -1}, {1, 1, 1}),
       1.0f,
       {{0, 0, 3.8239f}, {0, 0, 0}, {0, 1, 0}, 1.0f, 2.0745f, 5.5733f}},
      // e_x = e_y below e_z: along y, with x up (two after y).
      {"2 x 2 x 6",
       box({-1, -1, -3}, {1, 1, 3}),
       1.0f,
       {{0, 9.2318f, 0}, {0, 0, 0}, {1, 0, 0}, 1.0f, 5.8820f, 12.5815f}},
      // x thinnest, off the origin: along +x from the centre, y up.
      {"2 x 4 x 6 centred on (10, 20, 30)",
       box({9, 18, 27}, {11, 22, 33}),
       1.0f,
       {{19.2318f, 20, 30}, {10, 20, 30}, {0, 1, 0}, 1.0f, 5.4527f, 13.0108f}},
      // A single point: one unit back, near and far a hundredth either side.
      {"point",
       box({1, 2, 3}, {1, 2, 3}),
       1.0f,
       {{1, 2, 4}, {1, 2, 3}, {0, 1, 0}, 1.0f, 0.99f, 1.01f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_camera(framing_camera_for(c.box, c.aspect), c.camera);
  }
}

// Without focused atoms the store's world box is framed: it holds the
// atoms' van der Waals spheres, so one carbon at the origin is a cube of
// side 3.4.
TEST(Framing, WithoutFocusTheWorldBoxIsFramed) {
  const core::Scene store = store_of({{0, 0, 0}});
  const math::Aabb world = store.world_aabb();
  ASSERT_FALSE(world.is_empty());
  EXPECT_GT(world.max.x, 1.0f);
  const math::Camera camera = framing_camera(store, 1.0f);
  EXPECT_EQ(camera, framing_camera_for(world, 1.0f));
  EXPECT_EQ(camera.up, (Vec3{0, 1, 0}));
  EXPECT_GT(camera.eye.z, world.max.z);
}

TEST(Framing, OnlyFocusedAtomsAreFramedInWorldSpace) {
  // The focused pair spans 10 x 4 x 2 around (0, 0, 0) in the structure's
  // own space; the unfocused atom far off would change the box.
  core::Scene store =
      store_of({{-5, -2, -1}, {100, 100, 100}, {5, 2, 1}}, math::Mat4::translation({10, 0, 0}));
  std::vector<std::uint32_t>& words = words_of(store);
  words[0] = 4;
  words[2] = 4 | 1;  // other bits beside the focused one do not matter
  words[1] = 1 | 2 | 8 | 16;
  const Expected framed{{10, 0, 14.6396f}, {10, 0, 0}, {0, 1, 0}, 1.0f, 9.1076f, 20.1716f};
  expect_camera(framing_camera(store, 1.0f), framed);

  // A state word beyond the provider's coordinate rows has no position.
  words.push_back(4);
  expect_camera(framing_camera(store, 1.0f), framed);
}

TEST(Framing, FocusedAtomsThatAreAllNonFiniteGiveTheDefaultCamera) {
  core::Scene store = store_of({{kNaN, 0, 0}, {0, 0, 0}, {1, 2, 3}});
  std::vector<std::uint32_t>& words = words_of(store);
  words[0] = 4;
  ASSERT_FALSE(store.world_aabb().is_empty());
  const FocusedBounds focused = focused_bounds(store);
  EXPECT_TRUE(focused.seen);
  EXPECT_TRUE(focused.box.is_empty());
  expect_camera(framing_camera(store, 1.0f),
                {{0, 0, 2.8971f}, {0, 0, 0}, {0, 1, 0}, 1.0f, 1.8871f, 3.9071f});

  // A non-finite focused atom beside a finite one widens nothing.
  words[2] = 4;
  const FocusedBounds one = focused_bounds(store);
  EXPECT_EQ(one.box.min, (Vec3{1, 2, 3}));
  EXPECT_EQ(one.box.max, (Vec3{1, 2, 3}));
}

// Structures without a state row take no part in the focus, whatever
// their atoms.
TEST(Framing, StructuresWithoutAStateRowAreNotSearched) {
  core::Scene store = store_of({{0, 0, 0}});
  words_of(store)[0] = 4;
  store.atom_states.clear();
  EXPECT_FALSE(focused_bounds(store).seen);
  EXPECT_EQ(framing_camera(store, 1.0f), framing_camera_for(store.world_aabb(), 1.0f));
}

TEST(Framing, ADocumentCameraKeepsEverythingButTakesTheImagesAspect) {
  auto made = Scene::create(std::make_shared<FakeProvider>(std::vector<Vec3>{{0, 0, 0}},
                                                           std::vector<core::SourceAtom>{{6, 0}}));
  ASSERT_TRUE(made.ok()) << made.error().text();
  Scene scene = std::move(made).value();
  EXPECT_EQ(image_camera(scene, 200, 100), framing_camera(scene.store, 2.0f));

  const std::vector<math::Projection> projections = {
      math::Projection::Perspective{0.9f, 1.0f, 0.5f, 80.0f},
      math::Projection::Orthographic{12.0f, 1.0f, 0.25f, 40.0f},
  };
  for (const math::Projection& projection : projections) {
    SCOPED_TRACE(static_cast<int>(projection.kind()));
    const math::Camera document{{1, 2, 3}, {4, 5, 6}, {0, 0, 1}, projection};
    scene.spec.camera = document;
    const math::Camera used = image_camera(scene, 200, 100);
    EXPECT_EQ(used.eye, document.eye);
    EXPECT_EQ(used.target, document.target);
    EXPECT_EQ(used.up, document.up);
    ASSERT_EQ(used.projection.kind(), projection.kind());
    if (const auto* p = used.projection.perspective()) {
      EXPECT_EQ(p->fov_y, 0.9f);
      EXPECT_EQ(p->aspect, 2.0f);
      EXPECT_EQ(p->near, 0.5f);
      EXPECT_EQ(p->far, 80.0f);
    } else {
      const auto* o = used.projection.orthographic();
      EXPECT_EQ(o->height, 12.0f);
      EXPECT_EQ(o->aspect, 2.0f);
      EXPECT_EQ(o->near, 0.25f);
      EXPECT_EQ(o->far, 40.0f);
    }
  }
}

}  // namespace
}  // namespace vexora::api::framing_test
