// Caller meshes baked for the cartoon program on the host: copies per
// visible instance, picking ids, index offsets that leave u32, opacity and
// translucency, the clipping record, caps per copy and the change stamp
// that follows placements.
#include "vexora/render/scene_gpu/mesh_slots.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh_fixtures.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/scene_gpu/clip_caps.hpp"

namespace vexora::render::mesh_slots_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

core::Mesh triangle(std::uint32_t color = 0xff0000ffu) {
  core::Mesh mesh;
  mesh.vertices = {
      {{0, 0, 0}, {1, 0, 0}, color}, {{1, 0, 0}, {1, 0, 0}, color}, {{0, 1, 0}, {0, 0, 0}, color}};
  mesh.indices = {0, 1, 2};
  return mesh;
}

math::Mat4 translation(float x, float y, float z) { return math::Mat4::translation({x, y, z}); }

// A quarter turn about z: x goes to y.
math::Mat4 quarter_turn() {
  math::Mat4 m;
  m.c = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return m;
}

TEST(MeshSlots, CopiesAreTheMeshThenEachVisibleInstanceInSlotOrder) {
  core::Scene scene;
  const core::RawHandle a = scene.meshes.insert(triangle());
  const core::RawHandle b = scene.meshes.insert(triangle());
  const core::RawHandle stale{a.index, a.generation + 1};
  scene.mesh_instances.insert({a, true, translation(5, 0, 0)});
  scene.mesh_instances.insert({b, true, translation(7, 0, 0)});
  scene.mesh_instances.insert({a, false, translation(9, 0, 0)});
  scene.mesh_instances.insert({stale, true, translation(11, 0, 0)});
  scene.mesh_instances.insert({a, true, quarter_turn()});
  const MeshInstanceIndex instances(scene);
  ASSERT_EQ(instances.of(a).size(), 2u);
  ASSERT_EQ(instances.of(b).size(), 1u);
  EXPECT_EQ(instances.of(core::RawHandle{2, 0}).size(), 0u);

  BakedMesh baked;
  bake_mesh(*scene.meshes.get(a), 3, instances.of(a), math::Mat4::identity(), baked);
  ASSERT_EQ(baked.vertices.size(), 9u);
  EXPECT_EQ(baked.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Vertex 1 (1, 0, 0) as stored, moved by 5 along x, then turned onto y.
  const std::vector<std::array<float, 3>> expected{{1, 0, 0}, {6, 0, 0}, {0, 1, 0}};
  for (std::size_t copy = 0; copy < 3; ++copy) {
    const geometry::RibbonVertex& v = baked.vertices[copy * 3 + 1];
    EXPECT_FLOAT_EQ(v.position[0], expected[copy][0]) << copy;
    EXPECT_FLOAT_EQ(v.position[1], expected[copy][1]) << copy;
    EXPECT_FLOAT_EQ(v.position[2], expected[copy][2]) << copy;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(baked.vertices[copy * 3 + i].entity_id, 0x50000003u);
    }
  }
  // The normal turns with the copy; a zero normal stays as stored.
  EXPECT_FLOAT_EQ(baked.vertices[7].normal[0], 0.0f);
  EXPECT_FLOAT_EQ(baked.vertices[7].normal[1], 1.0f);
  EXPECT_EQ(baked.vertices[8].normal[0], 0.0f);
  EXPECT_EQ(baked.vertices[8].normal[1], 0.0f);

  // Without instances: once.
  bake_mesh(*scene.meshes.get(a), 3, {}, math::Mat4::identity(), baked);
  EXPECT_EQ(baked.vertices.size(), 3u);
  EXPECT_EQ(baked.indices.size(), 3u);
}

TEST(MeshSlots, ANormalTheTransformCollapsesKeepsItsStoredDirection) {
  math::Mat4 flat;
  flat.c = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1};
  const std::vector<const math::Mat4*> copies{&flat};
  BakedMesh baked;
  bake_mesh(triangle(), 0, copies, math::Mat4::identity(), baked);
  ASSERT_EQ(baked.vertices.size(), 6u);
  EXPECT_EQ(baked.vertices[3].normal[0], 1.0f);
  EXPECT_EQ(baked.vertices[3].position[0], 1.0f);
  EXPECT_EQ(baked.vertices[3].position[2], 3.0f);
}

