// The representation include on lavapipe: the uniform records as the
// programs see them, and the clipping routines (interval clipping, the hit
// of an analytic primitive with and without caps, cap normals, point
// visibility).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <bit>
#include <string>
#include <vector>

#include "visual_harness.hpp"
#include "vexora/render/scene_gpu/representation_uniforms.hpp"
#include "vexora/render/scene_gpu/ribbon_uniforms.hpp"

namespace vexora::render::testing::clipping_test {
namespace {

using F4 = std::array<float, 4>;
using M4 = std::array<float, 16>;

// Runs two small compute shaders around the shared WGSL includes and compares their output with
// values known on the host. The first copies the fields of two uniform records out as raw words,
// which shows whether the C++ and WGSL layouts agree. The second takes a table of rays, clip
// planes and primitive intervals, calls the clipping routines once per entry and writes three
// vectors for each. In both, the host's buffer sizes and offsets have to follow the shader text by
// hand, so a change to one side needs the same change to the other.
constexpr std::uint32_t kNoPlane = 0xFFFFFFFFu;
// Matrices are stored by columns, as in WGSL, so a translation sits in elements 12 to 14.
constexpr M4 kIdentityM4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The include lines are inside a string, so composed() has to expand them and the C++ preprocessor
// does not. The representation record takes vectors 0 to 22 and the ribbon record 23 to 31; a
// field added to either moves what follows and changes the sizes used by the test.
constexpr const char* kLayoutHarness = R"(
#include "scene/representation.wgsl"
#include "scene/ribbon_uniforms.wgsl"
@group(2) @binding(3) var<uniform> ribbon_uniforms: RibbonUniforms;
@group(0) @binding(0) var<storage, read_write> words: array<vec4<u32>>;

fn f(v: vec4<f32>) -> vec4<u32> { return bitcast<vec4<u32>>(v); }

// Every field in declaration order, as raw words.
@compute @workgroup_size(1)
fn copy_main() {
  let r = representation;
  words[0] = f(r.surface);
  words[1] = f(r.grid_min);
  words[2] = f(r.grid_cell);
  words[3] = r.options;
  words[4] = r.grid_size;
  words[5] = f(r.visual);
  for (var k = 0u; k < 4u; k++) { words[6u + k] = f(r.clip_planes[k]); }
  words[10] = r.clip_meta;
  for (var k = 0u; k < 4u; k++) { words[11u + k] = f(r.overlay_world_to_voxel[k]); }
  words[15] = f(r.overlay_domain);
  for (var k = 0u; k < 3u; k++) { words[16u + k] = f(r.overlay_colors[k]); }
  words[19] = r.overlay_size;
  words[20] = f(r.overlay_visual);
  words[21] = f(r.material);
  words[22] = f(r.presentation);
  let b = ribbon_uniforms;
  for (var k = 0u; k < 4u; k++) { words[23u + k] = f(b.planes[k]); }
  words[27] = b.metadata;
  words[28] = f(b.material);
  words[29] = f(b.presentation);
  words[30] = f(b.tube_mapping);
  words[31] = f(b.tube);
}
)";

// Distinct finite words, so that a field read from the wrong offset shows.
template <class T>
T numbered(float first) {
  static_assert(sizeof(T) % 4 == 0);
  std::array<float, sizeof(T) / 4> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = first + static_cast<float>(i);
  // Reinterprets the floats as the record, integer fields included, which then hold float bit
  // patterns. That is harmless because the test compares bits. With a start of 1000, word 5 holds
  // the bits of 1005.0f.
  return std::bit_cast<T>(values);
}

TEST(RepresentationInclude, UniformRecordsMatchTheHostByteForByte) {
  const auto host = numbered<RepresentationUniforms>(1.0f);
  // The ranges, 1 to 92 and 1000 to 1035, do not overlap, so a word taken from the wrong record
  // shows as well.
  const auto ribbon = numbered<RibbonUniforms>(1000.0f);
  WebGpuBuffer representation = uniform_of(host, "representation uniforms");
  WebGpuBuffer ribbon_buffer = uniform_of(ribbon, "ribbon uniforms");
  WebGpuBuffer words = storage_of(std::vector<std::uint32_t>(32 * 4));
  auto module = module_of(composed(kLayoutHarness), "uniform layouts");
  // The lists stand for groups 0, 1 and 2. The empty one keeps the uniforms at group 2, where the
  // shader declares them.
  dispatch({"uniform layouts",
            &module,
            {{{0, &words, false, false}},
             {},
             {{3, &ribbon_buffer, true}, {9, &representation, true}}}},
           {{"copy_main", {1, 1, 1}}});
  const auto got = read_as<std::uint32_t>(words, 32 * 4);
  // bit_cast requires equal sizes, so a record that is no longer 92 words long, or 36 for the
  // ribbon one, stops the build here.
  const auto host_words = std::bit_cast<std::array<std::uint32_t, 92>>(host);
  for (std::size_t i = 0; i < host_words.size(); ++i) {
    EXPECT_EQ(got[i], host_words[i]) << "representation word " << i;
  }
  const auto ribbon_words = std::bit_cast<std::array<std::uint32_t, 36>>(ribbon);
  for (std::size_t i = 0; i < ribbon_words.size(); ++i) {
    // The ribbon words start after the 23 vectors of the representation record, at 23 * 4 = 92.
    EXPECT_EQ(got[92 + i], ribbon_words[i]) << "ribbon word " << i;
  }
}

// One workgroup covers up to 64 cases, and the length check stops the invocations beyond the
// table. The analytic normal has length 9 on purpose: it must come back unchanged for a shell hit,
// while a cap yields a unit normal, so the two cannot be confused.
constexpr const char* kClipHarness = R"(
#include "scene/clipping.wgsl"
struct ClipCase {
  planes: array<vec4<f32>, 4>,
  clip_meta: vec4<u32>,
  to_world: mat4x4<f32>,
  view: mat4x4<f32>,
  origin: vec4<f32>,
  direction: vec4<f32>,
  interval: vec4<f32>,
}
@group(0) @binding(0) var<storage, read> cases: array<ClipCase>;
@group(0) @binding(1) var<storage, read_write> outputs: array<vec4<f32>>;

// Per case: (t, plane bits, cap, hit), the hit normal (analytic (0, 0, 9)),
// and whether the ray origin is visible.
@compute @workgroup_size(64)
fn clip_main(@builtin(global_invocation_id) id: vec3<u32>) {
  if id.x >= arrayLength(&cases) {
    return;
  }
  let c = cases[id.x];
  let hit = clip_primitive_hit(c.planes, c.clip_meta, c.to_world, c.origin.xyz, c.direction.xyz,
                               c.interval.xy);
  outputs[3u * id.x] = vec4<f32>(hit.t, bitcast<f32>(hit.plane), select(0.0, 1.0, hit.cap),
                                 select(0.0, 1.0, hit.hit));
  outputs[3u * id.x + 1u] = vec4<f32>(clip_hit_normal(c.planes, hit, c.view, vec3<f32>(0.0, 0.0, 9.0)), 0.0);
  let visible = clip_point_visible(c.planes, c.clip_meta, c.origin.xyz);
  outputs[3u * id.x + 2u] = vec4<f32>(select(0.0, 1.0, visible), f32(clip_active_count(c.clip_meta)), 0.0, 0.0);
}
)";

