// The ray-traced occlusion of the full quality levels on lavapipe: real
// scenes synchronised into the engine's GPU scene (their slots' tracing
// groups, hierarchies and records), seen through hand-made G-buffers of
// 32 x 32 pixels. View and world coincide; the projection is orthographic,
// a pixel is half a unit wide, x = (px + 0.5) / 2 - 8, y = 8 - (py + 0.5) / 2,
// and view z = 10 depth - 20 (reversed depth; 0 is background).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pass_harness.hpp"
#include "support/library_provider.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/core/structure/source.hpp"
#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/scene_gpu/specialization.hpp"
#include "vexora/render/scene_gpu/sync/sync.hpp"

namespace vexora::render::traced_occlusion_test {
namespace {

namespace wg = webgpu;
namespace cv = core::visual;
using core::RepresentationKind;
using testing::depth_texture;
using testing::group_over;
using testing::hdr_texture;
using testing::Rgba;
using Device = wg::WebGpuDevice;

constexpr std::uint32_t kTracedSize = 32;
constexpr std::uint32_t kTracedPixels = kTracedSize * kTracedSize;
constexpr float kPlaneZ = -15.0f;
constexpr float kCarbon = 1.7f;  // the van der Waals radius of carbon
constexpr ResourceId kAmbientVisibility = 5;

using Vec3 = std::array<float, 3>;
using Texel = std::array<std::uint8_t, 4>;
using Texels = std::vector<Texel>;

float traced_view_x(std::uint32_t px) { return (static_cast<float>(px) + 0.5f) * 0.5f - 8.0f; }
float traced_view_y(std::uint32_t py) { return 8.0f - (static_cast<float>(py) + 0.5f) * 0.5f; }
std::uint32_t pixel_at(std::uint32_t px, std::uint32_t py) { return py * kTracedSize + px; }
// The pixel whose centre is (0.25, 0.25).
constexpr std::uint32_t kMiddle = 15 * kTracedSize + 16;

std::uint8_t unorm_byte(double v) { return static_cast<std::uint8_t>(std::lround(v * 255.0)); }

// The G-buffer's octahedral encoding of a unit normal.
Rgba encoded_rgba(Vec3 n) {
  const float l1 = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
  float x = n[0] / l1;
  float y = n[1] / l1;
  if (n[2] < 0.0f) {
    const float fx = (1.0f - std::fabs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
    const float fy = (1.0f - std::fabs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
    x = fx;
    y = fy;
  }
  return {x, y, 0.0f, 0.5f};
}

struct TracedSurface {
  std::vector<float> depths;
  std::vector<Rgba> normals;
};

// Per pixel (view x, y): a point's z and normal, or background.
struct SurfacePoint {
  float z = 0.0f;
  Vec3 normal{0.0f, 0.0f, 1.0f};
};

TracedSurface surface_of(const std::function<std::optional<SurfacePoint>(float, float)>& at) {
  TracedSurface s;
  for (std::uint32_t py = 0; py < kTracedSize; ++py) {
    for (std::uint32_t px = 0; px < kTracedSize; ++px) {
      const std::optional<SurfacePoint> p = at(traced_view_x(px), traced_view_y(py));
      s.depths.push_back(p ? (p->z + 20.0f) / 10.0f : 0.0f);
      s.normals.push_back(encoded_rgba(p ? p->normal : Vec3{0.0f, 0.0f, -1.0f}));
    }
  }
  return s;
}

// A floor facing the camera across the whole image.
TracedSurface plane() {
  return surface_of([](float, float) { return SurfacePoint{kPlaneZ, {0.0f, 0.0f, 1.0f}}; });
}

// The camera-facing half of a sphere, background around it.
TracedSurface sphere_surface(Vec3 c, float r) {
  return surface_of([=](float x, float y) -> std::optional<SurfacePoint> {
    const float dx = x - c[0];
    const float dy = y - c[1];
    const float h = r * r - dx * dx - dy * dy;
    if (h <= 0.0f) return std::nullopt;
    const float dz = std::sqrt(h);
    return SurfacePoint{c[2] + dz, {dx / r, dy / r, dz / r}};
  });
}

// Carbon atoms at the given places with the given bonds.
class AtomsProvider final : public core::MolecularProvider {
 public:
  AtomsProvider(std::vector<math::Vec3> coordinates, std::vector<core::SourceBond> bonds)
      : coordinates_(std::move(coordinates)), identity_(next_identity()) {
    const auto n = static_cast<std::uint32_t>(coordinates_.size());
    topology_ = core::SourceTopology{
        std::make_shared<std::vector<core::SourceAtom>>(n, core::SourceAtom{6, 0}),
        std::make_shared<std::vector<core::SourceBond>>(std::move(bonds)),
        std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, n}),
        std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1}),
        std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1}),
    };
  }

  std::string debug_text() const override { return "AtomsProvider"; }
  std::uint64_t identity() const override { return identity_; }
  std::span<const math::Vec3> coordinates() const override { return coordinates_; }
  std::uint64_t coordinate_revision() const override { return 1; }
  core::SourceTopology topology() const override { return topology_; }
  core::CoreResult<core::AtomSelection> select(std::string_view) const override {
    return core::AtomSelection::all();
  }
  core::CoreResult<core::AtomSelection> select_compiled(
      const trevanix::query::Query&) const override {
    return core::AtomSelection::all();
  }
  std::optional<trevanix::handle::Structure> trevanix() const override { return std::nullopt; }

 private:
  static std::uint64_t next_identity() {
    static std::uint64_t next = 0x7ace0000;
    return ++next;
  }

  std::vector<math::Vec3> coordinates_;
  core::SourceTopology topology_;
  std::uint64_t identity_;
};

