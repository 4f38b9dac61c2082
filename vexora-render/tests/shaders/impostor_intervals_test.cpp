// The shared shape libraries of the analytic programs, run in a compute
// harness on lavapipe: quadratic roots, sphere, cylinder and capsule
// intervals, the nearest positive hit, the sphere quad extent, the depth
// tie-break and the quaternion rotation. Expected values come from the
// geometry of each case, worked out on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../passes/pass_harness.hpp"

namespace vexora::render::impostor_intervals_test {
namespace {

class ImpostorLibraries : public testing::PassSuite {
 public:
  static Engine& shared_engine() { return engine(); }
};

constexpr const char* kIncludes = R"(
#include "intersect/interval.wgsl"
#include "intersect/quad.wgsl"
#include "intersect/depth.wgsl"
#include "intersect/quaternion.wgsl"
)";

struct Interval {
  float near;
  float far;
};

bool empty(Interval i) { return !(i.near <= i.far); }

// Host reference: the ray (origin 0, direction d) against a sphere.
Interval sphere(std::array<float, 3> d, std::array<float, 3> c, float r) {
  const double dd = double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2];
  const double dc = double(d[0]) * c[0] + double(d[1]) * c[1] + double(d[2]) * c[2];
  const double cc = double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2];
  const double disc = dc * dc - dd * (cc - double(r) * r);
  if (disc < 0) return {1, 0};
  return {float((dc - std::sqrt(disc)) / dd), float((dc + std::sqrt(disc)) / dd)};
}

Interval hull(Interval a, Interval b) {
  if (empty(a)) return b;
  if (empty(b)) return a;
  return {std::min(a.near, b.near), std::max(a.far, b.far)};
}

// A float as WGSL text that reads back as the same float.
std::string num(float value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.9g", static_cast<double>(value));
  return text.data();
}

std::string vec3(std::array<float, 3> v) {
  return "vec3<f32>(" + num(v[0]) + ", " + num(v[1]) + ", " + num(v[2]) + ")";
}

std::vector<Interval> intervals(const std::vector<std::string>& calls) {
  std::string body = "@compute @workgroup_size(1) fn main() {\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    body += "  { let v = " + calls[i] + "; out[" + std::to_string(2 * i) + "] = v.x; out[" +
            std::to_string(2 * i + 1) + "] = v.y; }\n";
  }
  body += "}\n";
  const std::vector<float> values =
      testing::run_compute(ImpostorLibraries::shared_engine(), kIncludes, body, 2 * calls.size());
  std::vector<Interval> out;
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) out.push_back({values[i], values[i + 1]});
  return out;
}

void expect_interval(Interval got, Interval want, const std::string& name) {
  if (empty(want)) {
    EXPECT_TRUE(empty(got)) << name << ": " << got.near << ", " << got.far;
    return;
  }
  EXPECT_NEAR(got.near, want.near, 1e-4f * std::max(1.0f, std::fabs(want.near))) << name;
  EXPECT_NEAR(got.far, want.far, 1e-4f * std::max(1.0f, std::fabs(want.far))) << name;
}

struct CapsuleCase {
  std::string name;
  std::array<float, 3> dir, a, b;
  float radius;
  Interval want;
};

