/*
 * Checks the scene-level predicates and the per-slot draw lists on the host, with plain integers
 * standing in for buffers, bind groups and pipelines. Each case fills a HostScene, then passes it
 * to scene_has_translucency, scene_is_massive_points_only or scene_draw_list. The slot tests build
 * a slot that meets a list's requirements and change one thing, so that a different result has one
 * cause. Pipelines are found through the key a slot holds per family, so a test sets the slot's
 * key and the scene's pipeline entry to match. Draw items point back into the scene, which
 * therefore has to outlive them and keep its slots in place.
 */
#include "vexora/render/scene_gpu/scene_predicates.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_device.hpp"
#include "vexora/render/scene_gpu/analytic_instances.hpp"
#include "vexora/render/scene_gpu/paged_batches.hpp"
#include "vexora/render/scene_gpu/representation_resources.hpp"
#include "vexora/render/scene_gpu/semantic_tables.hpp"

namespace vexora::render::scene_predicates_test {
namespace {

using core::RepresentationKind;

using testing::HostDevice;

using Slot = GpuSlot<HostDevice>;

// Record buffers live in the record cache; slots only point at them.
const int kRecordBuffers[3] = {1, 2, 3};

// The fields of the GPU scene the predicates and lists read.
struct HostScene {
  // Draw items carry the address of an element here. Growing or reassigning the vector invalidates
  // them, so a list is built after the slots are set and read before they change again.
  std::vector<Slot> slots;
  // Pipelines are plain integers, so a test can tell from the value alone which entry was
  // resolved.
  SpecializedPipelines<int> pipelines{16};
  SemanticTables<HostDevice> semantic;
  std::vector<GpuPagedInstanceBatch<HostDevice>> paged_instances;
  PagedChunkBatch<HostDevice> paged_chunks;
  PagedBondBatch<HostDevice> paged_bonds;
  std::vector<VolumeSlot<HostDevice>> volume_slots;
  std::vector<MeshSlot<HostDevice>> mesh_slots;
  std::vector<SegmentationSlot<HostDevice>> segmentation_slots;
};

// The massive-points cases vary the atom count around the 131072 threshold. Flags and translucency
// keep their defaults here; the cases that need them set them after the push.
Slot points_slot(std::uint32_t atoms) {
  Slot slot;
  slot.kind = RepresentationKind::Points;
  slot.draw_state = 1;
  slot.atom_count = atoms;
  slot.atom_records = &kRecordBuffers[0];
  slot.draw_bind_group = 1;
  return slot;
}

// A slot every list could draw: all resident data, bind groups and counts.
Slot full_slot(RepresentationKind kind, std::uint8_t flags = 0, std::uint8_t translucent = 0) {
  // The handles need only be present, and their values carry no meaning. Draw state 1 is accepted
  // by both the sphere and the bond list, while 2 is left to the bond list and 0 drops the slot
  // from it.
  Slot slot;
  slot.kind = kind;
  slot.flags = flags;
  slot.translucent = translucent;
  slot.draw_state = 1;
  slot.atom_count = 10;
  slot.bond_count = 9;
  slot.cartoon_index_count = 6;
  slot.atom_records = &kRecordBuffers[0];
  slot.bond_records = &kRecordBuffers[1];
  slot.surface_data = &kRecordBuffers[2];
  // Indices and bind group are optionals, so a test takes one away with reset() and leaves the
  // counts as they are.
  slot.ribbon.indices = 4;
  slot.draw_bind_group = 5;
  slot.ribbon.bind_group = 6;
  return slot;
}

// One opaque Points slot of 2^17 atoms: massive points on its own.
void massive_slot(HostScene& s) { s.slots.push_back(points_slot(131072)); }

void add_batches(HostScene& s, std::vector<std::uint32_t> counts) {
  // The last field is the point count that the predicate sums over the batches. The first two
  // start out false and zero, and single cases then set translucent or extra_draws by name.
  for (const std::uint32_t n : counts) s.semantic.point_batches.batches.push_back({false, 0, n});
}

TEST(ScenePredicates, TranslucencyAndMassivePoints) {
  using Change = std::function<void(HostScene&)>;
  struct Case {
    const char* name;
    Change change;
    bool translucent;
    bool massive;
  };
  // Many cases start from massive_slot, which alone yields true for massive points. A false there
  // must come from what was added, and a true shows that the addition was ignored as not drawable.
  // The batch cases sit on the threshold: 65536 + 65536 = 131072 passes and 65536 + 65535 = 131071
  // does not. 0xFFFFFFFF + 1 would wrap to 0 in 32 bits, so the sum has to be wider to pass.
  const std::vector<Case> cases = {
      {"empty", [](HostScene&) {}, false, false},
      {"Points slot of 2^17", massive_slot, false, true},
      {"Points slot of 2^17 - 1", [](HostScene& s) { s.slots.push_back(points_slot(131071)); },
       false, false},
      {"Points slot not drawn", [](HostScene& s) {
         s.slots.push_back(points_slot(131072));
         s.slots.back().draw_state = 0;
       }, false, false},
      {"Points slot with a flag", [](HostScene& s) {
         s.slots.push_back(points_slot(131072));
         s.slots.back().flags = 1;
       }, false, false},
      {"translucent Points slot", [](HostScene& s) {
         s.slots.push_back(points_slot(131072));
         s.slots.back().translucent = 1;
       }, true, false},
      {"translucent slot not drawn", [](HostScene& s) {
         s.slots.push_back(full_slot(RepresentationKind::Spacefill, 0, 1));
         s.slots.back().draw_state = 0;
       }, false, false},
      {"two batches of 65,536", [](HostScene& s) { add_batches(s, {65536, 65536}); }, false, true},
      {"batches one short", [](HostScene& s) { add_batches(s, {65536, 65535}); }, false, false},
      {"batch sum past 32 bits", [](HostScene& s) { add_batches(s, {0xFFFFFFFFu, 1}); }, false,
       true},
      {"batches present: the Points slot does not count", [](HostScene& s) {
         // The slot's 200000 atoms would pass on their own. With a batch present the batch sum of
         // 10 decides, and it is too small.
         add_batches(s, {10});
         s.slots.push_back(points_slot(200000));
       }, false, false},
      {"batch with extra draws", [](HostScene& s) {
         // The counts reach 131072 exactly, so the extra draw on one batch is all that turns the
         // result to false.
         add_batches(s, {65536, 65536});
         s.semantic.point_batches.batches[1].extra_draws = 1;
       }, false, false},
      {"translucent batch", [](HostScene& s) {
         add_batches(s, {65536, 65536});
         s.semantic.point_batches.batches[0].translucent = true;
       }, true, false},
      {"density volume", [](HostScene& s) {
         massive_slot(s);
         s.volume_slots.emplace_back();
       }, true, false},
      {"labels", [](HostScene& s) { s.semantic.labels.label_count = 1; }, true, false},
      {"glyphs", [](HostScene& s) {
         massive_slot(s);
         s.semantic.interactions.glyph_count = 3;
       }, true, false},
      {"translucent instance batch", [](HostScene& s) {
         // The translucent batch is the second one, so a predicate that looked at the first batch
         // alone would fail here.
         s.semantic.instance_batches.batches.resize(2);
         s.semantic.instance_batches.batches[1].translucent = true;
       }, true, false},
      {"opaque instance batch", [](HostScene& s) {
         // An opaque instance batch adds no translucency, but its presence is enough to end
         // massive points.
         massive_slot(s);
         s.semantic.instance_batches.batches.resize(1);
       }, false, false},
      {"translucent paged instances", [](HostScene& s) {
         s.paged_instances.emplace_back();
         s.paged_instances.back().translucent = true;
       }, true, false},
      {"translucent primitives", [](HostScene& s) { s.semantic.primitives.translucent = true; },
       true, false},
      {"translucent ligand poses", [](HostScene& s) { s.semantic.ligand_poses.translucent = true; },
       true, false},
      {"drawn segmentation", [](HostScene& s) { s.segmentation_slots.push_back({1}); }, true,
       false},
      {"undrawn segmentation", [](HostScene& s) {
         // An undrawn segmentation slot is not translucent, yet it still ends massive points. A
         // mesh without indices, by contrast, is ignored by both predicates.
         massive_slot(s);
         s.segmentation_slots.push_back({0});
       }, false, false},
      {"translucent mesh without indices", [](HostScene& s) {
         massive_slot(s);
         s.mesh_slots.push_back({1, 0, 1, 1});
       }, false, true},
      {"translucent mesh", [](HostScene& s) { s.mesh_slots.push_back({1, 3, 1, 1}); }, true,
       false},
      {"opaque drawable mesh", [](HostScene& s) {
         massive_slot(s);
         s.mesh_slots.push_back({0, 3, 1, 1});
       }, false, false},
      {"opaque mesh without vertices", [](HostScene& s) {
         massive_slot(s);
         s.mesh_slots.push_back({0, 3, std::nullopt, 1});
       }, false, true},
      {"opaque sphere slot", [](HostScene& s) {
         massive_slot(s);
         s.slots.push_back(full_slot(RepresentationKind::Spacefill));
       }, false, false},
      {"opaque cartoon slot", [](HostScene& s) {
         massive_slot(s);
         s.slots.push_back(full_slot(RepresentationKind::Tube));
         // Cartoon-like slots with bond records are yielded by the bond list too. Without the
         // records that list drops the slot, which leaves its ribbon to end massive points.
         s.slots.back().bond_records = nullptr;
       }, false, false},
      {"drawable primitives", [](HostScene& s) {
         massive_slot(s);
         s.semantic.primitives.primitives = 1;
         s.semantic.primitives.primitive_count = 2;
       }, false, false},
      {"primitives without a count", [](HostScene& s) {
         massive_slot(s);
         s.semantic.primitives.primitives = 1;
       }, false, true},
      {"ligand poses with every draw", [](HostScene& s) {
         massive_slot(s);
         s.semantic.ligand_poses.bind_group = 1;
         // The pose draw needs this buffer as well as the bind group and a staged group. The next
         // case leaves out this buffer alone, and the scene counts as massive points again.
         s.semantic.ligand_poses.buffers[GpuLigandPoses<HostDevice>::Indirect] = 2;
         s.semantic.ligand_poses.staging.groups.push_back({0, 0, 3, 0});
       }, false, false},
      {"ligand poses missing a draw", [](HostScene& s) {
         massive_slot(s);
         s.semantic.ligand_poses.bind_group = 1;
         s.semantic.ligand_poses.staging.groups.push_back({0, 0, 3, 0});
       }, false, true},
      {"paged chunks drawing", [](HostScene& s) {
         massive_slot(s);
         s.paged_chunks.placements.emplace_back();
         // Placements alone do not draw. The case after this one has the placement but no buffers
         // and stays massive.
         s.paged_chunks.buffers = PagedChunkBuffers<HostDevice>{1, 2, 3, 4};
       }, false, false},
      {"paged chunks without buffers", [](HostScene& s) {
         massive_slot(s);
         s.paged_chunks.placements.emplace_back();
       }, false, true},
      {"paged bonds drawing", [](HostScene& s) {
         massive_slot(s);
         s.paged_bonds.placements.emplace_back();
         s.paged_bonds.buffers = PagedBondBuffers<HostDevice>{1, 2, 3};
       }, false, false},
  };
  for (const Case& c : cases) {
    // A fresh scene per case, since the changes only add to it and would otherwise pile up.
    HostScene scene;
    c.change(scene);
    EXPECT_EQ(scene_has_translucency(scene), c.translucent) << c.name;
    EXPECT_EQ(scene_is_massive_points_only(scene), c.massive) << c.name;
  }
}

// The slot positions a list yields.
std::vector<std::size_t> yielded(const HostScene& scene, DrawListKind kind,
                                 std::uint8_t translucent) {
  std::vector<std::size_t> out;
  for (const DrawItem<HostDevice>& item : scene_draw_list(scene, kind, translucent)) {
    // The item holds a pointer into scene.slots, so subtracting the start of the vector gives the
    // index. This holds because the scene is taken by reference; a copy would have its slots
    // elsewhere.
    out.push_back(static_cast<std::size_t>(item.slot - scene.slots.data()));
  }
  return out;
}

TEST(SlotDrawLists, SlotsYieldedByEachList) {
  HostScene scene;
  scene.slots = {
      full_slot(RepresentationKind::Spacefill),              // 0
      full_slot(RepresentationKind::Surface, kAsSpheresFlag),  // 1
      full_slot(RepresentationKind::Surface),                // 2
      full_slot(RepresentationKind::Cartoon),                // 3
      full_slot(RepresentationKind::Beads, 0, 1),            // 4: translucent
      full_slot(RepresentationKind::Lines),                  // 5
      full_slot(RepresentationKind::PaperChain),             // 6
  };
  // State 2 takes slot 5 out of the sphere list but not out of the bond list, hence the 5 in the
  // opaque bond result below.
  scene.slots[5].draw_state = 2;  // drawn by the bond list only
  // Without indices slot 6 leaves the cartoon list, but it keeps its bond records and so stays in
  // the bond list.
  scene.slots[6].ribbon.indices.reset();
  using V = std::vector<std::size_t>;
  // The parentheses around V{...} are needed: the preprocessor would split the macro argument at
  // the commas inside the braces.
  EXPECT_EQ(yielded(scene, DrawListKind::Spheres, 0), (V{0, 1}));
  EXPECT_EQ(yielded(scene, DrawListKind::Spheres, 1), (V{4}));
  // The bond list goes by records, count and draw state here, not by representation: the surface
  // and cartoon slots are in it too. Slot 4 is missing only because it is translucent.
  EXPECT_EQ(yielded(scene, DrawListKind::Bonds, 0), (V{0, 1, 2, 3, 5, 6}));
  EXPECT_EQ(yielded(scene, DrawListKind::Bonds, 1), (V{4}));
  EXPECT_EQ(yielded(scene, DrawListKind::Cartoon, 0), (V{3}));
  EXPECT_EQ(yielded(scene, DrawListKind::Cartoon, 1), (V{}));
  EXPECT_EQ(yielded(scene, DrawListKind::Surfaces, 0), (V{2}));

  // Each requirement of a list, removed once, drops the slot.
  struct Case {
    const char* name;
    DrawListKind kind;
    RepresentationKind representation;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*spoil)(Slot&);
  };
  const std::vector<Case> cases = {
      {"sphere atoms", DrawListKind::Spheres, RepresentationKind::Licorice,
       [](Slot& s) { s.atom_records = nullptr; }},
      {"sphere bind group", DrawListKind::Spheres, RepresentationKind::BallAndStick,
       [](Slot& s) { s.draw_bind_group.reset(); }},
      {"sphere draw state", DrawListKind::Spheres, RepresentationKind::Spacefill,
       [](Slot& s) { s.draw_state = 2; }},
      {"sphere atom count", DrawListKind::Spheres, RepresentationKind::Spacefill,
       [](Slot& s) { s.atom_count = 0; }},
      {"bond records", DrawListKind::Bonds, RepresentationKind::Lines,
       [](Slot& s) { s.bond_records = nullptr; }},
      {"bond draw state", DrawListKind::Bonds, RepresentationKind::Lines,
       [](Slot& s) { s.draw_state = 0; }},
      {"bond count", DrawListKind::Bonds, RepresentationKind::Lines,
       [](Slot& s) { s.bond_count = 0; }},
      {"cartoon bind group", DrawListKind::Cartoon, RepresentationKind::Trace,
       [](Slot& s) { s.ribbon.bind_group.reset(); }},
      {"cartoon index count", DrawListKind::Cartoon, RepresentationKind::Rocket,
       [](Slot& s) { s.cartoon_index_count = 0; }},
      {"surface data", DrawListKind::Surfaces, RepresentationKind::Surface,
       [](Slot& s) { s.surface_data = nullptr; }},
      {"surface atom count", DrawListKind::Surfaces, RepresentationKind::Surface,
       [](Slot& s) { s.atom_count = 0; }},
  };
  for (const Case& c : cases) {
    HostScene one;
    one.slots.push_back(full_slot(c.representation));
    // The slot must be listed before it is spoiled; otherwise the empty list afterwards would
    // prove nothing about the removed requirement.
    EXPECT_EQ(yielded(one, c.kind, 0), (V{0})) << c.name;
    c.spoil(one.slots[0]);
    EXPECT_EQ(yielded(one, c.kind, 0), (V{})) << c.name;
  }
}

SpecializationKey key_for(std::size_t family, std::uint64_t identity) {
  // The family is an index into kPipelineFamilies and must be in range. Slot and pipeline entry
  // have to be given equal keys, identity and form included, for the lookup to succeed.
  return SpecializationKey{std::string(kPipelineFamilies[family]), identity, kSpecializedForm};
}

TEST(SlotDrawLists, FlagBitsChooseTheFamilyWhosePipelineIsResolved) {
  struct Case {
    DrawListKind list;
    RepresentationKind kind;
    std::uint8_t flags;
    std::size_t family;
  };
  // A flag moves a slot to the neighbouring family: clipped spheres from 0 to 1, wire bonds from 2
  // to 3, grid surfaces from 6 to 7. The cartoon row sets every bit and still expects family 5, so
  // flags do not choose there.
  const std::vector<Case> cases = {
      {DrawListKind::Spheres, RepresentationKind::Spacefill, 0, 0},
      {DrawListKind::Spheres, RepresentationKind::Spacefill, kClippedFlag, 1},
      {DrawListKind::Bonds, RepresentationKind::BallAndStick, 0, 2},
      {DrawListKind::Bonds, RepresentationKind::BallAndStick, kWireBondsFlag, 3},
      {DrawListKind::Cartoon, RepresentationKind::Cartoon, 0xFF, 5},
      {DrawListKind::Surfaces, RepresentationKind::Surface, 0, 6},
      {DrawListKind::Surfaces, RepresentationKind::Surface, kGridSurfaceFlag, 7},
  };
  for (const Case& c : cases) {
    HostScene scene;
    Slot slot = full_slot(c.kind, c.flags);
    // Every family has a compiled pipeline numbered after it.
    for (std::size_t f = 0; f < kPipelineFamilies.size(); ++f) {
      slot.specializations[f] = key_for(f, 42);
      // Pipeline 100 + f names its family: wire bonds must resolve to 103, and a 102 would mean
      // the flag was ignored.
      scene.pipelines.insert_compiled(key_for(f, 42), static_cast<int>(100 + f), 1);
    }
    // The slot is copied into the scene, so its keys have to be filled in before this line.
    scene.slots.push_back(slot);
    const auto list = scene_draw_list(scene, c.list, 0);
    ASSERT_FALSE(list.empty()) << c.family;
    // The item is copied out of the list, but its pipeline pointer still refers to storage outside
    // the item.
    const DrawItem<HostDevice> item = *list.begin();
    ASSERT_NE(item.pipeline, nullptr) << c.family;
    EXPECT_EQ(*item.pipeline, static_cast<int>(100 + c.family));
    EXPECT_EQ(item.flags, c.flags);
  }

  // The cartoon list resolves the family its caller names.
  HostScene scene;
  Slot cartoon = full_slot(RepresentationKind::Cartoon);
  cartoon.specializations[10] = key_for(10, 1);
  // Family 10 has the scene's only pipeline, so the 7 below can come only from the family passed
  // as the last argument.
  scene.pipelines.insert_compiled(key_for(10, 1), 7, 1);
  scene.slots.push_back(cartoon);
  const DrawItem<HostDevice> shadow = *scene_draw_list(scene, DrawListKind::Cartoon, 0, 10).begin();
  ASSERT_NE(shadow.pipeline, nullptr);
  EXPECT_EQ(*shadow.pipeline, 7);
  // Addresses are compared, not values: the item refers to the handle inside the scene's own slot
  // rather than to a copy.
  EXPECT_EQ(shadow.resources, &*scene.slots[0].ribbon.bind_group);
  EXPECT_EQ(shadow.data, &*scene.slots[0].ribbon.indices);
}

TEST(SlotDrawLists, OnlyCompiledSpecialisationsYieldAPipeline) {
  HostScene scene;
  scene.pipelines.insert_compiled(key_for(0, 1), 11, 1);
  // This key gets a compiled entry, 33, although its form asks for no specialisation. A lookup
  // that ignored the form would return that entry, so the case shows that the form is checked as
  // well.
  SpecializationKey unspecialised = key_for(0, 3);
  unspecialised.form = kNoSpecialization;
  scene.pipelines.insert_compiled(unspecialised, 33, 1);
  // Identity 4 has an entry that records a refusal, while identity 2 has no entry at all. Both
  // must give a null pipeline.
  scene.pipelines.record_not_compiled(key_for(0, 4), 1, "refused");
  struct Case {
    const char* name;
    SpecializationKey key;
    bool pipeline;
  };
  const std::vector<Case> cases = {
      {"compiled", key_for(0, 1), true},
      {"still compiling", key_for(0, 2), false},
      {"form 255, even with an entry", unspecialised, false},
      {"refused", key_for(0, 4), false},
  };
  for (const Case& c : cases) {
    // The slot is replaced for each case while the pipelines stay, so the key is the only thing
    // that differs between cases.
    scene.slots = {full_slot(RepresentationKind::Spacefill)};
    scene.slots[0].specializations[0] = c.key;
    const auto list = scene_draw_list(scene, DrawListKind::Spheres, 0);
    ASSERT_FALSE(list.empty()) << c.name;
    const DrawItem<HostDevice> item = *list.begin();
    // A null pipeline is a normal result here, not a reason to leave the slot out of the list; a
    // caller has to check for it before dereferencing.
    EXPECT_EQ(item.pipeline != nullptr, c.pipeline) << c.name;
    if (c.pipeline) {
      EXPECT_EQ(*item.pipeline, 11);
    }
    // The slot is drawn either way, from its own resources.
    EXPECT_EQ(item.resources, &*scene.slots[0].draw_bind_group);
    // atom_records is already a pointer and is passed on as it is, whereas the bind group above is
    // held by value in an optional and is referred to by its address.
    EXPECT_EQ(item.data, scene.slots[0].atom_records);
  }
}

}  // namespace
}  // namespace vexora::render::scene_predicates_test