struct Molecule {
  std::vector<math::Vec3> atoms;
  std::vector<core::SourceBond> bonds;
  core::Representation representation;
  // The representation's style lowered, as the scene's resolution stores it.
  std::shared_ptr<const cv::VisualProgram> program;
};

// Bonds (and Licorice atoms) take the uniform radius, which the scene's
// resolution sets.
core::Representation drawn_as(RepresentationKind kind) {
  core::Representation r;
  r.kind = kind;
  r.uniform_radius = 0.3f;
  return r;
}

Molecule molecule(std::vector<math::Vec3> atoms,
                  RepresentationKind kind = RepresentationKind::Spacefill,
                  std::vector<core::SourceBond> bonds = {}) {
  return Molecule{std::move(atoms), std::move(bonds), drawn_as(kind), nullptr};
}

// One structure and one representation of all its atoms per molecule.
core::Scene scene_of(const std::vector<Molecule>& molecules) {
  core::Scene scene;
  std::uint64_t dataset = 0;
  for (const Molecule& m : molecules) {
    auto asset = core::StructureAsset::from_source(
        std::make_shared<AtomsProvider>(m.atoms, m.bonds), ++dataset);
    EXPECT_TRUE(asset.ok());
    if (!asset.ok()) return scene;
    const core::StructureHandle structure = scene.add_asset(std::move(asset).value());
    auto selection = scene.add_structure_selection(structure, core::AtomSelection::all());
    EXPECT_TRUE(selection.ok());
    if (!selection.ok()) return scene;
    core::StoredRepresentation stored;
    stored.representation = m.representation;
    stored.representation.target = core::RepresentationTarget{0, selection.value().raw.index,
                                                              selection.value().raw.generation};
    stored.visual_program = m.program;
    scene.representations.insert(stored);
  }
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  return scene;
}

// The frame's light and ray settings.
struct Light {
  float strength = 0.0f;            // lighting[3].w
  Vec3 direction{0.0f, 0.0f, 1.0f};  // view space, towards the light
  float spread = 0.0f;              // lighting[5].w, the angular size
  bool publication = true;          // temporal.z: eight rays, else two
  float sample = 0.0f;              // temporal.w
};

FrameUniforms frame_of(const Light& light) {
  FrameUniforms f = testing::frame_block(kTracedSize, kTracedSize);
  f.inv_proj.c[0] = 8.0f;
  f.inv_proj.c[5] = 8.0f;
  f.inv_proj.c[10] = 10.0f;
  f.inv_proj.c[14] = -20.0f;
  f.proj.c[0] = 0.125f;
  f.proj.c[5] = 0.125f;
  f.proj.c[10] = 0.1f;
  f.proj.c[14] = 2.0f;
  f.temporal = {0.0f, 1.0f, light.publication ? 1.0f : 0.0f, light.sample};
  f.lighting[3] = {0.0f, 0.0f, 0.0f, light.strength};
  f.lighting[4] = {light.direction[0], light.direction[1], light.direction[2], 1.0f};
  f.lighting[5] = {1.0f, 1.0f, 1.0f, light.spread};
  return f;
}

Texels texels_of(const std::vector<std::byte>& raw) {
  Texels out(raw.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t c = 0; c < 4; ++c) out[i][c] = static_cast<std::uint8_t>(raw[i * 4 + c]);
  }
  return out;
}

bool near_any(int value, std::initializer_list<int> allowed) {
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](int a) { return std::abs(value - a) <= 1; });
}

class TracedOcclusion : public testing::PassSuite {
 protected:
  // Brings `scene` to the GPU at the full quality levels, settles its
  // specialisations and records the occlusion node over `surface`; returns
  // "ambient visibility and contact shadow".
  static Texels occlusion(const core::Scene& scene, const TracedSurface& surface,
                          const Light& light, bool high_quality = true) {
    Engine& e = engine();
    auto synced = e.scene.sync(
        SceneSyncInputs<Device, Device::Queue>{e.device, e.queue, scene, e.ledger, kTracedSize,
                                               kTracedSize, nullptr, e.frame_counter++, true});
    EXPECT_TRUE(synced.ok()) << synced.error().text();
    auto settled = e.scene.settle_specializations(e.device, e.registry.specialization_bases());
    EXPECT_TRUE(settled.ok()) << settled.error().text();
    testing::write_frame(e, frame_of(light));

    const wg::WebGpuTexture depth = depth_texture(e, kTracedSize, kTracedSize, surface.depths);
    const wg::WebGpuTexture normal = hdr_texture(e, kTracedSize, kTracedSize, surface.normals);
    const wg::WebGpuTextureView depth_view = e.device.create_texture_view(depth);
    const wg::WebGpuTextureView normal_view = e.device.create_texture_view(normal);

    const std::vector<TransientResourceDesc> table = realtime_resources();
    TransientPool<Device> pool;
    pool.slot_of.assign(table.size(), kNoSlot);
    pool.width = pool.height = kTracedSize;
    wg::WebGpuTexture texture = wg::testing::make_texture(
        e.device, {std::string(table[kAmbientVisibility].name), kTracedSize, kTracedSize, 1,
                   wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC |
                       wg::TextureUsage::TEXTURE_BINDING,
                   table[kAmbientVisibility].format, 0});
    wg::WebGpuTextureView view = e.device.create_texture_view(texture);
    pool.slot_of[kAmbientVisibility] = 0;
    pool.textures.push_back({std::move(texture), std::move(view)});

    FrameBindings<Device> bindings;
    bindings.ambient_occlusion = group_over(e.device, e.registry.ambient_occlusion_pass->inputs,
                                            {&depth_view, &normal_view});
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    {
      FrameContext context{{encoder, e.scene, e.registry, &bindings, pool,
                            pool.view(kAmbientVisibility), 0, 0, 0, high_quality}};
      AmbientOcclusionPass::record(context);
    }
    e.queue.submit(std::move(encoder));
    return texels_of(testing::read_texels(e, pool.textures[0].texture, 4));
  }