TEST_F(ImpostorLibraries, CapsuleIntervalsAreTheSideOrTheHullOfTheCapSpheres) {
  const std::array<float, 3> down{0, 0, -1};
  const std::array<float, 3> a_end{0.5f, 0, -5}, b_end{0.5f, 0, -8};
  const std::array<float, 3> oblique{0.28f, 0, -0.96f};
  const std::vector<CapsuleCase> cases{
      // Along the axis the side equation degenerates: only the caps remain,
      // and together they span from A's front to B's back.
      {"end-on through the axis", down, {0, 0, -5}, {0, 0, -8}, 1.0f, {4, 9}},
      {"end-on off the axis", down, a_end, b_end, 1.0f,
       hull(sphere(down, a_end, 1), sphere(down, b_end, 1))},
      {"end-on seen from B's side", {0, 0, 1}, {0, 0, 8}, {0, 0, 5}, 1.0f, {4, 9}},
      {"zero length is a sphere", down, {0.3f, 0.2f, -6}, {0.3f, 0.2f, -6}, 1.5f,
       sphere(down, {0.3f, 0.2f, -6}, 1.5f)},
      {"across the middle", down, {-2, 0, -5}, {2, 0, -5}, 1.0f, {4, 6}},
      // The ray passes half a radius beyond one end.
      {"beyond B: B's cap", down, {-2, 0, -5}, {-0.5f, 0, -5}, 1.0f,
       sphere(down, {-0.5f, 0, -5}, 1.0f)},
      {"beyond A: A's cap", down, {0.5f, 0, -5}, {2, 0, -5}, 1.0f,
       sphere(down, {0.5f, 0, -5}, 1.0f)},
      // Oblique: it enters the side at t = 4 / 0.96 (x = 1.17, on the
      // segment) and would leave the infinite cylinder at x = 1.75, past B,
      // so B's cap closes the interval.
      {"into the side, out of B's cap", oblique, {-1, 0, -5}, {1.5f, 0, -5}, 1.0f,
       hull({4 / 0.96f, 4 / 0.96f}, sphere(oblique, {1.5f, 0, -5}, 1.0f))},
      {"beside it", down, {-2, 3, -5}, {2, 3, -5}, 1.0f, {1, 0}},
      {"a zero direction", {0, 0, 0}, {-2, 0, -5}, {2, 0, -5}, 1.0f, {1, 0}},
  };
  std::vector<std::string> calls;
  for (const CapsuleCase& c : cases) {
    calls.push_back("ray_capsule_interval(" + vec3(c.dir) + ", " + vec3(c.a) + ", " + vec3(c.b) +
                    ", " + num(c.radius) + ")");
  }
  const std::vector<Interval> got = intervals(calls);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    expect_interval(got[i], cases[i].want, cases[i].name);
  }
}

TEST_F(ImpostorLibraries, QuadraticIntervalMissesWithoutAPositiveLeadOrARealRoot) {
  struct Case {
    std::string name;
    float a, half_b, c;
    Interval want;
  };
  const std::vector<Case> cases{
      {"roots 1 and 5", 1, -3, 5, {1, 5}},
      {"a double root is a hit", 1, -2, 4, {2, 2}},
      {"a = 0", 0, -3, 5, {1, 0}},
      {"a < 0", -1, -3, 5, {1, 0}},
      {"negative discriminant", 1, -2, 4.001f, {1, 0}},
  };
  std::vector<std::string> calls;
  for (const Case& c : cases) {
    calls.push_back("quadratic_interval(" + num(c.a) + ", " + num(c.half_b) + ", " + num(c.c) +
                    ")");
  }
  const std::vector<Interval> got = intervals(calls);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    expect_interval(got[i], cases[i].want, cases[i].name);
  }
}

TEST_F(ImpostorLibraries, TheNearestPositiveHitIsTheExitForARayStartingInside) {
  // (nearest positive of the sphere, of the capsule of zero length, and of
  // the raw intervals) per case.
  const std::vector<std::string> calls{
      // Centre 0.5 in front, radius 2: entry at -1.5 behind the origin.
      "vec2<f32>(ray_sphere(vec3<f32>(0.0, 0.0, -1.0), vec3<f32>(0.0, 0.0, -0.5), 2.0), "
      "ray_capsule(vec3<f32>(0.0, 0.0, -1.0), vec3<f32>(0.0, 0.0, -0.5), "
      "vec3<f32>(0.0, 0.0, -0.5), 2.0))",
      // In front: the entry.
      "vec2<f32>(ray_sphere(vec3<f32>(0.0, 0.0, -1.0), vec3<f32>(0.0, 0.0, -5.0), 1.0), "
      "nearest_positive(vec2<f32>(-3.0, 0.0)))",
      // Behind and missed.
      "vec2<f32>(ray_sphere(vec3<f32>(0.0, 0.0, -1.0), vec3<f32>(0.0, 0.0, 5.0), 1.0), "
      "nearest_positive_interval(miss_interval()))",
  };
  const std::vector<Interval> got = intervals(calls);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FLOAT_EQ(got[0].near, 2.5f);
  EXPECT_FLOAT_EQ(got[0].far, 2.5f);
  EXPECT_FLOAT_EQ(got[1].near, 4.0f);
  EXPECT_FLOAT_EQ(got[1].far, -1.0f) << "a far end at 0 is not in front";
  EXPECT_FLOAT_EQ(got[2].near, -1.0f);
  EXPECT_FLOAT_EQ(got[2].far, -1.0f);
}

