// The "cull" program on lavapipe, run through the culling pass's own
// pipelines and slot walk over bind groups made by hand with the shared
// "atom cull slot" and "bond cull slot" layouts: bond breaking, the
// order-stable wire bond list, and the sampled points path that keeps the
// nearest sampled point of each screen tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "visual_harness.hpp"
#include "vexora/render/engine/frame_uniforms.hpp"
#include "vexora/render/passes/cull_pass.hpp"
#include "vexora/render/scene_gpu/buffers.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/sync/init.hpp"

namespace vexora::render::testing::cull_program_test {
namespace {

using core::RepresentationKind;

struct Atom {
  float radius = 0.5f;
  std::uint32_t color = 0xffffffffu;
  std::uint32_t element_flags = 0x00010006u;  // visible carbon
  std::uint32_t entity_id = 0;
  std::uint32_t semantic = 0;
};
static_assert(sizeof(Atom) == 20);

struct Bond {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  float radius = 0.2f;
  std::uint32_t entity_id = 0;
};
static_assert(sizeof(Bond) == 16);

constexpr std::uint32_t kCulled = 0xFFFFFFFFu;
constexpr std::uint32_t kUnwritten = 0xDEADBEEFu;

const CullPass& cull_pass() {
  static const auto layouts = [] {
    auto& device = gpu().device;
    return std::array<WebGpuDevice::BindGroupLayout, 3>{
        init_detail::make_layout(device, kAtomCullSlotLayout, nullptr),
        init_detail::make_layout(device, kBondCullSlotLayout, nullptr),
        init_detail::make_layout(device, kVisualEvaluationLayout, nullptr)};
  }();
  static const CullPass pass = [] {
    auto made = CullPass::create(gpu().device, CullLayouts{&layouts[0], &layouts[1], &layouts[2]});
    if (!made.ok()) {
      ADD_FAILURE() << made.error().text();
      std::abort();
    }
    return std::move(made).value();
  }();
  return pass;
}

// One slot's data with an identity placement and projection: clip space is
// model space, so a point at (x, y, z) lies at pixel ((x + 1) / 2 w,
// (1 - y) / 2 h) with depth z.
struct Slot {
  RepresentationKind kind = RepresentationKind::BallAndStick;
  std::vector<Atom> atoms;
  std::vector<float> coordinates;  // three per entity
  std::vector<Bond> bonds;
  float bond_break_length = 0.0f;
  std::uint32_t width = 64;
  std::uint32_t height = 64;

