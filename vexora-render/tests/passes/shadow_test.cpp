// The scene-fit shadow pass on lavapipe: which slots cast, the light-space
// helpers and the sphere caster's hit in a compute harness, and what the
// pass leaves in the map for the lighting to read.
#include "vexora/render/passes/shadow_pass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pass_harness.hpp"
#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using testing::read_texels;
using testing::run_compute;
using testing::write_frame;
using K = core::RepresentationKind;

class ShadowPassTest : public testing::PassSuite {};

// A drawn, opaque slot with everything bound.
ShadowSlotInput drawn(K kind, std::uint32_t atoms, std::uint32_t bonds) {
  ShadowSlotInput s;
  s.kind = kind;
  s.visible = true;
  s.bind_group = true;
  s.atom_draw = 0;
  s.bond_draw = 16;
  s.atom_count = atoms;
  s.bond_count = bonds;
  return s;
}

TEST(ShadowCasters, SizeLimitsHoldBelowFullQualityOnly) {
  struct Case {
    const char* name;
    ShadowSlotInput slot;
    // Spheres and bonds cast at quality levels 0 and 1, and at 2 and 3.
    bool spheres_low, spheres_full, bonds_low, bonds_full;
  };
  const std::vector<Case> cases = {
      {"200,000 atoms", drawn(K::Spacefill, 200000, 0), false, true, false, false},
      {"at the atom limit", drawn(K::Spacefill, 131072, 0), true, true, false, false},
      {"200,000 bonds", drawn(K::BallAndStick, 1000, 200000), true, true, false, true},
      {"at the bond limit", drawn(K::Lines, 0, 131072), false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Levels 0 and 1 leave the full-quality flag unset, 2 and 3 set it.
    for (int level = 0; level < 4; ++level) {
      const bool full = level >= 2;
      EXPECT_EQ(casts_sphere_shadows(c.slot, full), full ? c.spheres_full : c.spheres_low);
      EXPECT_EQ(casts_bond_shadows(c.slot, full), full ? c.bonds_full : c.bonds_low);
    }
  }
}

TEST(ShadowCasters, KindsStateAndMissingDraws) {
  struct Case {
    const char* name;
    ShadowSlotInput slot;
    bool spheres, bonds;
  };
  auto with = [](ShadowSlotInput s, auto change) {
    change(s);
    return s;
  };
  const ShadowSlotInput base = drawn(K::BallAndStick, 10, 9);
  const std::vector<Case> cases = {
      {"ball and stick", base, true, true},
      {"licorice", drawn(K::Licorice, 10, 9), true, true},
      {"beads", drawn(K::Beads, 10, 0), true, false},
      {"lines: capsules only", drawn(K::Lines, 10, 9), false, true},
      {"surface", drawn(K::Surface, 10, 0), false, false},
      {"surface drawn as spheres", with(drawn(K::Surface, 10, 0),
                                        [](ShadowSlotInput& s) { s.as_spheres = true; }),
       true, false},
      {"cartoon", drawn(K::Cartoon, 10, 0), false, false},
      {"translucent", with(base, [](ShadowSlotInput& s) { s.translucent = true; }), false, false},
      {"hidden", with(base, [](ShadowSlotInput& s) { s.visible = false; }), false, false},
      {"no bind group", with(base, [](ShadowSlotInput& s) { s.bind_group = false; }), false,
       false},
      {"no atom draw", with(base, [](ShadowSlotInput& s) { s.atom_draw.reset(); }), false, true},
      {"no bond draw", with(base, [](ShadowSlotInput& s) { s.bond_draw.reset(); }), true, false},
      {"no atoms", drawn(K::Spacefill, 0, 0), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool full : {false, true}) {
      EXPECT_EQ(casts_sphere_shadows(c.slot, full), c.spheres);
      EXPECT_EQ(casts_bond_shadows(c.slot, full), c.bonds);
    }
  }
}

const std::string kLightSpace = "#include \"frame.wgsl\"\n#include \"shadow/light_space.wgsl\"\n";

TEST_F(ShadowPassTest, SphereHitsOnTheLightSideOfThePlane) {
  write_frame(engine(), testing::frame_block(4, 4));
  struct Case {
    const char* name;
    std::array<float, 2> xy;
    std::array<float, 3> center;
    float expected;  // light-view z, or 1 for no hit
  };
  // Radius 1.5 throughout.
  const std::vector<Case> cases = {
      {"centre on the light plane: the rear surface", {0, 0}, {0, 0, 0}, -1.5f},
      {"in front of the plane: the front surface", {0, 0}, {0, 0, -5}, -3.5f},
      {"the silhouette", {1.5f, 0}, {0, 0, -5}, -5.0f},
      {"beside the silhouette", {1.2f, 1.0f}, {0, 0, -5}, 1.0f},
      {"off-centre quad point", {1.3f, 2.0f}, {1.3f, 2.75f, -4}, -4.0f + std::sqrt(1.6875f)},
      {"straddling, centre behind", {0, 0}, {0, 0, 1}, -0.5f},
      {"wholly behind", {0, 0}, {0, 0, 2}, 1.0f},
  };
  std::string body = "@compute @workgroup_size(1) fn main() {\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    body += "  out[" + std::to_string(i) + "] = shadow_sphere_hit_z(vec2<f32>(" +
            std::to_string(c.xy[0]) + ", " + std::to_string(c.xy[1]) + "), vec3<f32>(" +
            std::to_string(c.center[0]) + ", " + std::to_string(c.center[1]) + ", " +
            std::to_string(c.center[2]) + "), 1.5);\n";
  }
  body += "}\n";
  const std::vector<float> out = run_compute(engine(), kLightSpace, body, cases.size());
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_NEAR(out[i], cases[i].expected, 1e-5f);
  }
}

TEST_F(ShadowPassTest, LightSpaceHelpersFollowTheRigidLightView) {
  // Light view: a quarter turn about x, then a shift; its exact inverse.
  FrameUniforms f = testing::frame_block(4, 4);
  f.shadow_view.c = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 1, 2, 3, 1};
  f.shadow_inv_view.c = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, -1, -3, 2, 1};
  // Reversed orthographic depth: 1 on the light plane, 0 ten units down.
  f.shadow_projection.c = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1f, 0, 0, 0, 1, 1};
  write_frame(engine(), f);
  const std::vector<float> out = run_compute(engine(), kLightSpace, R"(
@compute @workgroup_size(1) fn main() {
  let xy = vec2<f32>(0.5, -0.25);
  let d = shadow_world_direction();
  // A point s along the ray from the light plane lies at light z = -s.
  let on_ray = shadow_view_position(shadow_world_origin(xy) + 2.5 * d);
  out[0] = on_ray.x; out[1] = on_ray.y; out[2] = on_ray.z;
  out[3] = length(d);
  let p = vec3<f32>(0.3, -0.7, -2.0);
  out[4] = distance(shadow_view_position(shadow_world_position(p)), p);
  out[5] = distance(shadow_world_position(on_ray), shadow_world_origin(xy) + 2.5 * d);
  out[6] = shadow_depth(xy, -2.5);
  let q = vec4<f32>(0.0, 0.0, sqrt(0.5), sqrt(0.5));
  let r = shadow_rotate(q, vec3<f32>(1.0, 0.0, 0.0));
  out[7] = r.x; out[8] = r.y; out[9] = r.z;
  let t = shadow_inverse_tensor_apply(vec4<f32>(2.0, 3.0, 4.0, 0.5), vec4<f32>(0.25, 0.75, 0.0, 0.0),
                                      vec3<f32>(1.0, 1.0, 1.0));
  out[10] = t.x; out[11] = t.y; out[12] = t.z;
}
)",
                                             13);
  ASSERT_EQ(out.size(), 13u);
  const std::vector<float> expected = {0.5f, -0.25f, -2.5f, 1.0f, 0.0f, 0.0f, 0.75f,
                                       0.0f, 1.0f,   0.0f,  2.75f, 4.25f, 5.0f};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(out[i], expected[i], 1e-5f) << i;
  }
}

