// The material library on lavapipe, one function at a time through compute
// runs: weighted transparency, payloads and their decoding, posterisation,
// the shading frame, per-entity roughness and the shadow-map lookup.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "pass_harness.hpp"

namespace vexora::render::material_test {
namespace {

using testing::depth_texture;
using testing::frame_block;
using testing::run_compute;
using testing::write_frame;
namespace wg = webgpu;

// Adds nothing to PassSuite, whose engine() the tests use. Each test writes its own frame block
// first and then reads back what one compute shader stored, so no test relies on a frame block
// left by another.
class MaterialLibrary : public testing::PassSuite {};

// Goes in front of every shader body below. The bodies call library functions and store into `out`
// without declaring either, so they only compile together with this text and what run_compute
// supplies.
const std::string kIncludes =
    "#include \"frame.wgsl\"\n#include \"material/payload.wgsl\"\n"
    "#include \"material/shading_frame.wgsl\"\n#include \"material/transparency.wgsl\"\n"
    "#include \"material/shadow.wgsl\"\n#include \"deferred/cues.wgsl\"\n";

// Checks the weight against its lower and upper limits, and the accumulated colour against its
// premultiplied form. At depth 0 an opaque surface weighs 0.15 cubed x 3000 = 10.125; at zero
// opacity the weight stops at 0.01 instead of reaching 0.
TEST_F(MaterialLibrary, WeightedTransparency) {
  write_frame(engine(), frame_block(4, 4));
  // (opacity, depth) -> weight, accumulation alpha, revealage.
  const std::vector<float> out = run_compute(engine(), kIncludes, R"(
@compute @workgroup_size(1) fn main() {
  let cases = array<vec2<f32>, 4>(vec2<f32>(1.0, 0.0), vec2<f32>(1.0, 1.0), vec2<f32>(0.0, 0.5),
                                  vec2<f32>(1.5, 0.0));
  for (var i = 0u; i < 4u; i = i + 1u) {
    let o = weighted_transparency(vec3<f32>(0.5, 0.25, 1.0), cases[i].x, cases[i].y);
    out[i * 4u] = transparency_weight(clamp(cases[i].x, 0.0, 1.0), cases[i].y);
    out[i * 4u + 1u] = o.accumulation.w;
    out[i * 4u + 2u] = o.accumulation.x;
    out[i * 4u + 3u] = o.revealage;
  }
}
)",
                                             16);
  // A fatal assertion leaves the test here, so a short readback is reported and the loop below
  // never indexes past the end.
  ASSERT_EQ(out.size(), 16u);
  struct Expect {
    float weight;
    float alpha;
  };
  // 1.15 cubed times 3000 is above the cap; opacity above 1 counts as 1.
  const std::array<Expect, 4> expected{{{10.125f, 1.0f}, {3000.0f, 1.0f}, {0.01f, 0.0f},
                                        {10.125f, 1.0f}}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // The tolerance scales with the weight, because the expected values run from 0.01 to 3000: the
    // largest may be off by 0.03, the smallest by 1e-7.
    EXPECT_NEAR(out[i * 4], expected[i].weight, expected[i].weight * 1e-5f);
    EXPECT_NEAR(out[i * 4 + 1], expected[i].weight * expected[i].alpha, expected[i].weight * 1e-5f);
    // Colour is accumulated times both opacity and weight. The first case gives 0.5 x 10.125 x 1 =
    // 5.0625, the transparent one 0.
    EXPECT_NEAR(out[i * 4 + 2], 0.5f * expected[i].weight * expected[i].alpha, 1e-3f);
    EXPECT_EQ(out[i * 4 + 3], expected[i].alpha);
  }
}

// A payload packs the material model and one parameter into a single float: 0 to 1 is a
// dielectric's specular, 2 to 3 metalness, 4 to 5 anisotropy, 6 to 7 diffusion. In the packing
// input, z selects the model, y is the specular and w the parameter of the other models. The test
// covers packing, decoding and the clamps that keep a parameter from spilling into the next
// model's range.
TEST_F(MaterialLibrary, PayloadsAndTheirMaterials) {
  write_frame(engine(), frame_block(4, 4));
  const std::vector<float> out = run_compute(engine(), kIncludes, R"(
@compute @workgroup_size(1) fn main() {
  let albedo = vec3<f32>(0.9, 0.5, 0.1);
  let dielectric = lighting_material(albedo, 1.0);
  out[0] = dielectric.f0.x; out[1] = dielectric.diffuse_albedo.y;
  let metal = lighting_material(albedo, 3.0);
  out[2] = metal.f0.x; out[3] = metal.f0.y; out[4] = metal.f0.z;
  out[5] = metal.diffuse_albedo.x + metal.diffuse_albedo.y + metal.diffuse_albedo.z;
  // Model 2 (anisotropic) is dielectric except for ribbons.
  out[6] = material_payload(vec4<f32>(0.4, 0.7, 2.0, 0.9));
  out[7] = ribbon_material_payload(vec4<f32>(0.4, 0.7, 2.0, 0.9));
  out[8] = material_payload(vec4<f32>(0.4, 0.7, 1.0, 1.5));
  out[9] = material_payload(vec4<f32>(0.4, 0.7, 3.0, 0.25));
  out[10] = material_payload(vec4<f32>(0.4, 1.7, 0.0, 0.25));
  let aniso = lighting_material(albedo, ribbon_material_payload(vec4<f32>(0.4, 0.7, 2.0, 0.9)));
  out[11] = aniso.anisotropy; out[12] = aniso.f0.x;
  let diffusion = lighting_material(albedo, 6.25);
  out[13] = diffusion.diffusion; out[14] = diffusion.f0.x;
  out[15] = lighting_material(albedo, 0.0).f0.x;
}
)",
                                             16);
  ASSERT_EQ(out.size(), 16u);
  // Specular 1 is the top of the dielectric range, 0.02 + 0.06 x 1; out[15] checks the bottom,
  // 0.02.
  EXPECT_NEAR(out[0], 0.08f, 1e-6f);
  EXPECT_NEAR(out[1], 0.5f, 1e-6f);
  // At metalness 1 the reflectance is the albedo itself, channel by channel, and the diffuse part
  // vanishes.
  EXPECT_NEAR(out[2], 0.9f, 1e-6f);
  EXPECT_NEAR(out[3], 0.5f, 1e-6f);
  EXPECT_NEAR(out[4], 0.1f, 1e-6f);
  EXPECT_EQ(out[5], 0.0f);
  // The same input packs to 0.7 here and to 4.9 for a ribbon: the first keeps the specular in y,
  // the second adds the anisotropy in w to 4.
  EXPECT_NEAR(out[6], 0.7f, 1e-6f);
  EXPECT_NEAR(out[7], 4.9f, 1e-6f);
  EXPECT_NEAR(out[8], 3.0f, 1e-6f);   // metalness clamped to 1
  EXPECT_NEAR(out[9], 6.25f, 1e-6f);
  EXPECT_NEAR(out[10], 1.0f, 1e-6f);  // specular clamped to 1
  // Taking 4 from 4.9 keeps the rounding error of the larger float, so 0.9 comes back less exactly
  // than it was packed.
  EXPECT_NEAR(out[11], 0.9f, 1e-5f);
  // The anisotropic model has a fixed reflectance. Had the specular 0.7 been used, this would read
  // 0.02 + 0.06 x 0.7 = 0.062.
  EXPECT_NEAR(out[12], 0.04f, 1e-6f);
  EXPECT_NEAR(out[13], 0.25f, 1e-6f);
  EXPECT_NEAR(out[14], 0.04f, 1e-6f);
  EXPECT_NEAR(out[15], 0.02f, 1e-6f);
}

