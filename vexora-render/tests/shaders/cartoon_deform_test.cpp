// The cartoon ribbon stages on lavapipe, over the cartoon mesh of a real
// protein: the transport of built rings to the current and previous poses,
// the half turn of a reversed span, the tube radius mapping, the clip
// distances of the vertex stage and the opacity the visual resolution sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/library_provider.hpp"
#include "visual_harness.hpp"
#include "vexora/core/dataset/asset.hpp"
#include "vexora/geometry/cartoon/ribbon_mesh.hpp"
#include "vexora/render/scene_gpu/ribbon_uniforms.hpp"

namespace vexora::render::testing::cartoon_deform_test {
namespace {

using F4 = std::array<float, 4>;
using geometry::RibbonDeformation;
using geometry::RibbonVertex;

constexpr std::uint32_t kStatic = 0xFFFFFFFFu;

constexpr const char* kHarness = R"(
#include "frame.wgsl"
#include "ribbon/cartoon.wgsl"
// {{visual_program}}
#include "visual/ladder.wgsl"
#include "visual/interpreter.wgsl"

struct DeformedOut {
  current: vec4<f32>,
  current_normal: vec4<f32>,
  previous: vec4<f32>,
  previous_normal: vec4<f32>,
}
struct StageOut {
  clip: vec4<f32>,
  normal_curve: vec4<f32>,
  color: vec4<f32>,
  view: vec4<f32>,
  motion: vec4<f32>,
  entity: vec4<u32>,
  distances: vec4<f32>,
}

@group(1) @binding(0) var<storage, read_write> deformed: array<DeformedOut>;
@group(1) @binding(1) var<storage, read_write> staged: array<StageOut>;
@group(1) @binding(2) var<storage, read_write> radii: array<f32>;
@group(1) @binding(3) var<storage, read_write> colors: array<vec4<f32>>;

@compute @workgroup_size(64)
fn deform_main(@builtin(global_invocation_id) id: vec3<u32>) {
  let i = id.x;
  if i >= arrayLength(&deformed) { return; }
  let v = ribbon_vertices[i];
  let c = ribbon_deform(i, v.position, v.normal, false);
  let p = ribbon_deform(i, v.position, v.normal, true);
  deformed[i] = DeformedOut(vec4<f32>(c.position, select(0.0, 1.0, c.enabled)),
                            vec4<f32>(c.normal, 0.0),
                            vec4<f32>(p.position, select(0.0, 1.0, p.enabled)),
                            vec4<f32>(p.normal, 0.0));
  radii[i] = ribbon_mapped_radius(ribbon_deformations[i]);
}

@compute @workgroup_size(64)
fn stage_main(@builtin(global_invocation_id) id: vec3<u32>) {
  let i = id.x;
  if i >= arrayLength(&staged) { return; }
  let v = cartoon_vertex_of(i);
  staged[i] = StageOut(v.clip, v.normal_curve, v.color, vec4<f32>(v.view_position, 0.0),
                       vec4<f32>(v.motion, 0.0, 0.0), vec4<u32>(v.entity_id, 0u, 0u, 0u),
                       v.clip_distances);
}

@compute @workgroup_size(64)
fn visual_main(@builtin(global_invocation_id) id: vec3<u32>) {
  let i = id.x;
  if i >= arrayLength(&colors) { return; }
  let v = ribbon_vertices[i];
  colors[i] = cartoon_visual(v.entity_id, unpack4x8unorm(v.color), vec3<f32>(0.0, 0.0, -5.0),
                             vec3<f32>(0.0, 0.0, 1.0)).color;
}
)";

struct DeformedOut {
  F4 current, current_normal, previous, previous_normal;
};
struct StageOut {
  F4 clip, normal_curve, color, view, motion;
  std::array<std::uint32_t, 4> entity;
  F4 distances;
};
static_assert(sizeof(StageOut) == 112);

// 16 floats, column-major, of a translation.
std::array<float, 16> translation(float x, float y, float z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}
constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Everything the cartoon group and the frame hold for one run.
struct RibbonScene {
  std::vector<RibbonVertex> vertices;
  std::vector<RibbonDeformation> deformations;
  std::vector<float> base;
  std::vector<float> current;
  std::vector<float> previous;
  std::vector<float> radius_sources{std::numeric_limits<float>::quiet_NaN()};
  RibbonUniforms ribbon{};
  std::array<float, 16> model_to_world = kIdentity;
  std::array<float, 16> world_to_model = kIdentity;
  std::array<float, 16> previous_model_to_world = kIdentity;
};

struct RibbonRun {
  std::vector<DeformedOut> deformed;
  std::vector<StageOut> staged;
  std::vector<float> radii;
  std::vector<F4> colors;
};

std::uint32_t groups_of(std::size_t n) { return static_cast<std::uint32_t>((n + 63) / 64); }

RibbonRun run(const RibbonScene& s) {
  static const webgpu::WebGpuShaderModule module = module_of(composed(kHarness), "ribbon harness");
  // Frame: identity view, projection and previous projection.
  std::vector<float> frame(260, 0.0f);
  for (std::size_t m : {0u, 16u, 32u, 48u, 64u, 80u, 96u}) {
    for (std::size_t k = 0; k < 16; ++k) frame[m + k] = kIdentity[k];
  }
  std::vector<float> model(60, 0.0f);
  for (std::size_t k = 0; k < 16; ++k) {
    model[k] = s.model_to_world[k];
    model[16 + k] = s.world_to_model[k];
    model[32 + k] = s.previous_model_to_world[k];
  }
  const VisualConfig config{};
  const std::size_t n = s.vertices.size();
  auto frame_uniform = buffer_of(frame.data(), frame.size() * 4, BufferUsage::UNIFORM, "frame");
  auto vertices = storage_of(s.vertices, "vertices");
  auto model_uniform = buffer_of(model.data(), model.size() * 4, BufferUsage::UNIFORM, "model");
  auto ribbon = uniform_of(s.ribbon, "ribbon uniforms");
  auto current = storage_of(s.current, "current");
  auto previous = storage_of(s.previous, "previous");
  auto deformations = storage_of(s.deformations, "deformations");
  auto base = storage_of(s.base, "base");
  auto sources = storage_of(s.radius_sources, "radius sources");
  const std::vector<std::uint32_t> empty(4, 0u);
  auto results = storage_of(empty, "visual results");
  auto instructions = storage_of(std::vector<std::uint32_t>(16, 0u), "visual instructions");
  auto parameters = storage_of(empty, "visual parameters");
  auto properties = storage_of(empty, "visual properties");
  auto visual_config = uniform_of(config, "visual config");
  auto deformed = storage_of(std::vector<DeformedOut>(n), "deformed");
  auto staged = storage_of(std::vector<StageOut>(n), "staged");
  auto radii = storage_of(std::vector<float>(n), "radii");
  auto colors = storage_of(std::vector<F4>(n), "colors");
  // One run per entry: a compute stage holds at most eight storage buffers.
  const Bound frame_bound{0, &frame_uniform, true};
  dispatch({"ribbon deform harness",
            &module,
            {{frame_bound},
             {{0, &deformed, false, false}, {2, &radii, false, false}},
             {{0, &vertices},
              {3, &ribbon, true},
              {4, &current},
              {5, &previous},
              {6, &deformations},
              {7, &base},
              {13, &sources}}}},
           {{"deform_main", {groups_of(n), 1, 1}}});
  dispatch({"ribbon stage harness",
            &module,
            {{frame_bound},
             {{1, &staged, false, false}},
             {{0, &vertices},
              {2, &model_uniform, true},
              {3, &ribbon, true},
              {4, &current},
              {5, &previous},
              {6, &deformations},
              {7, &base},
              {8, &results},
              {12, &visual_config, true},
              {13, &sources}}}},
           {{"stage_main", {groups_of(n), 1, 1}}});
  dispatch({"ribbon visual harness",
            &module,
            {{frame_bound},
             {{3, &colors, false, false}},
             {{0, &vertices},
              {2, &model_uniform, true},
              {3, &ribbon, true},
              {8, &results},
              {9, &instructions},
              {10, &parameters},
              {11, &properties},
              {12, &visual_config, true}}}},
           {{"visual_main", {groups_of(n), 1, 1}}});
  RibbonRun out;
  out.deformed = read_as<DeformedOut>(deformed, n);
  out.staged = read_as<StageOut>(staged, n);
  out.radii = read_as<float>(radii, n);
  out.colors = read_as<F4>(colors, n);
  out.deformed.resize(n);
  out.staged.resize(n);
  out.radii.resize(n);
  out.colors.resize(n);
  return out;
}


bool available(const std::string& name) {
  return std::ifstream(std::string(VX_TESTDATA_DIR) + "/" + name).good();
}

// The cartoon of 1aki as the scene builds it, with the coordinates it was
// built from as base, current and previous coordinates.
const std::optional<RibbonScene>& lysozyme() {
  static const std::optional<RibbonScene> scene = []() -> std::optional<RibbonScene> {
    if (!available("1aki.cif")) return std::nullopt;
    const auto provider = core::testing::provider_for("1aki.cif");
    auto asset = core::StructureAsset::from_source(provider, 1);
    if (!asset.ok()) return std::nullopt;
    std::vector<geometry::SecondaryStructure> codes;
    for (const std::uint8_t c : asset.value().residue_codes().values) {
      codes.push_back(static_cast<geometry::SecondaryStructure>(c));
    }
    const auto style = geometry::ribbon_style_for(core::RepresentationKind::Cartoon, 1.5f, 0.3f,
                                                  std::nullopt);
    geometry::RibbonMesh mesh;
    const trevanix::core::Structure structure = provider->trevanix()->core();
    if (!mesh.generate_structure(structure, core::AtomSelection::all(), codes, style).ok()) {
      return std::nullopt;
    }
    mesh.pad_static_deformations();
    RibbonScene s;
    s.vertices = mesh.vertices;
    s.deformations = mesh.deformations;
    for (const math::Vec3& p : provider->coordinates()) {
      s.base.insert(s.base.end(), {p.x, p.y, p.z});
    }
    s.current = s.base;
    s.previous = s.base;
    s.ribbon.presentation = {1, 0, 0, 0};
    s.ribbon.tube = {0.3f, 0, 0, 0};
    return s;
  }();
  return scene;
}

#define REQUIRE_LYSOZYME()                                                  \
  if (!lysozyme()) GTEST_SKIP() << "1aki.cif not available";               \
  ASSERT_EQ(lysozyme()->deformations.size(), lysozyme()->vertices.size())

float distance3(const float* a, const F4& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// With the coordinates the mesh was built from, every deformed vertex keeps
// its built position and normal in both poses: with the mapping off, and on
// with no valid source (both give the built radius).
TEST(CartoonDeform, TheBuildPoseReproducesEveryVertex) {
  REQUIRE_LYSOZYME();
  for (const bool mapping : {false, true}) {
    SCOPED_TRACE(mapping ? "mapping on, sources invalid" : "mapping off");
    RibbonScene s = *lysozyme();
    s.ribbon.metadata[3] = mapping ? 1u : 0u;
    s.ribbon.tube_mapping = {0.0f, 1.0f, 2.0f, 3.0f};
    // Every row a record names holds NaN or an infinity.
    std::size_t rows = 4;
    for (const RibbonDeformation& d : s.deformations) {
      for (const std::uint32_t row : {d.left_radius_source, d.right_radius_source}) {
        if (row != kStatic) rows = std::max<std::size_t>(rows, row + 1);
      }
    }
    s.radius_sources.assign(rows, std::numeric_limits<float>::quiet_NaN());
    for (std::size_t k = 1; k < rows; k += 2) {
      s.radius_sources[k] = std::numeric_limits<float>::infinity();
    }
    const RibbonRun r = run(s);
    std::size_t moved = 0;
    for (std::size_t i = 0; i < s.vertices.size(); ++i) {
      const RibbonVertex& v = s.vertices[i];
      const DeformedOut& d = r.deformed[i];
      const bool deformable = s.deformations[i].controls[0] != kStatic;
      ASSERT_EQ(d.current[3], deformable ? 1.0f : 0.0f) << i;
      ASSERT_EQ(d.previous[3], d.current[3]) << i;
      moved += deformable ? 1 : 0;
      for (const F4* pose : {&d.current, &d.previous}) {
        ASSERT_LT(distance3(v.position, *pose), 2e-3f) << "vertex " << i;
      }
      const float length = std::hypot(v.normal[0], v.normal[1], v.normal[2]);
      for (const F4* normal : {&d.current_normal, &d.previous_normal}) {
        ASSERT_LT(distance3(v.normal, *normal), 1e-3f + 1e-3f * length) << "normal " << i;
      }
      ASSERT_FLOAT_EQ(r.radii[i], 0.3f) << i;
    }
    EXPECT_GT(moved, s.vertices.size() / 2) << "most vertices carry a deformation record";
  }
}

// A static record leaves its vertex as built in both poses while the rest
// follow the coordinates: here a rigid shift of every atom, which carries
// each deformed vertex by exactly that shift (identity rotation, scale 1).
TEST(CartoonDeform, StaticRecordsStayAndTheRestFollowTheCoordinates) {
  REQUIRE_LYSOZYME();
  RibbonScene s = *lysozyme();
  const std::array<float, 3> now{4.0f, -2.5f, 1.0f};
  const std::array<float, 3> before{-1.0f, 0.5f, 3.0f};
  for (std::size_t k = 0; k < s.base.size(); ++k) {
    s.current[k] += now[k % 3];
    s.previous[k] += before[k % 3];
  }
  for (std::size_t i = 0; i < s.deformations.size(); i += 7) {
    s.deformations[i] = RibbonDeformation::static_record();
  }
  const RibbonRun r = run(s);
  for (std::size_t i = 0; i < s.vertices.size(); ++i) {
    const float* p = s.vertices[i].position;
    const DeformedOut& d = r.deformed[i];
    if (s.deformations[i].controls[0] == kStatic) {
      ASSERT_EQ(d.current[3], 0.0f) << i;
      ASSERT_EQ(d.previous[3], 0.0f) << i;
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(d.current[c], p[c]) << i;
        ASSERT_EQ(d.previous[c], p[c]) << i;
      }
      continue;
    }
    ASSERT_EQ(d.current[3], 1.0f) << i;
    for (int c = 0; c < 3; ++c) {
      ASSERT_NEAR(d.current[c], p[c] + now[c], 3e-3f) << i;
      ASSERT_NEAR(d.previous[c], p[c] + before[c], 3e-3f) << i;
    }
  }
  // The vertex stage draws the same positions (identity model and camera)
  // and hands on the motion between the two poses.
  for (std::uint32_t i = 0; i < s.vertices.size(); ++i) {
    const std::uint32_t j = i;
    const StageOut& o = r.staged[i];
    const F4& expected = r.deformed[i].current;
    ASSERT_NEAR(o.clip[0], expected[0], 1e-4f) << j;
    ASSERT_NEAR(o.clip[1], expected[1], 1e-4f) << j;
    ASSERT_EQ(o.entity[0], s.vertices[i].entity_id) << j;
    ASSERT_EQ(o.normal_curve[3], static_cast<float>(i >> 3)) << j;
    const bool deformable = s.deformations[i].controls[0] != kStatic;
    const float dx = deformable ? before[0] - now[0] : 0.0f;
    const float dy = deformable ? before[1] - now[1] : 0.0f;
    ASSERT_NEAR(o.motion[0], 0.5f * dx, 3e-3f) << j;
    ASSERT_NEAR(o.motion[1], -0.5f * dy, 3e-3f) << j;
  }
}

// One span through four rows whose current order reverses the built one:
// the three unit offsets of a ring vertex come out rotated by a half turn
// about an axis normal to the built tangent.
TEST(CartoonDeform, AReversedSpanTurnsHalfAboutANormalAxis) {
  const std::vector<std::array<float, 3>> directions{
      {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 2, 3}, {-0.3f, 0.1f, 0.9f}};
  for (const auto& dir : directions) {
    SCOPED_TRACE(::testing::Message() << dir[0] << "," << dir[1] << "," << dir[2]);
    const float n = std::hypot(dir[0], dir[1], dir[2]);
    const std::array<float, 3> t{dir[0] / n, dir[1] / n, dir[2] / n};
    RibbonScene s;
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 3; ++c) {
        s.base.push_back(2.0f * k * t[c] + 1.0f);
        s.current.push_back(2.0f * (3 - k) * t[c] + 1.0f);
      }
    }
    s.previous = s.base;
    s.ribbon.tube = {1, 0, 0, 0};
    s.ribbon.presentation = {1, 0, 0, 0};
    // The span's centre at t = 0.5 is the same point in both orders.
    const std::array<float, 3> centre{3.0f * t[0] + 1.0f, 3.0f * t[1] + 1.0f, 3.0f * t[2] + 1.0f};
    for (int axis = 0; axis < 3; ++axis) {
      RibbonVertex v;
      for (int c = 0; c < 3; ++c) v.position[c] = centre[c] + (c == axis ? 1.0f : 0.0f);
      v.normal[axis] = 1.0f;
      s.vertices.push_back(v);
      RibbonDeformation d;
      d.controls[0] = 0;
      d.controls[1] = 1;
      d.controls[2] = 2;
      d.controls[3] = 3;
      d.t = 0.5f;
      s.deformations.push_back(d);
    }
    const RibbonRun r = run(s);
    // Columns of the rotation: the turned unit offsets, and the turned normals.
    float rot[3][3];
    for (int axis = 0; axis < 3; ++axis) {
      ASSERT_EQ(r.deformed[axis].current[3], 1.0f);
      for (int c = 0; c < 3; ++c) {
        rot[c][axis] = r.deformed[axis].current[c] - centre[c];
        EXPECT_NEAR(r.deformed[axis].current_normal[c], rot[c][axis], 1e-4f);
        // The previous pose is the built one.
        EXPECT_NEAR(r.deformed[axis].previous[c], s.vertices[axis].position[c], 1e-4f);
      }
    }
    // Orthogonal with trace -1: a half turn.
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        float dot = 0.0f;
        for (int c = 0; c < 3; ++c) dot += rot[c][a] * rot[c][b];
        EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-4f);
      }
    }
    EXPECT_NEAR(rot[0][0] + rot[1][1] + rot[2][2], -1.0f, 1e-4f);
    // The tangent reverses, so the axis (the fixed direction) is normal to it.
    for (int c = 0; c < 3; ++c) {
      float turned = 0.0f;
      for (int k = 0; k < 3; ++k) turned += rot[c][k] * t[k];
      EXPECT_NEAR(turned, -t[c], 1e-4f);
    }
  }
}

