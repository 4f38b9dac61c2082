// The style table of a categorical segmentation (direct or hashed, how
// labels land in it, which style wins) and the uniform record built beside
// it.
#include "vexora/render/scene_gpu/segment_lookup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vexora/render/scene_gpu/segmentation_uniforms.hpp"

namespace vexora::render::segment_lookup_test {
namespace {

// NaN and infinity need cases of their own, because a clamp written with plain comparisons can let
// a NaN through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Green and blue stay 0 and alpha 255, so color[0] alone tells which style reached an entry.
core::SegmentStyle style(std::uint32_t label, std::uint8_t red = 255, float opacity = 1.0f) {
  return core::SegmentStyle{label, core::Rgba8{red, 0, 0, 255}, opacity};
}

// Walks the entries in table order: ascending labels in a direct table, probe order in a hashed
// one. Emptiness is read from present, not from the label.
std::vector<std::uint32_t> present_labels(const SegmentLookup& lookup) {
  std::vector<std::uint32_t> labels;
  for (const SegmentStyleGpu& e : lookup.entries) {
    if (e.present != 0) labels.push_back(e.label);
  }
  return labels;
}

TEST(SegmentLookup, HashIsPcgRxsMXs) {
  // Both words end in the bits 11 (0x07 and 0x93), so in a table of four entries labels 5 and
  // 2000000 collide at entry 3. The sparse test below depends on that.
  EXPECT_EQ(hash_label(5), 0x80D0D707u);
  EXPECT_EQ(hash_label(2000000), 0xD47E2B93u);
}

TEST(SegmentLookup, DenseLabelsGetADirectTable) {
  const std::vector<core::SegmentStyle> styles{style(1, 10), style(2, 20), style(3, 30)};
  const SegmentLookup lookup = SegmentLookup::build(styles);
  EXPECT_FALSE(lookup.hashed);
  EXPECT_EQ(lookup.largest_label, 3u);
  // A direct table is indexed by the label itself, so it needs the largest label + 1 entries: 3 +
  // 1 = 4.
  ASSERT_EQ(lookup.entries.size(), 4u);
  EXPECT_EQ(lookup.entries[0].present, 0u);  // label 0 has no style
  for (std::uint32_t label = 1; label <= 3; ++label) {
    const SegmentStyleGpu& e = lookup.entries[label];
    EXPECT_EQ(e.label, label);
    EXPECT_EQ(e.present, 1u);
    // Bytes become fractions of 255: label 2 was given red 20, so its entry holds 20 / 255, about
    // 0.078.
    EXPECT_FLOAT_EQ(e.color[0], 10.0f * label / 255.0f);
    EXPECT_FLOAT_EQ(e.color[3], 1.0f);
  }
  EXPECT_EQ(lookup.buffer_bytes(), 128u);
}

TEST(SegmentLookup, SparseLabelsProbeLinearlyFromTheirHash) {
  const std::vector<core::SegmentStyle> styles{style(5, 50), style(2000000, 200)};
  const SegmentLookup lookup = SegmentLookup::build(styles);
  EXPECT_TRUE(lookup.hashed);
  EXPECT_EQ(lookup.largest_label, 2000000u);
  // Two styles get four entries, twice the count and a power of two, so masking the hash gives an
  // entry and a probe for an unknown label ends at an empty one.
  ASSERT_EQ(lookup.entries.size(), 4u);
  // 5 hashes to entry 3; 2000000 too (0x...93 & 3), so it wraps to 0.
  EXPECT_EQ(lookup.entries[3].label, 5u);
  EXPECT_EQ(lookup.entries[3].present, 1u);
  EXPECT_EQ(lookup.entries[0].label, 2000000u);
  EXPECT_EQ(lookup.entries[0].present, 1u);
  EXPECT_EQ(lookup.entries[1].present, 0u);
  EXPECT_EQ(lookup.entries[2].present, 0u);
}

// A table is direct when the largest label is at most 0x100000 and at most four times the number
// of styles; otherwise it is hashed. Labels 1 and 8 pass, since 4 x 2 = 8, and take 9 entries;
// labels 1 and 9 fail and take 4. In the largest hashed case 0x40001 styles double to 0x80002,
// which rounds up to 0x100000 entries.
TEST(SegmentLookup, TheTableKindFollowsTheLabelRangeAndCount) {
  struct Case {
    std::string name;
    std::vector<core::SegmentStyle> styles;
    bool hashed;
    std::size_t entries;
  };
  // n styles labelled 1 .. n - 1, then `last`.
  const auto run = [](std::uint32_t n, std::uint32_t last) {
    std::vector<core::SegmentStyle> styles;
    styles.reserve(n);
    for (std::uint32_t label = 1; label < n; ++label) styles.push_back(style(label));
    styles.push_back(style(last));
    return styles;
  };
  const std::vector<Case> cases{
      {"no styles: one empty hashed entry", {}, true, 1},
      {"one label above the direct limit", {style(0x100001)}, true, 2},
      {"largest label at the direct limit", run(0x40000, 0x100000), false, 0x100001},
      {"largest label one above the direct limit", run(0x40001, 0x100001), true, 0x100000},
      {"4 x count just reaches the largest label", {style(1), style(8)}, false, 9},
      {"4 x count one short of the largest label", {style(1), style(9)}, true, 4},
      {"300000 labels 1 .. 300000", run(300000, 300000), false, 300001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SegmentLookup lookup = SegmentLookup::build(c.styles);
    EXPECT_EQ(lookup.hashed, c.hashed);
    EXPECT_EQ(lookup.entries.size(), c.entries);
    // The labels within a case are distinct, so equal counts mean that no style was dropped or
    // merged.
    EXPECT_EQ(present_labels(lookup).size(), c.styles.size());
  }
  const SegmentLookup empty = SegmentLookup::build({});
  EXPECT_EQ(empty.entries[0].present, 0u);
  EXPECT_EQ(empty.largest_label, 0u);
  // One 32-byte entry exists even without styles, so there is still a buffer of nonzero size to
  // bind.
  EXPECT_EQ(empty.buffer_bytes(), 32u);
}

// Every style is kept, whatever the order, and a later style of a label
// replaces the earlier one in both tables.
TEST(SegmentLookup, UnorderedStylesAreKeptAndLaterDuplicatesWin) {
  {
    const std::vector<core::SegmentStyle> styles{style(7, 70), style(3, 30)};
    const SegmentLookup lookup = SegmentLookup::build(styles);
    EXPECT_FALSE(lookup.hashed);
    EXPECT_EQ(lookup.largest_label, 7u);
    EXPECT_EQ(present_labels(lookup), (std::vector<std::uint32_t>{3, 7}));
  }
  // The first list is direct only because the rule counts list items, duplicates included: 4 x 2 =
  // 8 covers label 5, while one distinct label would give 4 and fall short.
  const std::vector<std::vector<core::SegmentStyle>> lists{
      {style(5, 10), style(5, 20)},                      // direct
      {style(5, 10), style(2000000, 99), style(5, 20)},  // hashed
  };
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(i);
    const SegmentLookup lookup = SegmentLookup::build(lists[i]);
    EXPECT_EQ(lookup.hashed, i == 1);
    std::size_t fives = 0;
    for (const SegmentStyleGpu& e : lookup.entries) {
      if (e.present == 0 || e.label != 5) continue;
      ++fives;
      EXPECT_FLOAT_EQ(e.color[0], 20.0f / 255.0f);
    }
    EXPECT_EQ(fives, 1u);
  }
}

// The matrix is column-major: c[0], c[5] and c[10] scale the axes and c[12] shifts x. The voxel
// edges are 2, 0.5 and 1.
core::StoredSegmentation grid(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz) {
  core::StoredSegmentation s;
  s.dims = {nx, ny, nz};
  s.voxel_to_world = math::Mat4::identity();
  s.voxel_to_world.c[0] = 2.0f;  // x voxels 2 units wide
  s.voxel_to_world.c[5] = 0.5f;  // y voxels half a unit: the voxel size
  s.voxel_to_world.c[12] = 10.0f;
  return s;
}

TEST(SegmentationUniforms, SanitisesSettingsAndDescribesTheLookup) {
  struct Case {
    const char* name;
    float opacity_scale;
    float step;
    float expected_scale;
    float expected_step;
  };
  const Case cases[] = {
      {"finite", 0.5f, 1.0f, 0.5f, 1.0f},
      {"nan scale -> 1", kNaN, 1.0f, 1.0f, 1.0f},
      {"inf scale -> 1", kInf, 1.0f, 1.0f, 1.0f},
      {"negative scale -> 0", -2.0f, 1.0f, 0.0f, 1.0f},
      {"nan step -> 0.65", 1.0f, kNaN, 1.0f, 0.65f},
      {"step 5 -> 2", 1.0f, 5.0f, 1.0f, 2.0f},
      {"step 0.1 -> 0.2", 1.0f, 0.1f, 1.0f, 0.2f},
  };
  const core::StoredSegmentation s = grid(4, 5, 6);
  const std::vector<core::SegmentStyle> styles{style(5), style(2000000)};
  const SegmentLookup lookup = SegmentLookup::build(styles);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Representation r;
    r.kind = core::RepresentationKind::Segmentation;
    r.segmentation.opacity_scale = c.opacity_scale;
    r.segmentation.sampling_step = c.step;
    const SegmentationUniforms u = SegmentationUniforms::from(s, r, 7, lookup);
    EXPECT_FLOAT_EQ(u.sampling[0], c.expected_scale);
    EXPECT_FLOAT_EQ(u.sampling[1], c.expected_step);
    // The smallest voxel edge, min(2, 0.5, 1).
    EXPECT_FLOAT_EQ(u.sampling[2], 0.5f);
    // Zero says that no slice plane was set. slice_plane still holds 0, 0, 1, 0 then, so a reader
    // has to test this flag and not the plane.
    EXPECT_EQ(u.sampling[3], 0.0f);
    // Hashed flag, entry count, largest label, then the 7 that was handed to from().
    EXPECT_EQ(u.lookup, (std::array<std::uint32_t, 4>{1, 4, 2000000, 7}));
    EXPECT_EQ(u.dimensions, (std::array<std::uint32_t, 4>{4, 5, 6, 0}));
    EXPECT_EQ(u.crop_maximum, (std::array<std::uint32_t, 4>{4, 5, 6, 0}));
    EXPECT_EQ(u.slice_plane, (std::array<float, 4>{0, 0, 1, 0}));
    // The inverse of the grid's matrix: voxel x = (world x - 10) / 2, which is a scale of 0.5 and
    // an offset of -5.
    EXPECT_FLOAT_EQ(u.world_to_voxel[0], 0.5f);
    EXPECT_FLOAT_EQ(u.world_to_voxel[12], -5.0f);
  }
}

TEST(SegmentationUniforms, SlicePlaneAndCropAreCarried) {
  core::Representation r;
  r.kind = core::RepresentationKind::Segmentation;
  r.segmentation.slice_plane = std::array<float, 4>{1, 0, 0, -3};
  r.segmentation.crop = core::VolumeCrop{{1, 2, 3}, {3, 4, 5}};
  const std::vector<core::SegmentStyle> styles{style(1), style(2), style(3)};
  const SegmentationUniforms u =
      SegmentationUniforms::from(grid(4, 5, 6), r, 0, SegmentLookup::build(styles));
  EXPECT_EQ(u.sampling[3], 1.0f);
  EXPECT_EQ(u.slice_plane, (std::array<float, 4>{1, 0, 0, -3}));
  EXPECT_EQ(u.crop_minimum, (std::array<std::uint32_t, 4>{1, 2, 3, 0}));
  EXPECT_EQ(u.crop_maximum, (std::array<std::uint32_t, 4>{3, 4, 5, 0}));
  EXPECT_EQ(u.lookup, (std::array<std::uint32_t, 4>{0, 4, 3, 0}));
}

}  // namespace
}  // namespace vexora::render::segment_lookup_test
