// The host side of the analytic primitive table: packing of each kind
// (inverse world tensors, the Gram-Schmidt frame, the trace-based
// quaternion), particle motion, the draw-group order and grouping, and the
// skips and the one failure of gathering.
#include "vexora/render/scene_gpu/primitive_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/render/passes/compute_dispatch.hpp"

namespace vexora::render::primitive_records_test {
namespace {

using math::Vec3;

core::Scene one_structure() {
  auto made = core::Scene::from_source(core::testing::provider_for("1l2y.cif"));
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

constexpr std::uint32_t kPage = 77;
const std::vector<PrimitiveOwner> kOwners = {{core::StructureHandle{}, kPage}};

core::AnalyticPrimitive particle(std::uint8_t shape, float x = 0.0f) {
  core::AnalyticPrimitive p;
  p.kind = kPrimitiveParticle;
  p.shape = shape;
  p.centre = {x, 0, 0};
  p.extent = {1, 1, 1};
  return p;
}

core::AnalyticPrimitive ellipsoid(Vec3 diagonal, Vec3 cross = {}) {
  core::AnalyticPrimitive p;
  p.kind = kPrimitiveEllipsoid;
  p.extent = diagonal;
  p.tensor_cross = cross;
  return p;
}

math::Mat4 scaled(float sx, float sy, float sz) {
  math::Mat4 m;
  m.c[0] = sx;
  m.c[5] = sy;
  m.c[10] = sz;
  return m;
}

PrimitiveStaging staged(const core::Scene& scene) {
  PrimitiveStaging staging;
  auto done = stage_primitives(scene, kOwners, staging);
  EXPECT_TRUE(done.ok()) << done.error().text();
  return staging;
}

TEST(PrimitiveRecords, RecordsAreByteExact) {
  EXPECT_EQ(sizeof(PrimitiveGpu), 112u);
  EXPECT_EQ(offsetof(PrimitiveGpu, metadata), 96u);
  EXPECT_EQ(sizeof(ParticleMotionGpu), 64u);
  EXPECT_EQ(offsetof(ParticleMotionGpu, metadata), 48u);
}

// Each branch of the trace method: the quaternion must rotate the basis
// onto the three columns again.
TEST(PrimitiveRecords, TheTraceMethodRecoversEveryRotation) {
  struct Case {
    const char* name;
    std::array<Vec3, 3> columns;
  };
  const float h = std::sqrt(0.5f);
  const std::vector<Case> cases = {
      {"identity (trace largest)", {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}},
      {"half turn about x (xx largest)", {Vec3{1, 0, 0}, Vec3{0, -1, 0}, Vec3{0, 0, -1}}},
      {"half turn about y (yy largest)", {Vec3{-1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, -1}}},
      {"half turn about z (zz largest)", {Vec3{-1, 0, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1}}},
      {"quarter turn about z", {Vec3{0, 1, 0}, Vec3{-1, 0, 0}, Vec3{0, 0, 1}}},
      {"eighth turn about x", {Vec3{1, 0, 0}, Vec3{0, h, h}, Vec3{0, -h, h}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto q = quaternion_of_columns(c.columns[0], c.columns[1], c.columns[2]);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5f);
    // v' = v + w c + q x c with c = 2 q x v.
    const auto rotate = [&](Vec3 v) {
      const Vec3 u{q[0], q[1], q[2]};
      const auto cross = [](Vec3 a, Vec3 b) {
        return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
      };
      Vec3 t = cross(u, v);
      t = {2 * t.x, 2 * t.y, 2 * t.z};
      const Vec3 s = cross(u, t);
      return Vec3{v.x + q[3] * t.x + s.x, v.y + q[3] * t.y + s.y, v.z + q[3] * t.z + s.z};
    };
    const std::array<Vec3, 3> basis{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
      const Vec3 r = rotate(basis[k]);
      EXPECT_NEAR(r.x, c.columns[k].x, 1e-5f) << k;
      EXPECT_NEAR(r.y, c.columns[k].y, 1e-5f) << k;
      EXPECT_NEAR(r.z, c.columns[k].z, 1e-5f) << k;
    }
  }
}

// A model that stretches and rotates: the record keeps a rigid frame and
// moves the stretch into the size; a squashed axis or a non-finite size
// leaves nothing.
TEST(PrimitiveRecords, OrientedShapesTakeTheModelsScaleIntoTheirSize) {
  math::Mat4 model = scaled(2, 3, 4);
  model.c[12] = 10;
  OrientedPrimitive in;
  in.position = {1, 1, 1};
  in.size = {1, 2, 3};
  in.color = {0.1f, 0.2f, 0.3f, 1};
  in.kind = kPrimitivePolygon;
  in.shape = 6;
  const auto r = pack_oriented(in, 0x40000005u, kPage, model);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->center_radius[0], 12.0f);
  EXPECT_EQ(r->center_radius[1], 3.0f);
  EXPECT_EQ(r->center_radius[2], 4.0f);
  EXPECT_FLOAT_EQ(r->center_radius[3], 0.5f * std::sqrt(4.0f + 36.0f + 144.0f));
  EXPECT_EQ(r->size_opacity, (std::array<float, 4>{2, 6, 12, 1}));
  EXPECT_NEAR(r->orientation[3], 1.0f, 1e-6f);
  EXPECT_EQ(r->metadata, (std::array<std::uint32_t, 4>{0x40000005u, kPage, 1, 6}));

  // A quarter turn about z under a scale along x: the turned x axis now
  // runs along world y, so it takes the y scale.
  const float h = std::sqrt(0.5f);
  in.orientation = {0, 0, h, h};
  const auto turned = pack_oriented(in, 1, 2, scaled(2, 3, 4));
  ASSERT_TRUE(turned);
  EXPECT_NEAR(turned->size_opacity[0], 3.0f, 1e-5f);
  EXPECT_NEAR(turned->size_opacity[1], 4.0f, 1e-5f);
  EXPECT_NEAR(turned->orientation[2], h, 1e-5f);
  EXPECT_NEAR(turned->orientation[3], h, 1e-5f);

  in.orientation = {0, 0, 0, 1};
  EXPECT_FALSE(pack_oriented(in, 1, 2, scaled(1, 0, 1)));
  EXPECT_FALSE(pack_oriented(in, 1, 2, scaled(1, 1e-6f, 1)));  // at the cutoff
  EXPECT_TRUE(pack_oriented(in, 1, 2, scaled(1, 2e-6f, 1)));
  in.size.z = std::nanf("");
  EXPECT_FALSE(pack_oriented(in, 1, 2, math::Mat4{}));
}

// The inverse world tensor and the bounding radius, and the skips of a
// singular tensor or model.
TEST(PrimitiveRecords, EllipsoidsStoreTheirInverseWorldTensor) {
  const auto r = pack_ellipsoid(ellipsoid({4, 9, 16}), {1, 1, 1, 1}, 1, 2, scaled(2, 2, 2));
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->inverse_primary[0], 1.0f / 16.0f);
  EXPECT_FLOAT_EQ(r->inverse_primary[1], 1.0f / 36.0f);
  EXPECT_FLOAT_EQ(r->inverse_primary[2], 1.0f / 64.0f);
  EXPECT_EQ(r->inverse_primary[3], 0.0f);
  EXPECT_FLOAT_EQ(r->center_radius[3], std::sqrt(16.0f + 36.0f + 64.0f));
  EXPECT_EQ(r->orientation, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(r->size_opacity, (std::array<float, 4>{1, 1, 1, 1}));

  // An off-diagonal term: the stored tensor times the original is one.
  const auto sheared = pack_ellipsoid(ellipsoid({2, 2, 1}, {1, 0, 0}), {}, 1, 2, math::Mat4{});
  ASSERT_TRUE(sheared);
  const auto& p = sheared->inverse_primary;
  EXPECT_NEAR(p[0] * 2 + p[3] * 1, 1.0f, 1e-5f);
  EXPECT_NEAR(p[3] * 2 + p[1] * 1, 0.0f, 1e-5f);
  EXPECT_NEAR(p[2], 1.0f, 1e-5f);

  // det = 1e-6 exactly is singular; just above it is not.
  EXPECT_FALSE(pack_ellipsoid(ellipsoid({1e-6f, 1, 1}), {}, 1, 2, math::Mat4{}));
  EXPECT_TRUE(pack_ellipsoid(ellipsoid({2e-6f, 1, 1}), {}, 1, 2, math::Mat4{}));
  EXPECT_FALSE(pack_ellipsoid(ellipsoid({1, 1, 1}), {}, 1, 2, scaled(1, 1, 0)));
  math::Mat4 infinite;
  infinite.c[4] = INFINITY;
  EXPECT_FALSE(pack_ellipsoid(ellipsoid({1, 1, 1}), {}, 1, 2, infinite));
}

TEST(PrimitiveRecords, NothingStagesNothing) {
  const core::Scene scene = one_structure();
  const PrimitiveStaging staging = staged(scene);
  EXPECT_TRUE(staging.groups.empty());
  EXPECT_EQ(staging.record_count, 0u);
  EXPECT_EQ(staging.opaque_count, 0u);
  EXPECT_EQ(staging.moving, 0u);
  EXPECT_FALSE(staging.translucent);
}

// Opaque groups first, kinds ascending, equal keys in slot order; a shape-1
// particle joins the boxes; a Gaussian is always translucent.
TEST(PrimitiveRecords, GroupsFollowTheKeyOrderAndKeepSlotOrder) {
  core::Scene scene = one_structure();
  auto faint = particle(0, 1);
  faint.opacity = 0.5f;
  scene.primitives.insert(faint);                           // row 0: translucent sphere
  scene.primitives.insert(particle(kParticleGaussian, 2));  // row 1
  scene.primitives.insert(particle(0, 3));                  // row 2: opaque sphere
  core::AnalyticPrimitive box;
  box.kind = kPrimitiveBox;
  box.width = 1;
  box.height = 1;
  box.u = {1, 0, 0};
  box.v = {0, 1, 0};
  scene.primitives.insert(box);             // row 3
  scene.primitives.insert(particle(1, 5));  // row 4: a box
  scene.primitives.insert(particle(0, 6));  // row 5: opaque sphere
  core::AnalyticPrimitive hexagon = particle(0, 7);
  hexagon.kind = kPrimitivePolygon;
  hexagon.shape = 9;
  scene.primitives.insert(hexagon);  // row 6
  core::AnalyticPrimitive hidden = particle(0, 8);
  hidden.visible = false;
  scene.primitives.insert(hidden);  // row 7: skipped

  const PrimitiveStaging s = staged(scene);
  const std::vector<PrimitiveDrawGroup> groups = {{kPrimitivePolygon, 6, 0, 1, 0},
                                                  {kPrimitiveBox, 0, 1, 2, 0},
                                                  {kPrimitiveParticle, 0, 3, 2, 0},
                                                  {kPrimitiveParticle, 0, 5, 1, 1},
                                                  {kPrimitiveParticle, kParticleGaussian, 6, 1, 1}};
  EXPECT_EQ(s.groups, groups);
  std::vector<std::uint32_t> rows;
  for (const PrimitiveGpu& r : s.records) rows.push_back(r.metadata[0] & 0x0fffffffu);
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{6, 3, 4, 2, 5, 0, 1}));
  EXPECT_EQ(s.packed[2].key, 16u);
  EXPECT_EQ(s.records[2].metadata[3], 1u);  // the shape stays in the record
  EXPECT_EQ(s.records[6].color[3], kGaussianMaxOpacity);
  EXPECT_EQ(s.records[0].metadata[1], kPage);
  EXPECT_EQ(s.records[0].metadata[0], kPrimitiveEntityBase + 6);
  EXPECT_EQ(s.opaque_count, 5u);
  EXPECT_EQ(s.record_count, 7u);
  EXPECT_TRUE(s.translucent);
  EXPECT_TRUE(s.previous.empty());  // nothing moves
}

// Owners that are gone or have no GPU structure, and shapes that cannot be
// drawn, are skipped without error.
TEST(PrimitiveRecords, StaleOwnersAndDegenerateShapesAreSkipped) {
  core::Scene scene = one_structure();
  auto stale = particle(0);
  stale.owner = core::StructureHandle{core::RawHandle{0, 1}};
  scene.primitives.insert(stale);
  auto elsewhere = particle(0);
  elsewhere.owner = core::StructureHandle{core::RawHandle{4, 0}};
  scene.primitives.insert(elsewhere);
  scene.primitives.insert(ellipsoid({1e-3f, 1e-3f, 1e-3f}));  // det 1e-9
  scene.primitives.insert(particle(0));
  PrimitiveStaging s = staged(scene);
  ASSERT_EQ(s.record_count, 1u);
  EXPECT_EQ(s.records[0].metadata[0], kPrimitiveEntityBase + 3);
  // A structure without a GPU structure owns nothing drawn.
  ASSERT_TRUE(stage_primitives(scene, {}, s).ok());
  EXPECT_EQ(s.record_count, 0u);
  // A model with a zero axis skips oriented shapes.
  scene.structure(core::StructureHandle{})->placement = scaled(1, 1, 0);
  s = staged(scene);
  EXPECT_EQ(s.record_count, 0u);
}

TEST(PrimitiveRecords, ARowBeyondThePickingLimitFailsTheBuild) {
  core::Scene scene = one_structure();
  for (const std::uint32_t row : {0x0ffffffeu, 0x0fffffffu}) {
    SCOPED_TRACE(row);
    std::vector<core::SparseSlot<core::AnalyticPrimitive>> sparse;
    sparse.push_back({core::Slot<core::AnalyticPrimitive>{particle(0), 0}, row});
    auto map = core::SlotMap<core::AnalyticPrimitive>::from_parts({}, std::move(sparse), {}, 1);
    ASSERT_TRUE(map);
    scene.primitives = std::move(*map);
    PrimitiveStaging s;
    auto done = stage_primitives(scene, kOwners, s);
    if (row == 0x0ffffffeu) {
      ASSERT_TRUE(done.ok());
      EXPECT_EQ(s.records[0].metadata[0], 0x4ffffffeu);
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().text(),
                "entity row 268435455 exceeds the GPU picking limit 268435454");
    }
  }
}

