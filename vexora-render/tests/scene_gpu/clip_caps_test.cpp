#include "vexora/render/scene_gpu/clip_caps.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexora::render::clip_caps_test {
namespace {

using geometry::RibbonVertex;
using math::Vec3;

constexpr core::Rgba8 kSlate{0x70, 0x80, 0x90, 0xff};

struct Mesh {
  std::vector<RibbonVertex> vertices;
  std::vector<std::uint32_t> indices;
};

// A closed unit cube [0, 1]^3 moved by `at`: 8 corners, 12 triangles.
void add_cube(Mesh& mesh, Vec3 at, std::uint32_t entity) {
  const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
  for (std::uint32_t k = 0; k < 8; ++k) {
    RibbonVertex v;
    v.position[0] = at.x + static_cast<float>(k & 1);
    v.position[1] = at.y + static_cast<float>((k >> 1) & 1);
    v.position[2] = at.z + static_cast<float>((k >> 2) & 1);
    v.entity_id = entity + k;
    v.color = {1, 2, 3, 4};
    mesh.vertices.push_back(v);
  }
  const std::uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    mesh.indices.insert(mesh.indices.end(), {base + f[0], base + f[1], base + f[2]});
    mesh.indices.insert(mesh.indices.end(), {base + f[0], base + f[2], base + f[3]});
  }
}

core::ClipPlaneSet planes(std::initializer_list<std::array<float, 4>> list) {
  core::ClipPlaneSet set;
  set.enabled = 1;
  for (const auto& p : list) set.planes[set.count++] = p;
  return set;
}

CapSource whole(const Mesh& mesh) {
  return {0, mesh.vertices.size(), 0, mesh.indices.size()};
}

Vec3 position(const RibbonVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Twice the signed area of each cap triangle along `facing`, summed; every
// triangle must face that way (none degenerate or flipped).
float cap_area_facing(const Mesh& mesh, std::size_t first_index, Vec3 facing) {
  float area = 0.0f;
  for (std::size_t i = first_index; i + 3 <= mesh.indices.size(); i += 3) {
    const Vec3 a = position(mesh.vertices.at(mesh.indices[i]));
    const Vec3 b = position(mesh.vertices.at(mesh.indices[i + 1]));
    const Vec3 c = position(mesh.vertices.at(mesh.indices[i + 2]));
    const float along = dot(cross(sub(b, a), sub(c, a)), facing);
    EXPECT_GT(along, 0.0f) << "triangle at index " << i << " faces the wrong way";
    area += along * 0.5f;
  }
  return area;
}

TEST(ClipCaps, OnePlaneThroughACubeClosesItWithOneFannedLoop) {
  // The same cut seen through three placements: the cap comes back in model
  // space, facing out of the kept side.
  struct Case {
    const char* name;
    math::Mat4 model;
    std::array<float, 4> plane;  // world space
  };
  math::Mat4 turned;  // model z becomes world y, model y world -z
  turned.c = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 5, 0, 0, 1};
  const Case cases[] = {
      {"identity", math::Mat4::identity(), {0, 0, 1, -0.5f}},
      {"translated", math::Mat4::translation({10, -3, 2}), {0, 0, 1, -2.5f}},
      {"rotated", turned, {0, 1, 0, -0.5f}},
  };
  for (const Case& c : cases) {
    Mesh mesh;
    add_cube(mesh, {0, 0, 0}, 0x50000007u);
    append_caps(mesh.vertices, mesh.indices, whole(mesh), c.model, planes({c.plane}));
    ASSERT_EQ(mesh.vertices.size(), 8u + 9u) << c.name << ": centre and 8 contour points";
    ASSERT_EQ(mesh.indices.size(), 36u + 24u) << c.name << ": one triangle per contour point";
    const RibbonVertex& centre = mesh.vertices[8];
    EXPECT_NEAR(centre.position[0], 0.5f, 1e-5f) << c.name;
    EXPECT_NEAR(centre.position[1], 0.5f, 1e-5f) << c.name;
    EXPECT_NEAR(centre.position[2], 0.5f, 1e-5f) << c.name;
    for (std::size_t k = 8; k < mesh.vertices.size(); ++k) {
      const RibbonVertex& v = mesh.vertices[k];
      EXPECT_NEAR(v.position[2], 0.5f, 1e-5f) << c.name << " vertex " << k;
      EXPECT_NEAR(v.normal[0], 0.0f, 1e-6f) << c.name;
      EXPECT_NEAR(v.normal[1], 0.0f, 1e-6f) << c.name;
      EXPECT_NEAR(v.normal[2], -1.0f, 1e-6f) << c.name;
      EXPECT_EQ(v.color, kSlate) << c.name;
      EXPECT_EQ(v.entity_id, 0x50000007u) << c.name << ": the range's first entity";
    }
    for (std::size_t i = 36; i < mesh.indices.size(); i += 3) {
      EXPECT_EQ(mesh.indices[i], 8u) << c.name << ": fanned around the centre";
    }
    // The fan covers the unit square of the cut once, facing -z in model
    // space (out of the kept side z >= 0.5).
    EXPECT_NEAR(cap_area_facing(mesh, 36, {0, 0, -1}), 1.0f, 1e-5f) << c.name;
  }
}