// Mirrors the WGSL struct of the same name, field by field and in the same order. Its members are
// vectors or matrices of 16-byte alignment in WGSL, so neither side needs padding.
struct ClipCase {
  std::array<F4, 4> planes{};
  std::array<std::uint32_t, 4> clip_meta{};
  M4 to_world = kIdentityM4;
  M4 view = kIdentityM4;
  F4 origin{};
  F4 direction{};
  F4 interval{};
};
// 64 bytes of planes, 16 of clip_meta, 128 for two matrices and 48 for three vectors.
static_assert(sizeof(ClipCase) == 256);

// On a miss t is not compared, but the plane must still be kNoPlane and the normal the analytic
// one. origin_visible is a separate point test on the ray origin and may be true for a miss.
struct Expected {
  const char* name;
  ClipCase input;
  bool hit;
  float t;
  bool cap;
  std::uint32_t plane;
  std::array<float, 3> normal;
  bool origin_visible;
};

// Keeps z >= 0.
constexpr F4 kUpper{0, 0, 1, 0};

// Fills plane 0 and leaves the others zero, so a case with a larger count sets them itself. The
// first two words of clip_meta are the number of planes and the cap switch.
ClipCase ray(F4 origin, F4 direction, float enter, float leave, std::uint32_t count = 1,
             std::uint32_t caps = 1, F4 plane = kUpper) {
  ClipCase c;
  c.planes[0] = plane;
  c.clip_meta = {count, caps, 0, 0};
  c.origin = origin;
  c.direction = direction;
  c.interval = {enter, leave, 0, 0};
  return c;
}

