// Property specs, bindings and the renderer's input names.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vexora/api/property.hpp"
#include "vexora/api/renderer_inputs.hpp"

namespace vexora::api {
namespace {

// Checks property specs by passing JSON through the reader and writer, scalar property bindings
// against their validation rules, and renderer inputs by parsing their names. from_text_property
// turns either outcome into one string, the rewritten text or the first error's message, so a
// single table can hold good and bad input. The binding helper supplies a valid starting point
// from which the validation cases depart. The tests share no state and can run in any order.
std::string from_text_property(const std::string& text) {
  JsonReader reader(text);
  auto spec = read_property_spec_json(reader);
  if (!spec) return spec.error().message;
  // A spec that reads well is still refused if the text goes on after it, so the end is checked
  // before anything is written.
  if (auto end = reader.finish(); !end) return end.error().message;
  std::string out;
  write_property_spec_json(out, *spec);
  return out;
}

TEST(PropertySpecJson, ReadsObjectAndArrayFormsAndWritesCanonically) {
  // Canonical text has a fixed key order, writes absent optional values as null and gives whole
  // numbers a decimal, so a domain of [0,1] comes out as [0.0,1.0].
  const std::string canonical =
      R"({"structure":3,"source":{"content_hash":"h","uri":null,"format":null},"domain":[0.0,1.0],"units":null})";
  // Objects take their keys in any order and skip unknown ones such as `x`, nested value included.
  // The array form goes by position and needs all four elements, even a null for units. A domain
  // that is too short reports its length, while one that is too long reports trailing characters.
  // Bounds must fit a float: 3.4028235e38 is kept, but 1e39 is refused instead of becoming
  // infinity.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {canonical, canonical},
      {R"({"units":null,"domain":[0,1],"x":[[{}]],"source":{"content_hash":"h"},"structure":3})",
       canonical},
      {R"([3,["h",null,null],[0,1],null])", canonical},
      {R"([3,{"content_hash":"h","uri":"u","format":"f"},[0,3.4028235e38],"kJ"])",
       R"({"structure":3,"source":{"content_hash":"h","uri":"u","format":"f"},"domain":[0.0,3.4028235e+38],"units":"kJ"})"},
      {R"([3,["h",null,null],[0,1]])",
       "invalid length 3, expected struct PropertySpec with 4 elements"},
      {R"([3,["h",null,null],[0,1],null,1])", "trailing characters"},
      {R"({"structure":3,"source":{"content_hash":"h"}})", "missing field `domain`"},
      {R"({"structure":3,"structure":3})", "duplicate field `structure`"},
      {R"({"structure":3,"source":{"uri":"x"},"domain":[0,1]})", "missing field `content_hash`"},
      {R"({"structure":3,"source":["h"],"domain":[0,1]})",
       "invalid length 1, expected struct DataSource with 3 elements"},
      {R"({"structure":3,"source":"h","domain":[0,1]})",
       "invalid type: string \"h\", expected struct DataSource"},
      {R"({"structure":3,"source":["h",null,null],"domain":[0]})",
       "invalid length 1, expected an array of length 2"},
      {R"({"structure":3,"source":["h",null,null],"domain":[0,1,2]})", "trailing characters"},
      {R"({"structure":3,"source":["h",null,null],"domain":{}})",
       "invalid type: map, expected an array of length 2"},
      {R"({"structure":3,"source":["h",null,null],"domain":[0,1e39]})",
       "invalid value: floating point `1e+39`, expected f32"},
      {R"({"structure":3,"source":["h",null,null],"domain":[-3.5e38,0]})",
       "invalid value: floating point `-3.5e+38`, expected f32"},
      {"7", "invalid type: integer `7`, expected struct PropertySpec"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(from_text_property(text), outcome) << text;
}

TEST(ScalarPropertyJson, WritesStructureThenName) {
  std::string out;
  ObjectWriter object(out);
  write_scalar_property_field_json(object, "property", ScalarProperty{StructureId{3}, "charge"});
  object.finish();
  EXPECT_EQ(out, R"({"property":{"structure":3,"name":"charge"}})");
}

// The result is valid for exactly values.size() atoms, provided at least one value is finite and
// the rest are finite or NaN.
ScalarPropertyBinding binding(std::vector<float> values) {
  ScalarPropertyBinding b;
  b.name = "charge";
  b.spec.structure = StructureId{1};
  b.spec.source.content_hash = "abc";
  b.spec.domain = {0, 1};
  b.values = std::make_shared<const std::vector<float>>(std::move(values));
  return b;
}

TEST(ScalarPropertyBinding, ValidatesNamesRowsValuesDomainAndUnits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct BindingCase {
    const char* what;
    ScalarPropertyBinding binding;
    // Kept apart from the number of values so that a case can make the two disagree.
    std::size_t atoms;
    bool passes;
  };
  // Takes the binding by value and returns the changed copy, so each case can alter one field
  // inside the table.
  auto with = [](ScalarPropertyBinding b, auto change) {
    change(b);
    return b;
  };
  // NaN marks a missing value, so {nan, 0.5, nan} passes for 3 atoms, but one finite value is
  // required: an empty binding fails even though its 0 rows match 0 atoms. Infinity fails even
  // beside a finite value. Text is judged after trimming, so units of " e " pass and "  " do not.
  const std::vector<BindingCase> cases = {
      {"one finite value", binding({nan, 0.5f, nan}), 3, true},
      {"all NaN", binding({nan, nan}), 2, false},
      {"no values", binding({}), 0, false},
      {"infinite value", binding({0.5f, -inf}), 2, false},
      {"999 of 1000 rows", binding(std::vector<float>(999, 0.5f)), 1000, false},
      {"1000 of 1000 rows", binding(std::vector<float>(1000, 0.5f)), 1000, true},
      {"name a tab", with(binding({1}), [](auto& b) { b.name = "\t"; }), 1, false},
      {"name a no-break space",
       with(binding({1}), [](auto& b) { b.name = "\xC2\xA0"; }), 1, false},
      {"blank hash", with(binding({1}), [](auto& b) { b.spec.source.content_hash = " "; }), 1,
       false},
      {"flat domain", with(binding({1}), [](auto& b) { b.spec.domain = {1, 1}; }), 1, false},
      {"NaN domain", with(binding({1}), [nan](auto& b) { b.spec.domain = {0, nan}; }), 1, false},
      {"blank units", with(binding({1}), [](auto& b) { b.spec.units = "  "; }), 1, false},
      {"units", with(binding({1}), [](auto& b) { b.spec.units = " e "; }), 1, true},
  };
  for (const auto& c : cases) {
    auto result = ScalarPropertyBinding::validate(c.binding, c.atoms);
    EXPECT_EQ(result.ok(), c.passes) << c.what;
    // Every refusal carries the same text, so the message cannot show which rule was broken; a new
    // failing case should break just one.
    if (!result) {
      EXPECT_EQ(result.error().text(),
                "invalid scene specification: property binding requires a name, source, matching "
                "atom rows, finite values or NaN missing values, a finite increasing domain, and "
                "non-empty units")
          << c.what;
    }
  }
}

TEST(ScalarPropertyBinding, CopiesShareTheValues) {
  const auto b = binding({1, 2});
  const auto copy = clone(b);
  // The clone copies the pointer and not the floats. The count is exactly 2, one owner in each
  // binding, because the helper keeps none after it returns.
  EXPECT_EQ(copy.values.get(), b.values.get());
  EXPECT_EQ(b.values.use_count(), 2);
}

TEST(TrimUnicodeSpace, TrimsMultibyteSpaceAtBothEnds) {
  // The ends hold U+3000, U+2029 and a newline; the space between a and b must stay.
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80 a b\xE2\x80\xA9\n"), "a b");
  // This letter ends in the byte A9, as U+2029 does, so trimming byte by byte instead of by whole
  // characters could cut it in half.
  EXPECT_EQ(trim_unicode_space("\xC3\xA9"), "\xC3\xA9");
}

TEST(RendererInputs, ParseExactNames) {
  auto time = ScalarInput::parse("time");
  ASSERT_TRUE(time);
  // The index is the name's place in the list the error message prints, counted from 0: time is 0
  // and material_strength, the seventh, is 6.
  EXPECT_EQ(time->index(), 0);
  auto strength = ScalarInput::parse("material_strength");
  ASSERT_TRUE(strength);
  EXPECT_EQ(strength->index(), 6);
  // Matching is case-sensitive, and the error repeats the name as it was given.
  auto upper = ScalarInput::parse("Time");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().text(),
            "invalid scene specification: unknown scalar input 'Time'; the renderer exposes time, "
            "camera_distance, entity_index, base_opacity, roughness, specular, material_strength");
  auto view = VectorInput::parse("view_direction");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->index(), 3);
  EXPECT_EQ(view->name(), "view_direction");
  auto tangent = VectorInput::parse("tangent");
  ASSERT_FALSE(tangent);
  EXPECT_EQ(tangent.error().text(),
            "invalid scene specification: unknown vector input 'tangent'; the renderer exposes "
            "local_position, world_position, normal, view_direction");
}

}  // namespace
}  // namespace vexora::api