TEST(MeshSlots, AnIndexThatLeavesU32AfterOffsettingBecomesTheNoIndexPattern) {
  core::Mesh mesh = triangle();
  mesh.indices = {0, 1, 0xfffffffcu, 0xfffffffeu, 2, 0};
  const math::Mat4 shift = translation(1, 0, 0);
  const std::vector<const math::Mat4*> copies{&shift};
  BakedMesh baked;
  bake_mesh(mesh, 0, copies, math::Mat4::identity(), baked);
  // The second copy's base is 3: 0xfffffffc + 3 still fits, 0xfffffffe + 3
  // does not.
  EXPECT_EQ(baked.indices, (std::vector<std::uint32_t>{0, 1, 0xfffffffcu, 0xfffffffeu, 2, 0, 3, 4,
                                                       0xffffffffu, 0xffffffffu, 5, 3}));
}

// The cartoon program draws a mesh vertex at its baked alpha times the
// presentation value, so the opacity must enter that product once: a mesh
// at 0.5 is drawn at 0.5, not 0.25, and a caller's vertex alpha is kept.
TEST(MeshSlots, OpacityAppliesOnceToTheDrawnAlphaAndDecidesTranslucency) {
  struct Case {
    float opacity;
    std::uint32_t alpha;
    float drawn;  // vertex alpha × presentation, as the program multiplies them
    bool translucent;
  };
  const std::vector<Case> cases{
      {1.0f, 255, 1.0f, false},
      {0.5f, 255, 0.5f, true},
      {0.5f, 128, 0.25f, true},
      {1.0f, 200, 200.0f / 255.0f, true},
      {kNaN, 255, 1.0f, false},
      {kNaN, 100, 100.0f / 255.0f, true},
      {2.0f, 255, 1.0f, false},
      {-1.0f, 255, 0.0f, true},
      {0.998f, 255, 0.998f, true},
      {std::numeric_limits<float>::infinity(), 255, 1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.opacity << " alpha " << c.alpha);
    core::Mesh mesh = triangle(0x00302010u | c.alpha << 24);
    mesh.opacity = c.opacity;
    BakedMesh baked;
    bake_mesh(mesh, 0, {}, math::Mat4::identity(), baked);
    EXPECT_EQ(baked.translucent, c.translucent);
    const core::Rgba8 color = baked.vertices[0].color;
    EXPECT_EQ((std::array<int, 3>{color.r, color.g, color.b}),
              (std::array<int, 3>{0x10, 0x20, 0x30}));
    const float presentation = mesh_uniforms(mesh, baked.opacity).presentation[0];
    // Within one level of the opacity byte.
    EXPECT_NEAR(static_cast<float>(color.a) / 255.0f * presentation, c.drawn, 1.0f / 255.0f);
  }
}

// Caps are opaque slate vertices; the presentation value alone makes them
// as translucent as the mesh they close.
TEST(MeshSlots, CapsAreDrawnAtTheMeshOpacity) {
  core::Mesh mesh = testing::cube_mesh({}, 1.0f, 0xff2020e0u);
  mesh.opacity = 0.5f;
  mesh.clipping.enabled = 1;
  mesh.clipping.count = 1;
  mesh.clipping.planes[0] = {0, 0, -1, 0};
  BakedMesh baked;
  bake_mesh(mesh, 0, {}, math::Mat4::identity(), baked);
  const float presentation = mesh_uniforms(mesh, baked.opacity).presentation[0];
  std::size_t caps = 0;
  for (const geometry::RibbonVertex& v : baked.vertices) {
    const float drawn = static_cast<float>(v.color.a) / 255.0f * presentation;
    EXPECT_NEAR(drawn, 0.5f, 1.0f / 255.0f);
    caps += v.color == core::Rgba8{112, 128, 144, 255} ? 1 : 0;
  }
  EXPECT_GT(caps, 0u);
}

