// Colours, colour rules, palettes and legends: both readers over one table of
// documents, the validation rules at their boundaries, the transfer curve.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexora/api/color.hpp"

namespace vexora::api {
namespace {

// Turns a rule into its canonical text, both as the outcome of the two readers below and as the
// label of a failed validation row.
std::string write_spec(const ColorSpec& spec) {
  std::string out;
  write_color_spec_json(out, spec);
  return out;
}

// The rule read from text (end of text checked) and written back, or the
// refusal's message without position.
std::string spec_from_text(const std::string& text) {
  JsonReader reader(text);
  auto spec = read_color_spec_json(reader);
  if (!spec) return spec.error().message;
  if (auto end = reader.finish(); !end) return end.error().message;
  return write_spec(*spec);
}

// Holds the document first, then reads the rule from the held value. It does not call finish(), so
// only the text path checks the end of the text.
std::string spec_from_value(const std::string& text) {
  JsonReader reader(text);
  auto held = reader.read_held();
  if (!held) return held.error().message;
  auto spec = read_color_spec_buffered(*held);
  if (!spec) return spec.error().message;
  return write_spec(*spec);
}

// Already in canonical form, with members in writer order, decimal points on the domain and units
// spelled out as null. That is why it can stand as both input and expected output.
const std::string kViridis =
    R"({"kind":"property","property":{"structure":1,"name":"charge"},"ramp":"viridis","domain":[0.0,1.0],"units":null,"missing":[128,128,128,255]})";

// `outcome` holds the canonical text or the refusal's message, and applies to both readers.
struct ColorTableCase {
  std::string text;
  std::string outcome;
};

TEST(ColorSpecJson, BothReadersAcceptAndRefuseAlike) {
  // In array form the kind comes first and is left out of the reported lengths: `["chain",1]` has
  // length 1 against an expected 0, and `["uniform"]` has length 0. In object form the kind may
  // come last, so a reader must cope with members met before it knows which rule they belong to.
  // Members the chosen rule does not use are dropped, as with `color` on a chain.
  const std::vector<ColorTableCase> cases = {
      {kViridis, kViridis},
      {R"({"kind":"chain","color":[1,2,3,4]})", R"({"kind":"chain"})"},
      {R"({"color":[1,2,3,4],"kind":"uniform"})", R"({"kind":"uniform","color":[1,2,3,4]})"},
      {R"(["uniform",[9,8,7,0]])", R"({"kind":"uniform","color":[9,8,7,0]})"},
      {R"(["element"])", R"({"kind":"element"})"},
      {R"({"kind":"secondary_structure","x":{"y":[]}})", R"({"kind":"secondary_structure"})"},
      // Missing and null units read alike; an extra member of the
      // property reference is ignored.
      {R"({"kind":"property","missing":[0,0,0,0],"domain":[-1,2.5],"ramp":"plasma","property":{"name":"b","structure":4,"weight":1}})",
       R"({"kind":"property","property":{"structure":4,"name":"b"},"ramp":"plasma","domain":[-1.0,2.5],"units":null,"missing":[0,0,0,0]})"},
      {R"(["property",[2,"q"],"coolwarm",[0,1],"e",[1,1,1,1]])",
       R"({"kind":"property","property":{"structure":2,"name":"q"},"ramp":"coolwarm","domain":[0.0,1.0],"units":"e","missing":[1,1,1,1]})"},
      {R"({})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"chain","kind":"chain"})", "duplicate field `kind`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":"Chain"})",
       "unknown variant `Chain`, expected one of `element`, `chain`, `residue`, "
       "`secondary_structure`, `uniform`, `property`"},
      {R"("chain")", "invalid type: string \"chain\", expected internally tagged enum ColorSpec"},
      {R"(["chain",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":"uniform"})", "missing field `color`"},
      {R"(["uniform"])",
       "invalid length 0, expected struct variant ColorSpec::Uniform with 1 element"},
      {R"({"kind":"uniform","color":[1,2,3,4],"color":[1,2,3,4]})", "duplicate field `color`"},
      {R"({"kind":"property","property":[1,"a"],"ramp":"viridis","domain":[0,1]})",
       "missing field `missing`"},
      {R"({"kind":"property","ramp":"viridis","domain":[0,1],"missing":[0,0,0,0]})",
       "missing field `property`"},
      {R"(["property",[2,"q"],"coolwarm",[0,1],[1,1,1,1]])",
       "invalid length 4, expected struct variant ColorSpec::Property with 5 elements"},
      {R"(["property",[2,"q"],"coolwarm",[0,1],null,[1,1,1,1],7])",
       "invalid length 6, expected 5 elements in sequence"},
      {R"({"kind":"property","property":[1,"a"],"ramp":"viridis","domain":[0],"missing":[0,0,0,0]})",
       "invalid length 1, expected an array of length 2"},
      {R"({"kind":"property","property":[1,"a"],"ramp":"viridis","domain":5,"missing":[0,0,0,0]})",
       "invalid type: integer `5`, expected an array of length 2"},
      {R"({"kind":"property","property":[1],"ramp":"viridis","domain":[0,1],"missing":[0,0,0,0]})",
       "invalid length 1, expected struct ScalarProperty with 2 elements"},
      {R"({"kind":"property","property":[1,"a",2],"ramp":"viridis","domain":[0,1],"missing":[0,0,0,0]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"property","property":{"name":"a"},"ramp":"viridis","domain":[0,1],"missing":[0,0,0,0]})",
       "missing field `structure`"},
      {R"({"kind":"property","property":"a","ramp":"viridis","domain":[0,1],"missing":[0,0,0,0]})",
       "invalid type: string \"a\", expected struct ScalarProperty"},
      // A domain bound beyond the f32 range would be written as null and
      // never read back, so it is refused here.
      {R"({"kind":"property","property":[1,"a"],"ramp":"viridis","domain":[0,1e39],"missing":[0,0,0,0]})",
       "invalid value: floating point `1e+39`, expected f32"},
  };
  // The input is printed on failure, since many rows share the same kind of message and the
  // outcome alone would not identify one.
  for (const auto& c : cases) {
    EXPECT_EQ(spec_from_text(c.text), c.outcome) << c.text;
    EXPECT_EQ(spec_from_value(c.text), c.outcome) << c.text;
  }
}