TEST_F(MaterialLibrary, PosterisationUsesWholeBands) {
  write_frame(engine(), frame_block(4, 4));
  // A grey of luminance 0.3: 2 bands give 0.5, 3 bands 1/3.
  const std::vector<float> out = run_compute(engine(), kIncludes, R"(
@compute @workgroup_size(1) fn main() {
  let bands = array<f32, 5>(2.9, 2.0, 3.0, 1.99, 0.0);
  for (var i = 0u; i < 5u; i = i + 1u) {
    out[i] = posterize_tone(vec3<f32>(0.3), bands[i]).y;
  }
  out[5] = posterize_tone(vec3<f32>(0.0), 4.0).x;
}
)",
                                             6);
  ASSERT_EQ(out.size(), 6u);
  // 2.9 bands must match the 2.0 of the next check: the fraction is dropped, not rounded up to 3.
  EXPECT_NEAR(out[0], 0.5f, 1e-5f);
  EXPECT_NEAR(out[1], 0.5f, 1e-5f);
  EXPECT_NEAR(out[2], 1.0f / 3.0f, 1e-5f);
  // 1.99 holds only one whole band, and below two bands the tone passes through unchanged, as it
  // does for 0.
  EXPECT_NEAR(out[3], 0.3f, 1e-6f);
  EXPECT_NEAR(out[4], 0.3f, 1e-6f);
  // Black has zero luminance; the exact comparison also fails on a NaN, which a division by that
  // luminance would produce.
  EXPECT_EQ(out[5], 0.0f);
}

