/*
 * Checks the order and equality of nested keys: a RecordState sits in a RecordKey, which sits in a
 * VisibilityKey, while SurfaceFieldKey is tested by itself. Float fields are held as bit patterns
 * in unsigned words, which gives a strict order even for NaN and signed zero. Where precedence is
 * tested, two fields are often changed in opposite directions, so the sign of the result shows
 * which one is compared first.
 */
#include "vexora/render/scene_gpu/record_key.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "vexora/render/scene_gpu/record_state.hpp"
#include "vexora/render/scene_gpu/surface_field_key.hpp"
#include "vexora/render/scene_gpu/visibility_key.hpp"

namespace vexora::render::record_key_test {
namespace {

using core::RepresentationKind;
using core::RepresentationTarget;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(RecordCode, MapsEveryKind) {
  struct Case {
    RepresentationKind kind;
    std::uint8_t code;
  };
  const Case cases[] = {
      {RepresentationKind::Spacefill, 0},     {RepresentationKind::BallAndStick, 1},
      {RepresentationKind::Licorice, 2},      {RepresentationKind::Lines, 7},
      {RepresentationKind::Cartoon, 3},       {RepresentationKind::Trace, 8},
      {RepresentationKind::Tube, 9},          {RepresentationKind::Surface, 4},
      {RepresentationKind::Volume, 5},        {RepresentationKind::Segmentation, 10},
      {RepresentationKind::Beads, 11},        {RepresentationKind::Rocket, 12},
      {RepresentationKind::Twister, 13},      {RepresentationKind::PaperChain, 14},
      {RepresentationKind::Points, 6},
  };
  // When the number of kinds grows, this stops the build until the table has a case for the new
  // one.
  static_assert(std::size(cases) == core::kRepresentationKindCount);
  for (const Case& c : cases) {
    EXPECT_EQ(record_code(c.kind), c.code) << core::debug_text(c.kind);
  }
}

TEST(RecordState, TargetOrderKeyPerKindSeed) {
  // Values worked out by hand from seeds 0xCBF29CE484222325,
  // 0x4BF29CE484222325 and 0x0BF29CE484222325 for kinds 0, 1 and 2.
  struct Case {
    RepresentationTarget target;
    std::uint64_t key;
  };
  // In these cases the kind changes only the top two bits: {0, 5, 1}, {1, 5, 1} and {2, 5, 1}
  // begin with 01, 10 and 11 and share the other 62. The key does not rise with the index, as
  // index 5 gives a smaller one than index 0.
  const Case cases[] = {
      {{0, 0, 0}, 0x48328807b4eb6fedull}, {{0, 5, 1}, 0x48218b07b4dd01d3ull},
      {{1, 5, 1}, 0x88218b07b4dd01d3ull}, {{2, 5, 1}, 0xc8218b07b4dd01d3ull},
      {{2, 0, 0}, 0xc8328807b4eb6fedull}, {{1, 7, 3}, 0x88285507b4e2c4bfull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(target_order_key(c.target), c.key)
        << c.target.kind << " " << c.target.index << " " << c.target.generation;
  }
}

TEST(RecordState, OrderTargetThenCodeThenPairs) {
  // The middling values leave room for a case to go below or above base in a field.
  RecordState base;
  base.target = {0, 5, 1};
  base.record_code = 3;
  base.radius = 10;
  base.bond_radius = 10;
  base.probe_radius = 10;
  base.isolevel = 10;
  base.surface_kind = 10;
  base.surface_style = 10;

  // Each case changes one thing of base; the expected sign follows the
  // order's precedence, not the field's own value.
  struct Case {
    const char* what;
    RecordState state;
    std::strong_ordering versus_base;
  };
  // Works on a copy, so no case sees the change made by another.
  auto with = [&](auto change) {
    RecordState s = base;
    change(s);
    return s;
  };
  // Radius and bond radius compare as one pair with the radius in the high half, so (11, 0) is
  // greater than (10, 10). Read as signed, 0x80000000 would be negative and sort below 10.
  const Case cases[] = {
      // Target key 0x48218b... < 0x48328807... although index 0 < 5.
      {"lower index, larger key", with([](RecordState& s) { s.target = {0, 0, 0}; }),
       std::strong_ordering::greater},
      {"kind 1 target", with([](RecordState& s) { s.target = {1, 5, 1}; }),
       std::strong_ordering::greater},
      {"target beats code", with([](RecordState& s) {
         // The code drops from 3 to 0, which alone would give less, so the result shows that the
         // target is compared first.
         s.target = {0, 0, 0};
         s.record_code = 0;
       }),
       std::strong_ordering::greater},
      {"code", with([](RecordState& s) { s.record_code = 2; }), std::strong_ordering::less},
      {"code beats radius", with([](RecordState& s) {
         s.record_code = 4;
         s.radius = 0;
       }),
       std::strong_ordering::greater},
      {"radius high half", with([](RecordState& s) {
         s.radius = 11;
         s.bond_radius = 0;
       }),
       std::strong_ordering::greater},
      {"bond radius low half", with([](RecordState& s) { s.bond_radius = 9; }),
       std::strong_ordering::less},
      {"first pair beats second", with([](RecordState& s) {
         s.bond_radius = 9;
         s.probe_radius = 99;
       }),
       std::strong_ordering::less},
      {"isolevel", with([](RecordState& s) { s.isolevel = 11; }), std::strong_ordering::greater},
      {"surface style", with([](RecordState& s) { s.surface_style = 9; }),
       std::strong_ordering::less},
      {"unsigned words", with([](RecordState& s) { s.surface_kind = 0x80000000u; }),
       std::strong_ordering::greater},
      {"same", base, std::strong_ordering::equal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.state <=> base, c.versus_base) << c.what;
  }
}

TEST(RecordState, SignedZeroDiffersAndNanPatternsMatch) {
  RecordState a;
  a.radius = bits(0.0f);
  RecordState b = a;
  // As floats the two zeros are equal, but their patterns are 0x00000000 and 0x80000000, so they
  // make different states.
  b.radius = bits(-0.0f);
  EXPECT_NE(a, b);
  EXPECT_NE(a <=> b, std::strong_ordering::equal);

  // A float NaN is not equal even to itself, so a key compared by value could not be found again.
  // Equal patterns do match.
  const std::uint32_t nan = bits(std::numeric_limits<float>::quiet_NaN());
  RecordState c = a;
  c.isolevel = nan;
  RecordState d = a;
  d.isolevel = nan;
  EXPECT_EQ(c, d);
  EXPECT_EQ(c <=> d, std::strong_ordering::equal);
  d.isolevel = nan | 1u;  // another NaN pattern
  EXPECT_NE(c, d);
}

// Two keys made with the same stamp are equal, so a test can start from a matching pair. Structure
// index 2 leaves a smaller index free to test against.
RecordKey key_with(std::uint64_t stamp) {
  RecordKey k;
  k.structure = core::StructureHandle{{2, 1}};
  k.selection = std::uint64_t{77};
  k.structure_stamp = stamp;
  return k;
}

TEST(RecordKey, FieldOrder) {
  RecordKey a = key_with(5);
  RecordKey b = key_with(5);
  EXPECT_EQ(a, b);
  // The structure handle comes before everything else.
  b.structure = core::StructureHandle{{1, 9}};
  b.structure_stamp = 99;
  EXPECT_GT(a, b);
  // A fingerprint orders before any handle, whatever the numbers.
  b = key_with(5);
  // The selection holds either a number or a handle, and which of the two it holds is compared
  // before the value: 77 sorts before handle {0, 0}.
  b.selection = core::SelectionHandle{{0, 0}};
  EXPECT_LT(a, b);
  // The asset identity comes before the record state and the revisions.
  b = key_with(5);
  b.asset.content_hash = 1;
  b.state.record_code = 0;
  // Code 14 and revision 9 would both make a the greater key, so less can only come from the
  // asset.
  a.state.record_code = 14;
  a.appearance_property_revision = 9;
  EXPECT_LT(a, b);
  // The revisions come last, colour before appearance.
  a = key_with(5);
  // Both keys are rebuilt, since a still carries the code and revision set above.
  b = key_with(5);
  a.colour_property_revision = 1;
  b.appearance_property_revision = 2;
  EXPECT_GT(a, b);
}

TEST(RecordKey, EqualityComparesTargetAndShapeBits) {
  RecordKey a = key_with(1);
  RecordKey b = a;
  b.state.bond_radius = bits(-0.0f);
  EXPECT_NE(a, b);
  b = a;
  b.state.target.generation = 1;
  EXPECT_NE(a, b);
}

TEST(VisibilityKey, RecordThenLodVisualBreakLength) {
  // The steps below make the field just tested equal, so the next one in the order decides.
  VisibilityKey a{key_with(1), 2, true, 500};
  VisibilityKey b{key_with(2), 0, false, 0};
  EXPECT_LT(a, b);
  b.record = a.record;
  EXPECT_GT(a, b);  // lod 2 > 0
  b.lod = 2;
  EXPECT_GT(a, b);  // visual true after false
  b.visual = true;
  b.bond_break_length = bits(-0.0f);  // 0x80000000 as a pattern
  EXPECT_LT(a, b);
  b.bond_break_length = 500;
  EXPECT_EQ(a, b);
}

TEST(SurfaceFieldKey, FloatsCompareAsPatterns) {
  SurfaceFieldKey a;
  a.probe = bits(1.4f);
  SurfaceFieldKey b = a;
  EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  b.probe = bits(-1.4f);  // sign bit set: larger as a pattern
  EXPECT_LT(a, b);
  a.probe = bits(0.0f);
  b.probe = bits(-0.0f);
  EXPECT_LT(a, b);
  const std::uint32_t nan = bits(std::numeric_limits<float>::quiet_NaN());
  a.sigma = nan;
  b = a;
  EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  // The record identity comes before the surface words.
  b.record_revision = 1;
  // Sigma 0 is below the NaN pattern in a, yet b stays greater through its revision.
  b.sigma = 0;
  EXPECT_LT(a, b);
}

}  // namespace
}  // namespace vexora::render::record_key_test