TEST(ClipCaps, EachContourGetsItsOwnLoopAndOnlyTheRangeCounts) {
  Mesh mesh;
  add_cube(mesh, {0, 0, 0}, 100);
  add_cube(mesh, {3, 0, 0}, 200);
  add_cube(mesh, {6, 0, 0}, 300);
  const auto plane = planes({{0, 0, -1, 0.25f}});  // keeps z <= 0.25
  // The index range covers all three cubes; the vertex range leaves out the
  // first, whose triangles therefore do not count.
  append_caps(mesh.vertices, mesh.indices, {8, 24, 0, 108}, math::Mat4::identity(), plane);
  ASSERT_EQ(mesh.vertices.size(), 24u + 18u);
  ASSERT_EQ(mesh.indices.size(), 108u + 48u);
  float low_x = 100.0f;
  for (std::size_t k = 24; k < mesh.vertices.size(); ++k) {
    const RibbonVertex& v = mesh.vertices[k];
    EXPECT_EQ(v.entity_id, 200u) << "entity of the range's first vertex";
    EXPECT_NEAR(v.position[2], 0.25f, 1e-5f);
    EXPECT_NEAR(v.normal[2], 1.0f, 1e-6f);
    low_x = std::min(low_x, v.position[0]);
  }
  EXPECT_GE(low_x, 3.0f) << "no cap on the cube outside the vertex range";
  EXPECT_NEAR(cap_area_facing(mesh, 108, {0, 0, 1}), 2.0f, 1e-5f);
}

TEST(ClipCaps, ASecondPlaneTrimsTheFirstPlanesCap) {
  Mesh mesh;
  add_cube(mesh, {0, 0, 0}, 0);
  const std::array<float, 4> z_cut{0, 0, 1, -0.5f};
  const std::array<float, 4> x_cut{1, 0, 0, -0.5f};
  append_caps(mesh.vertices, mesh.indices, whole(mesh), math::Mat4::identity(),
              planes({z_cut, x_cut}));
  ASSERT_GT(mesh.vertices.size(), 8u);
  // Each cap is the kept half of its square, whole: the trimmed contour is
  // chained in one piece wherever the chain starts.
  Mesh z_cap;
  Mesh x_cap;
  for (std::size_t i = 36; i + 3 <= mesh.indices.size(); i += 3) {
    Mesh& cap = mesh.vertices[mesh.indices[i]].normal[2] < -0.5f ? z_cap : x_cap;
    for (int j = 0; j < 3; ++j) {
      cap.indices.push_back(static_cast<std::uint32_t>(cap.vertices.size()));
      cap.vertices.push_back(mesh.vertices[mesh.indices[i + j]]);
    }
  }
  EXPECT_NEAR(cap_area_facing(z_cap, 0, {0, 0, -1}), 0.5f, 1e-5f);
  EXPECT_NEAR(cap_area_facing(x_cap, 0, {-1, 0, 0}), 0.5f, 1e-5f);
  std::size_t on_z = 0;
  std::size_t on_x = 0;
  for (std::size_t k = 8; k < mesh.vertices.size(); ++k) {
    const RibbonVertex& v = mesh.vertices[k];
    const Vec3 p = position(v);
    // Every cap point is kept by both planes.
    EXPECT_GE(p.z - 0.5f, -1e-4f) << "vertex " << k;
    EXPECT_GE(p.x - 0.5f, -1e-4f) << "vertex " << k;
    if (v.normal[2] < -0.5f) {
      ++on_z;
      EXPECT_NEAR(p.z, 0.5f, 1e-5f);
    } else {
      ++on_x;
      EXPECT_NEAR(v.normal[0], -1.0f, 1e-6f);
      EXPECT_NEAR(p.x, 0.5f, 1e-5f);
    }
  }
  EXPECT_GT(on_z, 0u);
  EXPECT_GT(on_x, 0u);
}

