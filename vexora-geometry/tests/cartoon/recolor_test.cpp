/*
 * Checks how recolouring picks the colour and alpha of a ribbon vertex. Each check hands a single
 * vertex with an entity id to recolor_ribbon_with_appearance, along with the fixture's atom table,
 * chain offsets and secondary codes, and compares the colour written back. The fixture's columns
 * differ in length, so a few entity ids reach both the normal lookups and the fallbacks for a
 * missing residue, chain, code or value. Opacity mapping is tested separately, on top of the
 * element scheme.
 */
#include "vexora/geometry/cartoon/recolor.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vexora::geometry {
namespace {

using core::Rgba8;
using Kind = core::ColorScheme::Kind;
using SS = SecondaryStructure;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
// Put into the vertex before the call; reading it back means that the call skipped the vertex.
constexpr Rgba8 kUnchanged{9, 9, 9, 9};

// Atoms 0..5 with element colours (a, a, a, 255) and residues 0, 1, 2, 3, 4, 5;
// atom 6 has a colour but no residue entry.
struct Fixture {
  core::AtomTable atoms = [] {
    core::AtomTable t;
    t.colour.values = {{0, 0, 0, 255}, {1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255},
                       {4, 4, 4, 255}, {5, 5, 5, 255}, {6, 6, 6, 255}};
    t.residue.values = {0, 1, 2, 3, 4, 5};
    return t;
  }();
  // Chain 0 starts at residue 1, chain 1 at residue 3; 5 residues in all.
  std::vector<std::uint32_t> chain_starts = {1, 3, 5};
  // Three codes against six residues: residue 3 and up have no code and fall back to the element
  // colour.
  std::vector<SS> secondary = {SS::Helix, SS::Strand, SS::Coil};