TEST(RepresentationInclude, ClippingRoutinesKeepShellsCapsAndMisses) {
  // A sphere of radius 1 at the origin is entered at t = 4 and left at 6 by
  // the rays that start 5 away from it.
  std::vector<Expected> cases;
  const std::array<float, 3> analytic{0, 0, 9};
  // Here z = 5 - t, so the near shell at t = 4 has z = 1 and is kept; the plane is not reached
  // until t = 5.
  cases.push_back({"front shell kept", ray({0, 0, 5, 1}, {0, 0, -1, 0}, 4, 6), true, 4, false,
                   kNoPlane, analytic, true});
  // Here z = -5 + t, so the plane cuts the interval from 4..6 down to 5..6. The hit is the cap at
  // t = 5, whose normal is the plane's reversed and faces the ray.
  cases.push_back({"cap at the clipped start", ray({0, 0, -5, 1}, {0, 0, 1, 0}, 4, 6), true, 5,
                   true, 0, {0, 0, -1}, false});
  // The same ray with caps off: the cut at t = 5 is open, so the ray goes on to the far shell at t
  // = 6.
  cases.push_back({"rear shell kept without caps", ray({0, 0, -5, 1}, {0, 0, 1, 0}, 4, 6, 1, 0),
                   true, 6, false, kNoPlane, analytic, false});
  cases.push_back({"primitive wholly clipped", ray({0, 0, -5, 1}, {0, 0, 1, 0}, 2, 3), false, 0,
                   false, kNoPlane, analytic, false});
  // The direction has no component along the plane normal, so there is no crossing to compute: z
  // stays at -2 and the whole ray is on the cut side.
  cases.push_back({"parallel ray outside the plane", ray({0, 0, -2, 1}, {1, 0, 0, 0}, 1, 3),
                   false, 0, false, kNoPlane, analytic, false});
  cases.push_back({"parallel ray inside the plane", ray({0, 0, 2, 1}, {1, 0, 0, 0}, 1, 3), true,
                   1, false, kNoPlane, analytic, true});
  cases.push_back({"no plane, outside", ray({0, 0, -5, 1}, {0, 0, 1, 0}, 4, 6, 0), true, 4,
                   false, kNoPlane, analytic, true});
  // The entry at t = -1 lies behind the origin, so the exit at t = 1 is the hit.
  cases.push_back({"no plane, inside", ray({0, 0, 0, 1}, {0, 0, 1, 0}, -1, 1, 0), true, 1, false,
                   kNoPlane, analytic, true});
  cases.push_back({"interval behind the ray", ray({0, 0, 5, 1}, {0, 0, 1, 0}, -6, -4), false, 0,
                   false, kNoPlane, analytic, true});
  cases.push_back({"inverted interval", ray({0, 0, 5, 1}, {0, 0, -1, 0}, 6, 4), false, 0, false,
                   kNoPlane, analytic, true});
  // From inside the sphere: the plane crosses behind the eye, so no cap can
  // be seen and the rear shell is.
  cases.push_back({"inside, plane behind", ray({0, 0, 0.5f, 1}, {0, 0, 1, 0}, -1.5f, 0.5f),
                   true, 0.5f, false, kNoPlane, analytic, true});
  cases.push_back({"inside, cap ahead", ray({0, 0, -0.5f, 1}, {0, 0, 1, 0}, -0.5f, 1.5f), true,
                   0.5f, true, 0, {0, 0, -1}, false});
  {
    // Model-space ray; the model sits 10 higher in world space, where the
    // plane is.
    ClipCase c = ray({0, 0, -15, 1}, {0, 0, 1, 0}, 4, 6);
    // Element 14 is the z translation. World z is -15 + t + 10, which reaches the plane at t = 5;
    // without the matrix the crossing would be at 15, past the interval. The visibility test takes
    // the origin as given, at z = -15.
    c.to_world[14] = 10.0f;
    cases.push_back({"moved to world space", c, true, 5, true, 0, {0, 0, -1}, false});
  }
  {
    // The ray enters through the second of two planes; the view turns
    // world +x into view +z (a quarter turn about y), so the cap, facing
    // world -x, faces view -z.
    ClipCase c = ray({-5, 0, 1, 1}, {1, 0, 0, 0}, 4, 6, 2);
    c.planes[1] = {1, 0, 0, 0};
    // The first column is where x goes, (0, 0, 1), so the cap normal (-1, 0, 0) comes out as (0,
    // 0, -1).
    c.view = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1};
    cases.push_back({"entry through the second plane", c, true, 5, true, 1, {0, 0, -1}, false});
  }
  {
    // A fifth plane word beyond the count is not active; count 9 means 4.
    ClipCase c = ray({0, 0, 5, 1}, {0, 0, -1, 0}, 4, 6, 9);
    // These three keep y >= -10, y <= 10 and x >= -10, which the ray along the z axis satisfies,
    // so the hit stays at t = 4 with four planes active.
    c.planes[1] = {0, 1, 0, 10};
    c.planes[2] = {0, -1, 0, 10};
    c.planes[3] = {1, 0, 0, 10};
    cases.push_back({"count above four", c, true, 4, false, kNoPlane, analytic, true});
  }

  std::vector<ClipCase> inputs;
  for (const Expected& e : cases) inputs.push_back(e.input);
  WebGpuBuffer input = storage_of(inputs, "clip cases");
  WebGpuBuffer outputs = storage_of(std::vector<F4>(3 * inputs.size()), "clip results");
  auto module = module_of(composed(kClipHarness), "clipping routines");
  dispatch({"clipping routines", &module, {{{0, &input}, {1, &outputs, false, false}}}},
           {{"clip_main", {1, 1, 1}}});
  const auto out = read_as<F4>(outputs, 3 * inputs.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Expected& e = cases[i];
    const F4& hit = out[3 * i];
    EXPECT_EQ(hit[3], e.hit ? 1.0f : 0.0f) << e.name;
    EXPECT_EQ(hit[2], e.cap ? 1.0f : 0.0f) << e.name;
    // Compared as bits, since kNoPlane read as a float is a NaN and would not equal itself.
    EXPECT_EQ(bits_of(hit[1]), e.plane) << e.name;
    if (e.hit) {
      EXPECT_NEAR(hit[0], e.t, 1e-5f) << e.name;
    }
    const F4& normal = out[3 * i + 1];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(normal[k], e.normal[k], 1e-6f) << e.name;
    const F4& point = out[3 * i + 2];
    EXPECT_EQ(point[0], e.origin_visible ? 1.0f : 0.0f) << e.name;
    // The shader reports the clamped count, so the case with 9 must give 4.
    EXPECT_EQ(point[1], static_cast<float>(std::min(e.input.clip_meta[0], 4u))) << e.name;
  }
}

}  // namespace
}  // namespace vexora::render::testing::clipping_test
