// Value checks of representation specs in their order, the debug text of
// forms, and the kind each form is drawn with.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexora/api/json/float_text.hpp"
#include "vexora/api/representation/spec_json.hpp"

namespace vexora::api {
namespace {

using Form = RepresentationFormSpec;

// Stands for the not-a-number input. Ordered comparisons with it are false, so a range check
// written as "refuse if below zero or above one" would let it through, and the cases below pin
// that it is refused.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The smallest float above one, 1 + 2^-23 or about 1.00000012. The literal 1.0000001f used below
// rounds to this same float, so both cases test the first value past the upper limit.
const float kAboveOne = std::nextafter(1.0f, 2.0f);
// The smallest positive float, about 1.4e-45. It marks the lower edge of "positive", because
// nothing lies between it and zero.
const float kSubnormal = std::numeric_limits<float>::denorm_min();

// Must pass every value check as it stands, since each case below changes a copy of it and blames
// the outcome on that change. Its null visual and empty parameters matter to the cases that add
// parameters without a style.
const std::string kValidateCanonical =
    R"({"common":{"structure":1,"target":"all","color":{"kind":"chain"},"opacity":0.5,"visual":null,"parameters":{},"visible":true},"form":{"kind":"spacefill","radius":1.0}})";

// "" for success, else the invalid-specification text.
std::string check(const RepresentationSpec& spec) {
  auto result = RepresentationSpec::validate_values(spec);
  if (result) return "";
  // Errors that carry no specification text give a null pointer here. Falling back to the full
  // error text makes such an error show up as a readable mismatch in the test.
  const std::string* text = result.error().spec_text();
  return text != nullptr ? *text : result.error().text();
}

// A style made only of constants, so it declares no parameters. Cases use it to get past the rule
// that parameter values need a style and so reach the checks that come after that rule.
VisualStyle constant_style() {
  return VisualStyle{visual::ColorExpr::Constant{Color{1, 2, 3, 255}},
                     visual::ScalarExpr::Constant{1.0f}, visual::BoolExpr::Constant{true}};
}

// Several cases break two rules at once, and the text that comes back shows which check ran first.
// Together they fix that the colour ramp, the need for a style and the finiteness of parameter
// values are each judged before the opacity range.
TEST(RepresentationSpec, ValueChecksRunInOrder) {
  JsonReader reader(kValidateCanonical);
  auto base = read_representation_spec_json(reader);
  // Stops the test here on a failed read, because the loop below dereferences the result.
  ASSERT_TRUE(base);
  struct CheckCase {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; a case that needs a
    // local variable would not convert.
    void (*change)(RepresentationSpec&);
    std::string outcome;
  };
  // Negative zero compares equal to zero and is therefore inside the closed range from zero to
  // one, while NaN and the infinities fall outside it.
  const std::vector<CheckCase> cases = {
      {"valid", [](RepresentationSpec&) {}, ""},
      {"opacity zero", [](RepresentationSpec& s) { s.common.opacity = 0.0f; }, ""},
      {"opacity negative zero", [](RepresentationSpec& s) { s.common.opacity = -0.0f; }, ""},
      {"opacity one", [](RepresentationSpec& s) { s.common.opacity = 1.0f; }, ""},
      {"opacity above one", [](RepresentationSpec& s) { s.common.opacity = 1.0000001f; },
       "opacity must be finite and between zero and one"},
      {"opacity next float above one", [](RepresentationSpec& s) { s.common.opacity = kAboveOne; },
       "opacity must be finite and between zero and one"},
      {"opacity NaN", [](RepresentationSpec& s) { s.common.opacity = kNan; },
       "opacity must be finite and between zero and one"},
      {"opacity -inf", [](RepresentationSpec& s) { s.common.opacity = -kInf; },
       "opacity must be finite and between zero and one"},
      {"opacity below zero", [](RepresentationSpec& s) { s.common.opacity = -0.1f; },
       "opacity must be finite and between zero and one"},
      {"parameters without style",
       [](RepresentationSpec& s) {
         // Opacity 7 is out of range too, so getting the style text shows that the missing style
         // is reported before the opacity.
         s.common.opacity = 7;
         s.common.parameters["a"] = ParameterValue::scalar(1);
       },
       "visual parameter values require a visual style"},
      {"parameters without style, opacity 2",
       [](RepresentationSpec& s) {
         s.common.opacity = 2;
         s.common.parameters["a"] = ParameterValue::scalar(1);
       },
       "visual parameter values require a visual style"},
      {"parameter too large for f32",
       [](RepresentationSpec& s) {
         // The bad opacity is kept while a style is present, which puts the parameter's finiteness
         // ahead of the opacity range.
         s.common.opacity = 2;
         s.common.visual = constant_style();
         // The largest finite float is about 3.4e38, so 1e39 becomes infinity in the cast and is
         // refused as not finite.
         s.common.parameters["a"] = ParameterValue::scalar(static_cast<float>(1e39));
       },
       "visual values must be finite"},
      {"NaN vector parameter",
       [](RepresentationSpec& s) {
         s.common.visual = constant_style();
         // Only the middle component is NaN, so a check that looked at the first component alone
         // would miss it.
         s.common.parameters["v"] = ParameterValue::vector({0.0f, kNan, 0.0f});
       },
       "visual values must be finite"},
      {"finite parameters with a style",
       [](RepresentationSpec& s) {
         s.common.visual = constant_style();
         // The constant style declares neither "c" nor "v", yet the case passes: this check looks
         // at the values, not at whether the names are declared. The large -1e30 is still finite.
         s.common.parameters["c"] = ParameterValue::color(Color{1, 2, 3, 4});
         s.common.parameters["v"] = ParameterValue::vector({0.0f, -1e30f, 0.0f});
       },
       ""},
      {"colour rule first",
       [](RepresentationSpec& s) {
         // The colour refusal must win over this opacity, which would be refused on its own.
         s.common.opacity = 7;
         s.common.color = ColorSpec::Property{{StructureId{1}, "p"}, "magma", {0, 1}, {}, {}};
       },
       "unknown color ramp 'magma'; known ramps are viridis, plasma, coolwarm"},
      {"no structure, empty target",
       [](RepresentationSpec& s) {
         // A representation without a structure passes, so the value checks do not demand one.
         s.common.structure.reset();
         s.common.target = Selection(std::string());
       },
       ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own clone, so a change made by one case cannot reach the next.
    RepresentationSpec spec = clone(*base);
    c.change(spec);
    EXPECT_EQ(check(spec), c.outcome) << c.what;
  }
}

// Pins the label used for each size and the order within a form: radius before bond radius, probe
// radius before isolevel. Sizes must be above zero and finite, but an isolevel need only be
// finite, so -3 passes.
TEST(RepresentationSpec, FormSizesWithTheirLabels) {
  // Negative zero is not greater than zero, so it is refused as a width although it is accepted as
  // an opacity.
  const struct {
    const char* what;
    Form form;
    std::string outcome;
  } cases[] = {
      {"smallest subnormal width", Form::Lines{kSubnormal}, ""},
      {"zero width", Form::Glycan{0.0f}, "width must be finite and positive"},
      {"negative zero width", Form::NucleicAcid{-0.0f}, "width must be finite and positive"},
      {"infinite width", Form::Cartoon{kInf, CartoonStyle::Ribbon},
       "width must be finite and positive"},
      {"NaN radius before zero bond radius", Form::BallAndStick{kNan, 0.0f},
       "radius must be finite and positive"},
      {"zero bond radius", Form::BallAndStick{0.3f, 0.0f}, "bond radius must be finite and positive"},
      {"licorice bond radius", Form::Licorice{0.3f, -1.0f},
       "bond radius must be finite and positive"},
      {"base pairs bond radius", Form::BasePairs{0.3f, kInf},
       "bond radius must be finite and positive"},
      {"spacefill radius", Form::Spacefill{-1.0f}, "radius must be finite and positive"},
      {"bases radius", Form::Bases{0.0f}, "radius must be finite and positive"},
      {"point size", Form::Points{0.0f}, "point size must be finite and positive"},
      {"probe radius before isolevel",
       Form::Surface{SurfaceKind::Gaussian, SurfaceStyle::Solid, 0.0f, kNan},
       "probe radius must be finite and positive"},
      {"negative isolevel", Form::Surface{SurfaceKind::Gaussian, SurfaceStyle::Solid, 1.4f, -3.0f},
       ""},
      {"isolevel too large for f32",
       Form::Surface{SurfaceKind::Gaussian, SurfaceStyle::Solid, 1.4f, static_cast<float>(1e39)},
       "isolevel must be finite"},
  };
  for (const auto& c : cases) {
    // Only the form is replaced, so the default common part has to pass its own checks for a
    // form's text to come through.
    RepresentationSpec spec;
    spec.form = c.form;
    EXPECT_EQ(check(spec), c.outcome) << c.what;
  }
}

// Reading and checking are separate steps: the reader accepts a number that does not fit a float,
// and the refusal comes only from the value check, with the opacity text.
TEST(RepresentationSpec, OpacityBeyondF32IsKeptForTheValueCheck) {
  // Structure, visual and parameters are left out and the colour is an array, which the reader
  // accepts as well.
  JsonReader reader(
      R"({"common":{"target":"a","color":["chain"],"opacity":1e39,"visible":true},"form":{"kind":"lines","width":1}})");
  auto spec = read_representation_spec_json(reader);
  ASSERT_TRUE(spec);
  EXPECT_EQ(check(*spec), "opacity must be finite and between zero and one");
}

// The text is the form's name with its fields in braces; enum values appear as bare names. Floats
// keep a decimal point or an exponent, so 1.0f prints as 1.0 and 1e16f as 1e16, and non-finite
// values are printed rather than refused.
TEST(RepresentationFormDebug, FieldsInDeclaredOrder) {
  const struct {
    Form form;
    std::string text;
  } cases[] = {
      {Form::Cartoon{1.2f, CartoonStyle::Ribbon}, "Cartoon { width: 1.2, style: Ribbon }"},
      {Form::Surface{SurfaceKind::SolventExcluded, SurfaceStyle::Solid, 1.4f, 0.0f},
       "Surface { surface: SolventExcluded, style: Solid, probe_radius: 1.4, isolevel: 0.0 }"},
      {Form::BallAndStick{1.0f, 0.25f}, "BallAndStick { radius: 1.0, bond_radius: 0.25 }"},
      {Form::Points{1e16f}, "Points { size: 1e16 }"},
      {Form::Lines{1e-5f}, "Lines { width: 1e-5 }"},
      {Form::Glycan{kNan}, "Glycan { width: NaN }"},
      {Form::Surface{SurfaceKind::VanDerWaals, SurfaceStyle::FilledContour, kInf, -kInf},
       "Surface { surface: VanDerWaals, style: FilledContour, probe_radius: inf, isolevel: -inf }"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.form), c.text);
}

// Plain decimals are used from about 1e-4 up to just under 1e16, and exponents outside that range.
// 9.999999e15f is still written out in full, while 1e16f switches. The digits are the fewest that
// identify the float, so the smallest subnormal, about 1.4e-45, prints as 1e-45.
TEST(RepresentationFormDebug, FloatText) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {1e16f, "1e16"},
      {9.999999e15f, "9999999000000000.0"},
      {1e15f, "1000000000000000.0"},
      {1e-5f, "1e-5"},
      {1.5e-5f, "1.5e-5"},
      // The f32 nearest 1e-4 lies just below it; the next one up is fixed.
      {1e-4f, "1e-4"},
      {std::nextafter(1e-4f, 1.0f), "0.000100000005"},
      {-2.5e20f, "-2.5e20"},
      {123456.7f, "123456.7"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {kNan, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_f32_debug(out, c.value);
    // The expected text doubles as the case label, since these cases carry no name.
    EXPECT_EQ(out, c.text) << c.text;
  }
}

// The kind does not follow from the form's type alone: a cartoon's style can turn it into a rocket
// or a twister. Several forms also share a kind, such as bases and base pairs, which are drawn as
// ball and stick.
TEST(RepresentationFormKind, EachFormsKind) {
  using K = core::RepresentationKind;
  const struct {
    Form form;
    K kind;
  } cases[] = {
      {Form::Cartoon{1, CartoonStyle::Ribbon}, K::Cartoon},
      {Form::Cartoon{1, CartoonStyle::NucleicAcid}, K::Cartoon},
      {Form::Cartoon{1, CartoonStyle::Rocket}, K::Rocket},
      {Form::Cartoon{1, CartoonStyle::Glycan}, K::Twister},
      {Form::Glycan{1}, K::Twister},
      {Form::BallAndStick{1, 1}, K::BallAndStick},
      {Form::Bases{1}, K::BallAndStick},
      {Form::BasePairs{1, 1}, K::BallAndStick},
      {Form::Spacefill{1}, K::Spacefill},
      {Form::Licorice{1, 1}, K::Licorice},
      {Form::Lines{1}, K::Lines},
      {Form::Points{1}, K::Points},
      {Form::Surface{}, K::Surface},
      {Form::NucleicAcid{1}, K::Cartoon},
  };
  for (const auto& c : cases) {
    // The debug text names the failing form with its style, which tells the four cartoon cases
    // apart.
    EXPECT_EQ(representation_kind(c.form), c.kind) << debug_text(c.form);
  }
}

}  // namespace
}  // namespace vexora::api