// The tube radius mapping: the mapped radius of a vertex from its two
// sources, and the built radius when neither holds a finite value.
TEST(CartoonDeform, TheRadiusMappingFollowsItsSources) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = std::numeric_limits<float>::max();  // above the finite limit
  struct Case {
    std::uint32_t left, right;
    float t;
    bool mapping;
    float expected_value;  // the mapped value; NaN for the built radius
  };
  // Sources: 2, NaN, inf, the domain's upper end, beyond it, the largest
  // float (above the finite limit the mapping allows).
  const std::vector<float> sources{2.0f, nan, inf, 10.0f, 25.0f, -big};
  const std::vector<Case> cases{
      {kStatic, kStatic, 0.5f, true, nan},
      {1, 2, 0.5f, true, nan},
      {5, kStatic, 0.5f, true, nan},
      {3, 3, 0.25f, true, 10.0f},
      {4, kStatic, 0.5f, true, 25.0f},
      {kStatic, 4, 0.5f, true, 25.0f},
      {0, 3, 0.5f, true, 6.0f},
      {0, 1, 0.75f, true, 2.0f},
      {1, 0, 0.75f, true, 2.0f},
      {0, 3, 0.5f, false, nan},
  };
  const F4 mapping{0.0f, 10.0f, 0.2f, 1.0f};
  const float built = 0.4f;
  for (const bool on : {true, false}) {
    RibbonScene s;
    s.base = std::vector<float>(12, 0.0f);
    for (int k = 0; k < 4; ++k) s.base[3 * k] = static_cast<float>(k);
    s.current = s.previous = s.base;
    s.radius_sources = sources;
    s.ribbon.metadata[3] = on ? 1u : 0u;
    s.ribbon.tube_mapping = mapping;
    s.ribbon.tube = {built, 0, 0, 0};
    s.ribbon.presentation = {1, 0, 0, 0};
    std::vector<const Case*> used;
    for (const Case& c : cases) {
      if (c.mapping != on) continue;
      used.push_back(&c);
      RibbonDeformation d;
      d.controls[0] = 0;
      d.controls[1] = 1;
      d.controls[2] = 2;
      d.controls[3] = 3;
      d.t = c.t;
      d.left_radius_source = c.left;
      d.right_radius_source = c.right;
      s.deformations.push_back(d);
      RibbonVertex v;
      v.position[0] = 1.5f;
      v.position[1] = 1.0f;
      v.normal[1] = 1.0f;
      s.vertices.push_back(v);
    }
    const RibbonRun r = run(s);
    for (std::size_t k = 0; k < used.size(); ++k) {
      const Case& c = *used[k];
      SCOPED_TRACE(::testing::Message() << "sources " << c.left << ", " << c.right);
      float radius = built;
      if (!std::isnan(c.expected_value)) {
        const float amount =
            std::clamp((c.expected_value - mapping[0]) / (mapping[1] - mapping[0]), 0.0f, 1.0f);
        radius = mapping[2] + amount * (mapping[3] - mapping[2]);
      }
      EXPECT_NEAR(r.radii[k], radius, 1e-6f);
      // The ring offset (1 above the span, at its own parameter's centre)
      // scales by the mapped radius over the built one.
      const float centre_x = 1.0f + c.t;
      EXPECT_NEAR(r.deformed[k].current[0], centre_x + (1.5f - centre_x) * radius / built, 1e-4f);
      EXPECT_NEAR(r.deformed[k].current[1], radius / built, 1e-5f);
    }
  }
}