  static void expect_clean() { EXPECT_EQ(wg::testing::check_text(engine().device), "ok"); }
};

// One carbon whose centre lies 1.7 + 0.5 above the floor over the middle
// pixel; `stacked` adds a second one above it.
Molecule hovering(bool stacked = false) {
  std::vector<math::Vec3> atoms{{0.25f, 0.25f, kPlaneZ + kCarbon + 0.5f}};
  if (stacked) atoms.push_back({0.25f, 0.25f, kPlaneZ + 3.0f * kCarbon + 1.0f});
  return molecule(std::move(atoms));
}

TEST_F(TracedOcclusion, TheTracedSetIsBuiltAndNoHardwareSetWithoutRayQueries) {
  const AmbientOcclusionPass& pass = *engine().registry.ambient_occlusion_pass;
  EXPECT_FALSE(engine().device.has_capability(wg::kCapabilityRayQuery));
  EXPECT_FALSE(pass.hardware.has_value());
  // A device that claimed ray queries gets no hardware set either: the
  // portable traversal stays the path.
  Device& device = const_cast<Device&>(engine().device);
  const std::uint32_t saved = device.capabilities();
  device.override_capabilities(saved | wg::kCapabilityRayQuery);
  const PipelineMaker<Device> maker{device, nullptr};
  const auto hardware = create_hardware_quality(maker, engine().scene.layout(kPerFrameLayout),
                                                pass.inputs,
                                                engine().scene.layout(kQualityTracingLayout));
  device.override_capabilities(saved);
  EXPECT_FALSE(hardware.has_value());
  expect_clean();
}

