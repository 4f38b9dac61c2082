// The dispatch rule shared by every compute program, and the slot walk of
// visibility culling as a plan: which pipelines a slot records, in which
// order, with which group and dispatch.
#include "vexora/render/passes/cull_plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexora/render/scene_gpu/structure.hpp"
#include "vexora/render/scene_gpu/sync/sync.hpp"
#include "vexora/render/scene_gpu/visual_property_table.hpp"

namespace vexora::render::cull_plan_test {
namespace {

using core::RepresentationKind;

// Works in two steps: items are divided by 64 and rounded up to workgroups, then the groups are
// split into the fewest rows of at most 65,535, with x rounded up so that the rows cover them. The
// same table then checks the two other dispatch functions against it.
TEST(ComputeDispatch, SplitsGroupsIntoRowsOfAtMost65535) {
  struct Case {
    std::uint64_t n;
    ComputeDispatch expected;
  };
  // For 8,388,481 items, 131,071 groups are one more than two full rows hold, so there are three
  // rows of ceil(131,071 / 3) = 43,691. For 0xFFFFFFFF, 67,108,864 groups need 1,025 rows of
  // 65,473.
  const Case cases[] = {
      {0, {0, 0, 1}},
      {1, {1, 1, 1}},
      {64, {1, 1, 1}},
      {65, {2, 1, 1}},
      {4194240, {65535, 1, 1}},  // 65,535 full groups: one row
      {4194241, {32768, 2, 1}},  // one group more: two rows of half
      {8388480, {65535, 2, 1}},
      {8388481, {43691, 3, 1}},
      {0xFFFFFFFFull, {65473, 1025, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const ComputeDispatch d = compute_dispatch(c.n);
    EXPECT_EQ(d, c.expected);
    // Zero items must give an empty dispatch and one item must not, so a caller can test for work
    // without knowing the count.
    EXPECT_EQ(d.empty(), c.n == 0);
    // Every item has an invocation, and the rows never pass the limit.
    EXPECT_GE(std::uint64_t{d.x} * d.y * 64, c.n);
    EXPECT_LE(d.x, 65535u);
    // The trajectory and attribute programs dispatch by the same rule.
    const std::array<std::uint32_t, 2> attribute = dispatch_2d(c.n);
    EXPECT_EQ(attribute[0], d.x);
    EXPECT_EQ(attribute[1], d.y);
    // The trajectory function is given a third of the items, so its result matches only if it
    // dispatches three items per unit of its argument. Counts not divisible by 3 have no such
    // argument and are passed over; the bound keeps the cast below from truncating. The rows 0,
    // 4,194,240, 8,388,480 and 0xFFFFFFFF get here.
    if (c.n % 3 == 0 && c.n / 3 <= 0xFFFFFFFFull) {
      const TrajectoryDispatch t = trajectory_dispatch(static_cast<std::uint32_t>(c.n / 3));
      EXPECT_EQ((ComputeDispatch{t.x, t.y, t.z}), d);
    }
  }
}

TEST(CullFrame, TilesTakePartBelowTheTileIndexMask) {
  // 9,600,000 pixels in 150,000 tiles make 64 pixels a tile.
  EXPECT_EQ(screen_tile_count(4000, 2400), 150000u);
  struct Case {
    std::uint32_t tiles;
    bool flag;
  };
  // The limit is 262,143 = 2^18 - 1 and is itself excluded: 262,142 is the last count with the
  // flag set.
  for (const Case c : {Case{0, true}, Case{150000, true}, Case{262142, true},
                       Case{262143, false}, Case{262144, false}}) {
    SCOPED_TRACE(c.tiles);
    const CullFrame frame = CullFrame::of(c.tiles);
    EXPECT_EQ(frame.tile_flag, c.flag);
    // The dispatch is filled in whatever the flag says, because a frame over the limit still
    // resets its tiles, as a case of the slot plan below shows.
    EXPECT_EQ(frame.tile_dispatch, compute_dispatch(c.tiles));
  }
}

// A slot that meets every condition for being recorded, so that a case can take away one of them
// and see the plan become empty. Key, lanes and entities keep their defaults; cases that need them
// set them.
CullSlotInputs slot(RepresentationKind kind, std::uint32_t atoms, std::uint32_t bonds) {
  CullSlotInputs s;
  s.visible = true;
  s.kind = kind;
  s.atoms = atoms;
  s.bonds = bonds;
  s.bind_groups = true;
  s.cull_state = true;
  return s;
}

// Keys made here differ in the level of detail alone, so equal arguments give equal keys.
VisibilityKey key(std::uint32_t lod) {
  VisibilityKey k;
  k.lod = lod;
  return k;
}

using Commands = std::vector<CullCommand>;

Commands commands_of(const CullSlotPlan& plan) { return Commands(plan.begin(), plan.end()); }

// Plans are compared as text so that a mismatch prints both whole sequences. Order, step label,
// bind group and all three dispatch sizes count towards equality.
std::string text_of(const Commands& commands) {
  std::string out;
  for (const CullCommand& c : commands) {
    out += std::string(cull_step_label(c.step)) + " g" +
           std::to_string(static_cast<int>(c.group)) + " (" + std::to_string(c.dispatch.x) + "," +
           std::to_string(c.dispatch.y) + "," + std::to_string(c.dispatch.z) + "); ";
  }
  return out;
}

constexpr ComputeDispatch kOne{1, 1, 1};
constexpr std::uint32_t kTiles = 150000;  // a 4,000 x 2,400 frame

// Resetting the arguments takes one workgroup, however large the slot is.
CullCommand reset() { return {CullStep::ResetArguments, CullGroup::Atom, kOne}; }
// Sized by the frame, not by the slot: 150,000 tiles are 2,344 groups. It assumes kTiles, so a
// case with another tile count has to write its command out.
CullCommand tiles(CullStep step) {
  return {step, CullGroup::Atom, compute_dispatch(kTiles)};
}
// The count is passed separately from the slot's atoms because a step may cover fewer: the sampled
// points bin 50,000 of 200,000.
CullCommand atoms(CullStep step, std::uint64_t n) {
  return {step, CullGroup::Atom, compute_dispatch(n)};
}
CullCommand bonds(CullStep step, std::uint64_t n) {
  return {step, CullGroup::Bond, compute_dispatch(n)};
}
CullCommand visuals(CullStep step, std::uint64_t n) {
  return {step, CullGroup::Visual, compute_dispatch(n)};
}

TEST(CullSlotPlan, RecordsTheStepsOfEachSlotKind) {
  struct Case {
    std::string name;
    CullSlotInputs inputs;
    std::uint32_t frame_tiles;
    Commands expected;
    // Last and false by default, so that only the case which takes the points path has to name it.
    bool points_path = false;
  };
  // Takes the slot by value and returns the changed copy, which lets a case alter single fields
  // inside the table's initializer.
  auto with = [](CullSlotInputs s, auto change) {
    change(s);
    return s;
  };
  // Shared by two cases that differ only in the frame's tile count: at 150,000 tiles the points
  // are sampled and compacted by tile, at 262,143 they are all binned and compacted as atoms.
  const CullSlotInputs points = slot(RepresentationKind::Points, 200000, 0);
  const Case cases[] = {
      {"spacefill below the tile threshold",
       slot(RepresentationKind::Spacefill, 131071, 0),
       kTiles,
       {reset(), atoms(CullStep::CompactAtoms, 131071)}},
      {"spacefill at the tile threshold",
       slot(RepresentationKind::Spacefill, 131072, 0),
       kTiles,
       {reset(), tiles(CullStep::ResetTiles), atoms(CullStep::BinAtoms, 131072),
        atoms(CullStep::CompactAtoms, 131072)}},
      {"points without bonds bin a sample of ceil(200,000 / 4)",
       points,
       kTiles,
       {reset(), tiles(CullStep::ResetTiles), atoms(CullStep::BinAtoms, 50000),
        tiles(CullStep::CompactTiles)},
       true},
      {"points with one bond bin fully",
       slot(RepresentationKind::Points, 200000, 1),
       kTiles,
       {reset(), tiles(CullStep::ResetTiles), atoms(CullStep::BinAtoms, 200000),
        atoms(CullStep::CompactAtoms, 200000), bonds(CullStep::CompactBonds, 1)}},
      {"points at 16,777,216 bin fully",
       slot(RepresentationKind::Points, 16777216, 0),
       kTiles,
       {reset(), tiles(CullStep::ResetTiles), atoms(CullStep::BinAtoms, 16777216),
        atoms(CullStep::CompactAtoms, 16777216)}},
      {"points in a frame of 262,143 tiles keep every visible point",
       points,
       262143,
       {reset(),
        {CullStep::ResetTiles, CullGroup::Atom, compute_dispatch(262143)},
        atoms(CullStep::BinAtoms, 200000),
        atoms(CullStep::CompactAtoms, 200000)}},
      {"lines cull no atoms and keep their bonds in order",
       slot(RepresentationKind::Lines, 10, 9),
       kTiles,
       {reset(), bonds(CullStep::CompactWireBonds, 9)}},
      {"ball and stick",
       slot(RepresentationKind::BallAndStick, 100, 99),
       kTiles,
       {reset(), atoms(CullStep::CompactAtoms, 100), bonds(CullStep::CompactBonds, 99)}},
      {"geometry lanes before culling, colour after it on the compacted atoms",
       with(slot(RepresentationKind::Spacefill, 100, 0),
            [](CullSlotInputs& s) {
              // 0x19 is 0x10 + 0x08 + 0x01, a mix that needs both evaluations: one ahead of the
              // argument reset, one after compaction.
              s.lanes = 0x19;
              // Different from the 100 atoms on purpose: both evaluations dispatch over entities,
              // 300 giving 5 groups, while compaction covers the atoms with 2.
              s.entities = 300;
            }),
       kTiles,
       {visuals(CullStep::EvaluateCullVisuals, 300), reset(),
        atoms(CullStep::CompactAtoms, 100), visuals(CullStep::EvaluateCompactVisuals, 300)}},
      {"an offset lane alone evaluates before culling",
       with(slot(RepresentationKind::Spacefill, 100, 0),
            [](CullSlotInputs& s) {
              s.lanes = 0x10;
              s.entities = 100;
            }),
       kTiles,
       {visuals(CullStep::EvaluateCullVisuals, 100), reset(),
        atoms(CullStep::CompactAtoms, 100)}},
      {"lanes without entities evaluate nothing",
       with(slot(RepresentationKind::Spacefill, 100, 0), [](CullSlotInputs& s) { s.lanes = 0x1F; }),
       kTiles,
       {reset(), atoms(CullStep::CompactAtoms, 100)}},
      {"a cartoon evaluates every entity",
       with(slot(RepresentationKind::Cartoon, 50, 0),
            [](CullSlotInputs& s) {
              s.lanes = 0x04;
              s.entities = 50;
            }),
       kTiles,
       {reset(), visuals(CullStep::EvaluateAllVisuals, 50)}},
      {"a surface with shading lanes evaluates every entity",
       with(slot(RepresentationKind::Surface, 50, 0),
            [](CullSlotInputs& s) {
              s.lanes = 0x01;
              s.entities = 50;
            }),
       kTiles,
       {reset(), atoms(CullStep::CompactAtoms, 50), visuals(CullStep::EvaluateAllVisuals, 50)}},
      {"a surface drawn as spheres is culled like atoms",
       with(slot(RepresentationKind::Surface, 50, 0),
            [](CullSlotInputs& s) {
              // This flag alone changes the last step: with the same lanes and entities, the
              // surface in the case above evaluates every entity, and this one evaluates the
              // compacted atoms.
              s.drawn_as_spheres = true;
              s.lanes = 0x01;
              s.entities = 50;
            }),
       kTiles,
       {reset(), atoms(CullStep::CompactAtoms, 50),
        visuals(CullStep::EvaluateCompactVisuals, 50)}},
      {"a surface without lanes is skipped", slot(RepresentationKind::Surface, 50, 0), kTiles, {}},
      {"a hidden slot is skipped",
       with(slot(RepresentationKind::Spacefill, 50, 0), [](CullSlotInputs& s) { s.visible = false; }),
       kTiles,
       {}},
      {"a slot without atoms or bonds is skipped", slot(RepresentationKind::Spacefill, 0, 0),
       kTiles, {}},
      {"a slot without its bind groups is skipped",
       with(slot(RepresentationKind::Spacefill, 50, 0),
            [](CullSlotInputs& s) { s.bind_groups = false; }),
       kTiles,
       {}},
      {"a slot without cull state is skipped",
       with(slot(RepresentationKind::Spacefill, 50, 0),
            [](CullSlotInputs& s) { s.cull_state = false; }),
       kTiles,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so no key recorded by an earlier case can empty a later plan.
    CulledKeys culled;
    const CullSlotPlan plan = cull_slot_plan(c.inputs, CullFrame::of(c.frame_tiles), culled);
    EXPECT_EQ(text_of(commands_of(plan)), text_of(c.expected));
    // A skipped slot has no commands, so its path is left unchecked.
    if (!c.expected.empty()) {
      EXPECT_EQ(plan.points_path, c.points_path);
    }
  }
}

// The set of culled keys is passed by reference and carries over between calls, so the order of
// the calls below matters. A count of 2 is the argument reset plus atom compaction: 100 atoms lie
// under the tile threshold and there are no bonds.
TEST(CullSlotPlan, CullsEachVisibilityKeyOncePerPass) {
  const CullFrame frame = CullFrame::of(kTiles);
  CullSlotInputs first = slot(RepresentationKind::Spacefill, 100, 0);
  first.key = key(0);
  CullSlotInputs other = first;
  other.key = key(1);
  CullSlotInputs keyless = first;
  keyless.key.reset();

  CulledKeys culled;
  EXPECT_EQ(cull_slot_plan(first, frame, culled).count, 2u);
  EXPECT_EQ(cull_slot_plan(first, frame, culled).count, 0u) << "an equal key records nothing";
  EXPECT_EQ(cull_slot_plan(other, frame, culled).count, 2u) << "a different key is culled";
  EXPECT_EQ(cull_slot_plan(keyless, frame, culled).count, 2u);
  EXPECT_EQ(cull_slot_plan(keyless, frame, culled).count, 2u) << "no key: culled every time";

  // A skipped slot does not claim its key for a later one.
  CullSlotInputs hidden = first;
  // Uses a key not seen before, so the outcome depends on visibility alone. If the hidden slot
  // claimed the key, the visible one after it would record nothing and go without culling for the
  // whole pass.
  hidden.visible = false;
  hidden.key = key(2);
  CullSlotInputs shown = hidden;
  shown.visible = true;
  EXPECT_EQ(cull_slot_plan(hidden, frame, culled).count, 0u);
  EXPECT_EQ(cull_slot_plan(shown, frame, culled).count, 2u);

  // Key 0 was claimed at the start of this test, so a count of 2 below can only come from the
  // clearing.
  culled.clear();
  EXPECT_EQ(cull_slot_plan(first, frame, culled).count, 2u) << "the next pass starts empty";
}

}  // namespace
}  // namespace vexora::render::cull_plan_test
