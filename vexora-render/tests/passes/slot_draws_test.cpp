// The slot draws of the opaque geometry passes on the host: which slots each
// pass takes, the member or specialised pipeline each draws with, the
// argument offsets, and that a pipeline is set only when it changes.
#include "vexora/render/passes/slot_draws.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host_device.hpp"

namespace vexora::render::slot_draws_test {
namespace {

using core::RepresentationKind;
using K = core::RepresentationKind;

using testing::HostDevice;

using Slot = GpuSlot<HostDevice>;

using testing::TracePass;

constexpr int kArguments = 77;
const std::array<int, 3> kPrimary{1, 2, 3};
const std::array<int, 3> kAlternate{4, 5, 6};
const SlotPipelineSets<int> kSets{&kPrimary, &kAlternate};

// A drawn, opaque slot with its group, its three draw offsets and both
// counts.
Slot slot_of(RepresentationKind kind, int group, std::uint64_t atom_offset,
             std::uint8_t flags = 0) {
  Slot slot;
  slot.kind = kind;
  slot.draw_state = 1;
  slot.flags = flags;
  slot.atom_count = 10;
  slot.bond_count = 9;
  slot.draw_bind_group = group;
  slot.indirect_slots[0] = atom_offset;
  slot.indirect_slots[1] = atom_offset + 16;
  slot.indirect_slots[2] = atom_offset + 32;
  return slot;
}

SpecializationKey key_of(std::size_t family, std::uint64_t identity) {
  return {std::string(kPipelineFamilies[family]), identity, kSpecializedForm};
}

std::vector<std::string> record(SlotPass pass, const std::vector<Slot>& slots,
                                const SpecializedPipelines<int>& cache,
                                const int* arguments = &kArguments) {
  TracePass trace;
  record_slot_draws<HostDevice>(trace, pass, std::span<const Slot>(slots), arguments, kSets,
                                cache);
  return trace.calls;
}

TEST(SlotDraws, CandidatesOfEachPass) {
  struct Case {
    const char* name;
    Slot slot;
    bool spheres, points, bonds;
  };
  auto with = [](Slot slot, auto change) {
    change(slot);
    return slot;
  };
  const std::vector<Case> cases{
      {"spacefill", slot_of(K::Spacefill, 1, 0), true, false, true},
      {"ball and stick", slot_of(K::BallAndStick, 1, 0), true, false, true},
      {"licorice", slot_of(K::Licorice, 1, 0), true, false, true},
      {"beads", slot_of(K::Beads, 1, 0), true, false, true},
      {"lines: bonds only", slot_of(K::Lines, 1, 0, 1), false, false, true},
      {"points", slot_of(K::Points, 1, 0), false, true, true},
      {"surface as spheres", slot_of(K::Surface, 1, 0, 8), true, false, true},
      {"surface from a field", slot_of(K::Surface, 1, 0, 4), false, false, true},
      {"cartoon", slot_of(K::Cartoon, 1, 0), false, false, true},
      {"hidden", with(slot_of(K::Spacefill, 1, 0), [](Slot& s) { s.visible = false; }), false,
       false, false},
      {"not drawn this frame", with(slot_of(K::Points, 1, 0), [](Slot& s) { s.draw_state = 0; }),
       false, false, false},
      {"translucent", with(slot_of(K::Points, 1, 0), [](Slot& s) { s.translucent = 1; }), false,
       false, false},
      {"no atoms", with(slot_of(K::Points, 1, 0), [](Slot& s) { s.atom_count = 0; }), false,
       false, true},
      {"no bonds", with(slot_of(K::BallAndStick, 1, 0), [](Slot& s) { s.bond_count = 0; }), true,
       false, false},
      // Spheres and bonds are candidates without their group or offset:
      // the pass is begun and the slot skipped. Points need both.
      {"points without a group",
       with(slot_of(K::Points, 1, 0), [](Slot& s) { s.draw_bind_group.reset(); }), false, false,
       true},
      {"points without the atom draw",
       with(slot_of(K::Points, 1, 0), [](Slot& s) { s.indirect_slots[0].reset(); }), false,
       false, true},
      {"spheres without a group",
       with(slot_of(K::Spacefill, 1, 0), [](Slot& s) { s.draw_bind_group.reset(); }), true,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_slot_candidate(SlotPass::Spheres, c.slot), c.spheres);
    EXPECT_EQ(is_slot_candidate(SlotPass::Points, c.slot), c.points);
    EXPECT_EQ(is_slot_candidate(SlotPass::Bonds, c.slot), c.bonds);
    EXPECT_FALSE(is_slot_candidate(SlotPass::Cartoon, c.slot)) << "no ribbon";
  }
}

TEST(SlotDraws, SpheresChooseTheSetTheMemberAndTheOffsetAndSetEachPipelineOnce) {
  SpecializedPipelines<int> cache(8);
  cache.insert_compiled(key_of(kSphereFamily, 5), 9, 1);
  cache.insert_compiled(key_of(kClippedSphereFamily, 5), 10, 1);
  std::vector<Slot> slots;
  slots.push_back(slot_of(K::Spacefill, 11, 256));
  slots.push_back(slot_of(K::BallAndStick, 12, 512));  // same pipeline: not set again
  slots.push_back(slot_of(K::Lines, 13, 768, 1));       // not a sphere kind
  slots.push_back(slot_of(K::Licorice, 14, 1024, 2));   // clipped
  slots.push_back(slot_of(K::Surface, 15, 1280, 8));    // surface drawn as spheres
  Slot fragment = slot_of(K::Spacefill, 16, 1536, 16 | 32);
  fragment.specializations[kSphereFamily] = key_of(kSphereFamily, 5);
  slots.push_back(fragment);
  Slot clipped_fragment = slot_of(K::Spacefill, 17, 1792, 2 | 16 | 32);
  clipped_fragment.specializations[kClippedSphereFamily] = key_of(kClippedSphereFamily, 5);
  // The unclipped family's key must not be the one looked up.
  clipped_fragment.specializations[kSphereFamily] = key_of(kSphereFamily, 5);
  slots.push_back(clipped_fragment);
  Slot uncompiled = slot_of(K::Spacefill, 18, 2048, 16 | 32);
  uncompiled.specializations[kSphereFamily] = key_of(kSphereFamily, 6);
  slots.push_back(uncompiled);
  slots.push_back(slot_of(K::Spacefill, 19, 2304, 16 | 32));  // no key: never looked up
  slots.push_back(slot_of(K::Spacefill, 20, 2560, 16));       // entity program
  Slot no_offset = slot_of(K::Spacefill, 21, 0);
  no_offset.indirect_slots[0].reset();
  slots.push_back(no_offset);
  Slot no_group = slot_of(K::Spacefill, 22, 2816);
  no_group.draw_bind_group.reset();
  slots.push_back(no_group);
  // Culling may leave a slot no instance: it is still drawn, from the GPU's
  // count, as the last draw shows.
  slots.push_back(slot_of(K::Spacefill, 23, 3072));

  const std::vector<std::string> expected{
      "pipeline 1", "group 2 11", "draw 77 @256",  "group 2 12", "draw 77 @512",
      "pipeline 4", "group 2 14", "draw 77 @1024", "pipeline 1", "group 2 15",
      "draw 77 @1280", "pipeline 9", "group 2 16",  "draw 77 @1536", "pipeline 10",
      "group 2 17", "draw 77 @1792", "pipeline 3",  "group 2 18", "draw 77 @2048",
      "group 2 19", "draw 77 @2304", "pipeline 2",  "group 2 20", "draw 77 @2560",
      "pipeline 1", "group 2 23", "draw 77 @3072"};
  EXPECT_EQ(record(SlotPass::Spheres, slots, cache), expected);
  EXPECT_TRUE(any_slot_candidate(SlotPass::Spheres, std::span<const Slot>(slots)));
}

TEST(SlotDraws, BondsDrawCapsulesOrWiresAtTheBondOffset) {
  SpecializedPipelines<int> cache(8);
  cache.insert_compiled(key_of(kWireBondFamily, 3), 12, 1);
  std::vector<Slot> slots;
  slots.push_back(slot_of(K::BallAndStick, 11, 256));
  Slot wires = slot_of(K::Lines, 12, 512, 1 | 16 | 32);
  wires.specializations[kWireBondFamily] = key_of(kWireBondFamily, 3);
  slots.push_back(wires);
  slots.push_back(slot_of(K::Lines, 13, 768, 1));
  Slot no_bonds = slot_of(K::BallAndStick, 14, 1024);
  no_bonds.bond_count = 0;
  slots.push_back(no_bonds);
  Slot no_bond_draw = slot_of(K::BallAndStick, 15, 1280);
  no_bond_draw.indirect_slots[1].reset();
  slots.push_back(no_bond_draw);
  // Clipping has no bond variant.
  slots.push_back(slot_of(K::Licorice, 16, 1536, 2));
  const std::vector<std::string> expected{
      "pipeline 1",  "group 2 11", "draw 77 @272", "pipeline 12", "group 2 12",
      "draw 77 @528", "pipeline 4", "group 2 13",  "draw 77 @784", "pipeline 1",
      "group 2 16",  "draw 77 @1552"};
  EXPECT_EQ(record(SlotPass::Bonds, slots, cache), expected);
}

TEST(SlotDraws, SurfacesDrawTheUnionOrTheFieldSetAtTheSurfaceOffset) {
  auto with = [](Slot slot, auto change) {
    change(slot);
    return slot;
  };
  // Only Surface slots not drawn as spheres, with their group and their
  // surface draw, are candidates.
  EXPECT_TRUE(is_slot_candidate(SlotPass::Surfaces, slot_of(K::Surface, 1, 0)));
  EXPECT_TRUE(is_slot_candidate(SlotPass::Surfaces, slot_of(K::Surface, 1, 0, 4)));
  EXPECT_FALSE(is_slot_candidate(SlotPass::Surfaces, slot_of(K::Surface, 1, 0, 8)));
  EXPECT_FALSE(is_slot_candidate(SlotPass::Surfaces, slot_of(K::Spacefill, 1, 0)));
  EXPECT_FALSE(is_slot_candidate(
      SlotPass::Surfaces, with(slot_of(K::Surface, 1, 0), [](Slot& s) { s.translucent = 1; })));
  EXPECT_FALSE(is_slot_candidate(
      SlotPass::Surfaces, with(slot_of(K::Surface, 1, 0), [](Slot& s) { s.atom_count = 0; })));
  EXPECT_FALSE(is_slot_candidate(SlotPass::Surfaces, with(slot_of(K::Surface, 1, 0), [](Slot& s) {
                                   s.indirect_slots[2].reset();
                                 })));
  EXPECT_FALSE(is_slot_candidate(SlotPass::Surfaces, with(slot_of(K::Surface, 1, 0), [](Slot& s) {
                                   s.draw_bind_group.reset();
                                 })));

  SpecializedPipelines<int> cache(8);
  cache.insert_compiled(key_of(kGridSurfaceFamily, 7), 21, 1);
  cache.insert_compiled(key_of(kSurfaceFamily, 7), 22, 1);
  std::vector<Slot> slots;
  slots.push_back(slot_of(K::Surface, 11, 256));           // union
  slots.push_back(slot_of(K::Surface, 12, 512, 4));        // field
  slots.push_back(slot_of(K::Surface, 13, 768, 8));        // drawn as spheres
  slots.push_back(slot_of(K::Surface, 14, 1024, 4 | 16));  // field, entity program
  Slot fragment = slot_of(K::Surface, 15, 1280, 4 | 16 | 32);
  fragment.specializations[kGridSurfaceFamily] = key_of(kGridSurfaceFamily, 7);
  fragment.specializations[kSurfaceFamily] = key_of(kSurfaceFamily, 7);
  slots.push_back(fragment);
  Slot union_fragment = slot_of(K::Surface, 16, 1536, 16 | 32);
  union_fragment.specializations[kSurfaceFamily] = key_of(kSurfaceFamily, 7);
  slots.push_back(union_fragment);
  const std::vector<std::string> expected{
      "pipeline 1",   "group 2 11",    "draw 77 @288", "pipeline 4",    "group 2 12",
      "draw 77 @544", "pipeline 5",    "group 2 14",   "draw 77 @1056", "pipeline 21",
      "group 2 15",   "draw 77 @1312", "pipeline 22",  "group 2 16",    "draw 77 @1568"};
  EXPECT_EQ(record(SlotPass::Surfaces, slots, cache), expected);
}

TEST(SlotDraws, PointsHaveOneSetAndTheirOwnFamily) {
  SpecializedPipelines<int> cache(8);
  cache.insert_compiled(key_of(kPointFamily, 4), 14, 1);
  std::vector<Slot> slots;
  slots.push_back(slot_of(K::Spacefill, 11, 256));
  slots.push_back(slot_of(K::Points, 12, 512, 2));  // clipped: the same set
  Slot program = slot_of(K::Points, 13, 768, 16 | 32);
  program.specializations[kPointFamily] = key_of(kPointFamily, 4);
  program.specializations[kSphereFamily] = key_of(kPointFamily, 4);
  slots.push_back(program);
  const std::vector<std::string> expected{"pipeline 1",  "group 2 12", "draw 77 @512",
                                          "pipeline 14", "group 2 13", "draw 77 @768"};
  EXPECT_EQ(record(SlotPass::Points, slots, cache), expected);
}

TEST(SlotDraws, CartoonsDrawTheirRibbonsFromTheirOwnArguments) {
  SpecializedPipelines<int> cache(8);
  cache.insert_compiled(key_of(kCartoonFamily, 2), 15, 1);
  auto ribbon = [](RepresentationKind kind, int group, int arguments, std::uint8_t flags) {
    Slot slot = slot_of(kind, 0, 0, flags);
    slot.cartoon_index_count = 120;
    slot.ribbon.bind_group = group;
    slot.ribbon.draw_arguments = arguments;
    return slot;
  };
  std::vector<Slot> slots;
  slots.push_back(ribbon(K::Cartoon, 31, 41, 0));
  slots.push_back(ribbon(K::Tube, 32, 42, 0));
  Slot empty = ribbon(K::Trace, 33, 43, 0);
  empty.cartoon_index_count = 0;
  slots.push_back(empty);
  Slot no_arguments = ribbon(K::Rocket, 34, 44, 0);
  no_arguments.ribbon.draw_arguments.reset();
  slots.push_back(no_arguments);
  slots.push_back(ribbon(K::Spacefill, 35, 45, 0));  // not a ribbon kind
  Slot program = ribbon(K::PaperChain, 36, 46, 16 | 32);
  program.specializations[kCartoonFamily] = key_of(kCartoonFamily, 2);
  slots.push_back(program);
  slots.push_back(ribbon(K::Twister, 37, 47, 16));
  const std::vector<std::string> expected{
      "pipeline 1", "group 2 31", "draw 41 @0", "group 2 32", "draw 42 @0",
      "pipeline 15", "group 2 36", "draw 46 @0", "pipeline 2", "group 2 37", "draw 47 @0"};
  // Ribbons ignore the scene's argument buffer, even when it is missing.
  EXPECT_EQ(record(SlotPass::Cartoon, slots, cache, nullptr), expected);
}

TEST(SlotDraws, CallerMeshesDrawWithTheBaseMemberSetOnceFromTheirOwnArguments) {
  using Mesh = MeshSlot<HostDevice>;
  auto mesh = [](int group, int arguments) {
    Mesh m;
    m.index_count = 36;
    m.bind_group = group;
    m.draw_arguments = arguments;
    return m;
  };
  std::vector<Mesh> meshes;
  meshes.push_back(mesh(51, 61));
  Mesh translucent = mesh(52, 62);
  translucent.translucent = 1;
  meshes.push_back(translucent);
  Mesh no_indices = mesh(53, 63);
  no_indices.index_count = 0;
  meshes.push_back(no_indices);
  Mesh no_group = mesh(54, 64);
  no_group.bind_group.reset();
  meshes.push_back(no_group);
  Mesh no_arguments = mesh(55, 65);
  no_arguments.draw_arguments.reset();
  meshes.push_back(no_arguments);
  meshes.push_back(mesh(56, 66));
  TracePass trace;
  EXPECT_EQ(record_mesh_draws<HostDevice>(trace, std::span<const Mesh>(meshes), 9), 2u);
  const std::vector<std::string> expected{"pipeline 9", "group 2 51", "draw 61 @0",
                                          "group 2 56", "draw 66 @0"};
  EXPECT_EQ(trace.calls, expected);
  // Nothing drawable records nothing, not even the pipeline.
  TracePass none;
  EXPECT_EQ(record_mesh_draws<HostDevice>(none, std::span<const Mesh>(meshes).subspan(1, 4), 9),
            0u);
  EXPECT_TRUE(none.calls.empty());
}

TEST(SlotDraws, WithoutTheArgumentBufferNoAtomOrBondSlotIsDrawn) {
  const SpecializedPipelines<int> cache(8);
  const std::vector<Slot> slots{slot_of(K::BallAndStick, 11, 256), slot_of(K::Points, 12, 512)};
  for (const SlotPass pass : {SlotPass::Spheres, SlotPass::Points, SlotPass::Bonds}) {
    EXPECT_TRUE(any_slot_candidate(pass, std::span<const Slot>(slots)));
    EXPECT_TRUE(record(pass, slots, cache, nullptr).empty());
    EXPECT_FALSE(record(pass, slots, cache).empty());
  }
}

TEST(SlotDraws, NoCandidateMeansNoPass) {
  std::vector<Slot> slots{slot_of(K::Lines, 11, 256, 1), slot_of(K::Cartoon, 12, 512)};
  slots[0].bond_count = 0;
  slots[1].bond_count = 0;
  const std::span<const Slot> view(slots);
  EXPECT_FALSE(any_slot_candidate(SlotPass::Spheres, view));
  EXPECT_FALSE(any_slot_candidate(SlotPass::Points, view));
  EXPECT_FALSE(any_slot_candidate(SlotPass::Bonds, view));
  EXPECT_FALSE(any_slot_candidate(SlotPass::Cartoon, view));
  EXPECT_FALSE(any_slot_candidate(SlotPass::Spheres, std::span<const Slot>()));
}

}  // namespace
}  // namespace vexora::render::slot_draws_test