TEST_F(MaterialLibrary, ShadingFrameRoundTrips) {
  write_frame(engine(), frame_block(4, 4));
  // The set holds both poles, points on the other axes and several normals with negative z, the
  // half that an octahedral encoding folds over. None is parallel to the vector the shader crosses
  // it with, so each test tangent is well defined.
  const std::vector<std::array<float, 3>> normals = {
      {0, 0, 1},        {0, 0, -1},        {1, 0, 0},         {0, -1, 0},
      {0.3f, -0.5f, -0.81f}, {-0.7f, 0.7f, 0.14f}, {0.05f, 0.02f, -0.99f}, {-0.6f, -0.6f, -0.53f}};
  // The 8 here, the shader's loop bound and the output size of 52 (8 x 6 + 4) all depend on the
  // number of normals and must change together.
  std::string table = "const NORMALS = array<vec3<f32>, 8>(";
  for (std::size_t i = 0; i < normals.size(); ++i) {
    // std::to_string prints six decimals, so even whole numbers such as 0 and -1 become WGSL float
    // literals.
    table += (i ? ", " : "") + std::string("vec3<f32>(") + std::to_string(normals[i][0]) + ", " +
             std::to_string(normals[i][1]) + ", " + std::to_string(normals[i][2]) + ")";
  }
  table += ");\n";
  // Per normal: the decoded normal, then the decoded tangent of a tangent
  // that is not along the normal.
  const std::vector<float> out = run_compute(engine(), kIncludes, table + R"(
@compute @workgroup_size(1) fn main() {
  for (var i = 0u; i < 8u; i = i + 1u) {
    let n = normalize(NORMALS[i]);
    let d = decode_octahedral(encode_octahedral(n));
    out[i * 6u] = d.x; out[i * 6u + 1u] = d.y; out[i * 6u + 2u] = d.z;
    let t = normalize(cross(n, normalize(vec3<f32>(0.2, 0.9, 0.4))));
    let f = decode_shading_frame(encode_shading_frame(n, t));
    out[i * 6u + 3u] = dot(f.tangent, t);
    out[i * 6u + 4u] = dot(f.normal, n);
    out[i * 6u + 5u] = 0.0;
  }
  // A zero tangent and one along the normal encode angle 0.
  let n = normalize(vec3<f32>(0.3, -0.5, 0.81));
  out[48] = encode_shading_frame(n, vec3<f32>(0.0)).z;
  out[49] = encode_shading_frame(n, n * 2.0).z;
  out[50] = encode_shading_frame(n, canonical_tangent(n)).z;
  out[51] = encode_shading_frame(n, cross(n, canonical_tangent(n))).z;
}
)",
                                             52);
  ASSERT_EQ(out.size(), 52u);
  for (std::size_t i = 0; i < normals.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& n = normals[i];
    // Some listed normals are only roughly unit length, and the shader normalises them before
    // encoding, so the host must do the same.
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(out[i * 6 + c], n[c] / length, 1e-3f);
    // Both vectors are unit length, so the dot product is the cosine of the error; 1e-3 allows
    // about 2.6 degrees.
    EXPECT_NEAR(out[i * 6 + 3], 1.0f, 1e-3f);
    EXPECT_NEAR(out[i * 6 + 4], 1.0f, 1e-3f);
  }
  // The exact zeros show that a tangent with no direction across the normal gets a defined angle
  // rather than a NaN.
  EXPECT_EQ(out[48], 0.0f);
  EXPECT_EQ(out[49], 0.0f);
  // Angles are stored as fractions of pi, measured from the canonical tangent: that tangent itself
  // gives 0, and 90 degrees gives 0.5.
  EXPECT_NEAR(out[50], 0.0f, 1e-6f);
  EXPECT_NEAR(out[51], 0.5f, 1e-5f);  // the bitangent is a quarter turn
}