constexpr ResourceId kShadowMap = 21;
constexpr std::uint32_t kMapSize = 8;

// A pool holding only the shadow map (or nothing), its depth soiled with
// 0.75 so that a clear shows.
TransientPool<wg::WebGpuDevice> shadow_pool(Engine& e, bool with_map) {
  const std::vector<TransientResourceDesc> table = realtime_resources();
  TransientPool<wg::WebGpuDevice> pool;
  pool.slot_of.assign(table.size(), kNoSlot);
  pool.width = pool.height = kMapSize;
  const ResourceId id = with_map ? kShadowMap : 0;  // else the frame depth
  wg::WebGpuTexture texture = wg::testing::make_texture(
      e.device, {std::string(table[id].name), kMapSize, kMapSize, 1,
                 wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC |
                     wg::TextureUsage::TEXTURE_BINDING,
                 table[id].format, 0});
  wg::WebGpuTextureView view = e.device.create_texture_view(texture);
  pool.slot_of[id] = 0;
  pool.textures.push_back({std::move(texture), std::move(view)});
  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  {
    wg::WebGpuRenderPass pass = encoder.begin_render_pass(wg::RenderPassDesc{
        "soil", {}, wg::DepthAttachment{std::cref(pool.textures[0].view), wg::Clear<float>{0.75f},
                                        false},
        std::nullopt});
  }
  e.queue.submit(std::move(encoder));
  return pool;
}

