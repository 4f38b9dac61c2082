// Preparing a representation spec for drawing: the order of the steps, the
// colour scheme each rule gives, the style's constant colour and opacity
// winning, and the parameter table of a lowered style.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "vexora/api/representation/spec.hpp"
#include "visual/style_builders.hpp"

namespace vexora::api {
namespace {

namespace vt = visual::test;
using core::ColorScheme;
using core::Rgba8;

// The one handle that bindings() puts under a name. The expected property scheme further down
// compares against this same constant, so the bound handle and the expected one cannot drift
// apart.
const core::AtomPropertyHandle kCharge{core::RawHandle{4, 2}};

// Only "charge" is bound. The names "mass" and "unbound" used by the cases are therefore refused
// if preparation looks them up, and adding either here would turn those refusals into successes.
visual::native::Bindings bindings() {
  visual::native::Bindings b;
  b.properties.emplace("charge", kCharge);
  return b;
}

// An empty structure argument leaves the spec's structure unset, which is how the case without a
// structure target is built. Fields not named here keep their defaults, so each test changes just
// the part it is about.
RepresentationSpec spec_of(std::optional<std::uint64_t> structure, ColorSpec color) {
  RepresentationSpec spec;
  if (structure) spec.common.structure = StructureId{*structure};
  spec.common.color = std::move(color);
  return spec;
}

// The structure id goes into the rule itself, apart from the spec's own target, so a case can make
// the two disagree. The last colour, 7, 8, 9, 10, must match the one in the expected property
// scheme.
ColorSpec property_rule_appearance(std::uint64_t structure, std::string name, float low,
                                   float high) {
  return ColorSpec::Property{
      {StructureId{structure}, std::move(name)}, "viridis", {low, high}, {}, Color{7, 8, 9, 10}};
}

// The display text of the error, or "ok".
std::string outcome_appearance(const RepresentationSpec& spec) {
  // The whole display text is compared, including its category prefix, so a refusal with the right
  // detail but from another category still fails.
  auto prepared = RepresentationSpec::prepare_appearance(spec, bindings());
  return prepared ? std::string("ok") : prepared.error().text();
}

// Where a spec has two faults, the expected text is that of the step that runs first, so these
// cases pin the order of the steps as well as the wording.
TEST(PrepareAppearance, RefusalsInStepOrder) {
  const std::string spec_error = "invalid scene specification: ";
  // Two faults at once: no structure, and an opacity of 2 outside zero to one. The opacity message
  // must win.
  RepresentationSpec bad_opacity = spec_of(std::nullopt, ColorSpec::Element{});
  bad_opacity.common.opacity = 2.0f;
  RepresentationSpec bad_style = spec_of(1, property_rule_appearance(1, "unbound", 0, 1));
  // Compiling refuses the empty clamp before the unbound colour rule is met.
  bad_style.common.visual =
      vt::style(vt::ramp(vt::prop("charge")), vt::clamp(vt::prop("charge"), 1, 1));
  // The infinity sits in the spec's parameter map and not in the style's expressions, so the
  // values supplied beside a style are checked too.
  RepresentationSpec infinite_parameter = spec_of(1, ColorSpec::Element{});
  infinite_parameter.common.visual = vt::style();
  infinite_parameter.common.parameters["p"] = ParameterValue::scalar(INFINITY);

  // In the last case the ends are neighbouring floats, 1 and the next one above it. No float lies
  // between them, so a midpoint rounds onto one end and the three stops cannot be strictly
  // increasing. That refusal comes from the ramp, hence its different prefix.
  const struct {
    const char* what;
    RepresentationSpec spec;
    std::string error;
  } cases[] = {
      {"value check first", bad_opacity,
       spec_error + "opacity must be finite and between zero and one"},
      {"no structure", spec_of(std::nullopt, ColorSpec::Element{}),
       spec_error + "representation has no structure target"},
      {"style before colour rule", bad_style,
       spec_error + "visual domains must be finite and increasing"},
      {"non-finite parameter", infinite_parameter, spec_error + "visual values must be finite"},
      {"property of another structure", spec_of(1, property_rule_appearance(2, "charge", 0, 1)),
       spec_error + "property color belongs to another structure"},
      {"unbound property", spec_of(1, property_rule_appearance(1, "mass", 0, 1)),
       spec_error + "property 'mass' is not bound"},
      {"ends too close for a midpoint",
       spec_of(1, property_rule_appearance(1, "charge", 1.0f, std::nextafter(1.0f, 2.0f))),
       "invalid density volume: scalar ramp values must be finite and strictly increasing"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_appearance(c.spec), c.error) << c.what;
}

TEST(PrepareAppearance, ColourRulesGiveTheirSchemes) {
  const struct {
    ColorSpec rule;
    ColorScheme scheme;
  } cases[] = {
      {ColorSpec::Element{}, ColorScheme::Element{}},
      {ColorSpec::Chain{}, ColorScheme::Chain{}},
      {ColorSpec::Residue{}, ColorScheme::Residue{}},
      {ColorSpec::SecondaryStructure{}, ColorScheme::SecondaryStructure{}},
      {ColorSpec::Uniform{Color{1, 2, 3, 4}}, ColorScheme::Uniform{Rgba8{1, 2, 3, 4}}},
      // viridis stops; the midpoint of -3 and 5 is 1.
      {property_rule_appearance(1, "charge", -3.0f, 5.0f),
       ColorScheme::Property{
           kCharge,
           core::ScalarRamp{{-3.0f, 1.0f, 5.0f},
                            {Rgba8{0x44, 0x01, 0x54, 255}, Rgba8{0x21, 0x91, 0x8c, 255},
                             Rgba8{0xfd, 0xe7, 0x25, 255}}},
           Rgba8{7, 8, 9, 10}}},
  };
  // None of these specs has a style, so the scheme comes from the colour rule alone, the visual
  // stays empty and the common opacity passes through. The 0.5 differs from the default of 1, so a
  // value that was not copied would show.
  for (const auto& c : cases) {
    RepresentationSpec spec = spec_of(1, c.rule);
    spec.common.opacity = 0.5f;
    auto prepared = RepresentationSpec::prepare_appearance(spec, bindings());
    ASSERT_TRUE(prepared) << prepared.error().text();
    EXPECT_EQ(prepared->color_scheme, c.scheme) << static_cast<int>(c.rule.kind());
    EXPECT_FALSE(prepared->visual.has_value());
    EXPECT_EQ(prepared->opacity, 0.5f);
  }
}

TEST(PrepareAppearance, ConstantStyleColourAndOpacityWin) {
  const struct {
    const char* what;
    visual::ScalarExpr opacity;
    float common_opacity;
    float prepared_opacity;
  } cases[] = {
      {"constant opacity", vt::num(0.25f), 1.0f, 0.25f},
      {"parameter opacity", vt::scalar_param("o", 0.25f), 0.75f, 0.75f},
  };
  for (const auto& c : cases) {
    // The colour rule names an unbound property; the constant colour means
    // it is never consulted.
    RepresentationSpec spec = spec_of(1, property_rule_appearance(1, "unbound", 0, 1));
    spec.common.visual = vt::style(vt::rgba(10, 20, 30, 255), c.opacity);
    spec.common.opacity = c.common_opacity;
    auto prepared = RepresentationSpec::prepare_appearance(spec, bindings());
    ASSERT_TRUE(prepared) << c.what << ": " << prepared.error().text();
    // The constant colour becomes a uniform scheme, yet the style is still lowered, as the check
    // for a present visual below shows.
    EXPECT_EQ(prepared->color_scheme, ColorScheme(ColorScheme::Uniform{Rgba8{10, 20, 30, 255}}))
        << c.what;
    EXPECT_EQ(prepared->opacity, c.prepared_opacity) << c.what;
    EXPECT_TRUE(prepared->visual.has_value()) << c.what;
  }
}

TEST(PrepareAppearance, ParameterTableFollowsTheCompiledList) {
  RepresentationSpec spec = spec_of(1, ColorSpec::Chain{});
  // Declared out of name order: "b" in the opacity, "a" in the colour.
  const visual::ColorExpr color = visual::Parameter<Color>{"a", Color{1, 2, 3, 255}};
  // Slots follow name order and not the order of appearance: "a" gets index 0 and "b" index 1,
  // although "b" could be met in either expression.
  spec.common.visual = vt::style(color, vt::scalar_param("b", 0.5f));
  // Only "b" is overridden, with a value unlike its default of 0.5, so the checks can tell the
  // table entry from the program slot.
  spec.common.parameters["b"] = ParameterValue::scalar(0.125f);
  auto prepared = RepresentationSpec::prepare_appearance(spec, bindings());
  ASSERT_TRUE(prepared) << prepared.error().text();
  ASSERT_TRUE(prepared->visual.has_value());
  // A reference into the first result, which has to stay alive until the owner comparison at the
  // end of the test.
  const visual::PreparedVisual& v = *prepared->visual;
  ASSERT_EQ(v.parameters.size(), 2u);
  EXPECT_EQ(v.parameters.at("a").index, 0u);
  EXPECT_EQ(v.parameters.at("a").default_value, ParameterValue::color(Color{1, 2, 3, 255}));
  EXPECT_EQ(v.parameters.at("b").index, 1u);
  // The table holds the declared default; the program's slot the override.
  EXPECT_EQ(v.parameters.at("b").default_value, ParameterValue::scalar(0.5f));
  // Guards the indexing below. Slot 1 is that of "b", and its first component holds the scalar;
  // 0.125 is exact in binary, so plain equality is sound.
  ASSERT_GE(v.style.values().size(), 2u);
  EXPECT_EQ(v.style.values()[1][0], 0.125f);
  // The key is that of the style as given in the spec, so it can be computed without preparing
  // anything.
  EXPECT_EQ(v.structural_key, VisualStyle::structural_key(*spec.common.visual));
  EXPECT_EQ(prepared->opacity, 1.0f);  // the opacity is not constant
  // A colour parameter is not a constant colour, even with a default, so the chain rule still
  // decides the scheme.
  EXPECT_EQ(prepared->color_scheme, ColorScheme(ColorScheme::Chain{}));

  // Every preparation lowers afresh, under a new program owner.
  auto again = RepresentationSpec::prepare_appearance(spec, bindings());
  ASSERT_TRUE(again);
  // Equal specs do not give equal owners, so an owner cannot be used to tell whether two
  // preparations came from the same style; the structural key is the value derived from the style
  // itself.
  EXPECT_NE(again->visual->style.program().owner(), v.style.program().owner());
}

// An empty parameter table must not be taken for an absent style: the program still has
// instructions and the key is still set. The ramp depends on a property, so its colour is not
// constant and the element rule remains.
TEST(PrepareAppearance, StyleWithoutParametersStillLowers) {
  RepresentationSpec spec = spec_of(1, ColorSpec::Element{});
  spec.common.visual = vt::style(vt::ramp(vt::prop("charge")));
  auto prepared = RepresentationSpec::prepare_appearance(spec, bindings());
  ASSERT_TRUE(prepared) << prepared.error().text();
  ASSERT_TRUE(prepared->visual.has_value());
  EXPECT_TRUE(prepared->visual->parameters.empty());
  EXPECT_FALSE(prepared->visual->style.program().instructions().empty());
  EXPECT_EQ(prepared->visual->structural_key, VisualStyle::structural_key(*spec.common.visual));
  EXPECT_EQ(prepared->color_scheme, ColorScheme(ColorScheme::Element{}));
}

}  // namespace
}  // namespace vexora::api