TEST(MeshSlots, TheClippingRecordCarriesTheActivePlanesAndTheClampedMaterial) {
  core::Mesh mesh;
  mesh.clipping.enabled = 7;
  mesh.clipping.count = 2;
  mesh.clipping.planes = {{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {1, 1, 0, 4}}};
  mesh.flag = 9;
  struct Case {
    std::int32_t code;
    float strength, roughness, specular;
    std::array<float, 4> material;
  };
  const std::vector<Case> cases{
      {0, 0.7f, 0.5f, 0.5f, {0.5f, 0.5f, 0.0f, 0.0f}},
      {1, 0.7f, 0.01f, 2.0f, {0.05f, 1.0f, 1.0f, 0.7f}},
      {2, 3.0f, 0.99f, -1.0f, {0.92f, 0.0f, 2.0f, 1.0f}},
      {3, kNaN, kNaN, kNaN, {0.34f, 0.5f, 3.0f, 0.0f}},
      {7, -1.0f, 0.3f, 0.2f, {0.3f, 0.2f, 1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    mesh.material = c.code;
    mesh.material_strength = c.strength;
    mesh.roughness = c.roughness;
    mesh.specular = c.specular;
    const RibbonUniforms u = mesh_uniforms(mesh, 128);
    EXPECT_EQ(u.material, c.material);
    EXPECT_EQ(u.metadata, (std::array<std::uint32_t, 4>{2, 7, 9, 0}));
    EXPECT_EQ(u.planes[1], (std::array<float, 4>{0, 1, 0, 2}));
    EXPECT_EQ(u.planes[2], (std::array<float, 4>{}));
    EXPECT_EQ(u.planes[3], (std::array<float, 4>{}));
    EXPECT_EQ(u.tube, (std::array<float, 4>{}));
    EXPECT_EQ(u.tube_mapping, (std::array<float, 4>{}));
  }
}

// The cube of half side 1 cut by the world plane z = 0 (keeping z <= 0):
// every copy gets its own cap, slate coloured, with the mesh's picking id,
// at the plane as the owner's placement puts it.
TEST(MeshSlots, EveryCopyIsCappedWhereTheWorldPlaneCutsIt) {
  core::Mesh mesh = testing::cube_mesh({}, 1.0f, 0xff0000ffu);
  mesh.clipping.enabled = 1;
  mesh.clipping.count = 1;
  mesh.clipping.planes[0] = {0, 0, -1, 0};
  const math::Mat4 aside = translation(4, 0, 0);
  const std::vector<const math::Mat4*> copies{&aside};
  struct Case {
    float placement_z;
    float cap_z;  // in the owner's frame
  };
  for (const Case c : {Case{0.0f, 0.0f}, Case{0.5f, -0.5f}}) {
    SCOPED_TRACE(c.placement_z);
    BakedMesh baked;
    bake_mesh(mesh, 6, copies, translation(0, 0, c.placement_z), baked);
    // Per copy: 24 cube vertices, then one centre and the loop's points.
    std::vector<float> cap_x;
    for (const geometry::RibbonVertex& v : baked.vertices) {
      if (v.color != core::Rgba8{112, 128, 144, 255}) continue;
      EXPECT_NEAR(v.position[2], c.cap_z, 1e-5f);
      EXPECT_EQ(v.entity_id, 0x50000006u);
      EXPECT_FLOAT_EQ(v.normal[2], 1.0f);
      cap_x.push_back(v.position[0]);
    }
    ASSERT_GE(cap_x.size(), 10u);
    // Both copies are capped: some cap points lie around x = 0, some
    // around x = 4.
    EXPECT_TRUE(std::any_of(cap_x.begin(), cap_x.end(), [](float x) { return x < 1.5f; }));
    EXPECT_TRUE(std::any_of(cap_x.begin(), cap_x.end(), [](float x) { return x > 2.5f; }));
    EXPECT_GT(baked.indices.size(), 2u * 36u);
  }
  // Switched off: nothing is added.
  mesh.clipping.enabled = 0;
  BakedMesh plain;
  bake_mesh(mesh, 6, copies, math::Mat4::identity(), plain);
  EXPECT_EQ(plain.vertices.size(), 48u);
  EXPECT_EQ(plain.indices.size(), 72u);
}

// The caps are cut in world space, so the stamp must move when a structure
// moves even though no revision counter does.
TEST(MeshSlots, TheStampFollowsPlacementsAndRevisions) {
  auto made = core::Scene::from_source(core::testing::provider_for("1l2y.cif"));
  ASSERT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  const MeshSlotStamp first = mesh_slot_stamp(scene);
  EXPECT_TRUE(first.built);
  EXPECT_EQ(mesh_slot_stamp(scene), first);
  scene.structure(core::StructureHandle{})->placement = translation(0, 0, 0.5f);
  const MeshSlotStamp moved = mesh_slot_stamp(scene);
  EXPECT_NE(moved.placements, first.placements);
  EXPECT_EQ(moved.meshes, first.meshes);
  scene.raise_revision(core::kMeshesRevision);
  EXPECT_NE(mesh_slot_stamp(scene).meshes, moved.meshes);
  // FNV-1a 64 by 32-bit words over nothing is the offset basis.
  EXPECT_EQ(placement_revision(core::Scene{}), 0xcbf29ce484222325ull);
}

}  // namespace
}  // namespace vexora::render::mesh_slots_test