void record_shadows(Engine& e, const TransientPool<wg::WebGpuDevice>& pool) {
  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  FrameContext context{
      {encoder, e.scene, e.registry, nullptr, pool, pool.textures[0].view, 0, 0, 0, false}};
  ShadowPass::record(context);
  e.queue.submit(std::move(encoder));
}

std::vector<std::uint32_t> depth_words(Engine& e, const TransientPool<wg::WebGpuDevice>& pool) {
  const std::vector<std::byte> bytes = read_texels(e, pool.textures[0].texture, 4);
  std::vector<std::uint32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// The lighting's four-tap lookup of receivers at map depth 0.5 over the
// pool's map: 1 lit, 0 shadowed.
std::vector<float> receivers_lit(Engine& e, const TransientPool<wg::WebGpuDevice>& pool) {
  write_frame(e, testing::frame_block(4, 4));
  return run_compute(e,
                     "#include \"frame.wgsl\"\n#include \"material/shadow.wgsl\"\n",
                     R"(
@group(1) @binding(1) var map: texture_depth_2d;
@compute @workgroup_size(1) fn main() {
  let n = vec3<f32>(0.0, 0.0, 1.0);
  out[0] = shadow_visibility_view(map, vec3<f32>(0.1, 0.1, 0.46), n);
  out[1] = shadow_visibility_view(map, vec3<f32>(-0.6, 0.5, 0.46), n);
  out[2] = shadow_visibility_view(map, vec3<f32>(0.7, -0.4, 0.46), n);
}
)",
                     3, {&pool.textures[0].view});
}

TEST_F(ShadowPassTest, AnEmptySceneClearsTheMapAndEveryReceiverIsLit) {
  Engine& e = engine();
  ASSERT_TRUE(e.scene.slots.empty());
  ASSERT_TRUE(e.registry.shadow.has_value());
  const TransientPool<wg::WebGpuDevice> pool = shadow_pool(e, true);
  // Soiled, the receivers are in shadow; after the pass they are lit.
  EXPECT_EQ(receivers_lit(e, pool), std::vector<float>(3, 0.0f));
  record_shadows(e, pool);
  EXPECT_EQ(depth_words(e, pool), std::vector<std::uint32_t>(kMapSize * kMapSize, 0u));
  EXPECT_EQ(receivers_lit(e, pool), std::vector<float>(3, 1.0f));
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(ShadowPassTest, MassivePointsOnlyOrNoMapRecordNoPass) {
  Engine& e = engine();
  const std::uint32_t soiled = 0x3F400000u;  // 0.75
  {
    // One drawn opaque Points slot of 2^17 atoms makes the scene massive.
    GpuSlot<wg::WebGpuDevice> points;
    points.kind = K::Points;
    points.draw_state = 1;
    points.atom_count = 131072;
    e.scene.slots.push_back(std::move(points));
    ASSERT_TRUE(e.scene.is_massive_points_only());
    const TransientPool<wg::WebGpuDevice> pool = shadow_pool(e, true);
    record_shadows(e, pool);
    e.scene.slots.pop_back();
    EXPECT_EQ(depth_words(e, pool), std::vector<std::uint32_t>(kMapSize * kMapSize, soiled));
  }
  {
    // Without the map the pass touches nothing else.
    const TransientPool<wg::WebGpuDevice> pool = shadow_pool(e, false);
    record_shadows(e, pool);
    EXPECT_EQ(depth_words(e, pool), std::vector<std::uint32_t>(kMapSize * kMapSize, soiled));
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

}  // namespace
}  // namespace vexora::render