TEST_F(ImpostorLibraries, CylinderIntervalsAlongAndAcrossTheAxis) {
  const std::vector<std::string> calls{
      "ray_cylinder_interval(vec3<f32>(0.0, 0.0, 5.0), vec3<f32>(0.0, 0.0, -1.0), 1.0, 2.0)",
      "ray_cylinder_interval(vec3<f32>(-5.0, 0.0, 0.0), vec3<f32>(1.0, 0.0, 0.0), 1.0, 2.0)",
      "ray_cylinder_interval(vec3<f32>(-5.0, 0.0, 3.0), vec3<f32>(1.0, 0.0, 0.0), 1.0, 2.0)",
      "ray_cylinder_interval(vec3<f32>(1.5, 0.0, 5.0), vec3<f32>(0.0, 0.0, -1.0), 1.0, 2.0)",
  };
  const std::vector<Interval> got = intervals(calls);
  ASSERT_EQ(got.size(), 4u);
  expect_interval(got[0], {3, 7}, "along the axis inside: the two end planes");
  expect_interval(got[1], {4, 6}, "across the middle");
  expect_interval(got[2], {1, 0}, "across, beyond the end plane");
  expect_interval(got[3], {1, 0}, "along the axis outside the radius");
}

// The largest view-plane offset of the sphere's silhouette from its centre,
// per axis, projected onto the plane of the centre: sampled on the circle
// where the tangent cone from the eye touches the sphere.
std::array<double, 2> silhouette_reach(std::array<double, 3> c, double r) {
  const double cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  const double k = 1 - r * r / cc;
  const std::array<double, 3> q{c[0] * k, c[1] * k, c[2] * k};
  const double rho = r * std::sqrt(cc - r * r) / std::sqrt(cc);
  const double len = std::sqrt(cc);
  const std::array<double, 3> w{c[0] / len, c[1] / len, c[2] / len};
  // Any unit vector across the view direction.
  const double ul = std::hypot(w[0], w[1]);
  const std::array<double, 3> u =
      ul > 1e-9 ? std::array<double, 3>{w[1] / ul, -w[0] / ul, 0} : std::array<double, 3>{1, 0, 0};
  const std::array<double, 3> v{w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2],
                                w[0] * u[1] - w[1] * u[0]};
  std::array<double, 2> reach{0, 0};
  for (int i = 0; i < 3600; ++i) {
    const double t = 2 * 3.14159265358979 * i / 3600;
    std::array<double, 3> p{};
    for (int j = 0; j < 3; ++j) p[j] = q[j] + rho * (u[j] * std::cos(t) + v[j] * std::sin(t));
    const double s = c[2] / p[2];
    reach[0] = std::max(reach[0], std::fabs(p[0] * s - c[0]));
    reach[1] = std::max(reach[1], std::fabs(p[1] * s - c[1]));
  }
  return reach;
}

