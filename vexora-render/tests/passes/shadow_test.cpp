// The scene-fit shadow pass on lavapipe: which slots cast, the light-space
// helpers and the sphere caster's hit in a compute harness, what the pass
// leaves in the map for the lighting to read, and ribbon and caller-mesh
// casters drawn into it.
#include "vexora/render/passes/shadow_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pass_harness.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/geometry/cartoon/ribbon_records.hpp"
#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/visual_pipeline_choice.hpp"
#include "vexora/render/scene_gpu/ribbon_uniforms.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/specialization.hpp"

namespace vexora::render::shadow_pass_test {
namespace {

namespace wg = webgpu;
namespace cv = core::visual;
using testing::read_texels;
using testing::run_compute;
using testing::write_frame;
using K = core::RepresentationKind;

// Fixture for the tests that need a device. They work on the suite's engine and its one scene, so
// a test that pushes slots takes them out again once the pass is recorded; two of them assert on
// entry that the scene holds no slots. The ShadowCasters tests are plain functions of a slot
// description and use no engine.
class ShadowPassTest : public testing::PassSuite {};

// A drawn, opaque slot with everything bound.
ShadowSlotInput drawn(K kind, std::uint32_t atoms, std::uint32_t bonds) {
  ShadowSlotInput s;
  s.kind = kind;
  s.visible = true;
  s.bind_group = true;
  // The draw members are optionals: an offset of 0 is a draw that is present, and a draw is absent
  // only after reset(), as the cases without a draw do below.
  s.atom_draw = 0;
  s.bond_draw = 16;
  s.atom_count = atoms;
  s.bond_count = bonds;
  return s;
}

// Calls the two predicates directly on slot descriptions. The limit is inclusive: 131072 atoms or
// bonds still cast below full quality, 200,000 do not, and with the full-quality flag set both
// counts cast.
TEST(ShadowCasters, SizeLimitsHoldBelowFullQualityOnly) {
  struct Case {
    const char* name;
    ShadowSlotInput slot;
    // Spheres and bonds cast at quality levels 0 and 1, and at 2 and 3.
    bool spheres_low, spheres_full, bonds_low, bonds_full;
  };
  // Atoms and bonds are counted apart: the ball-and-stick slot with 1000 atoms and 200,000 bonds
  // keeps its sphere shadows at low quality and loses just its capsules. A count of 0 casts
  // nothing at either quality, though drawn() sets both draws.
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

// Takes one slot that casts both ways and changes a single condition per case. A lost draw stops
// its own half alone, while a lost bind group, translucency or being hidden stops both.
TEST(ShadowCasters, KindsStateAndMissingDraws) {
  struct Case {
    const char* name;
    ShadowSlotInput slot;
    bool spheres, bonds;
  };
  // Takes the slot by value and returns the changed copy, so `base` stays the same for the cases
  // after it.
  auto with = [](ShadowSlotInput s, auto change) {
    change(s);
    return s;
  };
  // Ten atoms and nine bonds lie far below the size limit, so the quality flag must not alter any
  // answer; the loop below asks with both values.
  const ShadowSlotInput base = drawn(K::BallAndStick, 10, 9);
  // The kind decides even when the draws are there: Lines has ten atoms and an atom draw yet casts
  // no spheres, and Surface casts them only once as_spheres is set. Cartoon is refused here
  // because it casts through the ribbon rule instead.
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

// A drawn, opaque ribbon slot with its mesh uploaded and bound.
ShadowSlotInput ribbon(K kind) {
  // Sets the ribbon members alone and leaves the atom and bond counts and draws at their defaults.
  // The index count of 36 matters just by not being zero.
  ShadowSlotInput s;
  s.kind = kind;
  s.visible = true;
  s.ribbon_index_count = 36;
  s.ribbon_bind_group = true;
  s.ribbon_arguments = true;
  return s;
}

// The ribbon rule takes no quality flag, so there is no level at which a large mesh stops casting:
// even 0xFFFFFFFF indices pass. What it needs is a ribbon kind, visibility, opacity, at least one
// index, the bind group and the draw arguments.
TEST(ShadowCasters, RibbonKindsCastWithTheirMeshWhateverTheirSize) {
  struct Case {
    const char* name;
    ShadowSlotInput slot;
    bool casts;
  };
  auto with = [](ShadowSlotInput s, auto change) {
    change(s);
    return s;
  };
  const ShadowSlotInput base = ribbon(K::Cartoon);
  const std::vector<Case> cases = {
      {"cartoon", base, true},
      {"trace", ribbon(K::Trace), true},
      {"tube", ribbon(K::Tube), true},
      {"rocket", ribbon(K::Rocket), true},
      {"twister", ribbon(K::Twister), true},
      {"paper chain", ribbon(K::PaperChain), true},
      {"spacefill", ribbon(K::Spacefill), false},
      {"surface", ribbon(K::Surface), false},
      {"a huge mesh", with(base, [](ShadowSlotInput& s) { s.ribbon_index_count = 0xFFFFFFFFu; }),
       true},
      {"translucent", with(base, [](ShadowSlotInput& s) { s.translucent = true; }), false},
      {"hidden", with(base, [](ShadowSlotInput& s) { s.visible = false; }), false},
      {"no indices", with(base, [](ShadowSlotInput& s) { s.ribbon_index_count = 0; }), false},
      {"no cartoon group", with(base, [](ShadowSlotInput& s) { s.ribbon_bind_group = false; }),
       false},
      {"no draw arguments", with(base, [](ShadowSlotInput& s) { s.ribbon_arguments = false; }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(casts_ribbon_shadows(c.slot), c.casts);
    // Ribbons never cast through the atom and bond sets.
    EXPECT_FALSE(casts_sphere_shadows(c.slot, true));
    // Both predicates are asked with the full-quality flag set, where no size limit applies, so a
    // refusal here cannot come from a count that is too large.
    EXPECT_FALSE(casts_bond_shadows(c.slot, true));
  }
}

// Resources as flags: the mesh rule reads only whether they are there.
struct FlagDevice {
  using Buffer = int;
  using BindGroup = int;
};

// With int in place of the device's types, 1 is a resource that is there and nullopt one that is
// not. Read from the rows, the initialiser's first value is the translucency, the second the index
// count, the fifth the draw arguments and the sixth the bind group; a change in the order of
// MeshSlot's members must be carried over here.
TEST(ShadowCasters, CallerMeshesCastWhenOpaqueWithIndicesGroupAndDraw) {
  struct Case {
    const char* name;
    MeshSlot<FlagDevice> mesh;
    bool casts;
  };
  const std::vector<Case> cases = {
      {"opaque", {0, 3, 1, 1, 1, 1}, true},
      {"translucent", {1, 3, 1, 1, 1, 1}, false},
      {"no indices", {0, 0, 1, 1, 1, 1}, false},
      {"no draw arguments", {0, 3, 1, 1, std::nullopt, 1}, false},
      {"no group", {0, 3, 1, 1, 1, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(casts_mesh_shadows(c.mesh), c.casts) << c.name;
  }
}

// Prelude of both light-space compute tests: the frame uniforms, whose shadow matrices write_frame
// fills in, and the helpers under test.
const std::string kLightSpace = "#include \"frame.wgsl\"\n#include \"shadow/light_space.wgsl\"\n";

// The light looks down -z from the plane z = 0, so a hit has z <= 0 and the value 1 can mean no
// hit. The near surface lies at centre z + h, with h = sqrt(r^2 - d^2) and d the distance across
// the ray. If that is above the plane, the rear surface at centre z - h counts, unless it is above
// the plane too. With the centre at z = 1 the two are 2.5 and -0.5, so the answer is -0.5; at z =
// 2 they are 3.5 and 0.5, so there is none.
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
  // Writes the cases into one shader as literals, one output per case, so a single dispatch
  // answers them together. std::to_string prints a float with six decimals, which gives valid f32
  // literals but would round an input finer than that. The radius 1.5 is part of the text and must
  // agree with the expected depths.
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
  // A short result ends the test here, before the loop indexes `out` by case.
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_NEAR(out[i], cases[i].expected, 1e-5f);
  }
}

TEST_F(ShadowPassTest, LightSpaceHelpersFollowTheRigidLightView) {
  // Light view: a quarter turn about x, then a shift; its exact inverse.
  FrameUniforms f = testing::frame_block(4, 4);
  // The matrices are stored column by column, translation last. The view takes world (x, y, z) to
  // (x + 1, 2 - z, y + 3), and the inverse takes light (x, y, z) to (x - 1, z - 3, 2 - y). Change
  // one and the other must follow, or the round trips in out[4] and out[5] no longer come to zero.
  // Neither scales, which is why the ray direction in out[3] has length 1.
  f.shadow_view.c = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 1, 2, 3, 1};
  f.shadow_inv_view.c = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, -1, -3, 2, 1};
  // Reversed orthographic depth: 1 on the light plane, 0 ten units down.
  f.shadow_projection.c = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1f, 0, 0, 0, 1, 1};
  // Has to come before run_compute, because the helpers take their matrices from the frame block
  // and not from arguments.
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
  // The depth is 0.1 * -2.5 + 1 = 0.75. The quaternion is a quarter turn about z and carries the x
  // axis to y, giving (0, 1, 0). The tensor holds its diagonal 2, 3, 4, then xy = 0.5, xz = 0.25
  // and yz = 0.75; applied to (1, 1, 1) it yields its row sums: 2 + 0.5 + 0.25 = 2.75, 0.5 + 3 +
  // 0.75 = 4.25 and 0.25 + 0.75 + 4 = 5.
  const std::vector<float> expected = {0.5f, -0.25f, -2.5f, 1.0f, 0.0f, 0.0f, 0.75f,
                                       0.0f, 1.0f,   0.0f,  2.75f, 4.25f, 5.0f};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(out[i], expected[i], 1e-5f) << i;
  }
}

// The shadow map's index in the table of realtime_resources(), used both to look up its name and
// format and to fill the pool's slot_of. It must move along if the table's order changes.
constexpr ResourceId kShadowMap = 21;
constexpr std::uint32_t kMapSize = 8;

// A pool holding only the shadow map (or nothing), its depth soiled with
// 0.75 so that a clear shows.
TransientPool<wg::WebGpuDevice> shadow_pool(Engine& e, bool with_map) {
  // The name and format come from the engine's own resource table, so the texture has the format
  // that the pass's pipelines are built for.
  const std::vector<TransientResourceDesc> table = realtime_resources();
  TransientPool<wg::WebGpuDevice> pool;
  // Each resource starts without a texture, and just the chosen one gets an entry below. Without
  // the map, the shadow map's entry stays kNoSlot, which is how the pass can tell that there is
  // none.
  pool.slot_of.assign(table.size(), kNoSlot);
  pool.width = pool.height = kMapSize;
  const ResourceId id = with_map ? kShadowMap : 0;  // else the frame depth
  // The three usages serve the pass and the soiling (attachment), the readback in depth_words
  // (copy source) and the lookup in receivers_lit (binding).
  wg::WebGpuTexture texture = wg::testing::make_texture(
      e.device, {std::string(table[id].name), kMapSize, kMapSize, 1,
                 wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC |
                     wg::TextureUsage::TEXTURE_BINDING,
                 table[id].format, 0});
  wg::WebGpuTextureView view = e.device.create_texture_view(texture);
  // Whichever resource was made, its texture is at index 0, so the helpers below read textures[0]
  // without asking which one it is.
  pool.slot_of[id] = 0;
  pool.textures.push_back({std::move(texture), std::move(view)});
  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  {
    // The inner scope ends the render pass object before the encoder is moved into the submit. The
    // texture is already in the pool at this point, because the attachment refers to the view by
    // reference.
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
      {encoder, e.scene, e.registry, nullptr, pool, &pool.textures[0].view, 0, 0, 0, false}};
  // The pass only encodes its commands; the submit after it makes them run. Both are done on
  // return, so a test may empty the scene straight afterwards and then read the map.
  ShadowPass::record(context);
  e.queue.submit(std::move(encoder));
}

std::vector<std::uint32_t> depth_words(Engine& e, const TransientPool<wg::WebGpuDevice>& pool) {
  const std::vector<std::byte> bytes = read_texels(e, pool.textures[0].texture, 4);
  // Keeps the raw bits of each texel, so that a test can demand an untouched or cleared map
  // exactly, with no float tolerance. The copy through memcpy avoids reading bytes as another type
  // in place.
  std::vector<std::uint32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// The lighting's four-tap lookup of receivers at map depth 0.5 over the
// pool's map: 1 lit, 0 shadowed.
std::vector<float> receivers_lit(Engine& e, const TransientPool<wg::WebGpuDevice>& pool) {
  // Replaces the engine's frame uniforms, so a test that needs a light of its own must write it
  // after this call. Depth is reversed, larger being nearer the light: a receiver at 0.5 is
  // shadowed by a map of 0.75 and lit by one of 0.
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
  // With no caster at all the pass still has to run for its clear; otherwise the old depths would
  // go on shadowing the receivers.
  record_shadows(e, pool);
  // Zero bits are the float 0.0, the far end of the reversed depth, so nothing lies between the
  // light and a receiver.
  EXPECT_EQ(depth_words(e, pool), std::vector<std::uint32_t>(kMapSize * kMapSize, 0u));
  EXPECT_EQ(receivers_lit(e, pool), std::vector<float>(3, 1.0f));
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// The counterpart of the empty scene: here the pass must not even clear, so the soiled depth has
// to survive bit for bit.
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
    // The only texture here belongs to the frame depth and was soiled in the same way, so a stray
    // clear or draw would show in it.
    record_shadows(e, pool);
    EXPECT_EQ(depth_words(e, pool), std::vector<std::uint32_t>(kMapSize * kMapSize, soiled));
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

template <class T>
wg::WebGpuBuffer buffer_of(Engine& e, const std::vector<T>& values, std::uint32_t usage,
                           const char* label) {
  const std::size_t bytes = values.size() * sizeof(T);
  // Rounds small buffers up to 16 bytes while the write below covers just the real values.
  // COPY_DST is added for that write, so callers name only the usage their binding or draw needs.
  wg::WebGpuBuffer buffer = wg::testing::make_buffer(
      e.device, std::max<std::size_t>(bytes, 16), usage | wg::BufferUsage::COPY_DST, label);
  e.queue.write_buffer(buffer, 0, wg::testing::bytes_of(values.data(), bytes));
  return buffer;
}

// A flat rectangle x0..x1 by -0.75..0.75 at world height z, in the cartoon
// vertex format, with static deformation records, identity model
// transforms, the given ribbon uniforms and zero visual tables; drawn by
// one non-indexed indirect draw of its six indices.
struct CasterMesh {
  std::vector<wg::WebGpuBuffer> buffers;  // bindings 0 to 13, in order
  // Kept apart from the numbered buffers because a slot takes it over together with the group.
  // Once they are moved out, the mesh cannot feed a second slot.
  wg::WebGpuBuffer arguments;
  wg::WebGpuBindGroup group;
};

// `visible` is the visual configuration's uniform visibility, which an
// entity without result lanes takes.
CasterMesh caster_mesh(Engine& e, float x0, float x1, float z, const RibbonUniforms& uniforms,
                       float visible = 1.0f) {
  using geometry::RibbonVertex;
  // Counter-clockwise from the lower left, so that the indices 0, 1, 2 and 0, 2, 3 split the
  // rectangle along one diagonal and both triangles face +z, towards the light.
  const float corners[4][2] = {{x0, -0.75f}, {x1, -0.75f}, {x1, 0.75f}, {x0, 0.75f}};
  std::vector<RibbonVertex> vertices(4);
  for (std::size_t k = 0; k < 4; ++k) {
    vertices[k].position[0] = corners[k][0];
    vertices[k].position[1] = corners[k][1];
    vertices[k].position[2] = z;
    vertices[k].normal[2] = 1.0f;
    vertices[k].entity_id = 1;
    vertices[k].color = {200, 100, 50, 255};
  }
  const std::vector<std::uint32_t> indices{0, 1, 2, 0, 2, 3};
  const std::vector<geometry::RibbonDeformation> deformations(
      4, geometry::RibbonDeformation::static_record());
  // Three 4 x 4 identities starting at floats 0, 16 and 32; steps of 5 walk a matrix's diagonal.
  // The last 12 of the 60 floats stay zero.
  std::vector<float> model(60, 0.0f);
  for (std::size_t m : {0u, 16u, 32u}) {
    for (std::size_t k = 0; k < 4; ++k) model[m + 5 * k] = 1.0f;
  }
  const std::uint32_t storage = wg::BufferUsage::STORAGE;
  const std::uint32_t uniform = wg::BufferUsage::UNIFORM;
  // The order of the pushes is the binding number, since the loop below binds buffer b at b:
  // vertices 0, indices 1, model 2, ribbon uniforms 3, the coordinate rows 4 and 5, deformations
  // 6, base 7, the visual tables 8 to 11, config 12, radius sources 13. An insertion in the middle
  // shifts the later ones.
  std::vector<wg::WebGpuBuffer> buffers;
  buffers.push_back(buffer_of(e, vertices, storage, "caster vertices"));
  buffers.push_back(buffer_of(e, indices, storage, "caster indices"));
  buffers.push_back(buffer_of(e, model, uniform, "caster model"));
  buffers.push_back(
      buffer_of(e, std::vector<RibbonUniforms>{uniforms}, uniform, "caster ribbon uniforms"));
  // Static records read no coordinate row; one table stands for the four.
  const std::vector<float> rows(4, 0.0f);
  for (const char* label : {"current", "previous"}) {
    buffers.push_back(buffer_of(e, rows, storage, label));
  }
  buffers.push_back(buffer_of(e, deformations, storage, "caster deformations"));
  buffers.push_back(buffer_of(e, rows, storage, "base"));
  for (int k = 0; k < 4; ++k) {
    buffers.push_back(buffer_of(e, std::vector<std::uint32_t>(64, 0u), storage, "visual table"));
  }
  std::vector<std::uint32_t> config(64, 0u);
  // The table is made of 32-bit words, so the float goes in as its bit pattern; word 28 starts the
  // eighth group of four. A value of 0 makes the ribbon hidden to a program that reads it.
  config[28] = std::bit_cast<std::uint32_t>(visible);  // uniform_geometry.x
  buffers.push_back(buffer_of(e, config, uniform, "visual config"));
  buffers.push_back(buffer_of(e, rows, storage, "radius sources"));
  wg::BindGroupDesc desc{"caster mesh", std::cref(e.scene.layout(kCartoonRepresentationLayout)),
                         {}};
  for (std::uint32_t b = 0; b < buffers.size(); ++b) {
    desc.entries.push_back({b, wg::BufferBinding{buffers[b]}});
  }
  wg::WebGpuBindGroup group = e.device.create_bind_group(desc);
  // In the order of a non-indexed indirect draw: six vertices, one instance, first vertex 0, first
  // instance 0. The indices are a storage buffer in the group, so the draw itself has to run over
  // six vertices.
  wg::WebGpuBuffer arguments = buffer_of(e, std::vector<std::uint32_t>{6, 1, 0, 0},
                                         wg::BufferUsage::INDIRECT, "caster draw arguments");
  return CasterMesh{std::move(buffers), std::move(arguments), std::move(group)};
}

// A light whose clip space is world space: map depth = world z, map pixel
// (x, y) of 8 at world ((x + 0.5) / 4 - 1, 1 - (y + 0.5) / 4).
void write_identity_light(Engine& e) { write_frame(e, testing::frame_block(kMapSize, kMapSize)); }

// Pixel centres fall on odd eighths: x = 0 gives -0.875, x = 3 gives -0.125, x = 7 gives 0.875.
// The casters' edges at 0.1 and 0.75 therefore never meet a centre, and coverage does not hang on
// a tie. Rows run downwards, so callers negate the result for y.
float map_x(std::uint32_t x) { return (static_cast<float>(x) + 0.5f) / 4.0f - 1.0f; }

// The slot takes the mesh's group and draw; its buffers stay with the mesh.
GpuSlot<wg::WebGpuDevice> ribbon_slot(K kind, CasterMesh& mesh, std::uint8_t translucent) {
  GpuSlot<wg::WebGpuDevice> slot;
  slot.kind = kind;
  slot.draw_state = 1;
  slot.translucent = translucent;
  // Matches the six vertices in the mesh's draw arguments; a ribbon slot with a count of zero
  // would not cast.
  slot.cartoon_index_count = 6;
  slot.ribbon.bind_group = std::move(mesh.group);
  slot.ribbon.draw_arguments = std::move(mesh.arguments);
  return slot;
}

// The depths the map holds, as floats.
std::vector<float> map_depths(Engine& e, const TransientPool<wg::WebGpuDevice>& pool) {
  std::vector<float> out;
  // Reading the words as floats works because the map's depth is stored as 32-bit float, as the
  // soiled word for 0.75 shows.
  for (const std::uint32_t word : depth_words(e, pool)) out.push_back(std::bit_cast<float>(word));
  return out;
}

TEST_F(ShadowPassTest, ARibbonAndACallerMeshCastWholeWhateverTheirClipPlanes) {
  Engine& e = engine();
  ASSERT_TRUE(e.scene.slots.empty() && e.scene.mesh_slots.empty());
  write_identity_light(e);
  // The ribbon's one plane keeps x >= 0 only; casters ignore it, so the
  // whole left rectangle casts. The mesh stands right of it, nearer the
  // light (larger depth), with a plane that would cut it all away.
  RibbonUniforms clipped{};
  clipped.planes[0] = {1, 0, 0, 0};
  clipped.metadata = {1, 1, 0, 0};
  clipped.presentation = {1, 0, 0, 0};
  clipped.tube = {1, 0, 0, 0};
  RibbonUniforms cut_away = clipped;
  // Keeps a point where -x - 100 >= 0, that is x <= -100, far outside the map. If the pass applied
  // the plane, no texel of the mesh would remain.
  cut_away.planes[0] = {-1, 0, 0, -100};
  CasterMesh left = caster_mesh(e, -0.75f, -0.1f, 0.25f, clipped);
  CasterMesh right = caster_mesh(e, 0.1f, 0.75f, 0.75f, cut_away);
  // A translucent twin over the whole map, nearest of all, casts nothing.
  CasterMesh veil = caster_mesh(e, -1.0f, 1.0f, 0.9f, clipped);
  e.scene.slots.push_back(ribbon_slot(K::Cartoon, left, 0));
  e.scene.slots.push_back(ribbon_slot(K::Twister, veil, 1));
  // A caller's mesh enters through mesh_slots and not through the representation slots, so this
  // one frame covers both of the pass's ribbon-format paths.
  MeshSlot<wg::WebGpuDevice> mesh;
  mesh.index_count = 6;
  mesh.bind_group = std::move(right.group);
  mesh.draw_arguments = std::move(right.arguments);
  e.scene.mesh_slots.push_back(std::move(mesh));

  const TransientPool<wg::WebGpuDevice> pool = shadow_pool(e, true);
  record_shadows(e, pool);
  // Empties the shared scene before the first assertion that can end the test, so that a failure
  // leaves no casters behind.
  e.scene.slots.clear();
  e.scene.mesh_slots.clear();
  const std::vector<float> depths = map_depths(e, pool);
  ASSERT_EQ(depths.size(), kMapSize * kMapSize);
  std::size_t ribbon_texels = 0;
  std::size_t mesh_texels = 0;
  for (std::uint32_t y = 0; y < kMapSize; ++y) {
    for (std::uint32_t x = 0; x < kMapSize; ++x) {
      const float wx = map_x(x);
      const float wy = -map_x(y);
      const bool rows = std::fabs(wy) < 0.75f;
      float expected = 0.0f;
      // Three columns, x = 1 to 3 with centres -0.625, -0.375 and -0.125, lie inside the ribbon,
      // and six rows lie within 0.75 of the middle: 3 * 6 = 18 texels. The mesh mirrors this in
      // columns 4 to 6.
      if (rows && wx > -0.75f && wx < -0.1f) expected = 0.25f;
      if (rows && wx > 0.1f && wx < 0.75f) expected = 0.75f;
      EXPECT_FLOAT_EQ(depths[y * kMapSize + x], expected) << x << "," << y;
      ribbon_texels += expected == 0.25f ? 1 : 0;
      mesh_texels += expected == 0.75f ? 1 : 0;
    }
  }
  // Both halves of the clipped ribbon are in the map.
  EXPECT_EQ(ribbon_texels, 18u);
  EXPECT_EQ(mesh_texels, 18u);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// Shows which pipeline member can drop a hidden ribbon. Uniform visibility 0 has an effect only
// when the slot's flags pick a member for visual programs; without the flag the same hidden
// configuration still casts its full 36 texels, six columns by six rows.
TEST_F(ShadowPassTest, OnlyTheVisualMembersLetAProgramHideARibbonsShadow) {
  Engine& e = engine();
  write_identity_light(e);
  RibbonUniforms plain{};
  plain.presentation = {1, 0, 0, 0};
  plain.tube = {1, 0, 0, 0};
  namespace bits = slot_shading;
  struct Case {
    const char* name;
    std::uint8_t flags;
    float visible;
    std::size_t cast;  // texels at the ribbon's depth
  };
  const std::vector<Case> cases = {
      {"no program: the base member has no fragment stage", 0, 0.0f, 36},
      {"entity program, visible", bits::kVisualProgram, 1.0f, 36},
      {"entity program, hidden", bits::kVisualProgram, 0.0f, 0},
      {"fragment program without a key, hidden", bits::kVisualProgram | bits::kFragmentProgram,
       0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CasterMesh quad = caster_mesh(e, -0.75f, 0.75f, 0.5f, plain, c.visible);
    GpuSlot<wg::WebGpuDevice> slot = ribbon_slot(K::Tube, quad, 0);
    slot.flags = c.flags;
    e.scene.slots.push_back(std::move(slot));
    // A new, freshly soiled map for each case, so no depth carries over from the case before. The
    // soil of 0.75 is neither background nor ribbon, so the check on each texel below would also
    // catch a clear that did not happen.
    const TransientPool<wg::WebGpuDevice> pool = shadow_pool(e, true);
    record_shadows(e, pool);
    e.scene.slots.clear();
    std::size_t cast = 0;
    for (const float d : map_depths(e, pool)) {
      EXPECT_TRUE(d == 0.0f || d == 0.5f) << d;
      cast += d == 0.5f ? 1 : 0;
    }
    EXPECT_EQ(cast, c.cast);
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(ShadowPassTest, ACompiledRibbonShadowVariantCastsInPlaceOfTheFragmentMember) {
  Engine& e = engine();
  write_identity_light(e);
  cv::VisualProgramBuilder b;
  auto colour = b.color(0.2f, 0.5f, 0.25f, 1.0f);
  ASSERT_TRUE(colour.ok());
  // The program sets a constant colour and no visibility, so its compiled shadow variant has no
  // reason to drop any of the ribbon.
  ASSERT_TRUE(b.set_output(cv::VisualOutput::BaseColor, colour.value()).ok());
  auto program = std::move(b).finish();
  ASSERT_TRUE(program.ok());
  RibbonUniforms plain{};
  plain.presentation = {1, 0, 0, 0};
  plain.tube = {1, 0, 0, 0};
  CasterMesh quad = caster_mesh(e, -0.75f, 0.75f, 0.5f, plain);
  GpuSlot<wg::WebGpuDevice> slot = ribbon_slot(K::Cartoon, quad, 0);
  slot.flags = slot_shading::kVisualProgram | slot_shading::kFragmentProgram;
  slot.ribbon.indices = buffer_of(e, std::vector<std::uint32_t>(6, 0u),
                                  wg::BufferUsage::STORAGE, "requested indices");
  const auto before = e.device.compilations();
  // The slot is settled while still local, because the test reads its key and compares pipelines
  // before moving it into the scene. The counter taken just before limits the check to what this
  // call compiles.
  ASSERT_TRUE(settle_slot_specializations(e.scene, e.device, e.registry.specialization_bases(),
                                          slot,
                                          SpecializationProgram{77, program.value().instructions()})
                  .ok());
  // The cartoon and the ribbon shadow families, each its own module.
  EXPECT_EQ(e.device.compilations().pipelines, before.pipelines + 2);
  // The family name is checked next because the index 10 is just a position among the slot's keys.
  // The reference points into the slot and must not be used once the slot is moved into the scene
  // below.
  const SpecializationKey& key = slot.specializations[10];
  EXPECT_EQ(key.family, "shadow_ribbon");
  ASSERT_TRUE(e.scene.pipelines.is_compiled(key));
  const auto& chosen = choose_visual_pipeline(e.registry.shadow->ribbons.pipelines, slot.flags,
                                              key, e.scene.pipelines);
  // Compares addresses, so `chosen` has to stay a reference; a copy would differ from the member
  // in any case and prove nothing.
  EXPECT_NE(&chosen, &e.registry.shadow->ribbons[VisualVariant::Fragment]);
  e.scene.slots.push_back(std::move(slot));
  const TransientPool<wg::WebGpuDevice> pool = shadow_pool(e, true);
  record_shadows(e, pool);
  e.scene.slots.clear();
  std::size_t cast = 0;
  for (const float d : map_depths(e, pool)) cast += d == 0.5f ? 1 : 0;
  // The compiled variant must cast the same 6 x 6 texels as the precompiled members do for a
  // visible ribbon of this size.
  EXPECT_EQ(cast, 36u);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

}  // namespace
}  // namespace vexora::render::shadow_pass_test
