// Host packing of labels and screen overlays: the built-in font, the glyph
// records of a text, the order labels compete in, anchors resolved from
// selections, measurement strokes, and the overlay records of text, legends
// and axes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/render/scene_gpu/label_pack.hpp"
#include "vexora/render/scene_gpu/label_types.hpp"
#include "vexora/render/scene_gpu/overlay_table.hpp"

namespace vexora::render::label_packing_test {
namespace {

namespace annotation = core::annotation;
using math::Vec3;

// The font answers any character it has no glyph for with this mask, so a miss packs the same bits
// as a real question mark. The tests below use it to recognise both.
constexpr std::uint64_t kQuestionMark = 0x10041062Eull;

// The glyph's 35 mask bits, without the flag bits above them.
std::uint64_t mask_of(const LabelGpu& record) {
  // The upper three mask bits travel in a float slot, so they are read with a bit cast; a numeric
  // conversion would destroy them. The low 32 bits come from metadata[3], and 32 + 3 gives the 35.
  // This holds for glyph records only, since a marker keeps its shape in metadata[3].
  return (std::uint64_t{std::bit_cast<std::uint32_t>(record.end_offset[2]) & 0x7u} << 32) |
         record.metadata[3];
}

bool follows_backdrop(const LabelGpu& record) {
  // The flag shares a word with the top of the mask, which is why mask_of has to cut it off before
  // two masks can be compared.
  return (std::bit_cast<std::uint32_t>(record.end_offset[2]) & label_types::kBackdropColorBit) != 0;
}

// Overlay records have two integer words for the mask, so no bit cast is needed. Nothing is cut
// off here: a stray bit in metadata[2] makes the comparison fail.
std::uint64_t mask_of(const OverlayGpu& record) {
  return (std::uint64_t{record.metadata[2]} << 32) | record.metadata[1];
}

// ---------------------------------------------------------------------------
// The font.

TEST(LabelFont, TellingCharactersHaveTheirMasks) {
  struct Case {
    char32_t character;
    std::uint64_t mask;
  };
  // Lower case ASCII folds to the capital's glyph, and the capital A with ring borrows the plain
  // A. That folding stops short of accented lower case: U+00E5 gets the question mark although
  // U+00C5 has a glyph.
  const Case cases[] = {
      {U' ', 0x0},
      {U'-', 0xF8000},
      {U'.', 0x318000000},
      {U'\u00B0', 0x32526},
      {U'A', 0x4631FC62E},
      {U'\u00C5', 0x4631FC62E},
      {U'L', 0x7E1084210},
      {U'\u00E9', kQuestionMark},
      {U'\u00E5', kQuestionMark},
      {U'?', kQuestionMark},
      {U'q', label_types::glyph_bits(U'Q')},
      {U'z', label_types::glyph_bits(U'Z')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label_types::glyph_bits(c.character), c.mask)
        << std::hex << static_cast<std::uint32_t>(c.character);
  }
}

TEST(LabelFont, EveryCoveredCharacterHasInkOfItsOwnInsideTheCells) {
  // Three characters the font accepts are left out because they would break the checks below: the
  // space has no ink, the question mark equals kQuestionMark, and U+00C5 repeats the mask of A.
  const std::u32string covered = U"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-./:\u00B0";
  std::set<std::uint64_t> seen;
  for (const char32_t c : covered) {
    const std::uint64_t mask = label_types::glyph_bits(c);
    EXPECT_NE(mask, 0u) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_NE(mask, kQuestionMark) << std::hex << static_cast<std::uint32_t>(c);
    // The label record stores flags directly above the mask, so a glyph with a bit at 35 or higher
    // would run into them.
    EXPECT_EQ(mask >> 35, 0u) << std::hex << static_cast<std::uint32_t>(c);  // 5 x 7 cells only
    // insert reports false in `second` when the mask is already in the set, which catches two
    // characters that would look alike on screen.
    EXPECT_TRUE(seen.insert(mask).second)
        << "a second glyph for " << std::hex << static_cast<std::uint32_t>(c);
  }
}

// ---------------------------------------------------------------------------
// Text records.

TEST(LabelText, TwoLettersPackTwoGlyphsAroundTheAnchor) {
  std::vector<LabelGpu> records;
  const Vec3 anchor{1.0f, 2.0f, 3.0f};
  // The text is lower case on purpose, to take the folding through the packer as well. The two
  // integers after the colour are the entity word and the structure token; both are copied into
  // every glyph so that each record stands on its own.
  const std::array<float, 4> bounds =
      label_pack::pack_text(records, anchor, "ab", 0x80FF2010u, 0x30000007u, 4, {0.0f, 0.0f});
  EXPECT_EQ(bounds, (std::array<float, 4>{-11.0f, -8.0f, 11.0f, 8.0f}));
  ASSERT_EQ(records.size(), 2u);
  // Each character advances 11, so two span 22 and start at -11. A glyph is 10 wide and is placed
  // by its centre: -11 + 5 = -6, then -6 + 11 = 5. The bounds count whole advances, hence 11 and
  // not 10 on the right.
  const std::array<float, 2> x{-6.0f, 5.0f};
  const std::array<char32_t, 2> letters{U'A', U'B'};
  for (std::size_t i = 0; i < 2; ++i) {
    const LabelGpu& r = records[i];
    // Both glyphs carry the same anchor point; what sets them apart is the offset in end_offset.
    // The fourth value is the glyph width, with the height of 16 in end_offset[3].
    EXPECT_EQ(r.start_size, (std::array<float, 4>{1.0f, 2.0f, 3.0f, 10.0f}));
    EXPECT_EQ(r.end_offset[0], x[i]);
    EXPECT_EQ(r.end_offset[1], 0.0f);
    EXPECT_EQ(r.end_offset[3], 16.0f);
    EXPECT_EQ(mask_of(r), label_types::glyph_bits(letters[i]));
    EXPECT_EQ(r.metadata[0], 0x30000007u);
    EXPECT_EQ(r.metadata[1], 4u);
    EXPECT_EQ(r.metadata[2], label_kind::kGlyph);
    EXPECT_FALSE(follows_backdrop(r)) << "a colour given is drawn as given";
    // The alpha byte (0x80) is ignored.
    EXPECT_FLOAT_EQ(r.color[0], 16.0f / 255.0f);
    // Packed colours keep red in the lowest byte: 0x80FF2010 gives red 0x10 = 16, green 0x20 = 32
    // and blue 0xFF.
    EXPECT_FLOAT_EQ(r.color[1], 32.0f / 255.0f);
    EXPECT_FLOAT_EQ(r.color[2], 1.0f);
    EXPECT_EQ(r.color[3], 1.0f);
  }
}

TEST(LabelText, CharactersAreCodePointsAndAnInvalidByteIsOne) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> masks;
  };
  const std::uint64_t a = label_types::glyph_bits(U'A');
  // The literal with the invalid byte is split in two because a hex escape takes in every hex
  // digit that follows: written as one, the last A would become part of the escape.
  const Case cases[] = {
      {"\xC3\x85\xC3\xA9", {a, kQuestionMark}},  // two characters of two bytes each
      {"A\xFF"
       "A",
       {a, kQuestionMark, a}},
      {"1.5\xC2\xB0",
       {label_types::glyph_bits(U'1'), 0x318000000, label_types::glyph_bits(U'5'), 0x32526}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<LabelGpu> records;
    const auto bounds =
        label_pack::pack_text(records, {}, c.text, 0xFFFFFFFFu, 0, 0, {0.0f, -12.0f});
    // This has to be fatal, because the loop below indexes c.masks by the number of records.
    ASSERT_EQ(records.size(), c.masks.size()) << c.text;
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(mask_of(records[i]), c.masks[i]);
    // Half of an 11 wide advance per character. The offset of -12 moves the 16 high row to -12 - 8
    // = -20 and -12 + 8 = -4. Empty text makes no records but still returns bounds of zero width
    // and full height.
    const float half = 5.5f * static_cast<float>(c.masks.size());
    EXPECT_EQ(bounds, (std::array<float, 4>{-half, -20.0f, half, -4.0f})) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Packing the store's label objects.

struct Placed {
  core::Scene scene;
  core::StructureHandle structure;
};

// Four atoms on the x axis at 0, 2, 4 and 10, placed 100 up in y.
std::unique_ptr<Placed> placed_line() {
  auto p = std::make_unique<Placed>();
  auto asset = core::StructureAsset::from_source(
      core::testing::plain_provider({{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {10, 0, 0}}, {6, 6, 6, 6}),
      9);
  // gtest's fatal ASSERT macros need a function returning void, so the helpers that return a value
  // check with EXPECT.
  EXPECT_TRUE(asset.ok());
  p->structure = p->scene.add_asset(std::move(asset).value());
  // The lift of 100 tells an anchor that went through the placement from one that took raw atom
  // coordinates, where y is 0.
  p->scene.structure(p->structure)->placement = math::Mat4::translation({0.0f, 100.0f, 0.0f});
  return p;
}

annotation::TextLabel text_label(core::StructureHandle owner, const char* text, Vec3 at,
                                 std::int16_t priority = 0) {
  annotation::TextLabel label;
  label.text = std::make_shared<const std::string>(text);
  label.owner = owner;
  // A free point is already in world space: labels built here stay at `at` and do not pick up the
  // structure's placement.
  label.point = annotation::WorldPoint::free(at);
  label.priority = priority;
  return label;
}

annotation::Measurement measurement(core::StructureHandle owner, annotation::MeasurementKind kind,
                                    std::vector<Vec3> points, float value,
                                    std::int16_t priority = 0) {
  // Room for four points, the number a dihedral needs; a longer list would write past the end.
  // Shorter lists leave the rest at their defaults, and the count passed to make says how many are
  // in use.
  std::array<annotation::WorldPoint, 4> world{};
  for (std::size_t i = 0; i < points.size(); ++i) {
    world[i] = annotation::WorldPoint::free(points[i]);
  }
  // The value is handed in and not worked out from the points, so a test must pass a number that
  // suits its geometry.
  auto made = annotation::Measurement::make(owner, kind, world,
                                            static_cast<std::uint8_t>(points.size()), value, "m");
  EXPECT_TRUE(made.ok());
  annotation::Measurement m = std::move(made).value();
  m.set_priority(priority);
  return m;
}

struct Packed {
  std::vector<LabelHeaderGpu> headers;
  std::vector<LabelGpu> records;
};

// Packs with a single structure slot. The token is what the records should show in metadata[1], so
// a test can look for the 6.
Packed pack(const Placed& p, std::uint32_t token = 6) {
  Packed out;
  const LabelStructure slots[] = {{p.structure, token}};
  auto done = label_pack::pack_labels(p.scene, slots, out.headers, out.records);
  // gtest evaluates the streamed message only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(done.ok()) << done.error().text();
  return out;
}

TEST(LabelPacking, LabelsComeInPriorityOrderThenBySlot) {
  auto p = placed_line();
  core::Scene& s = p->scene;
  // Slots 0..3: a text label, a measurement, two text labels.
  s.labels.insert(core::LabelObject{text_label(p->structure, "A", {0, 0, 0}, 1)});
  s.labels.insert(core::LabelObject{measurement(p->structure, annotation::MeasurementKind::distance,
                                                {{0, 0, 0}, {0, 2, 0}}, 2.0f, 5)});
  s.labels.insert(core::LabelObject{text_label(p->structure, "C", {0, 0, 2}, 1)});
  s.labels.insert(core::LabelObject{text_label(p->structure, "D", {0, 0, 3}, -2)});
  annotation::TextLabel hidden = text_label(p->structure, "E", {0, 0, 4}, 9);
  // With priority 9 this label would lead the list if hidden labels were packed, and each
  // expectation below would shift.
  hidden.visible = false;
  s.labels.insert(core::LabelObject{hidden});
  const Packed packed = pack(*p);
  ASSERT_EQ(packed.headers.size(), 4u);
  // Higher priorities come first: the measurement with 5 in slot 1, then the two labels with 1 in
  // slot order 0 and 2, then the one with -2.
  const std::array<std::uint32_t, 4> slots{1, 0, 2, 3};
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const LabelHeaderGpu& h = packed.headers[i];
    // The ranges must tile the record list: each header starts where the one before it ended, and
    // the last ends at the size of the list. That rules out gaps, overlaps and records without a
    // header.
    EXPECT_EQ(h.range[0], next) << i;
    next += h.range[1];
    const LabelGpu& first = packed.records[h.range[0]];
    EXPECT_EQ(first.metadata[0], 0x30000000u | slots[i]) << i;
    EXPECT_EQ(first.metadata[1], 6u);
  }
  EXPECT_EQ(next, packed.records.size());
}

TEST(LabelPacking, ADistanceIsOneGuideAndItsTextBelowTheMidpoint) {
  auto p = placed_line();
  p->scene.labels.insert(core::LabelObject{measurement(
      p->structure, annotation::MeasurementKind::distance, {{0, 0, 0}, {4, 2, 0}}, 4.47f)});
  const Packed packed = pack(*p);
  ASSERT_EQ(packed.headers.size(), 1u);
  const LabelHeaderGpu& h = packed.headers[0];
  // "4.47 Å": six characters.
  ASSERT_EQ(packed.records.size(), 7u);
  // One guide and six glyphs. The space in the text takes a record too, although its mask is
  // empty.
  EXPECT_EQ(h.range, (std::array<std::uint32_t, 4>{0, 7, 0, 0}));
  const LabelGpu& guide = packed.records[0];
  EXPECT_EQ(guide.start_size, (std::array<float, 4>{0, 0, 0, 1.4f}));
  // In a guide, end_offset holds the world position of the far end, not a screen offset as it does
  // in a glyph.
  EXPECT_EQ(guide.end_offset, (std::array<float, 4>{4, 2, 0, 0}));
  EXPECT_EQ(guide.metadata[2], label_kind::kGuide);
  EXPECT_FLOAT_EQ(guide.color[0], 120.0f / 255.0f);
  // The midpoint of (0, 0, 0) and (4, 2, 0), then the text width of 6 x 11 = 66. The bounds follow
  // from it: half of 66 to each side, and 16 high about the offset of -12.
  EXPECT_EQ(h.anchor_width, (std::array<float, 4>{2, 1, 0, 66}));
  EXPECT_EQ(h.bounds, (std::array<float, 4>{-33, -20, 33, -4}));
  for (std::size_t i = 1; i < 7; ++i) {
    EXPECT_EQ(packed.records[i].metadata[2], label_kind::kGlyph);
    EXPECT_EQ(packed.records[i].end_offset[1], -12.0f);
    EXPECT_FLOAT_EQ(packed.records[i].color[1], 232.0f / 255.0f);
    EXPECT_TRUE(follows_backdrop(packed.records[i])) << i;
  }
}

// Text in the renderer's own colours is drawn in whichever reads on the
// backdrop; a marker keeps the label's colour.
TEST(LabelPacking, TextInTheRenderersColoursFollowsTheBackdropAndMarkersDoNot) {
  auto p = placed_line();
  p->scene.labels.insert(core::LabelObject{text_label(p->structure, "AB", {0, 0, 0})});
  annotation::TextLabel highlight = text_label(p->structure, "C", {0, 0, 1});
  highlight.style = annotation::LabelStyle::highlight;
  p->scene.labels.insert(core::LabelObject{highlight});
  annotation::TextLabel marker = text_label(p->structure, "D", {0, 0, 2});
  marker.style = annotation::LabelStyle::marker;
  marker.marker_radius = 3.0f;
  p->scene.labels.insert(core::LabelObject{marker});
  const Packed packed = pack(*p);
  ASSERT_EQ(packed.records.size(), 4u);
  // Equal priorities leave the labels in slot order: records 0 and 1 are "AB", 2 is the
  // highlighted "C" and 3 is the marker, whose own text makes no glyphs.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(packed.records[i].metadata[2], label_kind::kGlyph) << i;
    EXPECT_TRUE(follows_backdrop(packed.records[i])) << i;
  }
  EXPECT_EQ(packed.records[3].metadata[2], label_kind::kMarker);
  EXPECT_FALSE(follows_backdrop(packed.records[3]));
}

TEST(LabelPacking, AZeroAngleDrawsTwentyPointSegmentsAtTheArcStart) {
  auto p = placed_line();
  // Both arms point the same way: no plane to turn in.
  p->scene.labels.insert(core::LabelObject{measurement(
      p->structure, annotation::MeasurementKind::angle, {{3, 0, 0}, {0, 0, 0}, {6, 0, 0}}, 0.0f)});
  const Packed packed = pack(*p);
  ASSERT_EQ(packed.headers.size(), 1u);
  ASSERT_GE(packed.records.size(), 20u);
  // radius 0.34 x min(3, 6) along the first arm.
  const float r = 0.34f * 3.0f;
  // The arc keeps its 20 segments even when there is nothing to sweep, so the text glyphs begin at
  // record 20 whatever the angle.
  for (std::size_t i = 0; i < 20; ++i) {
    const LabelGpu& g = packed.records[i];
    EXPECT_EQ(g.metadata[2], label_kind::kGuide) << i;
    EXPECT_EQ(g.start_size, (std::array<float, 4>{r, 0, 0, 1.3f})) << i;
    EXPECT_EQ(g.end_offset, (std::array<float, 4>{r, 0, 0, 0})) << i;
  }
  EXPECT_EQ(packed.headers[0].anchor_width[0], r);
  EXPECT_EQ(packed.headers[0].range[1], packed.records.size());
}

TEST(LabelPacking, ARightAngleArcTurnsFromTheFirstArmToTheSecond) {
  auto p = placed_line();
  p->scene.labels.insert(core::LabelObject{measurement(
      p->structure, annotation::MeasurementKind::angle, {{2, 0, 0}, {0, 0, 0}, {0, 4, 0}}, 90.0f)});
  const Packed packed = pack(*p);
  ASSERT_GE(packed.records.size(), 20u);
  // min(2, 4) = 2 gives a radius of 0.68. The arc runs from (0.68, 0) to (0, 0.68), and its
  // midpoint lies at about 0.481 in both x and y.
  const float r = 0.34f * 2.0f;
  EXPECT_NEAR(packed.records[0].start_size[0], r, 1e-6f);
  EXPECT_NEAR(packed.records[19].end_offset[0], 0.0f, 1e-5f);
  EXPECT_NEAR(packed.records[19].end_offset[1], r, 1e-5f);
  for (std::size_t i = 1; i < 20; ++i) {  // joined end to start
    // Compared exactly, not within a tolerance: neighbouring segments have to share the same x to
    // the last bit.
    EXPECT_EQ(packed.records[i].start_size[0], packed.records[i - 1].end_offset[0]);
  }
  // The text sits at the arc's midpoint, 45 degrees round.
  const auto& anchor = packed.headers[0].anchor_width;
  EXPECT_NEAR(anchor[0], r * std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(anchor[1], r * std::sqrt(0.5f), 1e-5f);
}

TEST(LabelPacking, ADihedralHasThreeGuidesAndAnArcAboutTheMiddleBond) {
  auto p = placed_line();
  p->scene.labels.insert(
      core::LabelObject{measurement(p->structure, annotation::MeasurementKind::dihedral,
                                    {{1, 1, 0}, {0, 0, 0}, {0, 0, 2}, {-1, 1, 2}}, 90.0f)});
  const Packed packed = pack(*p);
  // Three guides and 20 arc segments come before the text, so the arc occupies records 3 to 22.
  ASSERT_GE(packed.records.size(), 23u);
  EXPECT_EQ(packed.records[0].start_size[3], 1.0f);
  EXPECT_EQ(packed.records[2].end_offset, (std::array<float, 4>{-1, 1, 2, 0}));
  // radius max(0.32 x min(|a0 - a1|, |a3 - a2|), 0.28), centred at z = 1.
  const float r = 0.32f * std::sqrt(2.0f);
  const LabelGpu& arc_start = packed.records[3];
  EXPECT_NEAR(arc_start.start_size[0], r * std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(arc_start.start_size[2], 1.0f, 1e-6f);
  const LabelGpu& arc_end = packed.records[22];
  EXPECT_NEAR(arc_end.end_offset[0], -r * std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(arc_end.end_offset[1], r * std::sqrt(0.5f), 1e-5f);
}

TEST(LabelPacking, ASelectionAnchorSitsAtTheMeanOfItsAtomsThroughThePlacement) {
  struct Case {
    const char* name;
    core::AtomSelection selection;
    std::optional<Vec3> anchor;
  };
  // Means along x: (0 + 2 + 4 + 10) / 4 = 4, (0 + 2) / 2 = 2, and 10 for the last atom alone. With
  // no atom left there is no mean, and the label must be dropped.
  Case cases[] = {
      {"all", core::AtomSelection::all(), Vec3{4.0f, 100.0f, 0.0f}},
      {"sorted", core::AtomSelection::sorted({0, 2}), Vec3{2.0f, 100.0f, 0.0f}},
      // Atoms beyond the coordinates do not count.
      {"range", core::AtomSelection::range(3, 40), Vec3{10.0f, 100.0f, 0.0f}},
      {"outside", core::AtomSelection::range(4, 40), std::nullopt},
  };
  for (Case& c : cases) {
    auto p = placed_line();
    auto selection = p->scene.add_structure_selection(p->structure, c.selection);
    ASSERT_TRUE(selection.ok());
    // The free point lies away from every expected anchor, so a label that fell back to it would
    // be noticed.
    annotation::TextLabel label = text_label(p->structure, "S", {-1, -1, -1});
    label.selection = annotation::SelectionAnchor{selection.value(), true};
    p->scene.labels.insert(core::LabelObject{label});
    label.selection->enabled = false;  // never drawn
    p->scene.labels.insert(core::LabelObject{label});
    const Packed packed = pack(*p);
    if (!c.anchor) {
      EXPECT_TRUE(packed.headers.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(packed.headers.size(), 1u) << c.name;
    const auto& a = packed.headers[0].anchor_width;
    EXPECT_EQ((Vec3{a[0], a[1], a[2]}), *c.anchor) << c.name;
    // The anchor is stored twice, in the header and in each glyph record, and the two have to
    // agree.
    EXPECT_EQ(packed.records[0].start_size[0], c.anchor->x) << c.name;
  }
}

TEST(LabelPacking, AMarkerIsOneRecordWithItsRadiusAsBounds) {
  auto p = placed_line();
  annotation::TextLabel label = text_label(p->structure, "ignored", {1, 2, 3});
  label.style = annotation::LabelStyle::marker;
  label.marker_radius = 4.0f;
  label.marker_shape = 2;
  label.color = {255, 0, 0, 128};
  p->scene.labels.insert(core::LabelObject{label});
  // The first insert stored its own copy, so changing the style here affects only the second
  // label. The radius and shape stay set but do not matter for text.
  label.style = annotation::LabelStyle::highlight;
  p->scene.labels.insert(core::LabelObject{label});
  const Packed packed = pack(*p);
  ASSERT_EQ(packed.headers.size(), 2u);
  EXPECT_EQ(packed.headers[0].bounds, (std::array<float, 4>{-4, -4, 4, 4}));
  // The width is 10, slightly more than the 8 that the bounds of a radius 4 marker span.
  EXPECT_EQ(packed.headers[0].anchor_width[3], 10.0f);
  EXPECT_EQ(packed.headers[0].range[1], 1u);
  const LabelGpu& marker = packed.records[0];
  EXPECT_EQ(marker.start_size, (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(marker.metadata[2], label_kind::kMarker);
  EXPECT_EQ(marker.metadata[3], 2u);
  // A marker keeps the alpha of its colour, unlike label text, which is drawn with alpha 1.
  EXPECT_FLOAT_EQ(marker.color[3], 128.0f / 255.0f);
  // The highlight style draws the text in amber.
  EXPECT_EQ(packed.headers[1].range[1], 7u);
  EXPECT_FLOAT_EQ(packed.records[1].color[1], 190.0f / 255.0f);
}

TEST(LabelPacking, ALabelOfAStructureWithoutAGpuSlotIsSkipped) {
  auto p = placed_line();
  p->scene.labels.insert(core::LabelObject{text_label(p->structure, "A", {0, 0, 0})});
  std::vector<LabelHeaderGpu> headers;
  std::vector<LabelGpu> records;
  // An owner missing from the slot list is not an error: the call succeeds and simply leaves the
  // label out.
  ASSERT_TRUE(label_pack::pack_labels(p->scene, {}, headers, records).ok());
  EXPECT_TRUE(headers.empty());
  EXPECT_TRUE(records.empty());
}

TEST(LabelPacking, ARowBeyondThePickingLimitFailsAndPacksNothing) {
  // The last row allowed and the first one refused. The entity word keeps the row in the 28 bits
  // below the 0x3 tag; 268435455 would still fit there but is turned down.
  for (const std::uint32_t row : {268435454u, 268435455u}) {
    auto p = placed_line();
    // A row this high cannot be reached by inserting labels one at a time, so the map is assembled
    // from a sparse slot that names its row.
    std::vector<core::SparseSlot<core::LabelObject>> sparse;
    sparse.push_back({core::Slot<core::LabelObject>{
                          core::LabelObject{text_label(p->structure, "A", {0, 0, 0})}, 0},
                      row});
    auto map = core::SlotMap<core::LabelObject>::from_parts({}, std::move(sparse), {}, 1);
    ASSERT_TRUE(map.has_value());
    // A label the limit does not touch comes first in declutter order.
    map->insert(core::LabelObject{text_label(p->structure, "B", {0, 0, 0}, 3)});
    p->scene.labels = std::move(*map);
    std::vector<LabelHeaderGpu> headers;
    std::vector<LabelGpu> records;
    const LabelStructure slots[] = {{p->structure, 1}};
    auto done = label_pack::pack_labels(p->scene, slots, headers, records);
    if (row == 268435454u) {
      ASSERT_TRUE(done.ok()) << done.error().text();
      EXPECT_EQ(headers.size(), 2u);
      // The label with priority 3 takes record 0 with its single glyph, which leaves record 1 to
      // the label in the high row.
      EXPECT_EQ(records[1].metadata[0], 0x30000000u | row);
      continue;
    }
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().text(), "entity row 268435455 exceeds the GPU picking limit 268435454");
    // The label with the valid row sorts ahead of the bad one, so empty lists show that a failure
    // leaves no partial output behind.
    EXPECT_TRUE(headers.empty());
    EXPECT_TRUE(records.empty());
  }
}

// ---------------------------------------------------------------------------
// Screen overlays.

core::ScreenOverlay text_overlay(std::string text, float size, std::int16_t order = 0) {
  core::ScreenOverlay o;
  o.draw_order = order;
  o.anchor = {0.5f, 0.25f, 10.0f, 20.0f};
  o.content = core::OverlayText{std::move(text), 0x80FFFFFFu, size};
  return o;
}

TEST(OverlayPacking, TwoLettersAreCentredOnTheAnchorPoint) {
  std::vector<OverlayGpu> records;
  overlay_table::pack_text(records, {0.5f, 0.25f, 10.0f, 20.0f}, "AB", 0x80FFFFFFu, {0.0f, 0.0f},
                           10.0f);
  ASSERT_EQ(records.size(), 2u);
  // At 10 px the advance is 7.2, so the two centres lie half of that to either side of the
  // anchor's offset: 10 - 3.6 = 6.4 and 10 + 3.6 = 13.6. Overlay glyphs have no offset field of
  // their own; the shift goes into anchor[2].
  EXPECT_FLOAT_EQ(records[0].anchor[2] - 10.0f, -3.6f);
  EXPECT_FLOAT_EQ(records[1].anchor[2] - 10.0f, 3.6f);
  EXPECT_FLOAT_EQ(records[1].anchor[2] - records[0].anchor[2], 7.2f);
  for (const OverlayGpu& r : records) {
    EXPECT_EQ(r.anchor[0], 0.5f);
    EXPECT_EQ(r.anchor[3], 20.0f);
    EXPECT_EQ(r.geometry, (std::array<float, 4>{6.25f, 10.0f, 0.0f, 0.0f}));
    EXPECT_FLOAT_EQ(r.color_a[3], 128.0f / 255.0f);  // alpha kept
    EXPECT_EQ(r.metadata[0], overlay_kind::kGlyph);
  }
  EXPECT_EQ(mask_of(records[0]), label_types::glyph_bits(U'A'));
  EXPECT_EQ(mask_of(records[1]), label_types::glyph_bits(U'B'));
}

TEST(OverlayPacking, ALegendIsAGradientItsTitleAndItsRange) {
  EXPECT_EQ(overlay_table::range_text(0.0f, 1.0f), "0.000  1.000");
  // Three decimals, with two spaces between the ends. 0.0005f is stored slightly above 0.0005, so
  // it rounds up to 0.001.
  EXPECT_EQ(overlay_table::range_text(-2.5f, 0.0005f), "-2.500  0.001");
  core::Scene scene;
  core::ScreenOverlay o;
  o.anchor = {0.1f, 0.1f, 0.0f, 0.0f};
  o.content = core::OverlayLegend{"pI", 0.0f, 1.0f, 0xFF0000FFu, 0xFFFF0000u, 80.0f, 10.0f};
  scene.overlays.insert(o);
  std::vector<OverlayGpu> records;
  overlay_table::pack(scene, records);
  // The gradient bar, two glyphs for "pI" and twelve for "0.000  1.000", whose two spaces count as
  // glyphs.
  ASSERT_EQ(records.size(), 1u + 2u + 12u);
  EXPECT_EQ(records[0].metadata[0], overlay_kind::kGradient);
  EXPECT_EQ(records[0].geometry, (std::array<float, 4>{80, 10, 0, 1}));
  EXPECT_EQ(records[0].color_a, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(records[0].color_b, (std::array<float, 4>{0, 0, 1, 1}));
  // The title above the bar, 12 px glyphs, centred on its middle.
  EXPECT_EQ(records[1].geometry[1], 12.0f);
  EXPECT_EQ(records[1].anchor[3], 20.0f);
  // The bar is 80 wide, so its middle is at 40; two glyphs centred there have offsets that add up
  // to 80, whatever the advance.
  EXPECT_FLOAT_EQ(records[1].anchor[2] + records[2].anchor[2], 80.0f);
  // The range below it.
  const std::string range = "0.000  1.000";
  for (std::size_t i = 0; i < range.size(); ++i) {
    const OverlayGpu& r = records[3 + i];
    // The text is plain ASCII, so a cast of each char gives its code point. At the spaces both
    // sides are zero.
    EXPECT_EQ(mask_of(r), label_types::glyph_bits(static_cast<char32_t>(range[i]))) << i;
    EXPECT_EQ(r.anchor[3], -9.0f);
    EXPECT_EQ(r.geometry[1], 10.0f);
    EXPECT_EQ(r.color_a, (std::array<float, 4>{1, 1, 1, 1}));
  }
}

TEST(OverlayPacking, LowerDrawOrdersComeFirstAndHiddenOverlaysNotAtAll) {
  core::Scene scene;
  scene.overlays.insert(text_overlay("A", 10.0f, 5));
  scene.overlays.insert(text_overlay("B", 10.0f, -1));
  core::ScreenOverlay hidden = text_overlay("C", 10.0f, -9);
  // Its order of -9 would put this overlay first, so a packer that ignored visibility would fail
  // on the count and on record 0.
  hidden.visible = false;
  scene.overlays.insert(hidden);
  scene.overlays.insert(text_overlay("D", 10.0f, 5));
  std::vector<OverlayGpu> records;
  overlay_table::pack(scene, records);
  ASSERT_EQ(records.size(), 3u);
  // Ascending order, the reverse of label priorities: -1 comes before 5, and the two overlays at 5
  // stay in the order they were inserted.
  EXPECT_EQ(mask_of(records[0]), label_types::glyph_bits(U'B'));
  EXPECT_EQ(mask_of(records[1]), label_types::glyph_bits(U'A'));
  EXPECT_EQ(mask_of(records[2]), label_types::glyph_bits(U'D'));
}

TEST(OverlayPacking, AxesAreThreeRecordsAndAScaleBarOne) {
  core::Scene scene;
  core::ScreenOverlay axes;
  axes.content = core::OverlayAxes{30.0f, 3.0f};
  scene.overlays.insert(axes);
  core::ScreenOverlay bar;
  // Puts the bar after the axes, which keep their default order, so that its record is number 3.
  bar.draw_order = 1;
  bar.content = core::OverlayScaleBar{5.0f, 0xFF00FF00u, 4.0f};
  scene.overlays.insert(bar);
  std::vector<OverlayGpu> records;
  overlay_table::pack(scene, records);
  ASSERT_EQ(records.size(), 4u);
  for (std::uint32_t axis = 0; axis < 3; ++axis) {
    EXPECT_EQ(records[axis].metadata[0], overlay_kind::kAxis);
    // For an axis this word is the axis index, where a glyph would hold the low half of its mask.
    EXPECT_EQ(records[axis].metadata[1], axis);
    EXPECT_EQ(records[axis].geometry, (std::array<float, 4>{30, 3, 0, 0}));
    EXPECT_EQ(records[axis].color_a[3], 1.0f);
  }
  // Checks one channel per axis, the one that gives it its colour: red for x, green for y, blue
  // for z.
  EXPECT_FLOAT_EQ(records[0].color_a[0], 239.0f / 255.0f);
  EXPECT_FLOAT_EQ(records[1].color_a[1], 197.0f / 255.0f);
  EXPECT_FLOAT_EQ(records[2].color_a[2], 246.0f / 255.0f);
  EXPECT_EQ(records[3].metadata[0], overlay_kind::kScaleBar);
  // Length first, then thickness; the colour that stands between them in OverlayScaleBar goes to
  // color_a.
  EXPECT_EQ(records[3].geometry, (std::array<float, 4>{5, 4, 0, 0}));
  EXPECT_EQ(records[3].color_a, (std::array<float, 4>{0, 1, 0, 1}));
}

}  // namespace
}  // namespace vexora::render::label_packing_test
