// Held values: what reading keeps (key order of free objects, the later of
// repeated keys, number tokens, decoded strings), how they are written back,
// and that values read from text and values made in code look and compare
// alike through every accessor.
#include "vexora/api/json/value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {
namespace {

JsonValue read(const std::string& text, bool free) {
  JsonReader reader(text);
  auto value = free ? reader.read_free() : reader.read_held();
  EXPECT_TRUE(value) << text << ": " << to_string(value.error());
  EXPECT_TRUE(reader.finish()) << text;
  return value ? *value : JsonValue();
}

std::string written(const JsonValue& value) {
  std::string out;
  write_json_value(out, value);
  return out;
}

// A number made in code, without a token.
JsonNumber f64(double f) {
  JsonNumber n;
  n.kind = JsonNumber::Kind::f64;
  n.f = f;
  return n;
}

JsonNumber i64(std::int64_t i) {
  JsonNumber n;
  n.kind = JsonNumber::Kind::i64;
  n.i = i;
  return n;
}

TEST(JsonValue, ReadValuesAreWrittenBackCanonically) {
  struct Case {
    bool free;
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {true, R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {true, R"({"a":1,"a":2})", R"({"a":2})"},
      // Keys order by their decoded bytes: a line feed before "A", though
      // its escape's backslash comes after "A".
      {true, R"({"A":2,"\n":1})", R"({"\n":1,"A":2})"},
      {true, R"({"\u0041":1,"B":0,"A":2})", R"({"A":2,"B":0})"},
      // Objects inside reordered objects are reordered too.
      {true, R"({"z":{"y":1,"x":[{"q":1,"p":2}]},"a":{"c":{"e":1,"d":2},"b":0}})",
       R"({"a":{"b":0,"c":{"d":2,"e":1}},"z":{"x":[{"p":2,"q":1}],"y":1}})"},
      // The earlier of two equal keys goes, with what was inside it.
      {true, R"({"k":{"b":1,"a":1},"k":{"d":1,"c":2}})", R"({"k":{"c":2,"d":1}})"},
      {true, R"({"a":[3,2,1],"b":"x"})", R"({"a":[3,2,1],"b":"x"})"},
      // Held objects keep their text order and every repeated key.
      {false, R"({"b":1,"a":2,"a":3})", R"({"b":1,"a":2,"a":3})"},
      {false, " { \"b\" : [ 1 , 2 ] , \"a\" : { } } ", R"({"b":[1,2],"a":{}})"},
      // Numbers are held as written and written in their canonical text.
      {false, "[1.0e0,-0,1E2,18446744073709551616,-9223372036854775809,0.1,-7]",
       "[1.0,-0.0,100.0,1.8446744073709552e+19,-9.223372036854776e+18,0.1,-7]"},
      {false, R"(["\/\u00e9\ud83d\ude00\u0001\"\\"])",
       "[\"/\xc3\xa9\xf0\x9f\x98\x80\\u0001\\\"\\\\\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(read(c.text, c.free)), c.written) << c.text;
}

TEST(JsonValue, LongFreeObjectsAreReorderedLikeShortOnes) {
  // Objects longer than a few kilobytes are put in order once the whole
  // value is read, short ones as they close; nested mixtures of both, with
  // a dropped repeated key that held long objects, come out the same.
  const std::string p = "\"" + std::string(5000, 'p') + "\"";
  const std::string text = R"({"z":{"y":)" + p + R"(,"x":{"q":1,"p":2}},"k":{"d":1,"c":)" + p +
                           R"(},"k":{"f":)" + p + R"(,"e":{"h":)" + p + R"(,"g":0}},"a":[{"n":)" +
                           p + R"(,"m":0},{"s":1,"r":0}]})";
  const std::string ordered = R"({"a":[{"m":0,"n":)" + p +
                              R"(},{"r":0,"s":1}],"k":{"e":{"g":0,"h":)" + p + R"(},"f":)" + p +
                              R"(},"z":{"x":{"p":2,"q":1},"y":)" + p + "}}";
  const JsonValue value = read(text, true);
  EXPECT_TRUE(written(value) == ordered);
  EXPECT_EQ(value, read(ordered, true));
  EXPECT_EQ(value.members()[1].second.members()[0].first, "e");
}

TEST(JsonValue, ReadAndMadeValuesLookAndCompareAlike) {
  const JsonValue from_text = read(R"({"a":[1,"x\n",{"b":null}],"c":true})", false);
  JsonNumber one;
  one.u = 1;
  const JsonValue made =
      JsonValue::object({{"a", JsonValue::array({JsonValue::number(one), JsonValue::string("x\n"),
                                                 JsonValue::object({{"b", JsonValue::null()}})})},
                         {"c", JsonValue::boolean(true)}});
  EXPECT_EQ(from_text, made);
  EXPECT_EQ(written(from_text), written(made));
  for (const JsonValue* value : {&from_text, &made}) {
    ASSERT_EQ(value->kind(), JsonValue::Kind::object);
    const auto members = value->members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].first, "c");
    EXPECT_TRUE(members[1].second.as_bool());
    const auto [key, array] = members.front();
    EXPECT_EQ(key, "a");
    const auto items = array.items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].as_number().u, 1u);
    EXPECT_EQ(items[1].as_string(), "x\n");
    EXPECT_TRUE(items[2].members().front().second.is_null());
    std::vector<JsonValue::Kind> kinds;
    for (const JsonValue& item : items) kinds.push_back(item.kind());
    EXPECT_EQ(kinds, (std::vector<JsonValue::Kind>{JsonValue::Kind::number, JsonValue::Kind::string,
                                                   JsonValue::Kind::object}));
    EXPECT_TRUE(items[0].items().empty());
    EXPECT_TRUE(array.members().empty());
  }

  // Numbers compare by kind and value, not by spelling.
  EXPECT_EQ(read("[1e2]", false), read("[100.0]", false));
  EXPECT_NE(read("[1]", false), read("[1.0]", false));
  EXPECT_EQ(read("1.0", false), JsonValue::number(f64(1.0)));
  EXPECT_EQ(read("-3", false), JsonValue::number(i64(-3)));
  // Order and repeats count in held objects.
  EXPECT_NE(read(R"({"a":1,"b":2})", false), read(R"({"b":2,"a":1})", false));
  EXPECT_NE(read(R"({"a":1})", false), read(R"({"a":1,"a":1})", false));
  EXPECT_NE(read(R"(["a"])", false), read(R"(["b"])", false));
  // A read value inside a made one.
  EXPECT_EQ(JsonValue::object({{"k", read("[true,null]", false)}}),
            read(R"({"k":[true,null]})", false));
}

TEST(JsonValue, PartsOutliveTheValueTheyCameFrom) {
  JsonValue inner;
  {
    const JsonValue whole = read(R"({"keep":{"s":"text"},"other":[1,2]})", false);
    inner = whole.members().front().second;
  }
  EXPECT_EQ(written(inner), R"({"s":"text"})");
  EXPECT_EQ(inner.members().front().second.as_string(), "text");
}

}  // namespace
}  // namespace vexora::api