TEST(ColorJson, ChannelsAreBytesAndTheArrayHasFour) {
  // Keeps a separate outcome for each reader because of the five-element row: the text reader
  // stops where `]` is due, while the held array reports its length.
  struct ColorCase {
    std::string text;
    std::string from_text;
    std::string from_value;
  };
  // 256 and -1 lie one step outside the byte range on either side and are refused by value. 1.5 is
  // refused by type, so fractions are neither rounded nor cut off.
  const std::vector<ColorCase> cases = {
      {"[255,0,7,128]", "[255,0,7,128]", "[255,0,7,128]"},
      {"[255,0,0]", "invalid length 3, expected an array of length 4",
       "invalid length 3, expected an array of length 4"},
      {"[256,0,0,255]", "invalid value: integer `256`, expected u8",
       "invalid value: integer `256`, expected u8"},
      {"[-1,0,0,255]", "invalid value: integer `-1`, expected u8",
       "invalid value: integer `-1`, expected u8"},
      {"[1.5,0,0,255]", "invalid type: floating point `1.5`, expected u8",
       "invalid type: floating point `1.5`, expected u8"},
      {"\"red\"", "invalid type: string \"red\", expected an array of length 4",
       "invalid type: string \"red\", expected an array of length 4"},
      {"[1,2,3,4,5]", "trailing characters", "invalid length 5, expected 4 elements in sequence"},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    // finish() is not called, so the `trailing characters` outcome comes from the colour reader
    // itself when it finds a fifth element instead of the closing bracket.
    auto color = read_color_json(reader);
    std::string out;
    if (color) {
      write_color_json(out, *color);
    } else {
      out = color.error().message;
    }
    EXPECT_EQ(out, c.from_text) << c.text;
    JsonReader held_reader(c.text);
    auto held = held_reader.read_held();
    // A row must be well-formed JSON. Holding it has to succeed so that a refusal below can come
    // only from the colour rules.
    ASSERT_TRUE(held) << c.text;
    auto from_value = read_color_buffered(*held);
    // The buffer still holds the text reader's output, and the writer appends to it.
    out.clear();
    if (from_value) {
      write_color_json(out, *from_value);
    } else {
      out = from_value.error().message;
    }
    EXPECT_EQ(out, c.from_value) << c.text;
  }
}