// The hash of the roughness variation, written out on the host.
float host_varied(std::uint32_t id, float roughness) {
  // Unsigned 32-bit arithmetic wraps in C++ and in WGSL alike, so the host can reproduce the
  // shader's hash bit for bit. A wider or signed type would break that.
  std::uint32_t h = id * 747796405u + 2891336453u;
  // The top four bits choose the shift, 4 to 19, which stays below the 32-bit width.
  h = ((h >> ((h >> 28u) + 4u)) ^ h) * 277803737u;
  h = (h >> 22u) ^ h;
  // The low 16 bits map 0 to -0.5 and 65535 to 0.5, so roughness moves by at most 0.12 x 0.5 =
  // 0.06 before the clamp: 0.5 lands between 0.44 and 0.56.
  const float offset = static_cast<float>(h & 0xFFFFu) * (1.0f / 65535.0f) - 0.5f;
  return std::clamp(roughness + 0.12f * offset, 0.05f, 0.92f);
}

TEST_F(MaterialLibrary, VariedRoughnessStaysClose) {
  write_frame(engine(), frame_block(4, 4));
  // The shader repeats this list, and r indexes both copies, so values and order must agree. 0 and
  // 1 lie outside the clamp range, 0.05 and 0.92 on its ends.
  const std::vector<float> inputs = {0.0f, 0.05f, 0.5f, 0.92f, 1.0f};
  // Must equal the 200u written in the shader, which is both its loop bound and its row stride.
  constexpr std::uint32_t kIds = 200;
  const std::vector<float> out = run_compute(engine(), kIncludes, R"(
@compute @workgroup_size(1) fn main() {
  let inputs = array<f32, 5>(0.0, 0.05, 0.5, 0.92, 1.0);
  for (var r = 0u; r < 5u; r = r + 1u) {
    for (var id = 0u; id < 200u; id = id + 1u) {
      // Ids spread over the whole range, the top bits included.
      out[r * 200u + id] = varied_roughness(id * 21474836u + r, inputs[r]);
    }
  }
}
)",
                                             5 * kIds);
  ASSERT_EQ(out.size(), 5u * kIds);
  for (std::size_t r = 0; r < inputs.size(); ++r) {
    for (std::uint32_t id = 0; id < kIds; ++id) {
      const float v = out[r * kIds + id];
      // Rebuilds the id the shader hashed. The largest, 199 x 21474836 + 4, still fits in 32 bits.
      const std::uint32_t gpu_id = id * 21474836u + static_cast<std::uint32_t>(r);
      // Fatal checks stop at the first bad value instead of reporting up to a thousand.
      ASSERT_GE(v, 0.05f);
      ASSERT_LE(v, 0.92f);
      // Measured from the clamped input, since clamping cannot widen a difference: input 0 yields
      // 0.05 to 0.06, and input 1 yields 0.92.
      ASSERT_LE(std::fabs(v - std::clamp(inputs[r], 0.05f, 0.92f)), 0.06f + 1e-6f);
      ASSERT_NEAR(v, host_varied(gpu_id, inputs[r]), 1e-6f) << gpu_id;
    }
  }
}

