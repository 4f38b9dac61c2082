// The shared reader of plain records: both forms, from text and held, with
// the refusals every record relies on.
#include "vexora/api/json/struct_form.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vexora::api {
namespace {

// A name's index here is the field number handed to the callbacks below, so it must match both the
// slots of `got` and the element order of the array form. Object members may come in another
// order: {"c":3,...} calls back with 2 first and still fills slot c.
constexpr std::array<std::string_view, 3> kFields = {"a", "b", "c"};

// Reads u64 fields into "a=..,b=..,c=.." (absent fields stay "-"), or the
// positioned refusal.
std::string from_text_struct_form(const std::string& text, bool repeat_after_colon) {
  // The 2 counts the leading fields an object must have: {"a":1,"b":2} passes without c, while
  // {"a":1} is refused for b. An array needs all three elements regardless.
  const StructShape shape{"struct Trio", kFields, 2, repeat_after_colon};
  std::array<std::string, 3> got = {"-", "-", "-"};
  JsonReader reader(text);
  auto r = read_struct_json(reader, shape, [&](std::size_t field) -> JsonResult<void> {
    // The callback gets just the index, so it must take the value from the same reader itself. An
    // error returned here ends the read, which is why a bad first value is reported ahead of a
    // later repeated key.
    auto v = reader.read_u64();
    if (!v) return trevanix::core::err(std::move(v).error());
    got[field] = std::to_string(*v);
    return {};
  });
  if (!r) return to_string(r.error());
  // The record may end before the text does, so success is reported once nothing is left to read.
  if (auto end = reader.finish(); !end) return to_string(end.error());
  return "a=" + got[0] + ",b=" + got[1] + ",c=" + got[2];
}

std::string from_held(const std::string& text) {
  const StructShape shape{"struct Trio", kFields, 2};
  JsonReader reader(text);
  auto value = reader.read_held();
  if (!value) return to_string(value.error());
  std::array<std::string, 3> got = {"-", "-", "-"};
  auto r = held_struct(*value, shape, [&](std::size_t field, const JsonValue& member) {
    // The member is already parsed and has no text position, so these refusals carry no line or
    // column. Both returns spell out JsonResult<void> because the lambda's return type is deduced
    // and must agree.
    auto v = held_u64(member);
    if (!v) return JsonResult<void>(trevanix::core::err(std::move(v).error()));
    got[field] = std::to_string(*v);
    return JsonResult<void>();
  });
  if (!r) return to_string(r.error());
  return "a=" + got[0] + ",b=" + got[1] + ",c=" + got[2];
}

struct StructFormCase {
  std::string text;
  std::string at_key;  // text, a repeated key refused at the key
  std::string after_colon;
  std::string held;
};

TEST(StructForm, TextAndHeldFormsReadAndRefuseAlike) {
  // Columns count from one. In {"a":1,"a":2,"b":3} the second key's closing quote is column 10 and
  // its colon column 11, the sole difference between the two text forms.
  const std::vector<StructFormCase> cases = {
      {"[1,2,3]", "a=1,b=2,c=3", "a=1,b=2,c=3", "a=1,b=2,c=3"},
      {R"({"c":3,"x":[[{}]],"b":2,"a":1})", "a=1,b=2,c=3", "a=1,b=2,c=3", "a=1,b=2,c=3"},
      // The third field may be absent in the object form, never in the array.
      {R"({"a":1,"b":2})", "a=1,b=2,c=-", "a=1,b=2,c=-", "a=1,b=2,c=-"},
      {"[1,2]", "invalid length 2, expected struct Trio with 3 elements at line 1 column 5",
       "invalid length 2, expected struct Trio with 3 elements at line 1 column 5",
       "invalid length 2, expected struct Trio with 3 elements"},
      {"[1,2,3,4]", "trailing characters at line 1 column 8",
       "trailing characters at line 1 column 8",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"a":1})", "missing field `b` at line 1 column 7", "missing field `b` at line 1 column 7",
       "missing field `b`"},
      {R"({"a":1,"a":2,"b":3})", "duplicate field `a` at line 1 column 10",
       "duplicate field `a` at line 1 column 11", "duplicate field `a`"},
      // Values are read as met: a bad first value refuses before the repeat.
      {R"({"a":"x","a":2})", "invalid type: string \"x\", expected u64 at line 1 column 8",
       "invalid type: string \"x\", expected u64 at line 1 column 8",
       "invalid type: string \"x\", expected u64"},
      {"7", "invalid type: integer `7`, expected struct Trio at line 1 column 1",
       "invalid type: integer `7`, expected struct Trio at line 1 column 1",
       "invalid type: integer `7`, expected struct Trio"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_text_struct_form(c.text, false), c.at_key) << c.text;
    EXPECT_EQ(from_text_struct_form(c.text, true), c.after_colon) << c.text;
    EXPECT_EQ(from_held(c.text), c.held) << c.text;
  }
}

// The arguments are the length found, the length expected and the type's description. Too few
// elements name the type, too many speak of a sequence, and an equal count passes.
TEST(StructForm, HeldLengthNamesOneElementInTheSingular) {
  EXPECT_EQ(held_struct_length(0, 1, "struct One").error().message,
            "invalid length 0, expected struct One with 1 element");
  EXPECT_EQ(held_struct_length(2, 1, "struct One").error().message,
            "invalid length 2, expected 1 element in sequence");
  EXPECT_TRUE(held_struct_length(1, 1, "struct One"));
}

}  // namespace
}  // namespace vexora::api