TEST(ColorJson, TextRefusalsCarryTheirPosition) {
  JsonReader reader("[0,\n 256,0,0]");
  auto color = read_color_json(reader);
  ASSERT_FALSE(color);
  // On the second line a space takes column 1 and `256` columns 2 to 4, so column 5 is the comma
  // just after the number. Lines count from 1.
  EXPECT_EQ(to_string(color.error()), "invalid value: integer `256`, expected u8 at line 2 column 5");
}

TEST(Color, PacksRedLowAndAlphaHigh) {
  // Red fills bits 0 to 7, green 8 to 15, blue 16 to 23 and alpha 24 to 31, so the hex digits read
  // in reverse channel order.
  EXPECT_EQ((Color{0x11, 0x22, 0x33, 0x44}.packed()), 0x44332211u);
}

TEST(Color, LinearValuesFollowTheTransferCurve) {
  // 10 and 11 lie on either side of the sRGB switch at 0.04045: 10/255 is about 0.0392 and 11/255
  // about 0.0431.
  const auto linear = Color{0, 10, 11, 255}.to_linear_f32();
  EXPECT_EQ(linear[0], 0.0f);
  EXPECT_NEAR(linear[1], 0.0030353f, 1e-7);  // linear branch
  // The straight line would give about 0.0033388 here, some 7.7e-6 away, so the tolerance of 1e-7
  // is tight enough to tell which branch ran.
  EXPECT_NEAR(linear[2], 0.0033465f, 1e-7);  // power branch
  EXPECT_EQ(linear[3], 1.0f);
  // Half the byte range lands near 0.216 rather than 0.5, which a plain division by 255 would
  // give.
  const auto mid = Color{128, 255, 0, 0}.to_linear_f32();
  EXPECT_NEAR(mid[0], 0.21586f, 1e-5);
  EXPECT_EQ(mid[1], 1.0f);
  EXPECT_EQ(mid[3], 0.0f);
}

TEST(Palette, KnowsThreeRampsByExactName) {
  auto viridis = palette("viridis");
  ASSERT_TRUE(viridis);
  // Index 0 is the low end of the ramp, 1 the middle and 2 the high end; the legend relies on the
  // same order.
  EXPECT_EQ((*viridis)[0], (Color{68, 1, 84, 255}));
  EXPECT_EQ((*viridis)[2], (Color{253, 231, 37, 255}));
  auto coolwarm = palette("coolwarm");
  ASSERT_TRUE(coolwarm);
  EXPECT_EQ((*coolwarm)[1], (Color{221, 221, 221, 255}));
  // Names are neither trimmed nor folded to one case, and the empty name is refused like any other
  // unknown one. The message quotes the name as given, so a stray space stays visible.
  for (const std::string name : {"Viridis", "viridis ", ""}) {
    auto ramp = palette(name);
    ASSERT_FALSE(ramp) << name;
    EXPECT_EQ(ramp.error().text(), "invalid scene specification: unknown color ramp '" + name +
                                       "'; known ramps are viridis, plasma, coolwarm");
  }
}