  Rgba8 color_of(std::uint32_t entity, const RibbonAppearance& appearance,
                 std::optional<std::span<const float>> color_values = std::nullopt,
                 std::optional<std::span<const float>> opacity_values = std::nullopt) const {
    RibbonVertex v;
    v.entity_id = entity;
    v.color = kUnchanged;
    recolor_ribbon_with_appearance(std::span<RibbonVertex>(&v, 1), atoms, chain_starts, secondary,
                                   color_values, opacity_values, appearance);
    return v.color;
  }
};

// Sets the colour scheme and leaves alpha and opacity mapping at their defaults. The alphas 80 and
// 10 below differ from 255, which lets the tests see that they do not reach the vertex.
RibbonAppearance scheme(Kind kind) {
  RibbonAppearance a;
  switch (kind) {
    case Kind::Element:
      a.color_scheme = core::ColorScheme::Element{};
      break;
    case Kind::Chain:
      a.color_scheme = core::ColorScheme::Chain{};
      break;
    case Kind::Residue:
      a.color_scheme = core::ColorScheme::Residue{};
      break;
    case Kind::SecondaryStructure:
      a.color_scheme = core::ColorScheme::SecondaryStructure{};
      break;
    case Kind::Property:
      a.color_scheme = core::ColorScheme::Property{
          core::AtomPropertyHandle{},
          {{0.0f, 0.5f, 1.0f},
           {Rgba8{0, 0, 0, 255}, Rgba8{128, 128, 128, 255}, Rgba8{255, 255, 255, 255}}},
          {50, 60, 70, 80}};
      break;
    case Kind::Uniform:
      a.color_scheme = core::ColorScheme::Uniform{{7, 8, 9, 10}};
      break;
  }
  return a;
}

TEST(Recolor, ColourSources) {
  const Fixture f;
  // 0.25 lies halfway between the stops 0 and 0.5, so the ramp gives halfway from 0 to 128, which
  // is 64. Atom 4 lies past the three values.
  const std::vector<float> values = {0.25f, kNan, 1.0f};
  const std::span<const float> value_span = values;
  // Chain k covers the residues from chain_starts[k] up to but not including chain_starts[k + 1].
  // Residue 4 lies in [3, 5), which is chain 1, while 0 and 5 lie outside both chains and keep the
  // element colour. The residue row works out to palette entry 15 % 8 = 7.
  const struct {
    const char* what;
    Kind kind;
    std::uint32_t entity;
    Rgba8 expected;
  } cases[] = {
      {"element", Kind::Element, 2, {2, 2, 2, 255}},
      {"chain: residue below the first start", Kind::Chain, 0, {0, 0, 0, 255}},
      {"chain: first chain", Kind::Chain, 1, CHAIN_PALETTE[0]},
      {"chain: second chain", Kind::Chain, 4, CHAIN_PALETTE[1]},
      {"chain: residue at the last offset", Kind::Chain, 5, {5, 5, 5, 255}},
      {"chain: atom without residue", Kind::Chain, 6, {6, 6, 6, 255}},
      {"residue", Kind::Residue, 3, CHAIN_PALETTE[(5 * 3) % 8]},
      {"secondary: helix", Kind::SecondaryStructure, 0, SS_COLORS[2]},
      {"secondary: strand", Kind::SecondaryStructure, 1, {0xBE, 0x6E, 0x00, 255}},
      {"secondary: past the codes", Kind::SecondaryStructure, 3, {3, 3, 3, 255}},
      {"property: ramp", Kind::Property, 0, {64, 64, 64, 255}},
      {"property: NaN", Kind::Property, 1, {50, 60, 70, 255}},
      {"property: past the values", Kind::Property, 4, {50, 60, 70, 255}},
      {"property: atom without residue", Kind::Property, 6, {50, 60, 70, 255}},
      {"uniform", Kind::Uniform, 4, {7, 8, 9, 255}},
      {"uniform: atom without residue", Kind::Uniform, 6, {7, 8, 9, 255}},
      {"not an atom row", Kind::Uniform, 7, kUnchanged},
      {"no entity", Kind::Uniform, kNoEntity, kUnchanged},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.color_of(c.entity, scheme(c.kind), value_span), c.expected) << c.what;
  EXPECT_EQ(f.color_of(0, scheme(Kind::Property), std::nullopt), (Rgba8{50, 60, 70, 255}))
      << "no property column";
}

TEST(Recolor, ChainPaletteWrapsAfterEightChains) {
  Fixture f;
  // Ten chains of one residue each. Atom 1 now sits in residue 8, so in chain 8, and 8 % 8 = 0;
  // atom 2 is in chain 9 and gets entry 1.
  f.chain_starts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  f.atoms.residue.values = {0, 8, 9};
  EXPECT_EQ(f.color_of(1, scheme(Kind::Chain)), CHAIN_PALETTE[0]);
  EXPECT_EQ(f.color_of(2, scheme(Kind::Chain)), CHAIN_PALETTE[1]);
  // A single offset bounds no chain, so the element colour remains.
  f.chain_starts = {0};  // fewer than two entries
  EXPECT_EQ(f.color_of(1, scheme(Kind::Chain)), (Rgba8{1, 1, 1, 255}));
}

TEST(Recolor, OpacityMapping) {
  const Fixture f;
  // The domain clamp lifts atom 3's -1 to 0 and lowers atom 2's 2.0 to 1. Five entries leave atom
  // 5 without a value.
  const std::vector<float> opacity = {0.5f, kNan, 2.0f, -1.0f, 5.0f};
  RibbonAppearance a = scheme(Kind::Element);
  a.opacity_mapped = true;
  a.opacity_domain = {0.0f, 1.0f};
  a.opacity_range = {0.0f, 1.0f};
  a.opacity_missing = 0.2f;
  const struct {
    std::uint32_t entity;
    std::uint8_t alpha_base;
    std::uint8_t expected;
  } cases[] = {
      {0, 255, 128},                // 0.5 * 255 + 0.5 = 128
      {1, 255, 51},                 // NaN: opacity_missing 0.2 -> 51
      {2, 255, 255},                // clamped to the domain
      {3, 255, 0},   {5, 255, 51},  // past the column: missing
      {0, 100, 50},                 // (128 * 100 + 127) / 255
  };
  // The mapped opacity is rounded to a byte before the appearance's alpha scales it: 0.5 becomes
  // 128, and alpha 100 then gives 12927 / 255 = 50 in integer division.
  for (const auto& c : cases) {
    a.alpha = c.alpha_base;
    EXPECT_EQ(f.color_of(c.entity, a, std::nullopt, std::span<const float>(opacity)).a, c.expected)
        << c.entity;
  }
  a.alpha = 255;
  EXPECT_EQ(f.color_of(0, a, std::nullopt, std::nullopt).a, 51) << "no opacity column";
  a.opacity_missing = kNan;
  // Atom 1's opacity is NaN and so is its substitute; the vertex ends up fully transparent.
  EXPECT_EQ(f.color_of(1, a, std::nullopt, std::span<const float>(opacity)).a, 0)
      << "non-finite opacity";
  a.opacity_mapped = false;
  a.alpha = 77;
  EXPECT_EQ(f.color_of(1, a, std::nullopt, std::span<const float>(opacity)).a, 77);
}

}  // namespace
}  // namespace vexora::geometry