// Clip distances: the active planes measured at the world position, the
// others +1; a count above four uses four.
TEST(CartoonDeform, InactivePlanesKeepADistanceOfOne) {
  REQUIRE_LYSOZYME();
  const std::array<F4, 4> planes{F4{1, 0, 0, -10}, F4{0, 0.6f, 0.8f, 2},
                                 F4{0, -1, 0, 30}, F4{-0.8f, 0, 0.6f, 5}};
  for (const std::uint32_t count : {0u, 2u, 4u, 7u}) {
    SCOPED_TRACE(count);
    RibbonScene s = *lysozyme();
    for (int k = 0; k < 4; ++k) s.ribbon.planes[k] = planes[k];
    s.ribbon.metadata[0] = count;
    // A model placed away from the origin: the planes are world-space.
    s.model_to_world = translation(3, -4, 5);
    s.world_to_model = translation(-3, 4, -5);
    s.previous_model_to_world = s.model_to_world;
    const RibbonRun r = run(s);
    const std::uint32_t active = std::min(count, 4u);
    for (std::size_t j = 0; j < s.vertices.size(); ++j) {
      const float* p = s.vertices[j].position;
      const float world[3] = {p[0] + 3, p[1] - 4, p[2] + 5};
      for (std::uint32_t k = 0; k < 4; ++k) {
        if (k >= active) {
          ASSERT_EQ(r.staged[j].distances[k], 1.0f) << j << " plane " << k;
          continue;
        }
        const F4& q = planes[k];
        const float expected = q[0] * world[0] + q[1] * world[1] + q[2] * world[2] + q[3];
        ASSERT_NEAR(r.staged[j].distances[k], expected, 1e-3f) << j << " plane " << k;
      }
    }
  }
}