// Builds a property rule in which only the name, ramp and domain vary. Structure 1, absent units
// and the grey missing colour are fixed, so a row's outcome depends on the arguments it shows.
ColorSpec property_rule(std::string name, std::string ramp, float low, float high) {
  return ColorSpec::Property{{StructureId{1}, std::move(name)}, std::move(ramp), {low, high},
                             std::nullopt, Color{128, 128, 128, 255}};
}

TEST(ColorSpecValidate, OnlyThePropertyRuleIsChecked) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One message covers blank names, blank ramps and bad domains, so a row shows that the rule was
  // refused but not which part caused it.
  const std::string rule_text =
      "invalid scene specification: property colors require names and a finite increasing domain";
  // A leading space does not make the ramp blank, so it passes the names check and fails at the
  // ramp lookup, with the untrimmed name in quotes.
  const std::string unknown_space =
      "invalid scene specification: unknown color ramp ' viridis'; known ramps are viridis, "
      "plasma, coolwarm";
  struct ValidateCase {
    ColorSpec spec;
    std::string outcome;  // empty for success
  };
  // The domain must be strictly increasing, so 1 to 1 is refused. From -inf to 0 does increase but
  // is not finite, and NaN fails as well. A ramp of just a tab counts as blank and gets the names
  // message, not the unknown-ramp one.
  const std::vector<ValidateCase> cases = {
      {ColorSpec::Element{}, ""},
      {ColorSpec::Chain{}, ""},
      {ColorSpec::Residue{}, ""},
      {ColorSpec::SecondaryStructure{}, ""},
      {ColorSpec::Uniform{{1, 2, 3, 0}}, ""},
      {property_rule("charge", "plasma", 0, 1), ""},
      {property_rule("charge", "plasma", 1, 1), rule_text},
      {property_rule("charge", "plasma", 0, nan), rule_text},
      {property_rule("charge", "plasma", -inf, 0), rule_text},
      {property_rule("   ", "plasma", 0, 1), rule_text},
      {property_rule("charge", "\t", 0, 1), rule_text},
      {property_rule("charge", " viridis", 0, 1), unknown_space},
      // One ulp below the upper bound is still increasing.
      {property_rule("charge", "plasma", std::nextafter(1.0f, 0.0f), 1), ""},
  };
  for (const auto& c : cases) {
    auto result = ColorSpec::validate(c.spec);
    // Success is mapped to an empty string, so a single comparison covers rows that pass and rows
    // that are refused.
    EXPECT_EQ(result ? std::string() : result.error().text(), c.outcome) << write_spec(c.spec);
  }
}

TEST(Legend, StopsSpanTheDomainInThreeSteps) {
  // A rule without a property has no scale to show, so it yields no legend rather than an empty
  // one.
  EXPECT_FALSE(legend(ColorSpec::Chain{}));
  auto viridis = legend(property_rule("charge", "viridis", -2, 6));
  ASSERT_TRUE(viridis);
  EXPECT_EQ(viridis->stops[0].value, -2.0f);
  // The middle stop is halfway through the domain: -2 plus half of the width 8 gives 2.
  EXPECT_EQ(viridis->stops[1].value, 2.0f);
  EXPECT_EQ(viridis->stops[2].value, 6.0f);
  std::string out;
  write_legend_json(out, *viridis);
  // The title is the property's name, and absent units are written as null rather than left out.
  // The colours are the three viridis stops, low to high.
  EXPECT_EQ(out,
            R"({"title":"charge","units":null,"stops":[{"value":-2.0,"color":[68,1,84,255]},{"value":2.0,"color":[33,145,140,255]},{"value":6.0,"color":[253,231,37,255]}],"missing":[128,128,128,255]})");
  // An unknown ramp still shows, in the viridis colours.
  auto unknown = legend(property_rule("charge", "magma", 0, 1));
  // ColorSpec::validate refuses an unknown ramp, but legend() also takes rules that were not
  // validated, so callers must not read a legend as proof that the rule is valid.
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->stops[1].color, (Color{33, 145, 140, 255}));
}

}  // namespace
}  // namespace vexora::api