// Live motion: world velocity and bounds through the model, the motion and
// previous-centre tables for every record once anything moves.
TEST(PrimitiveRecords, ParticlesMoveWithinTheirWorldBounds) {
  core::Scene scene = one_structure();
  scene.structure(core::StructureHandle{})->placement = scaled(2, 2, 2);
  scene.primitives.insert(particle(0));  // static (mode 2)
  auto moving = particle(0, 1);
  moving.boundary = 1;
  moving.velocity = {1, 0, 0};
  moving.step_factor = 0.5f;
  moving.bounds_min = {-1, -2, -3};
  moving.bounds_max = {1, 2, 3};
  moving.seed = 9;
  moving.lifetime = 4;
  scene.primitives.insert(moving);
  auto empty_bounds = moving;
  empty_bounds.bounds_min.x = 2;  // above the maximum
  scene.primitives.insert(empty_bounds);
  auto fast = moving;
  fast.velocity.y = INFINITY;
  scene.primitives.insert(fast);
  const PrimitiveStaging s = staged(scene);
  EXPECT_EQ(s.moving, 1u);
  ASSERT_EQ(s.motion.size(), 4u);
  ASSERT_EQ(s.previous.size(), 4u);
  EXPECT_EQ(s.motion[0], ParticleMotionGpu{});
  const ParticleMotionGpu& m = s.motion[1];
  EXPECT_EQ(m.velocity, (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(m.minimum, (std::array<float, 3>{-2, -4, -6}));
  EXPECT_EQ(m.maximum, (std::array<float, 3>{2, 4, 6}));
  EXPECT_FLOAT_EQ(m.inverse_span_y, 1.0f / 8.0f);
  EXPECT_EQ(m.metadata, (std::array<std::uint32_t, 4>{1, 1, 9, 4}));
  EXPECT_EQ(s.records[1].inverse_cross[3], 1.0f);
  EXPECT_EQ(s.records[2].inverse_cross[3], 0.0f);
  EXPECT_EQ(s.previous[1], s.records[1].center_radius);
}

// One invocation per record in rows of at most 65,535 workgroups: a
// multiple of 64 takes exactly count / 64, and one record past a full row
// starts a second.
TEST(PrimitiveRecords, AdvectionDispatchesInTwoDimensions) {
  EXPECT_EQ(compute_dispatch(128), (ComputeDispatch{2, 1, 1}));
  EXPECT_EQ(compute_dispatch(65535u * 64u), (ComputeDispatch{65535, 1, 1}));
  EXPECT_EQ(compute_dispatch(4194305), (ComputeDispatch{32769, 2, 1}));
}

}  // namespace
}  // namespace vexora::render::primitive_records_test