TEST_F(MaterialLibrary, ShadowLookupReadsTheMapInItsRowOrder) {
  // Identity view and light projection: a receiver at view (x, y, z) with
  // normal +z sits at light NDC (x, y, z + 0.04).
  write_frame(engine(), frame_block(4, 4));
  // Width and height differ, so swapping them or using the wrong row stride would move the taps.
  constexpr std::uint32_t kW = 16;
  constexpr std::uint32_t kH = 20;
  // floor(0.5 w) = 8, floor(0.05 h) = 1: taps at columns 7 and 9 of rows 0
  // and 2. A caster (depth 0.9) drawn there shadows a receiver at z 0.5.
  auto map_with = [&](std::vector<std::pair<std::uint32_t, std::uint32_t>> casters) {
    std::vector<float> depths(kW * kH, 0.0f);
    // Row 0 is the top of the map. A larger depth is nearer the light, so 0.9 blocks the receiver
    // at 0.5 while the cleared 0 blocks nothing.
    for (auto [x, y] : casters) depths[y * kW + x] = 0.9f;
    return depth_texture(engine(), kW, kH, depths);
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> casters;
    float expected;
  };
  // The expected value is the share of the four taps that are lit. The flipped rows mirror 0 and 2
  // to 19 and 17, where a lookup with y the wrong way up would land; the centre texel is not a
  // tap.
  const std::vector<Case> cases = {
      {"all four taps", {{7, 0}, {9, 0}, {7, 2}, {9, 2}}, 0.0f},
      {"two taps", {{7, 0}, {9, 2}}, 0.5f},
      {"the flipped rows", {{7, 17}, {9, 17}, {7, 19}, {9, 19}}, 1.0f},
      {"the centre only", {{8, 1}}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wg::WebGpuTexture map = map_with(c.casters);
    wg::WebGpuTextureView view = engine().device.create_texture_view(map);
    const std::vector<float> out = run_compute(engine(), kIncludes, R"(
@group(1) @binding(1) var map: texture_depth_2d;
@compute @workgroup_size(1) fn main() {
  out[0] = shadow_visibility_view(map, vec3<f32>(0.0, 0.9, 0.46), vec3<f32>(0.0, 0.0, 1.0));
  out[1] = direct_visibility(map, vec3<f32>(0.0, 0.9, 0.46), vec3<f32>(0.0, 0.0, 1.0), 0.5);
}
)",
                                               2, {&view});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], c.expected);
    // direct_visibility scales the lookup by its last argument, here 0.5, so two shadowed taps
    // give 0.25.
    EXPECT_EQ(out[1], 0.5f * c.expected);
  }
}

TEST_F(MaterialLibrary, ShadowTapsOutsideTheMapAreLit) {
  write_frame(engine(), frame_block(4, 4));
  // Every texel a caster: taps inside the map shadow, taps outside count as
  // lit. (x, y) in light NDC; 8 x 8 map.
  wg::WebGpuTexture map = depth_texture(engine(), 8, 8, std::vector<float>(64, 0.9f));
  wg::WebGpuTextureView view = engine().device.create_texture_view(map);
  const std::vector<float> out = run_compute(engine(), kIncludes, R"(
@group(1) @binding(1) var map: texture_depth_2d;
@compute @workgroup_size(1) fn main() {
  let n = vec3<f32>(0.0, 0.0, 1.0);
  // Top-left corner texel (0, 0): three taps outside.
  out[0] = shadow_visibility_view(map, vec3<f32>(-0.99, 0.99, 0.46), n);
  // Left edge, mid height: two taps outside.
  out[1] = shadow_visibility_view(map, vec3<f32>(-0.99, 0.1, 0.46), n);
  // Interior: all four taps inside.
  out[2] = shadow_visibility_view(map, vec3<f32>(0.1, 0.1, 0.46), n);
  // Outside the projection, and behind it.
  out[3] = shadow_visibility_view(map, vec3<f32>(1.2, 0.0, 0.46), n);
  // The occlusion pass found the key light blocked: no lookup at all.
  out[4] = direct_visibility(map, vec3<f32>(1.2, 0.0, 0.46), n, 0.0);
}
)",
                                             5, {&view});
  ASSERT_EQ(out.size(), 5u);
  // The corner receiver falls in texel (0, 0), with taps one texel away on each diagonal. Only (1,
  // 1) is inside and shadowed, leaving 3 of 4 lit.
  EXPECT_EQ(out[0], 0.75f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 1.0f);
  // The lookup alone gives 1 at this position, as out[3] shows, so the zero comes from the last
  // argument.
  EXPECT_EQ(out[4], 0.0f);
}

}  // namespace
}  // namespace vexora::render::material_test
