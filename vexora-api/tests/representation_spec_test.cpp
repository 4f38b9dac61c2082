// The representation record as the scene document holds it: typed common
// part, held form, both readers and the value checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexora/api/representation_spec.hpp"

namespace vexora::api {
namespace {

// Must match the writer's output byte for byte, including key order, the explicit null and the
// 1.0, because the first reader case expects this text to come back unchanged.
const std::string kCanonical =
    R"({"common":{"structure":1,"target":"all","color":{"kind":"chain"},"opacity":0.5,"visual":null,"parameters":{},"visible":true},"form":{"kind":"spacefill","radius":1.0}})";

std::string written(const RepresentationSpec& spec) {
  std::string out;
  write_representation_spec_json(out, spec);
  return out;
}

// Reads straight from the text. The result is the first error met, or else the spec written out
// again, so one string comparison covers both success and refusal.
std::string from_text(const std::string& text) {
  JsonReader reader(text);
  auto spec = read_representation_spec_json(reader);
  if (!spec) return spec.error().message;
  // The spec reader stops at the end of its own value, so this call is what finds anything left
  // behind it.
  if (auto end = reader.finish(); !end) return end.error().message;
  return written(*spec);
}

// Takes the other route: the text is first parsed into a held value, and the spec is then read
// from that value instead of from the text.
std::string from_value(const std::string& text) {
  JsonReader reader(text);
  auto held = reader.read_held();
  if (!held) return held.error().message;
  auto spec = read_representation_spec_buffered(*held);
  return spec ? written(*spec) : spec.error().message;
}

// Runs each text through both routes and expects one outcome. A change to the wording or the order
// of checks in one reader has to be made in the other too.
TEST(RepresentationSpecJson, BothReadersAgree) {
  // Leaves out structure, visual and parameters, which a keyed common part may omit.
  const std::string common = R"({"target":"all","color":["chain"],"opacity":0.5,"visible":true})";
  const std::string form = R"({"kind":"spacefill","radius":1.0})";
  // In an array, the reported length is the position of the first required element that is absent.
  // With four elements, visual and parameters at positions 4 and 5 may be absent, but visible at 6
  // may not, hence "invalid length 6". With three, opacity at 3 is already absent. A repeated key
  // is refused before its value is read, so the second "common" being 1 does not matter.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kCanonical, kCanonical},
      {R"({"x":1,"form":)" + form + R"(,"common":[1,"all",{"kind":"chain"},0.5,null,{},true]})",
       kCanonical},
      {R"([[1,"all",{"kind":"chain"},0.5],)" + form + "]",
       "invalid length 6, expected struct RepresentationCommonSpec with 7 elements"},
      {R"([[1,"all",{"kind":"chain"}],)" + form + "]",
       "invalid length 3, expected struct RepresentationCommonSpec with 7 elements"},
      {R"({"common":)" + common + "}", "missing field `form`"},
      {R"({"form":)" + form + "}", "missing field `common`"},
      {R"({"common":)" + common + R"(,"common":1,"form":)" + form + "}",
       "duplicate field `common`"},
      {R"({"common":{"color":["chain"],"opacity":0.5,"visible":true},"form":)" + form + "}",
       "missing field `target`"},
      {R"({"common":{"target":"a","color":["chain"],"opacity":"x","visible":true},"form":)" + form +
           "}",
       "invalid type: string \"x\", expected f32"},
      {R"({"common":{"target":"a","color":["chain"],"opacity":1,"visible":1},"form":)" + form + "}",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"common":{"target":"a","color":["chain"],"opacity":1,"visible":true,"parameters":null},"form":)" +
           form + "}",
       "invalid type: null, expected a map"},
      {R"({"common":)" + common + R"(,"form":"spacefill"})",
       "invalid type: string \"spacefill\", expected internally tagged enum RepresentationFormSpec"},
      {R"([1])", "invalid length 1, expected struct RepresentationSpec with 2 elements"},
      {"true", "invalid type: boolean `true`, expected struct RepresentationSpec"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(from_text(text), outcome) << text;
    EXPECT_EQ(from_value(text), outcome) << text;
  }
  // Kept out of the table because the two routes word it differently. The text reader finds
  // something other than the closing bracket after the second element, while the held value
  // already knows that it has three.
  const std::string too_long = "[" + common + "," + form + ",1]";
  EXPECT_EQ(from_text(too_long), "trailing characters");
  EXPECT_EQ(from_value(too_long), "invalid length 3, expected 2 elements in sequence");
}

// Starts from a valid spec and changes one copy per case. Where the opacity is also out of range,
// the expected text shows that the other rule is judged first.
TEST(RepresentationSpec, ValueChecksRunInOrder) {
  JsonReader reader(kCanonical);
  auto base = read_representation_spec_json(reader);
  ASSERT_TRUE(base);
  struct CheckCase {
    const char* what;
    void (*change)(RepresentationSpec&);
    std::string outcome;
  };
  const std::vector<CheckCase> cases = {
      {"valid", [](RepresentationSpec&) {}, ""},
      {"opacity zero", [](RepresentationSpec& s) { s.common.opacity = 0.0f; }, ""},
      {"opacity one", [](RepresentationSpec& s) { s.common.opacity = 1.0f; }, ""},
      {"opacity above one", [](RepresentationSpec& s) { s.common.opacity = 1.0000001f; },
       "opacity must be finite and between zero and one"},
      {"opacity below zero", [](RepresentationSpec& s) { s.common.opacity = -0.1f; },
       "opacity must be finite and between zero and one"},
      {"parameters without style",
       [](RepresentationSpec& s) {
         // Out of range on purpose: the missing style must be reported ahead of it.
         s.common.opacity = 7;
         // The parameter holds an empty object, neither a number nor a colour. The case still ends
         // in the style text, so the lack of a style is reported whatever the parameter holds.
         s.common.parameters["a"] = ParameterValue{JsonValue::object({})};
       },
       "visual parameter values require a visual style"},
      {"colour rule first",
       [](RepresentationSpec& s) {
         s.common.opacity = 7;
         // "magma" is not among the known ramps, and the refusal lists those that are.
         s.common.color = ColorSpec::Property{{StructureId{1}, "p"}, "magma", {0, 1}, {}, {}};
       },
       "unknown color ramp 'magma'; known ramps are viridis, plasma, coolwarm"},
  };
  for (const auto& c : cases) {
    // A fresh clone keeps the edits of one case out of the next.
    RepresentationSpec spec = clone(*base);
    c.change(spec);
    auto result = RepresentationSpec::validate_values(spec);
    EXPECT_EQ(result ? std::string() : *result.error().spec_text(), c.outcome) << c.what;
  }
}

TEST(RepresentationSpec, OpacityBeyondF32IsKeptForTheValueCheck) {
  // 1e39 is above the largest float, about 3.4e38. The reader must not refuse it, as the range is
  // left to the value check.
  JsonReader reader(
      R"({"common":{"target":"a","color":["chain"],"opacity":1e39,"visible":true},"form":{}})");
  auto spec = read_representation_spec_json(reader);
  ASSERT_TRUE(spec);
  EXPECT_FALSE(RepresentationSpec::validate_values(*spec));
}

}  // namespace
}  // namespace vexora::api