TEST_F(TracedOcclusion, BackgroundIsLeftAtOneAndOpaqueHitsEndTheLightRay) {
  // Light straight up: every key-light ray of the middle pixel meets the
  // atom, and an opaque hit leaves nothing, so green is 1 - strength however
  // many atoms lie on the ray; a pixel far from the atom stays lit.
  struct Case {
    const char* name;
    bool stacked;
    float strength;
  };
  const std::vector<Case> cases{
      {"one atom", false, 0.6f},
      {"two atoms on the ray", true, 0.6f},
      {"full strength", false, 1.0f},
      {"no strength", false, 0.0f},
  };
  // The left quarter is background.
  const TracedSurface floor = surface_of([](float x, float) -> std::optional<SurfacePoint> {
    if (x < -4.0f) return std::nullopt;
    return SurfacePoint{kPlaneZ, {0.0f, 0.0f, 1.0f}};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Scene scene = scene_of({hovering(c.stacked)});
    const Texels out = occlusion(scene, floor, Light{c.strength});
    ASSERT_EQ(out.size(), kTracedPixels);
    EXPECT_NEAR(out[kMiddle][1], unorm_byte(1.0 - c.strength), 1);
    EXPECT_EQ(out[pixel_at(31, 0)][1], 255);
    // The atom hides part of the middle pixel's sky.
    EXPECT_LT(out[kMiddle][0], 250);
    for (std::uint32_t py = 0; py < kTracedSize; ++py) {
      for (std::uint32_t px = 0; traced_view_x(px) < -4.0f; ++px) {
        ASSERT_EQ(out[pixel_at(px, py)], (Texel{255, 255, 255, 255})) << px << ", " << py;
      }
    }
  }
  expect_clean();
}

TEST_F(TracedOcclusion, ABondOnTheLightRayShadowsLikeAnAtom) {
  // Two balls four units either side of the middle pixel, joined by a bond
  // that runs over it: its light rays meet only the bond.
  const float z = kPlaneZ + 3.0f;
  const Molecule stick = molecule({{-3.75f, 0.25f, z}, {4.25f, 0.25f, z}},
                                  RepresentationKind::BallAndStick, {core::SourceBond{{0, 1}}});
  const Texels out = occlusion(scene_of({stick}), plane(), Light{0.5f});
  ASSERT_EQ(out.size(), kTracedPixels);
  ASSERT_EQ(engine().scene.slots.size(), 1u);
  EXPECT_GT(engine().scene.slots[0].bond_count, 0u);
  EXPECT_NEAR(out[kMiddle][1], unorm_byte(0.5), 1);
  // Two rows up the bond is out of the light's way.
  EXPECT_EQ(out[kMiddle - 2 * kTracedSize][1], 255);
  expect_clean();
}

TEST_F(TracedOcclusion, TwoRaysOrEightPerPixel) {
  // With opaque hits every ray counts 0 or 1, so a pixel's ambient fraction
  // is a multiple of 0.72 / rays.
  const core::Scene scene = scene_of({hovering()});
  const Texels two = occlusion(scene, plane(), Light{0.0f, {0, 0, 1}, 0.0f, false, 3.0f});
  const Texels eight = occlusion(scene, plane(), Light{0.0f, {0, 0, 1}, 0.0f, true, 3.0f});
  ASSERT_EQ(two.size(), kTracedPixels);
  ASSERT_EQ(eight.size(), kTracedPixels);
  const int none = 255;
  const int half = unorm_byte(1.0 - 0.36);
  const int all = unorm_byte(1.0 - 0.72);
  std::uint32_t occluded = 0;
  std::uint32_t finer = 0;
  for (std::uint32_t i = 0; i < kTracedPixels; ++i) {
    EXPECT_TRUE(near_any(two[i][0], {none, half, all})) << i << ": " << int{two[i][0]};
    if (two[i][0] < 250) ++occluded;
    if (!near_any(eight[i][0], {none, half, all})) ++finer;
  }
  EXPECT_GT(occluded, 0u);
  EXPECT_GT(finer, 0u);
  expect_clean();
}

TEST_F(TracedOcclusion, TheSampleIndexChoosesTheNoise) {
  const core::Scene scene = scene_of({hovering()});
  const Light light{0.8f, {0.3f, 0.2f, 0.93f}, 0.2f, true, 5.0f};
  Light other = light;
  other.sample = 6.0f;
  const Texels first = occlusion(scene, plane(), light);
  const Texels again = occlusion(scene, plane(), light);
  const Texels next = occlusion(scene, plane(), other);
  ASSERT_EQ(first.size(), kTracedPixels);
  EXPECT_EQ(first, again);
  std::uint32_t differing = 0;
  for (std::uint32_t i = 0; i < kTracedPixels; ++i) {
    if (first[i] != next[i]) ++differing;
  }
  EXPECT_GT(differing, 0u);
  expect_clean();
}

TEST_F(TracedOcclusion, OnlyAtomKindsOcclude) {
  struct Case {
    RepresentationKind kind;
    bool occludes;
  };
  const std::vector<Case> cases{
      {RepresentationKind::Spacefill, true},  {RepresentationKind::BallAndStick, true},
      {RepresentationKind::Licorice, true},   {RepresentationKind::Points, false},
      {RepresentationKind::Lines, false},
  };
  // A cluster of atoms on the floor around the middle, bonded in a chain.
  std::vector<math::Vec3> atoms;
  std::vector<core::SourceBond> bonds;
  for (std::uint32_t i = 0; i < 6; ++i) {
    const float a = 1.0471976f * static_cast<float>(i);
    atoms.push_back({0.25f + 1.4f * std::cos(a), 0.25f + 1.4f * std::sin(a), kPlaneZ + 1.0f});
    if (i > 0) bonds.push_back(core::SourceBond{{i - 1, i}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const Texels out =
        occlusion(scene_of({molecule(atoms, c.kind, bonds)}), plane(), Light{0.7f});
    ASSERT_EQ(out.size(), kTracedPixels);
    ASSERT_EQ(engine().scene.slots.size(), 1u);
    const GpuSlot<Device>& slot = engine().scene.slots[0];
    const auto darker = static_cast<std::uint32_t>(std::count_if(
        out.begin(), out.end(), [](const Texel& t) { return t != Texel{255, 255, 255, 255}; }));
    if (c.occludes) {
      EXPECT_GT(darker, 0u);
    } else {
      EXPECT_EQ(darker, 0u);
    }
    if (c.kind == RepresentationKind::Points) {
      // Excluded by its kind, not for want of atoms or a tracing group.
      EXPECT_GT(slot.atom_count, 0u);
      EXPECT_TRUE(slot.quality_bind_group.has_value());
    }
  }
  expect_clean();
}

TEST_F(TracedOcclusion, ARibbonOccludesNothing) {
  // A protein whose centre sits on the floor: as spheres it darkens the
  // floor around it, as a cartoon not at all.
  struct Case {
    RepresentationKind kind;
    bool occludes;
  };
  for (const Case& c : {Case{RepresentationKind::Spacefill, true},
                        Case{RepresentationKind::Cartoon, false}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    auto made = core::Scene::from_source(core::testing::provider_for("1aki.cif"));
    ASSERT_TRUE(made.ok());
    core::Scene scene = std::move(made).value();
    const core::StructureHandle structure{};
    const math::Aabb bounds = scene.world_aabb();
    core::PlacedStructure& placed = *scene.structure(structure);
    placed.placement.c[12] = 0.25f - 0.5f * (bounds.min.x + bounds.max.x);
    placed.placement.c[13] = 0.25f - 0.5f * (bounds.min.y + bounds.max.y);
    placed.placement.c[14] = kPlaneZ - 0.5f * (bounds.min.z + bounds.max.z);
    auto all = scene.add_structure_selection(structure, core::AtomSelection::all());
    ASSERT_TRUE(all.ok());
    core::StoredRepresentation stored;
    stored.representation = drawn_as(c.kind);
    stored.representation.target =
        core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
    scene.representations.insert(stored);
    scene.raise_revision(core::kStructuresRevision);
    scene.raise_revision(core::kRepresentationsRevision);
    scene.raise_revision(core::kRepresentationPlanRevision);
    const Texels out = occlusion(scene, plane(), Light{0.7f});
    ASSERT_EQ(out.size(), kTracedPixels);
    ASSERT_EQ(engine().scene.slots.size(), 1u);
    const auto darker = static_cast<std::uint32_t>(std::count_if(
        out.begin(), out.end(), [](const Texel& t) { return t != Texel{255, 255, 255, 255}; }));
    if (c.occludes) {
      EXPECT_GT(darker, kTracedPixels / 2);
    } else {
      EXPECT_EQ(darker, 0u);
      EXPECT_GT(engine().scene.slots[0].cartoon_index_count, 0u);
    }
  }
  expect_clean();
}

TEST_F(TracedOcclusion, TheScreenSpaceProgramIsNotDrawnAtFullQuality) {
  // A pit the screen-space taps darken; a Points slot traces nothing.
  const TracedSurface pit = surface_of([](float x, float y) {
    const bool centre = std::fabs(x - 0.25f) < 0.1f && std::fabs(y - 0.25f) < 0.1f;
    return SurfacePoint{centre ? kPlaneZ - 2.0f : kPlaneZ + 1.0f, {0.0f, 0.0f, 1.0f}};
  });
  const core::Scene scene =
      scene_of({molecule({{5.0f, 5.0f, kPlaneZ}}, RepresentationKind::Points)});
  const Texels screen_space = occlusion(scene, pit, Light{}, false);
  const Texels traced = occlusion(scene, pit, Light{}, true);
  ASSERT_EQ(traced.size(), kTracedPixels);
  EXPECT_LT(screen_space[kMiddle][0], 128);
  for (std::uint32_t i = 0; i < kTracedPixels; ++i) {
    ASSERT_EQ(traced[i], (Texel{255, 255, 255, 255})) << i;
  }
  expect_clean();
}

TEST_F(TracedOcclusion, OverlappingSlotsMultiply) {
  // Two structures, each with its own slot, darkening overlapping parts of
  // the floor; with the same rays, the pair leaves the product.
  const float z = kPlaneZ + kCarbon + 0.3f;
  const Molecule left = molecule({{-1.5f, 0.25f, z}});
  const Molecule right = molecule({{2.0f, 0.75f, z}});
  const Light light{0.6f, {0.4f, -0.3f, 0.87f}, 0.1f, true, 2.0f};
  const Texels a = occlusion(scene_of({left}), plane(), light);
  const Texels b = occlusion(scene_of({right}), plane(), light);
  const Texels both = occlusion(scene_of({left, right}), plane(), light);
  ASSERT_EQ(engine().scene.slots.size(), 2u);
  ASSERT_EQ(both.size(), kTracedPixels);
  std::uint32_t shared = 0;
  for (std::uint32_t i = 0; i < kTracedPixels; ++i) {
    for (std::size_t c = 0; c < 2; ++c) {
      const double product = a[i][c] * b[i][c] / 255.0;
      EXPECT_NEAR(both[i][c], product, 2.0) << i << " channel " << c;
    }
    if (a[i][0] < 250 && b[i][0] < 250) ++shared;
  }
  // Some pixels are darkened by both.
  EXPECT_GT(shared, 0u);
  expect_clean();
}

// A program whose hits are visible nearer to the camera than the limit.
cv::VisualProgram visibility_program(float camera_distance_below) {
  cv::VisualProgramBuilder b;
  auto distance = b.camera_distance();
  auto limit = b.scalar(camera_distance_below);
  EXPECT_TRUE(distance.ok() && limit.ok());
  auto visible = b.less(distance.value(), limit.value());
  EXPECT_TRUE(visible.ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Visibility, visible.value()).ok());
  auto program = std::move(b).finish();
  EXPECT_TRUE(program.ok()) << program.error().text();
  return std::move(program).value();
}

void give_program(Molecule& m, float camera_distance_below) {
  const cv::VisualProgram program = visibility_program(camera_distance_below);
  m.representation.visual_style = cv::program::VisualStyle(program);
  m.program = std::make_shared<const cv::VisualProgram>(program);
}

TEST_F(TracedOcclusion, AVisualProgramDecidesWhatAHitHides) {
  // A fragment-stage program that keeps every hit occludes as no program
  // does; one that hides every hit lets all light through.
  const Light light{0.6f, {0.0f, 0.0f, 1.0f}, 0.0f, true, 1.0f};
  Molecule plain = hovering();
  Molecule kept = plain;
  give_program(kept, 1.0e6f);
  Molecule hidden = plain;
  // Every hit lies farther than 5 units from the camera at the origin.
  give_program(hidden, 5.0f);

  const Texels without = occlusion(scene_of({plain}), plane(), light);
  const Texels keeping = occlusion(scene_of({kept}), plane(), light);
  ASSERT_EQ(engine().scene.slots.size(), 1u);
  EXPECT_NE(engine().scene.slots[0].flags & 32u, 0u);  // a fragment-stage program
  const Texels hiding = occlusion(scene_of({hidden}), plane(), light);
  EXPECT_NE(engine().scene.slots[0].flags & 32u, 0u);
  ASSERT_EQ(without.size(), kTracedPixels);
  EXPECT_NEAR(without[kMiddle][1], unorm_byte(0.4), 1);
  EXPECT_EQ(keeping, without);
  for (std::uint32_t i = 0; i < kTracedPixels; ++i) {
    ASSERT_EQ(hiding[i], (Texel{255, 255, 255, 255})) << i;
  }
  expect_clean();
}

TEST_F(TracedOcclusion, ASphereInABowlIsDarkerWhereItRests) {
  // A carbon resting in a bowl of carbons that touch it from below; seen
  // from the front, its lower rim sees the bowl and its upper rim open sky.
  const math::Vec3 centre{0.25f, 0.25f, kPlaneZ};
  std::vector<math::Vec3> atoms{centre};
  const float touch = 2.0f * kCarbon;
  for (const float polar : {0.0f, 0.7f, 1.2f}) {
    const int around = polar == 0.0f ? 1 : 8;
    for (int k = 0; k < around; ++k) {
      const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(around);
      atoms.push_back({centre.x + touch * std::sin(polar) * std::cos(a),
                       centre.y - touch * std::cos(polar),
                       centre.z + touch * std::sin(polar) * std::sin(a)});
    }
  }
  const core::Scene scene = scene_of({molecule(atoms)});
  const TracedSurface receiver = sphere_surface({centre.x, centre.y, centre.z}, kCarbon);
  double lower = 0.0;
  double upper = 0.0;
  std::uint32_t lower_count = 0;
  std::uint32_t upper_count = 0;
  for (const float sample : {0.0f, 1.0f, 2.0f, 3.0f}) {
    const Texels out = occlusion(scene, receiver, Light{0.0f, {0, 0, 1}, 0.0f, true, sample});
    ASSERT_EQ(out.size(), kTracedPixels);
    for (std::uint32_t py = 0; py < kTracedSize; ++py) {
      for (std::uint32_t px = 0; px < kTracedSize; ++px) {
        const float dy = traced_view_y(py) - centre.y;
        const float dx = traced_view_x(px) - centre.x;
        if (dx * dx + dy * dy >= kCarbon * kCarbon) continue;
        if (dy < -0.8f) {
          lower += out[pixel_at(px, py)][0];
          ++lower_count;
        } else if (dy > 0.8f) {
          upper += out[pixel_at(px, py)][0];
          ++upper_count;
        }
      }
    }
  }
  ASSERT_GT(lower_count, 0u);
  ASSERT_GT(upper_count, 0u);
  lower /= lower_count;
  upper /= upper_count;
  EXPECT_LT(lower, upper - 40.0) << lower << " below, " << upper << " above";
  expect_clean();
}

// The green channel at the pixels whose view distance from (0.25, 0.25)
// lies in [from, to).
std::vector<std::uint8_t> greens_within(const Texels& out, float from, float to) {
  std::vector<std::uint8_t> greens;
  for (std::uint32_t py = 0; py < kTracedSize; ++py) {
    for (std::uint32_t px = 0; px < kTracedSize; ++px) {
      const float dx = traced_view_x(px) - 0.25f;
      const float dy = traced_view_y(py) - 0.25f;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d >= from && d < to) greens.push_back(out[pixel_at(px, py)][1]);
    }
  }
  return greens;
}

TEST_F(TracedOcclusion, AtomsLargerThanTheirOwnRadiiShadowOutToTheirRims) {
  // The hierarchy's boxes hold each carbon's own 1.7; a slot's spheres may
  // be larger (a radius scale, a licorice radius), and the walk grows the
  // boxes so that their rims still cast: under a light straight up, the
  // floor is in shadow out to the slot's radius, and lit past it.
  const Light light{0.6f, {0.0f, 0.0f, 1.0f}, 0.0f, true, 0.0f};
  const int shadowed = unorm_byte(0.4);
  struct Case {
    const char* name;
    RepresentationKind kind;
    float radius_scale;
    float uniform_radius;
    float radius;
  };
  const Case cases[] = {
      {"scaled spacefill", RepresentationKind::Spacefill, 1.8f, 0.3f, 1.8f * kCarbon},
      {"licorice", RepresentationKind::Licorice, 1.0f, 3.2f, 3.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // High enough that no ray starts inside the sphere.
    Molecule m = molecule({{0.25f, 0.25f, kPlaneZ + 6.0f}}, c.kind);
    m.representation.radius_scale = c.radius_scale;
    m.representation.uniform_radius = c.uniform_radius;
    const Texels out = occlusion(scene_of({m}), plane(), light);
    ASSERT_EQ(out.size(), kTracedPixels);
    const std::vector<std::uint8_t> rim = greens_within(out, kCarbon + 0.3f, c.radius - 0.3f);
    const std::vector<std::uint8_t> past = greens_within(out, c.radius + 0.3f, 100.0f);
    ASSERT_GT(rim.size(), 8u);
    ASSERT_GT(past.size(), 8u);
    for (const std::uint8_t g : rim) EXPECT_NEAR(g, shadowed, 1);
    for (const std::uint8_t g : past) EXPECT_EQ(g, 255);
  }
  expect_clean();
}

TEST_F(TracedOcclusion, ALicoriceRadiusChangedInPlaceGrowsTheBoxesAgain) {
  // The growth lives in the slot's representation uniforms: a scene whose
  // licorice radius grows between two images must trace what a scene made
  // with the larger radius traces.
  const Light light{0.6f, {0.0f, 0.0f, 1.0f}, 0.0f, true, 0.0f};
  const std::vector<math::Vec3> atoms{{0.25f, 0.25f, kPlaneZ + 6.0f}};
  core::Scene changed = scene_of({molecule(atoms, RepresentationKind::Licorice)});
  const Texels thin = occlusion(changed, plane(), light);
  core::StoredRepresentation& stored =
      *changed.representations.get((*changed.representations.begin()).handle);
  stored.representation.uniform_radius = 3.2f;
  ++stored.revision;
  changed.raise_revision(core::kRepresentationsRevision);
  const Texels grown = occlusion(changed, plane(), light);

  Molecule wide = molecule(atoms, RepresentationKind::Licorice);
  wide.representation.uniform_radius = 3.2f;
  const Texels fresh = occlusion(scene_of({wide}), plane(), light);
  ASSERT_EQ(fresh.size(), kTracedPixels);
  EXPECT_NE(thin, fresh);
  EXPECT_EQ(grown, fresh);
  expect_clean();
}

// A program whose hits are visible farther from the camera than the limit.
void give_far_visibility(Molecule& m, float camera_distance_above) {
  cv::VisualProgramBuilder b;
  auto distance = b.camera_distance();
  auto limit = b.scalar(camera_distance_above);
  EXPECT_TRUE(distance.ok() && limit.ok());
  auto visible = b.less(limit.value(), distance.value());
  EXPECT_TRUE(visible.ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Visibility, visible.value()).ok());
  auto program = std::move(b).finish();
  EXPECT_TRUE(program.ok()) << program.error().text();
  m.representation.visual_style = cv::program::VisualStyle(program.value());
  m.program = std::make_shared<const cv::VisualProgram>(program.value());
}

TEST_F(TracedOcclusion, HiddenHitsLetTheWalkReachTheLastPrimitiveOnTheRay) {
  // A column of spheres, or a ladder of bonds across the ray, on the light
  // ray of the middle pixel (straight up, or straight down through the
  // floor), among atoms off it. A program shows only the hits nearer the
  // camera (at the origin) than 5 units going up, or farther than 23 going
  // down. The last primitive on the ray lies one unit inside that bound and
  // the others two units apart behind it, so the walk has to pass all the
  // hidden ones, in whatever order it takes the boxes, and still meet the
  // last, which casts the whole shadow; with the column one unit short of
  // the bound every hit is hidden and the pixel stays lit. Going down, the
  // second child of each pair is the nearer one.
  constexpr float kNear = 5.0f;
  constexpr float kFar = 23.0f;
  constexpr float kRung = 0.3f;  // the bonds' uniform radius
  struct Case {
    const char* name;
    RepresentationKind kind;
    float up;  // +1 light above the floor, -1 below it
    int count;
    bool last_visible;
  };
  const Case cases[] = {
      {"one sphere", RepresentationKind::Spacefill, 1.0f, 1, true},
      {"spheres up", RepresentationKind::Spacefill, 1.0f, 6, true},
      {"spheres up, all hidden", RepresentationKind::Spacefill, 1.0f, 5, false},
      {"spheres down", RepresentationKind::Spacefill, -1.0f, 5, true},
      {"spheres down, all hidden", RepresentationKind::Spacefill, -1.0f, 4, false},
      {"bonds up", RepresentationKind::BallAndStick, 1.0f, 6, true},
      {"bonds down", RepresentationKind::BallAndStick, -1.0f, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool spheres = c.kind == RepresentationKind::Spacefill;
    const float bound = c.up > 0.0f ? -kNear : -kFar;
    const float last_hit = bound + (c.last_visible ? c.up : -c.up);
    std::vector<math::Vec3> atoms;
    std::vector<core::SourceBond> bonds;
    for (int k = 0; k < c.count; ++k) {
      // Overlapping spheres still give one entry each.
      const float entry = last_hit - c.up * 2.0f * static_cast<float>(c.count - 1 - k);
      const float z = entry + c.up * (spheres ? kCarbon : kRung);
      if (spheres) {
        atoms.push_back({0.25f, 0.25f, z});
        continue;
      }
      const auto end = static_cast<std::uint32_t>(atoms.size());
      atoms.push_back({-3.75f, 0.25f, z});
      atoms.push_back({4.25f, 0.25f, z});
      bonds.push_back(core::SourceBond{{end, end + 1}});
    }
    // A ring that no light ray of the middle pixel meets.
    for (int k = 0; k < 8; ++k) {
      const float a = 0.7853982f * static_cast<float>(k);
      atoms.push_back({0.25f + 7.0f * std::cos(a), 0.25f + 7.0f * std::sin(a),
                       kPlaneZ + c.up * 2.5f});
    }
    Molecule m = molecule(atoms, c.kind, bonds);
    if (c.up > 0.0f) {
      give_program(m, kNear);
    } else {
      give_far_visibility(m, kFar);
    }
    const Texels out = occlusion(scene_of({m}), plane(),
                                 Light{1.0f, {0.0f, 0.0f, c.up}, 0.0f, true, 0.0f});
    ASSERT_EQ(out.size(), kTracedPixels);
    EXPECT_EQ(out[kMiddle][1], c.last_visible ? 0 : 255);
  }
  expect_clean();
}

// The rays of a floor pixel worked out on the host the way the program
// draws them, and which of them the opaque carbons stop.
std::uint32_t reference_hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

std::array<float, 2> reference_random(std::uint32_t px, std::uint32_t py, float sample,
                                      std::uint32_t stream) {
  const std::uint32_t seed = (px * 0x9E3779B9u) ^ (py * 0x85EBCA6Bu) ^
                             (static_cast<std::uint32_t>(sample) * 0xC2B2AE35u) ^ stream;
  const std::uint32_t first = reference_hash(seed);
  const std::uint32_t second = reference_hash(first ^ 0x68BC21EBu);
  return {static_cast<float>(first & 0xFFFFFFu) / 16777216.0f,
          static_cast<float>(second & 0xFFFFFFu) / 16777216.0f};
}

Vec3 unit(Vec3 v) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}

Vec3 cross(Vec3 a, Vec3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Whether a ray meets one of the carbons within its range; none when a
// sphere lies so close to an edge of the test that rounding could decide.
std::optional<bool> reference_hit(Vec3 origin, Vec3 d, float range,
                                  const std::vector<math::Vec3>& atoms) {
  constexpr float kMargin = 0.02f;
  bool hit = false;
  for (const math::Vec3& c : atoms) {
    const Vec3 o{origin[0] - c.x, origin[1] - c.y, origin[2] - c.z};
    const float b = o[0] * d[0] + o[1] * d[1] + o[2] * d[2];
    const float disc = b * b - (o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - kCarbon * kCarbon);
    if (std::fabs(disc) < kMargin) return std::nullopt;
    if (disc < 0.0f) continue;
    const float t = -b - std::sqrt(disc);
    if (std::fabs(t) < kMargin || std::fabs(t - range) < kMargin) return std::nullopt;
    if (t > 0.0f && t < range) hit = true;
  }
  return hit;
}

TEST_F(TracedOcclusion, EachRayCountsItsOwnHits) {
  // Opaque carbons over the floor: every ambient and every key-light ray of
  // a pixel counts 0 or 1, so red and green give how many of each the
  // carbons stop. The host follows each ray alone; the pixel must agree
  // whatever rays the program walks together.
  const std::vector<math::Vec3> carbons{{1.0f, 0.5f, kPlaneZ + 2.2f},
                                        {-2.0f, -1.5f, kPlaneZ + 1.9f},
                                        {3.5f, -3.0f, kPlaneZ + 3.0f},
                                        {-3.0f, 3.5f, kPlaneZ + 2.5f}};
  const core::Scene scene = scene_of({molecule(carbons)});
  const Vec3 towards{0.5f, 0.3f, 0.81f};
  struct Case {
    const char* name;
    Light light;
  };
  const std::vector<Case> cases{
      {"eight rays, lit", Light{0.8f, towards, 0.15f, true, 7.0f}},
      {"two rays, lit", Light{0.8f, towards, 0.15f, false, 4.0f}},
      {"eight rays, no light", Light{0.0f, towards, 0.15f, true, 9.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Texels out = occlusion(scene, plane(), c.light);
    ASSERT_EQ(out.size(), kTracedPixels);
    const std::uint32_t rays = c.light.publication ? 8u : 2u;
    const bool lit = c.light.strength > 0.0f;
    const Vec3 light = unit(c.light.direction);
    const Vec3 light_t = unit(cross({0.0f, 0.0f, 1.0f}, light));
    const Vec3 light_b = cross(light, light_t);
    std::uint32_t checked = 0;
    std::uint32_t partly_dark = 0;
    std::uint32_t partly_shadowed = 0;
    for (std::uint32_t py = 0; py < kTracedSize; ++py) {
      for (std::uint32_t px = 0; px < kTracedSize; ++px) {
        const Vec3 origin{traced_view_x(px), traced_view_y(py), kPlaneZ + 0.08f};
        std::uint32_t ambient = 0;
        std::uint32_t shadowed = 0;
        bool clear = true;
        for (std::uint32_t i = 0; i < rays && clear; ++i) {
          const std::uint32_t stream = i * 0x9E3779B9u;
          // The floor's tangent frame is x, y about z.
          const auto r = reference_random(px, py, c.light.sample, 0x51633E2Du ^ stream);
          const float radius = std::sqrt(r[0]);
          const float angle = 6.28318530718f * r[1];
          const Vec3 up = unit({radius * std::cos(angle), radius * std::sin(angle),
                                std::sqrt(std::max(0.0f, 1.0f - r[0]))});
          const std::optional<bool> a = reference_hit(origin, up, 12.0f, carbons);
          clear = a.has_value();
          ambient += a.value_or(false) ? 1u : 0u;
          if (!lit || !clear) continue;
          const auto l = reference_random(px, py, c.light.sample, 0x94D049BBu ^ stream);
          const float lx = 2.0f * l[0] - 1.0f;
          const float ly = 2.0f * l[1] - 1.0f;
          const Vec3 d = unit({light[0] + (light_t[0] * lx + light_b[0] * ly) * 0.15f,
                               light[1] + (light_t[1] * lx + light_b[1] * ly) * 0.15f,
                               light[2] + (light_t[2] * lx + light_b[2] * ly) * 0.15f});
          const std::optional<bool> s = reference_hit(origin, d, 40.0f, carbons);
          clear = s.has_value();
          shadowed += s.value_or(false) ? 1u : 0u;
        }
        if (!clear) continue;
        ++checked;
        if (ambient > 0 && ambient < rays) ++partly_dark;
        if (shadowed > 0 && shadowed < rays) ++partly_shadowed;
        const Texel t = out[pixel_at(px, py)];
        EXPECT_NEAR(t[0], unorm_byte(1.0 - 0.72 * ambient / rays), 1) << px << ", " << py;
        EXPECT_NEAR(t[1], unorm_byte(1.0 - c.light.strength * shadowed / rays), 1)
            << px << ", " << py;
      }
    }
    EXPECT_GT(checked, kTracedPixels * 3 / 4);
    EXPECT_GT(partly_dark, 40u);
    if (lit) {
      EXPECT_GT(partly_shadowed, 10u);
    }
  }
  expect_clean();
}

TEST_F(TracedOcclusion, ASphereBeyondARaysReachCastsNothing) {
  // One sphere straight above the middle pixel, its lowest point one unit
  // short of or one unit past the reach of the rays that meet it first: the
  // key-light rays (40 units, light straight up) or the ambient rays (12
  // units, no light, a wider sphere so that the rays near the normal meet
  // it). Every walk's first and second group of rays is checked: all eight
  // key-light rays share one direction, and the ambient rays of the pixels
  // round the middle spread over both groups.
  struct Case {
    const char* name;
    float strength;
    float radius;
    float gap;  // from the ray origin (the floor lifted by 0.08) to the sphere
    bool reached;
  };
  const Case cases[] = {
      {"key light, inside", 0.6f, kCarbon, 39.0f, true},
      {"key light, past", 0.6f, kCarbon, 41.0f, false},
      {"ambient, inside", 0.0f, 3.2f, 11.0f, true},
      {"ambient, past", 0.0f, 3.2f, 13.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Molecule m = molecule({{0.25f, 0.25f, kPlaneZ + 0.08f + c.gap + c.radius}},
                          RepresentationKind::Licorice);
    m.representation.uniform_radius = c.radius;
    const Light light{c.strength, {0.0f, 0.0f, 1.0f}, 0.0f, true, 0.0f};
    const Texels out = occlusion(scene_of({m}), plane(), light);
    ASSERT_EQ(out.size(), kTracedPixels);
    if (c.strength > 0.0f) {
      EXPECT_NEAR(out[kMiddle][1], c.reached ? unorm_byte(1.0 - c.strength) : 255, 1);
      continue;
    }
    // Ambient: the pixels within two units of the middle, some of whose
    // rays meet the sphere inside the reach; past it, no ray of any pixel
    // does.
    int occluded_near_middle = 0;
    int occluded = 0;
    for (std::uint32_t py = 0; py < kTracedSize; ++py) {
      for (std::uint32_t px = 0; px < kTracedSize; ++px) {
        const float dx = traced_view_x(px) - 0.25f;
        const float dy = traced_view_y(py) - 0.25f;
        const bool near_middle = dx * dx + dy * dy < 4.0f;
        const bool dark = out[pixel_at(px, py)][0] < 255;
        occluded += dark ? 1 : 0;
        occluded_near_middle += (dark && near_middle) ? 1 : 0;
      }
    }
    if (c.reached) {
      EXPECT_GT(occluded_near_middle, 2);
    } else {
      EXPECT_EQ(occluded, 0);
    }
  }
  expect_clean();
}

}  // namespace
}  // namespace vexora::render::traced_occlusion_test