  void add_atom(float x, float y, float z) {
    Atom atom;
    atom.entity_id = static_cast<std::uint32_t>(atoms.size());
    atoms.push_back(atom);
    coordinates.insert(coordinates.end(), {x, y, z});
  }
};

struct Outputs {
  std::uint32_t atom_count = 0;
  std::uint32_t bond_count = 0;
  std::vector<std::uint32_t> atom_list;  // the first atom_count words
  std::vector<std::uint32_t> bond_words;  // every word of the bond list
};

Outputs cull(Slot& slot) {
  const auto atoms = static_cast<std::uint32_t>(slot.atoms.size());
  const auto bonds = static_cast<std::uint32_t>(slot.bonds.size());
  // The block as the visibility cache writes it, in the mode it picks.
  CullCountInput input;
  input.atoms = atoms;
  input.bonds = bonds;
  input.lod = culling_mode(atoms, bonds, slot.kind);
  input.bond_break_length = slot.bond_break_length;
  const CullCounts counts_block = CullCounts::from(input);
  FrameUniforms frame{};
  frame.viewport = {static_cast<float>(slot.width), static_cast<float>(slot.height),
                    1.0f / static_cast<float>(slot.width), 1.0f / static_cast<float>(slot.height)};
  frame.projection_kind = {0.0f, 1.0f, 1.0f, 0.0f};
  const math::Mat4 model;
  const std::uint32_t tiles = ((slot.width + 7) / 8) * ((slot.height + 7) / 8);

  WebGpuBuffer input_atoms = storage_of(slot.atoms, "input atoms");
  WebGpuBuffer input_bonds = storage_of(slot.bonds.empty() ? std::vector<Bond>(1) : slot.bonds,
                                        "input bonds");
  WebGpuBuffer output_atoms =
      storage_of(std::vector<std::uint32_t>(2 * std::max(atoms, 1u), kUnwritten), "output atoms");
  WebGpuBuffer output_bonds =
      storage_of(std::vector<std::uint32_t>(std::max(bonds, 1u), kUnwritten), "output bonds");
  WebGpuBuffer atom_args = storage_of(std::vector<std::uint32_t>{6, 999, 0, 0}, "atom args");
  WebGpuBuffer bond_args = storage_of(std::vector<std::uint32_t>{6, 999, 0, 0}, "bond args");
  WebGpuBuffer counts = uniform_of(counts_block, "cull counts");
  WebGpuBuffer frame_buffer = uniform_of(frame, "frame uniforms");
  WebGpuBuffer model_buffer = uniform_of(model, "model transform");
  WebGpuBuffer coordinates = storage_of(slot.coordinates, "coordinates");
  // Stale words from an earlier frame: resetting the tiles must clear them.
  WebGpuBuffer tile_depth =
      storage_of(std::vector<std::uint32_t>(tiles, 0xFFFFFFF0u), "screen tile visibility");
  WebGpuBuffer results = storage_of(std::vector<std::uint32_t>(4, 0), "visual results");
  WebGpuBuffer config = uniform_of(VisualConfig{}, "visual configuration");

  auto& device = gpu().device;
  const auto atom_layout = init_detail::make_layout(device, kAtomCullSlotLayout, nullptr);
  const auto bond_layout = init_detail::make_layout(device, kBondCullSlotLayout, nullptr);
  auto entry = [](std::uint32_t binding, const WebGpuBuffer& buffer) {
    return BindGroupEntry{binding, BufferBinding{buffer}};
  };
  const auto atom_group = device.create_bind_group(
      {"atom cull slot",
       atom_layout,
       {entry(0, input_atoms), entry(2, output_atoms), entry(4, atom_args), entry(5, bond_args),
        entry(6, counts), entry(7, frame_buffer), entry(8, model_buffer), entry(9, coordinates),
        entry(10, tile_depth), entry(14, results), entry(15, config)}});
  const auto bond_group = device.create_bind_group(
      {"bond cull slot",
       bond_layout,
       {entry(0, input_atoms), entry(1, input_bonds), entry(2, output_atoms),
        entry(3, output_bonds), entry(4, atom_args), entry(5, bond_args), entry(6, counts),
        entry(7, frame_buffer), entry(8, model_buffer), entry(9, coordinates), entry(14, results),
        entry(15, config)}});

  CullSlotInputs inputs;
  inputs.visible = true;
  inputs.kind = slot.kind;
  inputs.atoms = atoms;
  inputs.bonds = bonds;
  inputs.bind_groups = true;
  inputs.cull_state = true;
  CulledKeys culled;
  const CullSlotPlan plan = cull_slot_plan(inputs, CullFrame::of(tiles), culled);
  EXPECT_GT(plan.count, 0u);

  auto& opened = gpu();
  webgpu::WebGpuCommandEncoder encoder = opened.device.create_command_encoder();
  {
    webgpu::WebGpuComputePass pass =
        encoder.begin_compute_pass({"visibility culling", std::nullopt});
    cull_pass().record_slot(pass, plan, CullSlotGroups{&atom_group, &bond_group, nullptr});
  }
  opened.queue.submit(std::move(encoder));

  Outputs out;
  const auto atom_args_words = read_as<std::uint32_t>(atom_args, 4);
  const auto bond_args_words = read_as<std::uint32_t>(bond_args, 4);
  EXPECT_EQ(atom_args_words[0], 6u) << "culling writes only the instance count";
  EXPECT_EQ(bond_args_words[0], 6u);
  out.atom_count = atom_args_words[1];
  out.bond_count = bond_args_words[1];
  const auto listed = read_as<std::uint32_t>(output_atoms, 2 * std::max(atoms, 1u));
  out.atom_list.assign(listed.begin(), listed.begin() + std::min(out.atom_count, atoms));
  out.bond_words = read_as<std::uint32_t>(output_bonds, bonds);
  out.bond_words.resize(bonds);
  return out;
}

TEST(CullProgram, BreaksBondsLongerThanTheBreakLength) {
  struct Case {
    RepresentationKind kind;
    float length;        // distance between the endpoints
    float break_length;  // 0 switches breaking off
    bool kept;
  };
  const Case cases[] = {
      {RepresentationKind::BallAndStick, 2.1f, 2.0f, false},
      {RepresentationKind::BallAndStick, 2.1f, 0.0f, true},
      {RepresentationKind::BallAndStick, 2.1f, -1.0f, true},
      {RepresentationKind::BallAndStick, 2.0f, 2.0f, true},  // not over: equal
      {RepresentationKind::BallAndStick, 2.1f, 2.2f, true},
      {RepresentationKind::Lines, 2.1f, 2.0f, false},
      {RepresentationKind::Lines, 2.1f, 0.0f, true},
      {RepresentationKind::Lines, 2.0f, 2.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << " " << c.length << " "
                                    << c.break_length);
    Slot slot;
    slot.kind = c.kind;
    slot.add_atom(-1.0f, 0.0f, 0.5f);
    slot.add_atom(-1.0f + c.length, 0.0f, 0.5f);
    slot.bonds.push_back(Bond{0, 1});
    slot.bond_break_length = c.break_length;
    const Outputs out = cull(slot);
    if (c.kind == RepresentationKind::Lines) {
      EXPECT_EQ(out.atom_count, 0u) << "no atom dispatch";
      EXPECT_EQ(out.bond_count, 1u) << "the wire list always holds every bond";
      EXPECT_EQ(out.bond_words[0], c.kept ? 0u : kCulled);
    } else {
      EXPECT_EQ(out.atom_count, 2u);
      EXPECT_EQ(out.bond_count, c.kept ? 1u : 0u);
      if (c.kept) {
        EXPECT_EQ(out.bond_words[0], 0u);
      }
    }
  }
}

TEST(CullProgram, WireBondsKeepEveryBondInItsPlace) {
  // 130 atoms along x, 129 bonds between neighbours (three workgroups).
  // Every seventh atom is hidden, every eleventh lies behind the far plane
  // and every thirteenth has no radius.
  Slot slot;
  slot.kind = RepresentationKind::Lines;
  constexpr std::uint32_t kAtoms = 130;
  std::vector<bool> visible(kAtoms, true);
  for (std::uint32_t i = 0; i < kAtoms; ++i) {
    const float x = -0.95f + 1.9f * static_cast<float>(i) / kAtoms;
    slot.add_atom(x, 0.25f, i % 11 == 5 ? -0.5f : 0.5f);
    if (i % 7 == 3) slot.atoms[i].element_flags &= ~0x00010000u;
    if (i % 13 == 4) slot.atoms[i].radius = 0.0f;
    visible[i] = i % 7 != 3 && i % 11 != 5 && i % 13 != 4;
  }
  for (std::uint32_t i = 0; i + 1 < kAtoms; ++i) slot.bonds.push_back(Bond{i, i + 1});
  // The frustum test uses the atom's radius: this one is outside by more.
  slot.atoms[62].radius = 0.1f;
  slot.coordinates[3 * 62] = 1.2f;
  visible[62] = false;
  const Outputs out = cull(slot);
  EXPECT_EQ(out.bond_count, kAtoms - 1);
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i + 1 < kAtoms; ++i) {
    const bool expected = visible[i] && visible[i + 1];
    EXPECT_EQ(out.bond_words[i], expected ? i : kCulled) << "bond " << i;
    kept += expected ? 1 : 0;
  }
  EXPECT_GT(kept, 0u) << "some bonds are kept";
  EXPECT_LT(kept, kAtoms - 1) << "some bonds are culled";
}

TEST(CullProgram, CompactsTheVisibleAtomsAndTheirBonds) {
  // Ball and stick below the tile threshold: every visible atom is kept
  // once, and bonds only between kept atoms.
  Slot slot;
  constexpr std::uint32_t kAtoms = 200;
  std::set<std::uint32_t> expected_atoms;
  for (std::uint32_t i = 0; i < kAtoms; ++i) {
    const float x = -0.9f + 1.8f * static_cast<float>(i) / kAtoms;
    slot.add_atom(x, i % 5 == 2 ? 3.0f : -0.5f, 0.25f);
    if (i % 5 != 2) expected_atoms.insert(i);
  }
  std::set<std::uint32_t> expected_bonds;
  for (std::uint32_t i = 0; i + 1 < kAtoms; ++i) {
    slot.bonds.push_back(Bond{i, i + 1});
    if (expected_atoms.count(i) != 0 && expected_atoms.count(i + 1) != 0) {
      expected_bonds.insert(i);
    }
  }
  const Outputs out = cull(slot);
  ASSERT_EQ(out.atom_count, expected_atoms.size());
  EXPECT_EQ(std::set<std::uint32_t>(out.atom_list.begin(), out.atom_list.end()), expected_atoms);
  ASSERT_EQ(out.bond_count, expected_bonds.size());
  EXPECT_EQ(std::set<std::uint32_t>(out.bond_words.begin(),
                                    out.bond_words.begin() + out.bond_count),
            expected_bonds);
}

TEST(CullProgram, SmallAtomsCompeteForTheirTilesFromTheThreshold) {
  // 131,072 atoms over the 64 tiles of a 64 x 64 frame. Small atoms (a third
  // of a pixel) compete: in each tile one lies nearest and survives alone.
  // Large atoms (16 pixels) do not compete and are kept; hidden ones never.
  constexpr std::uint32_t kAtoms = 131072;
  Slot slot;
  slot.kind = RepresentationKind::Spacefill;
  std::set<std::uint32_t> expected;
  for (std::uint32_t i = 0; i < kAtoms; ++i) {
    const std::uint32_t tile = i % 64;
    const float px = 8.0f * static_cast<float>(tile % 8) + 2.0f + static_cast<float>(i % 5);
    const float py = 8.0f * static_cast<float>(tile / 8) + 2.0f + static_cast<float>(i % 3);
    const bool nearest = i >= 1000 && i < 1064;
    slot.add_atom(px / 32.0f - 1.0f, 1.0f - py / 32.0f,
                  nearest ? 0.9f : 0.1f + 0.05f * static_cast<float>(i % 7));
    slot.atoms[i].radius = 0.01f;
    if (i % 1000 == 999) slot.atoms[i].radius = 0.5f;
    if (i % 1000 == 500) slot.atoms[i].element_flags = 6;
    if (nearest || i % 1000 == 999) expected.insert(i);
  }
  const Outputs out = cull(slot);
  ASSERT_EQ(out.atom_count, expected.size());
  EXPECT_EQ(std::set<std::uint32_t>(out.atom_list.begin(), out.atom_list.end()), expected);
}

// The sampled point of invocation k of a set of n points with stride s.
std::uint32_t sampled_point(std::uint32_t k, std::uint32_t n, std::uint32_t stride) {
  const std::uint32_t candidates = (n + stride - 1) / stride;
  std::uint32_t h = k;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  const std::uint32_t sampled = k + (h % stride) * candidates;
  return sampled < n ? sampled : k;
}

TEST(CullProgram, SampledPointsKeepTheNearestSampledPointOfEachTile) {
  // 200,000 points over 48 of the 64 tiles of a 64 x 64 frame, each well
  // inside its tile. In every tile the last sampled point is the nearest;
  // points that are never sampled lie nearer still and must not appear.
  constexpr std::uint32_t kPoints = 200000;
  constexpr std::uint32_t kStride = 4;  // ceil(200,000 / 65,536)
  constexpr std::uint32_t kUsedTiles = 48;
  Slot slot;
  slot.kind = RepresentationKind::Points;
  auto tile_of = [](std::uint32_t i) { return (i * 7) % kUsedTiles; };
  for (std::uint32_t i = 0; i < kPoints; ++i) {
    const std::uint32_t tile = tile_of(i);
    const float px = 8.0f * static_cast<float>(tile % 8) + 2.0f + static_cast<float>(i % 5);
    const float py = 8.0f * static_cast<float>(tile / 8) + 2.0f + static_cast<float>(i % 3);
    slot.add_atom(px / 32.0f - 1.0f, 1.0f - py / 32.0f, 0.1f + 0.05f * static_cast<float>(i % 7));
  }
  std::vector<bool> sampled(kPoints, false);
  std::map<std::uint32_t, std::uint32_t> nearest;  // tile -> last sampled point
  // Every invocation of the sampled dispatch bins, the few past the
  // candidate count included.
  const ComputeDispatch dispatch = compute_dispatch((kPoints + kStride - 1) / kStride);
  for (std::uint32_t k = 0; k < dispatch.x * dispatch.y * 64; ++k) {
    const std::uint32_t i = sampled_point(k, kPoints, kStride);
    sampled[i] = true;
    nearest[tile_of(i)] = std::max(nearest[tile_of(i)], i);
  }
  ASSERT_EQ(nearest.size(), kUsedTiles);
  for (const auto& [tile, i] : nearest) slot.coordinates[3 * i + 2] = 0.9f;
  std::uint32_t unsampled_near = 0;
  for (std::uint32_t i = 0; i < kPoints && unsampled_near < 100; ++i) {
    if (!sampled[i]) {
      slot.coordinates[3 * i + 2] = 1.0f;
      ++unsampled_near;
    }
  }
  ASSERT_EQ(unsampled_near, 100u);

  const Outputs out = cull(slot);
  ASSERT_EQ(out.atom_count, kUsedTiles) << "one point per occupied tile";
  std::set<std::uint32_t> expected;
  for (const auto& [tile, i] : nearest) expected.insert(i);
  EXPECT_EQ(std::set<std::uint32_t>(out.atom_list.begin(), out.atom_list.end()), expected);
}

}  // namespace
}  // namespace vexora::render::testing::cull_program_test
