// The draws of the transparency passes on the host: which translucent slots
// and meshes each kind takes, the set and member each draws with (never a
// specialised pipeline), the argument offsets, and that the pipeline is set
// again only when the shading byte changes.
#include "vexora/render/passes/oit_draws.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_device.hpp"
#include "vexora/render/passes/slot_draws.hpp"

namespace vexora::render::oit_draws_test {
namespace {

using K = core::RepresentationKind;
using testing::HostDevice;
using Slot = GpuSlot<HostDevice>;
using Mesh = MeshSlot<HostDevice>;

using testing::TracePass;

// Stands in for the scene's argument buffer. TracePass writes the number into its text, so a draw
// that reads this buffer shows up as "draw 77 @offset", while ribbon and mesh draws show numbers
// from 200 up.
constexpr int kArguments = 77;
// The two sets hold six different numbers, so a single traced pipeline names both the set and the
// member: "pipeline 2" is the primary set's member [1] and "pipeline 6" is the alternate set's
// member [2]. Repeating a number across the arrays would let a wrong choice pass.
const std::array<int, 3> kPrimary{1, 2, 3};
const std::array<int, 3> kAlternate{4, 5, 6};
// What the alternate set stands for depends on the kind being drawn: the clipped pipelines for
// spheres, the wires for bonds and the field pipelines for surfaces. OitPipelineSets takes the
// addresses of the arrays, which therefore have to outlive it.
const OitPipelineSets<int> kSets{&kPrimary, &kAlternate};

// A drawn, translucent slot with its group, its three draw offsets and
// both counts; ribbon kinds also get their ribbon group and arguments.
Slot slot_of(K kind, int group, std::uint64_t atom_offset, std::uint8_t flags = 0) {
  // The counts and offsets are filled for every kind, even where the kind has no use for them, so
  // what a pass takes is decided by the kind, the flags and the state bytes rather than by a field
  // left empty here.
  Slot slot;
  slot.kind = kind;
  slot.draw_state = 1;
  slot.translucent = 1;
  slot.flags = flags;
  slot.atom_count = 10;
  slot.bond_count = 9;
  slot.cartoon_index_count = 30;
  slot.draw_bind_group = group;
  // The offsets lie 16 bytes apart in the order atoms, bonds, surface. A slot built with 256
  // therefore draws its atoms at 256, its bonds at 272 and its surface at 288, and the traced
  // offset tells which of the three was used.
  slot.indirect_slots[0] = atom_offset;
  slot.indirect_slots[1] = atom_offset + 16;
  slot.indirect_slots[2] = atom_offset + 32;
  // The added 100 and 200 keep ribbon handles apart from the slot's own group. Group 11 gives
  // "group 2 111" and "draw 211 @0" when the ribbon is drawn, against "group 2 11" for an atom,
  // bond or surface draw.
  slot.ribbon.bind_group = group + 100;
  slot.ribbon.draw_arguments = group + 200;
  return slot;
}

// A caller mesh carries its own argument buffer, numbered from its group in the same way as a
// ribbon's: mesh 3 is traced as "group 2 3" and "draw 203 @0". It is translucent unless the caller
// passes 0.
Mesh mesh_of(int group, std::uint8_t translucent = 1) {
  Mesh mesh;
  mesh.translucent = translucent;
  mesh.index_count = 6;
  mesh.bind_group = group;
  mesh.draw_arguments = group + 200;
  return mesh;
}

std::vector<std::string> record(OitKind kind, const std::vector<Slot>& slots,
                                const int* arguments = &kArguments) {
  // The trace and the shading byte are new on each call, so the first slot drawn sets its pipeline
  // whatever an earlier call recorded. Passing a null `arguments` plays a scene whose argument
  // buffer does not exist.
  TracePass trace;
  std::optional<std::uint8_t> shading;
  record_oit_slot_draws<HostDevice>(trace, kind, std::span<const Slot>(slots), arguments, kSets,
                                    shading);
  return trace.calls;
}

// Takes the slot by value and returns the changed copy, so a table row can state its one
// difference from slot_of in place without touching any other row.
template <class Change>
Slot with(Slot slot, Change change) {
  change(slot);
  return slot;
}

// Asks is_oit_slot_drawable about each slot for all seven kinds. The first ten rows vary the
// representation; the rest take a drawable slot and spoil one field, which shows which passes
// depend on that field and which go on drawing.
TEST(OitDraws, WhatEachKindTakes) {
  struct Case {
    const char* name;
    Slot slot;
    // The answers expected for the first four kinds. Surfaces, Primitives and Volumes have no
    // column, because their answers follow from the row's name or are the same for all rows.
    bool spheres, points, bonds, cartoons;
  };
  // Atom, bond and ribbon draws are judged separately. Losing the atom count or atom offset ends
  // the spheres but keeps the bonds, losing the bond count or offset does the reverse, and a
  // cartoon without ribbon indices or arguments still has bonds to draw. A slot that is opaque,
  // hidden, not drawn or without its draw group is refused by every pass.
  const std::vector<Case> cases{
      {"spacefill", slot_of(K::Spacefill, 1, 0), true, false, true, false},
      {"ball and stick", slot_of(K::BallAndStick, 1, 0), true, false, true, false},
      {"licorice", slot_of(K::Licorice, 1, 0), true, false, true, false},
      {"beads", slot_of(K::Beads, 1, 0), true, false, true, false},
      {"lines", slot_of(K::Lines, 1, 0, 1), false, false, true, false},
      {"points", slot_of(K::Points, 1, 0), false, true, true, false},
      {"surface as spheres", slot_of(K::Surface, 1, 0, 8), true, false, true, false},
      {"surface", slot_of(K::Surface, 1, 0), false, false, true, false},
      {"cartoon", slot_of(K::Cartoon, 1, 0), false, false, true, true},
      {"tube", slot_of(K::Tube, 1, 0), false, false, true, true},
      {"opaque", with(slot_of(K::Cartoon, 1, 0), [](Slot& s) { s.translucent = 0; }), false, false,
       false, false},
      {"hidden", with(slot_of(K::Spacefill, 1, 0), [](Slot& s) { s.visible = false; }), false,
       false, false, false},
      {"not drawn", with(slot_of(K::Points, 1, 0), [](Slot& s) { s.draw_state = 0; }), false, false,
       false, false},
      {"no atoms", with(slot_of(K::Spacefill, 1, 0), [](Slot& s) { s.atom_count = 0; }), false,
       false, true, false},
      {"no bonds", with(slot_of(K::BallAndStick, 1, 0), [](Slot& s) { s.bond_count = 0; }), true,
       false, false, false},
      {"no group", with(slot_of(K::Points, 1, 0), [](Slot& s) { s.draw_bind_group.reset(); }),
       false, false, false, false},
      {"no atom draw",
       with(slot_of(K::Spacefill, 1, 0), [](Slot& s) { s.indirect_slots[0].reset(); }), false,
       false, true, false},
      {"no bond draw",
       with(slot_of(K::BallAndStick, 1, 0), [](Slot& s) { s.indirect_slots[1].reset(); }), true,
       false, false, false},
      {"no ribbon indices",
       with(slot_of(K::Cartoon, 1, 0), [](Slot& s) { s.cartoon_index_count = 0; }), false, false,
       true, false},
      {"no ribbon arguments",
       with(slot_of(K::Cartoon, 1, 0), [](Slot& s) { s.ribbon.draw_arguments.reset(); }), false,
       false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_oit_slot_drawable(OitKind::Spheres, c.slot), c.spheres);
    EXPECT_EQ(is_oit_slot_drawable(OitKind::Points, c.slot), c.points);
    EXPECT_EQ(is_oit_slot_drawable(OitKind::Bonds, c.slot), c.bonds);
    EXPECT_EQ(is_oit_slot_drawable(OitKind::Cartoons, c.slot), c.cartoons);
    // A Surface slot not drawn as spheres is a surface item, and nothing
    // else is.
    const bool surface = std::string(c.name) == "surface";
    // Compares the whole name, so "surface as spheres" does not match. Renaming the plain
    // "surface" row would make this expectation false for a slot that is drawable.
    EXPECT_EQ(is_oit_slot_drawable(OitKind::Surfaces, c.slot), surface);
    // No slot belongs to the kinds whose pipelines take other tables.
    for (const OitKind other : {OitKind::Primitives, OitKind::Volumes}) {
      EXPECT_FALSE(is_oit_slot_drawable(other, c.slot));
    }
  }
}

// Flag 4 moves a surface to the alternate set, and the draw reads the third offset, 32 bytes past
// the atom one: 256 becomes 288, 768 becomes 800 and 1280 becomes 1312. Groups 12 and 16 must be
// missing from the trace, the first because flag 8 makes it spheres, the second because it has no
// surface offset.
TEST(OitDraws, SurfacesDrawTheUnionOrTheFieldSetAtTheSurfaceOffset) {
  std::vector<Slot> slots;
  slots.push_back(slot_of(K::Surface, 11, 256));                // union
  slots.push_back(slot_of(K::Surface, 12, 512, 8));             // a sphere item
  slots.push_back(slot_of(K::Surface, 13, 768, 4));             // field
  slots.push_back(slot_of(K::Surface, 14, 1024, 4));            // same shading: no set
  slots.push_back(slot_of(K::Surface, 15, 1280, 4 | 16 | 32));  // field, fragment member
  Slot no_draw = slot_of(K::Surface, 16, 1536);
  // Clears the surface offset alone. The atom and bond offsets stay set, so a recorder that looked
  // at the wrong entry would still draw group 16 and fail the comparison.
  no_draw.indirect_slots[2].reset();
  slots.push_back(no_draw);
  const std::vector<std::string> expected{
      "pipeline 1", "group 2 11",    "draw 77 @288", "pipeline 4", "group 2 13",   "draw 77 @800",
      "group 2 14", "draw 77 @1056", "pipeline 6",   "group 2 15", "draw 77 @1312"};
  EXPECT_EQ(record(OitKind::Surfaces, slots), expected);
  // The same slots with no argument buffer must leave the trace empty, without even a pipeline or
  // a group being set.
  EXPECT_TRUE(record(OitKind::Surfaces, slots, nullptr).empty());
}

// any_oit_draw has to agree with what the recorders would do, given the slots, the caller meshes
// and whether the scene's argument buffer exists. The cases change one of these inputs at a time.
TEST(OitDraws, AKindRecordsOnlyWithSomethingToDraw) {
  const std::vector<Slot> opaque{
      with(slot_of(K::Spacefill, 1, 0), [](Slot& s) { s.translucent = 0; })};
  const std::vector<Slot> translucent{slot_of(K::Spacefill, 1, 0)};
  const std::vector<Mesh> none;
  // Holds an opaque mesh ahead of a translucent one, so the search must go past the first entry to
  // find something to draw.
  const std::vector<Mesh> meshes{mesh_of(3, 0), mesh_of(4)};
  const auto any = [](OitKind kind, const std::vector<Slot>& slots, const std::vector<Mesh>& m,
                      bool arguments) {
    return any_oit_draw<HostDevice>(kind, std::span<const Slot>(slots), std::span<const Mesh>(m),
                                    arguments);
  };
  EXPECT_FALSE(any(OitKind::Spheres, opaque, none, true));
  EXPECT_TRUE(any(OitKind::Spheres, translucent, none, true));
  // Atom draws read the scene's argument buffer: none without it.
  EXPECT_FALSE(any(OitKind::Spheres, translucent, none, false));
  EXPECT_FALSE(any(OitKind::Cartoons, opaque, none, false));
  // A translucent caller mesh alone makes the cartoon pass record; an opaque
  // one does not.
  EXPECT_TRUE(any(OitKind::Cartoons, opaque, meshes, false));
  EXPECT_FALSE(any(OitKind::Cartoons, opaque, {mesh_of(3, 0)}, true));
  // Translucent and with indices, yet without arguments of its own, this mesh cannot be drawn; the
  // scene's argument buffer, present in the call below, does not replace them.
  Mesh no_arguments = mesh_of(5);
  no_arguments.draw_arguments.reset();
  EXPECT_FALSE(any(OitKind::Cartoons, opaque, {no_arguments}, true));
}

// Puts a compiled pipeline for the slot's key into the cache, then records the same slot opaque
// and translucent. The opaque pass must find pipeline 9, and the transparent pass must stay with
// its own set although the slot still carries the key.
TEST(OitDraws, AFragmentProgramDrawsWithTheFragmentMemberNotTheSpecialisedPipeline) {
  SpecializedPipelines<int> cache(8);
  const SpecializationKey key{std::string(kPipelineFamilies[kSphereFamily]), 5, kSpecializedForm};
  // The value 9 belongs to neither pipeline array, so seeing it in the trace proves that the
  // pipeline came from the cache.
  cache.insert_compiled(key, 9, 1);
  Slot slot =
      slot_of(K::Spacefill, 11, 256, slot_shading::kVisualProgram | slot_shading::kFragmentProgram);
  slot.specializations[kSphereFamily] = key;
  // Opaque, the slot draws with the compiled pipeline ...
  Slot opaque = slot;
  // The translucent byte is the one difference between the two slots, so a different pipeline can
  // come only from the pass that records it.
  opaque.translucent = 0;
  TracePass trace;
  record_slot_draws<HostDevice>(trace, SlotPass::Spheres, std::span<const Slot>(&opaque, 1),
                                &kArguments, SlotPipelineSets<int>{&kPrimary, &kAlternate}, cache);
  // Stops the test on an empty trace, since the next line reads the first call.
  ASSERT_FALSE(trace.calls.empty());
  EXPECT_EQ(trace.calls[0], "pipeline 9");
  // ... translucent, with member [2] of the transparent set.
  const std::vector<std::string> expected{"pipeline 3", "group 2 11", "draw 77 @256"};
  EXPECT_EQ(record(OitKind::Spheres, {slot}), expected);
  // An entity program alone takes member [1], no program member [0].
  EXPECT_EQ(record(OitKind::Spheres, {slot_of(K::Spacefill, 11, 256, 16)})[0], "pipeline 2");
  EXPECT_EQ(record(OitKind::Spheres, {slot_of(K::Spacefill, 11, 256)})[0], "pipeline 1");
}

// Compares the full call list, not just the pipelines, so the order of pipeline, group and draw
// within each slot is checked as well. Each case starts with no shading byte set, which is why
// every expected list opens with a pipeline.
TEST(OitDraws, ThePipelineIsSetWhenTheShadingByteChanges) {
  struct Case {
    const char* name;
    OitKind kind;
    std::vector<Slot> slots;
    std::vector<std::string> expected;
  };
  // Flag 2 selects the clipped set, and 16 and 32 move the member up. With 2 | 16 | 32 the spheres
  // take the alternate set's member [2], pipeline 6; with 1 | 16 the bonds take the wires' member
  // [1], pipeline 5. Points ignore flag 2 and stay on pipeline 1 although an alternate set is
  // supplied.
  const std::vector<Case> cases{
      {"two slots of one shading: one pipeline",
       OitKind::Spheres,
       {slot_of(K::Spacefill, 11, 256), slot_of(K::BallAndStick, 12, 512)},
       {"pipeline 1", "group 2 11", "draw 77 @256", "group 2 12", "draw 77 @512"}},
      {"a clipped slot between them: two changes",
       OitKind::Spheres,
       {slot_of(K::Spacefill, 11, 256), slot_of(K::Spacefill, 12, 512, 2),
        slot_of(K::BallAndStick, 13, 768)},
       {"pipeline 1", "group 2 11", "draw 77 @256", "pipeline 4", "group 2 12", "draw 77 @512",
        "pipeline 1", "group 2 13", "draw 77 @768"}},
      {"a clipped fragment program: the clipped set's fragment member",
       OitKind::Spheres,
       {slot_of(K::Spacefill, 11, 256, 2 | 16 | 32)},
       {"pipeline 6", "group 2 11", "draw 77 @256"}},
      {"slots the kind does not take leave the shading as it was",
       OitKind::Spheres,
       {slot_of(K::Spacefill, 11, 256), slot_of(K::Cartoon, 12, 512, 2),
        slot_of(K::Spacefill, 13, 768)},
       {"pipeline 1", "group 2 11", "draw 77 @256", "group 2 13", "draw 77 @768"}},
      {"bonds: capsules, then wires, at the bond offset",
       OitKind::Bonds,
       {slot_of(K::BallAndStick, 11, 256), slot_of(K::Lines, 12, 512, 1 | 16)},
       {"pipeline 1", "group 2 11", "draw 77 @272", "pipeline 5", "group 2 12", "draw 77 @528"}},
      {"points have no clipped set",
       OitKind::Points,
       {slot_of(K::Points, 11, 256, 2)},
       {"pipeline 1", "group 2 11", "draw 77 @256"}},
      {"cartoons draw their own ribbon arguments",
       OitKind::Cartoons,
       {slot_of(K::Cartoon, 11, 256), slot_of(K::Tube, 12, 512, 16)},
       {"pipeline 1", "group 2 111", "draw 211 @0", "pipeline 2", "group 2 112", "draw 212 @0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(record(c.kind, c.slots), c.expected);
  }
  // Without the scene's argument buffer nothing but cartoons is drawn.
  EXPECT_TRUE(record(OitKind::Spheres, {slot_of(K::Spacefill, 11, 256)}, nullptr).empty());
}

// The meshes are recorded after the ribbons into the same pass and go on from the shading byte the
// ribbons left. A ribbon drawn with member [1] forces a change to pipeline 1 before mesh 3; mesh 5
// then keeps it, and the opaque mesh 4 leaves no trace.
TEST(OitDraws, CallerMeshesFollowTheRibbonsWithTheBaseMember) {
  const std::vector<Slot> slots{slot_of(K::Cartoon, 11, 0, 16)};
  const std::vector<Mesh> meshes{mesh_of(3), mesh_of(4, 0), mesh_of(5)};
  TracePass trace;
  // Shared by both recorders below. With a separate byte for the meshes the pipeline would be set
  // again even where it is already the right one.
  std::optional<std::uint8_t> shading;
  // Cartoons are recorded here without the scene's argument buffer and without an alternate set,
  // as ribbons draw from their own arguments and use the primary set alone.
  record_oit_slot_draws<HostDevice>(trace, OitKind::Cartoons, std::span<const Slot>(slots), nullptr,
                                    {&kPrimary, nullptr}, shading);
  record_oit_mesh_draws<HostDevice>(trace, std::span<const Mesh>(meshes), kPrimary, shading);
  const std::vector<std::string> expected{"pipeline 2", "group 2 111", "draw 211 @0",
                                          "pipeline 1", "group 2 3",   "draw 203 @0",
                                          "group 2 5",  "draw 205 @0"};
  EXPECT_EQ(trace.calls, expected);
  // After a base-member ribbon the meshes keep the pipeline.
  TracePass plain;
  std::optional<std::uint8_t> same;
  const std::vector<Slot> base{slot_of(K::Cartoon, 11, 0)};
  record_oit_slot_draws<HostDevice>(plain, OitKind::Cartoons, std::span<const Slot>(base), nullptr,
                                    {&kPrimary, nullptr}, same);
  record_oit_mesh_draws<HostDevice>(plain, std::span<const Mesh>(meshes), kPrimary, same);
  // The single "pipeline 1" is the ribbon's. Its shading byte is 0, which already matches the base
  // member the meshes draw with, so they add groups and draws but no pipeline.
  EXPECT_EQ(std::count(plain.calls.begin(), plain.calls.end(), "pipeline 1"), 1);
}

}  // namespace
}  // namespace vexora::render::oit_draws_test

namespace vexora::render::oit_draws_test {
namespace {

// Volume draws use no argument buffer: each one is a direct draw traced as "draw 6 x1". The
// recorder returns how many slots it drew, four of the five here.
TEST(OitVolumeDraws, ModesPickPipelinesAndUnboundSlotsAreSkipped) {
  using testing::HostDevice;
  std::vector<VolumeSlot<HostDevice>> slots(5);
  // Modes 0, 1 and 4 index the pipeline array directly, while 7 lies outside it and must fall back
  // to index 1. Placing 1 straight after 7 shows that both lead to the same pipeline, which is
  // then not set twice.
  const std::array<std::uint32_t, 5> modes{0, 7, 1, 3, 4};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i].render_mode = modes[i];
    // The group number gives the slot's index, so a skipped slot shows as a gap in the trace: 103
    // is absent below, and with it pipeline 13 of its mode 3.
    slots[i].bind_group = static_cast<int>(100 + i);
  }
  slots[3].bind_group.reset();  // not synced yet: not drawn
  const std::array<int, 5> pipelines{10, 11, 12, 13, 14};
  testing::TracePass pass;
  EXPECT_EQ(record_volume_draws<HostDevice>(pass, std::span<const VolumeSlot<HostDevice>>(slots),
                                            pipelines),
            4u);
  // Mode 7 draws with the isosurface pipeline, and mode 1 after it keeps it.
  const std::vector<std::string> expected{
      "pipeline 10", "group 2 100", "draw 6 x1", "pipeline 11", "group 2 101", "draw 6 x1",
      "group 2 102", "draw 6 x1",   "pipeline 14", "group 2 104", "draw 6 x1"};
  EXPECT_EQ(pass.calls, expected);
  EXPECT_TRUE(any_volume_draw<HostDevice>(std::span<const VolumeSlot<HostDevice>>(slots)));
  // With every group gone the modes are still valid, so the answer must turn on the bind groups.
  for (auto& slot : slots) slot.bind_group.reset();
  EXPECT_FALSE(any_volume_draw<HostDevice>(std::span<const VolumeSlot<HostDevice>>(slots)));
}

// A segmentation slot needs both styles and a bind group. Slots 4 and 5 each lack one of them, and
// as they are the two slots of variant 2, pipeline 12 must not appear in the trace at all.
TEST(OitSegmentationDraws, VariantsPickPipelinesAndUndrawableSlotsAreSkipped) {
  using testing::HostDevice;
  using Slots = std::span<const SegmentationSlot<HostDevice>>;
  std::vector<SegmentationSlot<HostDevice>> slots(6);
  // Variant 9 is beyond the four pipelines and falls back to index 1, as an unknown volume mode
  // does; the variant 1 that follows then needs no new pipeline.
  const std::array<std::uint8_t, 6> variants{0, 3, 9, 1, 2, 2};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i].has_styles = 1;
    slots[i].variant = variants[i];
    slots[i].bind_group = static_cast<int>(100 + i);
  }
  slots[4].has_styles = 0;      // no styles: nothing to draw
  slots[5].bind_group.reset();  // not synced yet
  const std::array<int, 4> pipelines{10, 11, 12, 13};
  testing::TracePass pass;
  EXPECT_EQ(record_segmentation_draws<HostDevice>(pass, Slots(slots), pipelines), 4u);
  // Variant 9 draws with the slice pipeline, and variant 1 after it keeps it.
  const std::vector<std::string> expected{
      "pipeline 10", "group 2 100", "draw 6 x1", "pipeline 13", "group 2 101", "draw 6 x1",
      "pipeline 11", "group 2 102", "draw 6 x1", "group 2 103", "draw 6 x1"};
  EXPECT_EQ(pass.calls, expected);
  EXPECT_TRUE(any_segmentation_draw<HostDevice>(Slots(slots)));
  // Five of the six slots keep their bind group here, so a false answer can come only from the
  // missing styles.
  for (auto& slot : slots) slot.has_styles = 0;
  EXPECT_FALSE(any_segmentation_draw<HostDevice>(Slots(slots)));
}

}  // namespace
}  // namespace vexora::render::oit_draws_test