// The presentation opacity multiplies the vertex alpha before the visual
// resolution sees the colour.
TEST(CartoonDeform, PresentationOpacityReachesTheVisualColour) {
  REQUIRE_LYSOZYME();
  struct Case {
    float opacity;
    std::uint8_t alpha;
  };
  for (const Case c : {Case{0.5f, 255}, Case{1.0f, 255}, Case{0.5f, 128}, Case{0.25f, 255}}) {
    SCOPED_TRACE(::testing::Message() << c.opacity << " over alpha " << int(c.alpha));
    RibbonScene s = *lysozyme();
    s.vertices.resize(256);
    s.deformations.resize(256);
    for (RibbonVertex& v : s.vertices) v.color.a = c.alpha;
    s.ribbon.presentation = {c.opacity, 0, 0, 0};
    s.ribbon.material = {0.4f, 0.6f, 0.0f, 0.0f};
    const RibbonRun r = run(s);
    for (std::size_t i = 0; i < s.vertices.size(); ++i) {
      const RibbonVertex& v = s.vertices[i];
      ASSERT_NEAR(r.colors[i][3], c.opacity * (c.alpha / 255.0f), 1e-6f) << i;
      ASSERT_NEAR(r.colors[i][0], v.color.r / 255.0f, 1e-6f) << i;
    }
  }
}

}  // namespace
}  // namespace vexora::render::testing::cartoon_deform_test
