// Typed ids in value and key form, and the id-keyed map reader and writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "vexora/api/id_map.hpp"

namespace vexora::api {
namespace {

// Checked at compile time: if one id type converted implicitly to another, a volume could be
// looked up with a representation's number without any complaint. The tests need not run for this
// to be caught.
static_assert(!std::is_convertible_v<RepresentationId, VolumeId>);
static_assert(!std::is_convertible_v<StructureId, TrajectoryId>);

// A map of volumes to plain strings stands in for a record map: the key
// rules and the map's own refusals do not depend on the record.
JsonResult<IdMap<VolumeId, std::string>> read_names(JsonReader& reader) {
  return read_id_map_json<VolumeId, std::string>(
      reader, [](JsonReader& r) { return r.read_string(); });
}

// Folds both results into one string so a table can hold them in one column: the refusal with its
// position, or the map written back as JSON. A successful case therefore exercises the writer as
// well as the reader.
std::string outcome(const std::string& text) {
  JsonReader reader(text);
  auto map = read_names(reader);
  if (!map) return to_string(map.error());
  std::string out;
  write_id_map_json(out, *map, [](std::string& o, const std::string& v) { write_json_string(o, v); });
  return out;
}

// Keys are u64 numbers in quotes. The map writes them in numeric order, so 2 comes before 10
// although text order would reverse them, and a repeated key keeps the later value.
TEST(IdMap, KeysInKeyForm) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  // The column tells which check refused the key. A well-formed number of the wrong kind or range
  // is reported at the closing quote, as column 23 for the 20-digit key; a key that does not start
  // like a number at its first character, column 3; and a stray character after the digits at that
  // character, as column 4 for "1a".
  const std::vector<Case> cases = {
      {R"({"10":"b","2":"a"})", R"({"2":"a","10":"b"})"},
      {R"({"1":"x","1":"y"})", R"({"1":"y"})"},
      {R"({"0":"z","18446744073709551615":"m"})", R"({"0":"z","18446744073709551615":"m"})"},
      {"{ }", "{}"},
      {R"({"18446744073709551616":"x"})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 23"},
      {R"({"-0":"x"})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 5"},
      {R"({"1.5":"x"})", "invalid type: floating point `1.5`, expected u64 at line 1 column 6"},
      {R"({"1e3":"x"})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 6"},
      {R"({"-1":"x"})", "invalid value: integer `-1`, expected u64 at line 1 column 5"},
      {R"({"00":"x"})", "invalid number at line 1 column 4"},
      {R"({"01":"x"})", "invalid number at line 1 column 4"},
      {R"({"\u0031":"x"})",
       "invalid value: expected key to be a number in quotes at line 1 column 3"},
      {R"({"":"x"})", "invalid value: expected key to be a number in quotes at line 1 column 3"},
      {R"({" 1":"x"})", "invalid value: expected key to be a number in quotes at line 1 column 3"},
      {R"({"+1":"x"})", "invalid value: expected key to be a number in quotes at line 1 column 3"},
      {R"({"1 ":"x"})", "expected `\"` at line 1 column 4"},
      {R"({"1a":"x"})", "expected `\"` at line 1 column 4"},
      {R"({"1" "x"})", "expected `:` at line 1 column 6"},
      {R"({1:"x"})", "key must be a string at line 1 column 2"},
      {R"({"1":"x",})", "trailing comma at line 1 column 10"},
      {R"({"1":"x" "2")", "expected `,` or `}` at line 1 column 10"},
      {R"({"1":"x")", "EOF while parsing an object at line 1 column 8"},
      {R"({"1":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(IdMap, MapTakesANestingUnit) {
  // 126 arrays around the map leave it the 127th level; one more fails.
  for (int outer : {126, 127}) {
    // The arrays are left unclosed on purpose: reading stops after the map, so the missing
    // brackets are never reached.
    std::string text(static_cast<std::size_t>(outer), '[');
    text += R"({"1":"x"})";
    JsonReader reader(text);
    bool ok = true;
    // Opens the arrays one by one so that their levels are already taken from the budget when the
    // map is read. Each array needs its own flag, starting true, because next_element uses it to
    // tell the first element from later ones, which need a comma.
    for (int i = 0; i < outer && ok; ++i) {
      ok = reader.peek_value() && reader.enter_array() && true;
      bool first = true;
      ok = ok && *reader.next_element(first);
    }
    ASSERT_TRUE(ok) << outer;
    auto map = read_names(reader);
    // With 126 arrays the map is level 127 and reads; with 127 it would be level 128 and is
    // refused.
    EXPECT_EQ(map.ok(), outer == 126) << outer;
    if (!map) {
      EXPECT_EQ(map.error().message, "recursion limit exceeded");
    }
  }
}

// Here the id is a bare number, not a quoted key, so "3" in quotes is refused as a string. Null is
// a valid answer meaning no id, which is distinct from id 0.
TEST(IdMap, OptionalStructureIdValueForm) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"null", "none"},
      {" 3", "3"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"\"3\"", "invalid type: string \"3\", expected u64 at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"-5", "invalid value: integer `-5`, expected u64 at line 1 column 2"},
      {"2.0", "invalid type: floating point `2.0`, expected u64 at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    JsonReader reader(c.text);
    auto id = read_optional_structure_id_json(reader);
    // Three outcomes are told apart in order: a refusal, a successful read of null, and a
    // successful read of an id. The error must be tested first, since the optional exists only
    // when the read succeeded.
    std::string got = !id          ? to_string(id.error())
                      : !id->has_value() ? "none"
                                         : std::to_string((*id)->value);
    EXPECT_EQ(got, c.outcome) << c.text;
  }
}

TEST(IdMap, StructureIdFieldRoundTrips) {
  // Zero, an ordinary value and the largest u64, 18446744073709551615; the last would lose digits
  // if it passed through a floating-point number.
  for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{17}, ~std::uint64_t{0}}) {
    std::string out;
    ObjectWriter object(out);
    // The member call writes the key and returns the text to append the value to. Putting another
    // member first checks that the id field adds its own separating comma.
    object.member("a") += "null";
    write_structure_id_field_json(object, "structure", StructureId{value});
    object.finish();
    EXPECT_EQ(out, "{\"a\":null,\"structure\":" + std::to_string(value) + "}");
    JsonReader reader(out);
    // The reader is driven by hand in text order: enter, ask for a member, read its key, then
    // consume its value. Skipping the null would leave the reader standing in front of a value
    // where it expects a comma.
    ASSERT_TRUE(reader.peek_value() && reader.enter_object());
    bool first = true;
    ASSERT_TRUE(*reader.next_member(first));
    ASSERT_EQ(*reader.read_key(), "a");
    ASSERT_TRUE(*reader.take_null());
    ASSERT_TRUE(*reader.next_member(first));
    ASSERT_EQ(*reader.read_key(), "structure");
    auto id = read_optional_structure_id_json(reader);
    ASSERT_TRUE(id && id->has_value());
    EXPECT_EQ(**id, StructureId{value});
    // False here means the closing brace was met, not an error; finish then confirms that nothing
    // follows the object.
    EXPECT_FALSE(*reader.next_member(first));
    EXPECT_TRUE(reader.finish());
  }
}

}  // namespace
}  // namespace vexora::api