TEST_F(ImpostorLibraries, TheSphereQuadHoldsTheSilhouetteAndStaysFiniteNearTheCamera) {
  struct Case {
    std::array<float, 3> center;
    float radius;
  };
  const std::vector<Case> cases{
      {{0, 0, -10}, 1}, {{4, 3, -10}, 1}, {{-6, 2, -5}, 2}, {{1, -1, -2}, 1.5f}};
  std::vector<std::string> calls;
  for (const Case& c : cases) {
    calls.push_back("sphere_quad_half_extent(" + vec3(c.center) + ", " +
                    num(c.radius) + ")");
  }
  // A radius of 0.995 of the depth and two larger ones: all capped at 0.99.
  for (const float r : {0.99f, 0.995f, 5.0f}) {
    calls.push_back("sphere_quad_half_extent(vec3<f32>(0.5, 0.25, -1.0), " + num(r) + ")");
  }
  const std::vector<Interval> got = intervals(calls);
  ASSERT_EQ(got.size(), cases.size() + 3);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto reach = silhouette_reach({c.center[0], c.center[1], c.center[2]}, c.radius);
    SCOPED_TRACE(i);
    EXPECT_GE(got[i].near, reach[0] * (1 - 1e-4));
    EXPECT_GE(got[i].far, reach[1] * (1 - 1e-4));
    // A bound, not a wild overestimate.
    EXPECT_LE(got[i].near, reach[0] * 1.5 + c.radius * 0.5);
    EXPECT_LE(got[i].far, reach[1] * 1.5 + c.radius * 0.5);
  }
  const Interval capped = got[cases.size()];
  EXPECT_TRUE(std::isfinite(capped.near) && std::isfinite(capped.far));
  const auto reach = silhouette_reach({0.5, 0.25, -1.0}, 0.99);
  EXPECT_GE(capped.near, reach[0] * (1 - 1e-4));
  EXPECT_GE(capped.far, reach[1] * (1 - 1e-4));
  for (std::size_t i = cases.size() + 1; i < got.size(); ++i) {
    EXPECT_FLOAT_EQ(got[i].near, capped.near) << "r^2 is capped at 0.9801 depth^2";
    EXPECT_FLOAT_EQ(got[i].far, capped.far);
  }
}

TEST_F(ImpostorLibraries, StableEntityDepthAddsTheIdsLowBitsAndCapsAtOne) {
  struct Case {
    float depth;
    std::uint32_t id;
    std::uint32_t want;
  };
  const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  const std::uint32_t one = bits(1.0f);
  const std::vector<Case> cases{
      {0.5f, 4, bits(0.5f)},
      {0.5f, 5, bits(0.5f) + 1},
      {0.5f, 0x90000007u, bits(0.5f) + 3},
      {0.25f, 9, bits(0.25f) + 1},
      {std::nextafter(1.0f, 0.0f), 3, one},
      {std::nextafter(1.0f, 0.0f), 1, one},
      {std::nextafter(std::nextafter(1.0f, 0.0f), 0.0f), 1, one - 1},
      {1.0f, 2, one},
      {1.5f, 0, one},
      {-0.25f, 2, 2},
  };
  std::string body = "@compute @workgroup_size(1) fn main() {\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    body += "  out[" + std::to_string(i) + "] = stable_entity_depth(bitcast<f32>(" +
            std::to_string(bits(cases[i].depth)) + "u), " + std::to_string(cases[i].id) + "u);\n";
  }
  body += "}\n";
  const std::vector<float> got =
      testing::run_compute(engine(), kIncludes, body, cases.size());
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(bits(got[i]), cases[i].want) << cases[i].depth << " id " << cases[i].id;
  }
}

TEST_F(ImpostorLibraries, RotateVectorTurnsByTheQuaternion) {
  const float s = std::sqrt(0.5f);
  // A quarter turn about z, a half turn about x, and the identity.
  const std::vector<std::string> calls{
      "rotate_vector(vec4<f32>(0.0, 0.0, " + num(s) + ", " + num(s) +
          "), vec3<f32>(1.0, 0.0, 0.0)).xy",
      "rotate_vector(vec4<f32>(1.0, 0.0, 0.0, 0.0), vec3<f32>(0.0, 2.0, 3.0)).yz",
      "rotate_vector(vec4<f32>(0.0, 0.0, 0.0, 1.0), vec3<f32>(0.5, -2.0, 3.0)).xy",
  };
  const std::vector<Interval> got = intervals(calls);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NEAR(got[0].near, 0.0f, 1e-6f);
  EXPECT_NEAR(got[0].far, 1.0f, 1e-6f);
  EXPECT_NEAR(got[1].near, -2.0f, 1e-6f);
  EXPECT_NEAR(got[1].far, -3.0f, 1e-6f);
  EXPECT_FLOAT_EQ(got[2].near, 0.5f);
  EXPECT_FLOAT_EQ(got[2].far, -2.0f);
}

}  // namespace
}  // namespace vexora::render::impostor_intervals_test