TEST(ClipCaps, NothingIsAddedWithoutAnActiveCut) {
  struct Case {
    const char* name;
    core::ClipPlaneSet clipping;
    bool flat;  // a single triangle lying in the plane instead of the cube
  };
  core::ClipPlaneSet disabled = planes({{0, 0, 1, -0.5f}});
  disabled.enabled = 0;
  core::ClipPlaneSet none = planes({});
  const Case cases[] = {
      {"enabled 0", disabled, false},
      {"no plane", none, false},
      {"plane misses the mesh", planes({{0, 0, 1, -5.0f}}), false},
      {"triangle in the plane", planes({{0, 0, 1, -0.5f}}), true},
  };
  for (const Case& c : cases) {
    Mesh mesh;
    if (c.flat) {
      for (int k = 0; k < 3; ++k) {
        RibbonVertex v;
        v.position[0] = static_cast<float>(k == 1);
        v.position[1] = static_cast<float>(k == 2);
        v.position[2] = 0.5f;
        mesh.vertices.push_back(v);
      }
      mesh.indices = {0, 1, 2};
    } else {
      add_cube(mesh, {0, 0, 0}, 0);
    }
    const std::size_t vertices = mesh.vertices.size();
    const std::size_t indices = mesh.indices.size();
    append_caps(mesh.vertices, mesh.indices, whole(mesh), math::Mat4::identity(), c.clipping);
    EXPECT_EQ(mesh.vertices.size(), vertices) << c.name;
    EXPECT_EQ(mesh.indices.size(), indices) << c.name;
  }
}

// Chaining looks a chain's next segment up by where its end lies: a cut
// through tens of thousands of separate tubes (the cross sections of a
// large ribbon) closes each in a moment, where scanning the whole list for
// every step would take minutes.
TEST(ClipCaps, ManySeparateContoursCloseInTimeProportionalToTheirCount) {
  constexpr std::uint32_t kSide = 150;  // 22,500 cubes, 180,000 segments
  Mesh mesh;
  mesh.vertices.reserve(std::size_t{kSide} * kSide * (8 + 9));
  mesh.indices.reserve(std::size_t{kSide} * kSide * (36 + 24));
  for (std::uint32_t i = 0; i < kSide; ++i) {
    for (std::uint32_t j = 0; j < kSide; ++j) {
      add_cube(mesh, {2.0f * static_cast<float>(i), 2.0f * static_cast<float>(j), 0.0f}, 0);
    }
  }
  const std::size_t vertices = mesh.vertices.size();
  const std::size_t indices = mesh.indices.size();
  append_caps(mesh.vertices, mesh.indices, whole(mesh), math::Mat4::identity(),
              planes({{0, 0, 1, -0.5f}}));
  const std::size_t cubes = std::size_t{kSide} * kSide;
  ASSERT_EQ(mesh.vertices.size(), vertices + cubes * 9) << "one loop of 8 points per cube";
  ASSERT_EQ(mesh.indices.size(), indices + cubes * 24);
  // Each loop stays within its own cube.
  for (std::size_t c = 0; c < cubes; ++c) {
    const std::size_t first = vertices + c * 9;
    const Vec3 centre = position(mesh.vertices[first]);
    for (std::size_t k = 1; k < 9; ++k) {
      const Vec3 d = sub(position(mesh.vertices[first + k]), centre);
      ASSERT_LE(d.x * d.x + d.y * d.y, 0.5f + 1e-4f) << "cap " << c;
    }
  }
  EXPECT_NEAR(cap_area_facing(mesh, indices, {0, 0, -1}), static_cast<float>(cubes),
              1e-3f * static_cast<float>(cubes));
}

}  // namespace
}  // namespace vexora::render::clip_caps_test
