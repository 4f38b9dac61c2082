// The canonical JSON of expression trees, styles and parameter values: the
// writer's bytes, what both readers accept and refuse, and round trips.
#include "vexora/api/visual/expr_json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vexora/api/json/messages.hpp"

namespace vexora::api::visual {
namespace {

// One type's writer and its two readers, so every case runs on both paths.
template <class T>
struct Io {
  void (*write)(const T&, std::string&);
  // The reader belongs to the caller and outlives the call, which lets from_text_expr_json go on
  // to ask the same reader whether the text ended with the value.
  JsonResult<T> (*read_json)(JsonReader&);
  // Takes a document already held as a JsonValue, so this path can see an array's full length
  // before it reads the elements, and its wording for wrong lengths differs from the text path's.
  JsonResult<T> (*read_buffered)(const JsonValue&);
};

// The initialisers are positional: writer, text reader, buffered reader. Their pointer types
// differ, so a swapped pair or a reader of another type does not compile.
const Io<ScalarExpr> kScalar{write_scalar_expr_json, read_scalar_expr_json,
                             read_scalar_expr_buffered};
const Io<VectorExpr> kVector{write_vector_expr_json, read_vector_expr_json,
                             read_vector_expr_buffered};
const Io<BoolExpr> kBool{write_bool_expr_json, read_bool_expr_json, read_bool_expr_buffered};
const Io<ColorExpr> kColor{write_color_expr_json, read_color_expr_json, read_color_expr_buffered};
const Io<VisualStyle> kStyle{write_visual_style_json, read_visual_style_json,
                             read_visual_style_buffered};
const Io<ParameterValue> kValue{write_parameter_value_json, read_parameter_value_json,
                                read_parameter_value_buffered};

// The tree read from text (and the text fully consumed), or the refusal.
template <class T>
JsonResult<T> from_text_expr_json(const Io<T>& io, const std::string& text) {
  JsonReader reader(text);
  auto value = io.read_json(reader);
  // The refusal is passed on whole, so the line and message the reader gave it reach the tests
  // that check them.
  if (!value) return value;
  // A good value followed by more text has to count as a refusal, so the tree already read is
  // dropped here in favour of the reader's error.
  if (auto end = reader.finish(); !end) return trevanix::core::err(std::move(end).error());
  return value;
}

// Parses the whole text into a held value first and builds the tree from that. Errors in the JSON
// itself come out of read_held, errors in its shape out of read_buffered, and both end in the same
// result type.
template <class T>
JsonResult<T> from_value_expr_json(const Io<T>& io, const std::string& text) {
  JsonReader reader(text);
  auto held = reader.read_held();
  if (!held) return trevanix::core::err(std::move(held).error());
  return io.read_buffered(*held);
}

// Starts from an empty string, so the result is exactly what one write produced and can be
// compared byte for byte.
template <class T>
std::string written_expr_json(const Io<T>& io, const T& value) {
  std::string out;
  io.write(value, out);
  return out;
}

// Written form of the read tree, or the refusal's message.
template <class T>
std::string text_path(const Io<T>& io, const std::string& text) {
  // Success and refusal both come back as one string, so a table of cases can hold either the
  // expected JSON or the expected message in the same column. The position is left out: it is in
  // the error's other members, not in its message.
  auto value = from_text_expr_json(io, text);
  return value ? written_expr_json(io, *value) : value.error().message;
}
template <class T>
std::string value_path(const Io<T>& io, const std::string& text) {
  auto value = from_value_expr_json(io, text);
  return value ? written_expr_json(io, *value) : value.error().message;
}

// EXPECT_TRUE does not stop the function, so the next line must check again before it looks inside
// the result. The fallback -1 has the bits 0xbf800000, which no row of the number table expects,
// so the caller's comparison fails as well.
float constant_of(const JsonResult<ScalarExpr>& e) {
  EXPECT_TRUE(e) << e.error().message;
  if (!e || e->get<ScalarExpr::Constant>() == nullptr) return -1;
  return e->get<ScalarExpr::Constant>()->value;
}

TEST(VisualJsonNumbers, CanonicalFloatText) {
  // The text is the shortest that still names the same float. Near 2097152 floats are 0.25 apart,
  // so one decimal is enough for 2097152.25: .2 and .3 are equally near and the even digit gives
  // .2, and in the same way .75 gives .8. Large values stay positional up to 1e12 here and take an
  // exponent at 1e13. NaN and infinity have no JSON number and become null.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},
      {123456.789f, "123456.79"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1e-7f, "1e-7"},
      {-0.0f, "-0.0"},
      {0.5f, "0.5"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {2097152.25f, "2097152.2"},
      {2097152.75f, "2097152.8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written_expr_json(kScalar, ScalarExpr(ScalarExpr::Constant{c.value})),
              std::string(R"({"op":"constant","args":)") + c.text + "}")
        << c.text;
  }
  // Parameter values and vectors use the same text.
  EXPECT_EQ(written_expr_json(kValue, ParameterValue::vector({1e13f, -0.0f, 0.1f})),
            R"({"type":"vector","value":[1e+13,-0.0,0.1]})");
}

TEST(VisualJsonNumbers, ReadOnceToTheNearestF32OnBothPaths) {
  const struct {
    const char* token;
    // Bits, not floats, are compared, since -0.0 == 0.0 would hide a lost sign. 16777217 is 2^24 +
    // 1, a tie between 16777216 and 16777218 that goes to the even one, 0x4b800000. 1e39 lies
    // beyond the largest finite f32 and becomes infinity instead of a refusal.
    std::uint32_t bits;
  } cases[] = {
      // Through a double this rounds to 1.0000000596046448 and then, as a
      // tie, to 1.0; straight from the digits it is one ulp above 1.
      {"1.00000005960464478", 0x3f800001u},
      {"1e39", 0x7f800000u},
      {"-1e39", 0xff800000u},
      {"16777217", 0x4b800000u},
      {"1", 0x3f800000u},
      {"-0", 0x80000000u},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"op":"constant","args":)") + c.token + "}";
    EXPECT_EQ(std::bit_cast<std::uint32_t>(constant_of(from_text_expr_json(kScalar, text))), c.bits)
        << c.token;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(constant_of(from_value_expr_json(kScalar, text))),
              c.bits)
        << c.token;
  }
  // The same rounding seen from the outside: an integer token comes back as the float it was
  // rounded to, with the ".0" the writer gives whole numbers.
  EXPECT_EQ(text_path(kScalar, R"({"op":"constant","args":16777217})"),
            R"({"op":"constant","args":16777216.0})");
}

// The order is part of the contract, not just of the message: the buffered path also takes a
// variant's position in this list as its tag, so `add`, the fifth name, answers to index 4. Adding
// a variant changes this text and the upper bound in the index refusals.
constexpr const char* kScalarList =
    "one of `constant`, `property`, `input`, `parameter`, `add`, `multiply`, `clamp`, "
    "`vector_dot`";
constexpr const char* kBoolList = "one of `constant`, `state`, `less`, `and`, `or`, `not`";

// A std::string, so that a literal can be joined to it with +. Its 1 is written back as 1.0, so
// this text is good as input but not as the expected output. kTrue is already in written form and
// serves as both.
const std::string kOne = R"({"op":"constant","args":1})";
const std::string kTrue = R"({"op":"constant","args":true})";

TEST(VisualJsonRefusals, TextPath) {
  const auto scalar = [](const std::string& t) { return from_text_expr_json(kScalar, t); };
  const auto vector = [](const std::string& t) { return from_text_expr_json(kVector, t); };
  const auto boolean = [](const std::string& t) { return from_text_expr_json(kBool, t); };
  const auto color = [](const std::string& t) { return from_text_expr_json(kColor, t); };
  const auto style = [](const std::string& t) { return from_text_expr_json(kStyle, t); };
  const auto value = [](const std::string& t) { return from_text_expr_json(kValue, t); };
  // Parameter maps have no Io entry, so this adapts them to the shape message expects. The size
  // merely fills the success value; both rows that use it expect a refusal.
  const auto parameters = [](const std::string& t) -> JsonResult<int> {
    JsonReader reader(t);
    auto map = read_parameters_json(reader);
    if (!map) return trevanix::core::err(std::move(map).error());
    return static_cast<int>(map->size());
  };
  // A result that was accepted has no error to read, so it is turned into the word "accepted",
  // which then shows up as the mismatch in the table.
  const auto message = [](const auto& result) {
    EXPECT_FALSE(result);
    if (result) return std::string("accepted");
    // Every refusal of the text path carries a position.
    EXPECT_GT(result.error().line, 0u) << result.error().message;
    return result.error().message;
  };
  // A valid operand for the ramp rows, so that they fail at the field under test and not inside
  // the value. The first of them lacks both `palette` and `missing`, and the refusal names
  // `palette`.
  const std::string ramp_value = R"({"op":"input","args":"time"})";
  // Every `got` is computed while the array is built, so the position checks inside message run
  // for the whole table before the loop below compares the first text. The text path reads as it
  // goes: too few elements give an "invalid length", while one too many is met where the closing
  // bracket should be and gives "trailing characters".
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {message(scalar(R"({"op":"Add","args":[]})")),
       std::string("unknown variant `Add`, expected ") + kScalarList},
      {message(scalar(R"({"op":"add","args":[)" + kOne + "]}")),
       "invalid length 1, expected tuple variant ScalarExpr::Add with 2 elements"},
      {message(scalar(R"({"op":"add","args":[)" + kOne + "," + kOne + "," + kOne + "]}")),
       "trailing characters"},
      {message(scalar(R"({"op":"add","args":)" + kOne + "}")),
       "invalid type: map, expected tuple variant ScalarExpr::Add"},
      {message(scalar(R"({"op":"clamp","args":[)" + kOne + ",0,1]}")),
       "invalid type: sequence, expected struct variant ScalarExpr::Clamp"},
      {message(scalar(R"({"op":"clamp","args":{"value":)" + kOne + R"(,"maximum":1}})")),
       "missing field `minimum`"},
      {message(scalar(R"({"op":"clamp","args":{"minimum":0,"minimum":0}})")),
       "duplicate field `minimum`"},
      {message(scalar(R"({"op":3,"args":2})")), "expected value"},
      {message(scalar(R"({"op":{},"args":2})")), "expected value"},
      {message(scalar(R"({"op":{"constant":null,"input":null},"args":2})")), "expected value"},
      {message(scalar("{}")), "missing field `op`"},
      {message(scalar(R"({"args":1})")), "missing field `op`"},
      {message(scalar(R"({"op":"constant"})")), "missing field `args`"},
      {message(scalar(R"({"op":"constant","args":1,"op":"constant"})")), "duplicate field `op`"},
      {message(scalar(R"({"op":"constant","args":1,"args":1})")), "duplicate field `args`"},
      {message(scalar(R"({"op":"constant","args":null})")), "invalid type: null, expected f32"},
      {message(scalar("5")),
       "invalid type: integer `5`, expected adjacently tagged enum ScalarExpr"},
      {message(scalar(R"(["constant"])")),
       "invalid length 1, expected adjacently tagged enum ScalarExpr"},
      {message(scalar(R"([1,2])")), "invalid type: integer `1`, expected variant identifier"},
      {message(scalar(R"(["constant",1,2])")), "trailing characters"},
      {message(scalar(R"({"op":"input","args":1})")),
       "invalid type: integer `1`, expected a string"},
      {message(scalar(R"({"op":"parameter","args":["a"]})")),
       "invalid length 1, expected struct Parameter with 2 elements"},
      {message(scalar(R"({"op":"parameter","args":["a",1,2]})")), "trailing characters"},
      {message(scalar(R"({"op":"parameter","args":{"default":1}})")), "missing field `name`"},
      {message(scalar(R"({"op":"parameter","args":"a"})")),
       "invalid type: string \"a\", expected struct Parameter"},
      {message(scalar(R"({"op":"property","args":[1]})")),
       "invalid length 1, expected struct ScalarProperty with 2 elements"},
      {message(scalar(R"({"op":"property","args":{"structure":-1,"name":"a"}})")),
       "invalid value: integer `-1`, expected u64"},
      {message(vector(R"({"op":"constant","args":[1,2]})")),
       "invalid length 2, expected an array of length 3"},
      {message(vector(R"({"op":"normalize","args":[{"op":"property","args":"normal"}]})")),
       "invalid type: map, expected variant identifier"},
      {message(vector(R"({"op":"scale","args":[)" + kOne + "," + kOne + "]}")),
       "invalid type: integer `1`, expected an array of length 3"},
      {message(boolean(R"({"op":"Not","args":true})")),
       std::string("unknown variant `Not`, expected ") + kBoolList},
      {message(boolean(R"({"op":"and","op":"or","args":[]})")), "duplicate field `op`"},
      {message(boolean(R"({"op":"less","args":[)" + kOne + "," + kOne + "," + kOne + "]}")),
       "trailing characters"},
      {message(boolean(R"({"op":"constant","args":1})")),
       "invalid type: integer `1`, expected a boolean"},
      {message(color(R"({"op":"constant","args":[255,0,0,256]})")),
       "invalid value: integer `256`, expected u8"},
      {message(color(R"({"op":"constant","args":[255,0,0]})")),
       "invalid length 3, expected an array of length 4"},
      {message(color(R"({"op":"select","args":[)" + kTrue + "]}")),
       "invalid type: sequence, expected struct variant ColorExpr::Select"},
      {message(color(R"({"op":"ramp","args":{"value":)" + ramp_value + R"(,"domain":[0,1]}})")),
       "missing field `palette`"},
      {message(color(R"({"op":"ramp","args":{"value":)" + ramp_value +
                     R"(,"palette":"viridis","domain":[0],"missing":[0,0,0,0]}})")),
       "invalid length 1, expected an array of length 2"},
      {message(color(R"({"op":"ramp","args":{"value":)" + ramp_value +
                     R"(,"palette":"viridis","domain":[0,"a"],"missing":[0,0,0,0]}})")),
       "invalid type: string \"a\", expected f32"},
      {message(style(R"({"color":{"op":"constant","args":[0,0,0,0]}})")),
       "missing field `opacity`"},
      {message(style("[]")), "invalid length 0, expected struct VisualStyle with 3 elements"},
      {message(style("true")), "invalid type: boolean `true`, expected struct VisualStyle"},
      {message(value(R"({"type":"scalar","value":null})")), "invalid type: null, expected f32"},
      {message(value(R"({"type":"color","value":[255,0,0]})")),
       "invalid length 3, expected an array of length 4"},
      {message(value(R"({"type":"f32","value":1})")),
       "unknown variant `f32`, expected one of `scalar`, `color`, `vector`"},
      {message(value(R"({"value":1})")), "missing field `type`"},
      {message(parameters("null")), "invalid type: null, expected a map"},
      {message(parameters(R"({"a":{"type":"scalar","value":1},"b":{"type":"scalar"}})")),
       "missing field `value`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // The suffix places the refusal: here, just after the unknown name.
  auto unknown = scalar(R"({"op":"Add","args":[]})");
  // Fatal, because the next line reads the error, which an accepted value would not have.
  ASSERT_FALSE(unknown);
  // Columns count from 1: in {"op":"Add" the brace is 1, the value's opening quote is 7, the
  // letters are 8 to 10 and the closing quote is 11.
  EXPECT_EQ(to_string(unknown.error()),
            std::string("unknown variant `Add`, expected ") + kScalarList + " at line 1 column 11");
}

// The held value's length is known, so an extra element is reported as "invalid length 3" where
// the text path says "trailing characters". Both wordings are pinned, and a change to one reader
// must not drag the other along.
TEST(VisualJsonRefusals, BufferedPath) {
  const auto message = [](const auto& result) {
    return result ? std::string("accepted") : result.error().message;
  };
  // An index is a tag in the array form alone: [8,1] is refused for its range and [-1,1] for its
  // type, but {"op":3} is refused for not being a string or map. The style given as [1,2,3,4]
  // fails on its first element, before its length is looked at.
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {message(from_value_expr_json(
           kScalar, R"({"op":"add","args":[)" + kOne + "," + kOne + "," + kOne + "]}")),
       "invalid length 3, expected 2 elements in sequence"},
      {message(from_value_expr_json(kScalar, "[8,1]")),
       "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {message(from_value_expr_json(kScalar, "[-1,1]")),
       "invalid type: integer `-1`, expected variant identifier"},
      {message(from_value_expr_json(kScalar, R"(["constant",1,2])")),
       "invalid length 3, expected 2 elements in sequence"},
      {message(from_value_expr_json(kScalar, R"({"op":"parameter","args":["a",1,2]})")),
       "invalid length 3, expected 2 elements in sequence"},
      {message(from_value_expr_json(kVector, R"({"op":"constant","args":[1,2,3,4]})")),
       "invalid length 4, expected 3 elements in sequence"},
      {message(from_value_expr_json(kVector, "[6,1]")),
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {message(from_value_expr_json(kBool, "[6,1]")),
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {message(from_value_expr_json(kColor, "[4,[0,0,0,0]]")),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {message(from_value_expr_json(kValue, "[3,1]")),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {message(from_value_expr_json(kColor, R"({"op":"constant","args":[1,2,3,4,5]})")),
       "invalid length 5, expected 4 elements in sequence"},
      {message(from_value_expr_json(kScalar, R"({"op":{},"args":1})")),
       "invalid value: map, expected map with a single key"},
      {message(from_value_expr_json(kScalar, R"({"op":{"constant":null,"input":null},"args":1})")),
       "invalid value: map, expected map with a single key"},
      {message(from_value_expr_json(kScalar, R"({"op":3,"args":2})")),
       "invalid type: integer `3`, expected string or map"},
      {message(from_value_expr_json(kScalar, "{}")), "missing field `op`"},
      {message(from_value_expr_json(kScalar, R"({"op":"constant"})")), "missing field `args`"},
      {message(from_value_expr_json(kScalar, R"({"args":1,"op":"constant","args":1})")),
       "duplicate field `args`"},
      {message(from_value_expr_json(kValue, R"({"type":"scalar","value":null})")),
       "invalid type: null, expected f32"},
      {message(from_value_expr_json(kColor, R"({"op":"select","args":[1]})")),
       "invalid type: sequence, expected struct variant ColorExpr::Select"},
      {message(from_value_expr_json(kStyle, "[1,2,3,4]")),
       "invalid type: integer `1`, expected adjacently tagged enum ColorExpr"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // A payload before its "op" is read on the buffered path, even in text;
  // the refusal is placed where the text reader stood.
  auto late = from_text_expr_json(
      kScalar, R"({"args":[)" + kOne + "," + kOne + "," + kOne + R"(],"op":"add"})");
  ASSERT_FALSE(late);
  // With "op" first, the same three operands give "trailing characters" on the text path. Key
  // order thus decides which of the two wordings a document gets.
  EXPECT_EQ(late.error().message, "invalid length 3, expected 2 elements in sequence");
  EXPECT_GT(late.error().line, 0u);
}

TEST(VisualJsonShapes, BothPathsReadTheSameTrees) {
  // The written form that several inputs below must reach, whether they use objects, arrays or
  // swapped keys, so equal text here means equal trees.
  const std::string add2 =
      R"({"op":"add","args":[{"op":"constant","args":1.0},{"op":"constant","args":2.0}]})";
  const std::string not_false = R"({"op":"not","args":{"op":"constant","args":false}})";
  struct Case {
    std::string text;
    std::string want;
  };
  // What the rows allow: keys in either order, unknown keys skipped with whatever they nest, [tag,
  // payload] in place of an object, and {"tag":null} in place of the tag. The clamp row has a
  // minimum of 2 above its maximum of 1 and keeps both, as reading does not judge the range.
  const std::vector<Case> scalars = {
      {R"({"args":0.5,"op":"constant"})", R"({"op":"constant","args":0.5})"},
      {R"({"op":"constant","args":1,"note":"x"})", R"({"op":"constant","args":1.0})"},
      {R"({"note":{"deep":[1,[2]]},"op":"constant","args":1})", R"({"op":"constant","args":1.0})"},
      {R"(["add",[{"op":"constant","args":1},{"op":"constant","args":2}]])", add2},
      {R"({"args":[{"op":"constant","args":1},["constant",2]],"op":"add"})", add2},
      {R"({"op":{"constant":null},"args":2})", R"({"op":"constant","args":2.0})"},
      {" { \"op\" : \"constant\" ,\n\t\"args\" : 1e39 } ", R"({"op":"constant","args":null})"},
      {R"({"op":"parameter","args":["w",2]})",
       R"({"op":"parameter","args":{"name":"w","default":2.0}})"},
      {R"({"op":"parameter","args":{"x":0,"default":2,"name":"w"}})",
       R"({"op":"parameter","args":{"name":"w","default":2.0}})"},
      {R"({"op":"property","args":[3,"occupancy"]})",
       R"({"op":"property","args":{"structure":3,"name":"occupancy"}})"},
      {R"({"op":"clamp","args":{"maximum":1,"value":{"op":"input","args":"time"},"minimum":2}})",
       R"({"op":"clamp","args":{"value":{"op":"input","args":"time"},"minimum":2.0,"maximum":1.0}})"},
      {R"({"op":"vector_dot","args":[{"op":"property","args":"normal"},{"op":"constant","args":[0,0,1]}]})",
       R"({"op":"vector_dot","args":[{"op":"property","args":"normal"},{"op":"constant","args":[0.0,0.0,1.0]}]})"},
  };
  // Each text goes through both readers against one expected string, which is what ties the two
  // paths together.
  for (const auto& c : scalars) {
    EXPECT_EQ(text_path(kScalar, c.text), c.want) << c.text;
    EXPECT_EQ(value_path(kScalar, c.text), c.want) << c.text;
  }
  // Index tags and empty-object tags are buffered-only.
  EXPECT_EQ(value_path(kScalar, R"([4,[{"op":"constant","args":1},{"op":"constant","args":2}]])"),
            add2);
  EXPECT_EQ(value_path(kScalar, R"({"op":{"constant":{}},"args":2})"),
            R"({"op":"constant","args":2.0})");
  EXPECT_EQ(text_path(kScalar, R"({"op":{"constant":{}},"args":2})"),
            "invalid type: map, expected unit variant");

  const std::vector<Case> booleans = {
      {R"({"args":true,"op":"constant"})", R"({"op":"constant","args":true})"},
      {R"({"op":"constant","args":true,"note":1})", R"({"op":"constant","args":true})"},
      {R"(["not",{"op":"constant","args":false}])", not_false},
      {R"({"op":{"not":null},"args":{"op":"constant","args":false}})", not_false},
      {R"({"op":"state","args":"a\"b\\c\n\t\u0001/\u007f\u00e9"})",
       "{\"op\":\"state\",\"args\":\"a\\\"b\\\\c\\n\\t\\u0001/\x7f\xc3\xa9\"}"},
      {R"({"op":"state","args":"\b\f\r\u001f"})", R"({"op":"state","args":"\b\f\r\u001f"})"},
  };
  for (const auto& c : booleans) {
    EXPECT_EQ(text_path(kBool, c.text), c.want) << c.text;
    EXPECT_EQ(value_path(kBool, c.text), c.want) << c.text;
  }
  auto not_node = from_text_expr_json(kBool, R"(["not",{"op":"constant","args":false}])");
  ASSERT_TRUE(not_node);
  // Looks at the node itself, not its text. The enumerator ends in an underscore because `not` is
  // a reserved word in C++.
  EXPECT_EQ(not_node->kind(), BoolExpr::Kind::not_);

  // An infinite domain bound reads, is written as null, and that text is
  // refused.
  const std::string ramp =
      R"({"op":"ramp","args":{"value":{"op":"input","args":"time"},"palette":"viridis","domain":[1e39,2],"missing":[0,0,0,255]}})";
  const std::string ramp_written =
      R"({"op":"ramp","args":{"value":{"op":"input","args":"time"},"palette":"viridis","domain":[null,2.0],"missing":[0,0,0,255]}})";
  // So a tree with an infinite number can be read and written but not read again, which is why the
  // random trees further down hold finite numbers.
  EXPECT_EQ(text_path(kColor, ramp), ramp_written);
  EXPECT_EQ(value_path(kColor, ramp), ramp_written);
  EXPECT_EQ(text_path(kColor, ramp_written), "invalid type: null, expected f32");
  EXPECT_EQ(value_path(kColor, ramp_written), "invalid type: null, expected f32");

  // Fields come in reverse and in their short forms, with integers for floats; the writer puts
  // them back as color, opacity, visible, in full objects.
  const std::string style =
      R"({"visible":["not",{"op":"state","args":"hidden"}],"opacity":{"op":"constant","args":1},"color":{"op":"parameter","args":["tint",[255,200,0,255]]}})";
  const std::string style_written =
      R"({"color":{"op":"parameter","args":{"name":"tint","default":[255,200,0,255]}},"opacity":{"op":"constant","args":1.0},"visible":{"op":"not","args":{"op":"state","args":"hidden"}}})";
  EXPECT_EQ(text_path(kStyle, style), style_written);
  EXPECT_EQ(value_path(kStyle, style), style_written);
}

TEST(VisualJsonShapes, OptionalStyleAndParameters) {
  JsonReader none(" null");
  auto read = read_optional_visual_json(none);
  ASSERT_TRUE(read);
  // Two layers: the result succeeded, and the optional inside it is empty. A null is a valid
  // answer here, not a refusal.
  EXPECT_FALSE(read->has_value());
  std::string out;
  ObjectWriter object(out);
  // A style that is absent is still written as a field holding null, not left out of the object.
  write_visual_field_json(object, std::nullopt);
  object.finish();
  EXPECT_EQ(out, R"({"visual":null})");

  // The key "a" comes twice and the later value, 2, wins, unlike a repeated "op" or "args", which
  // is refused. The keys arrive as b, a, a, c and are written in sorted order.
  const std::string map =
      R"({"b":{"type":"color","value":[1,2,3,4]},"a":{"type":"scalar","value":1},"a":{"value":2,"type":"scalar"},"c":["vector",[1,2,3]]})";
  const std::string map_written =
      R"({"a":{"type":"scalar","value":2.0},"b":{"type":"color","value":[1,2,3,4]},"c":{"type":"vector","value":[1.0,2.0,3.0]}})";
  JsonReader text(map);
  auto from_text_map = read_parameters_json(text);
  ASSERT_TRUE(from_text_map) << from_text_map.error().message;
  JsonReader held(map);
  auto value = held.read_held();
  ASSERT_TRUE(value);
  auto from_value_map = read_parameters_buffered(*value);
  ASSERT_TRUE(from_value_map) << from_value_map.error().message;
  // Pointers, because a braced list copies its elements and cannot hold references. Both maps live
  // to the end of the test, so the pointers stay valid throughout the loop.
  for (const auto* parameters : {&*from_text_map, &*from_value_map}) {
    std::string written_map;
    write_parameters_json(*parameters, written_map);
    EXPECT_EQ(written_map, map_written);
    EXPECT_EQ(parameters->at("a"), ParameterValue::scalar(2));
  }
}

// Builds text instead of a tree, so the depth is set by the characters alone. For 2 levels it
// gives two opening not objects, kTrue, and two closing braces. The count must not be negative, as
// the cast would turn it into a huge length. The result is already in written form, so it is its
// own expected output.
std::string nested_nots(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"op":"not","args":)";
  text += kTrue;
  text.append(static_cast<std::size_t>(levels), '}');
  return text;
}

TEST(VisualJsonShapes, NestingLimit) {
  // Each not node opens one object: 126 nots and the constant make 127.
  EXPECT_EQ(text_path(kBool, nested_nots(126)), nested_nots(126));
  EXPECT_EQ(value_path(kBool, nested_nots(126)), nested_nots(126));
  // 127 nots and the constant open 128 objects, one more than the limit allows.
  EXPECT_EQ(text_path(kBool, nested_nots(127)), "recursion limit exceeded");
  // The budget covers a payload held before its tag as well.
  EXPECT_EQ(text_path(kBool, R"({"args":)" + nested_nots(126) + R"(,"op":"not"})"),
            "recursion limit exceeded");
}

// --- Random trees ---------------------------------------------------------

class TreeMaker {
 public:
  // The standard fixes the output of mt19937_64 for a given seed, so a failing tree comes back on
  // the next run and on other platforms.
  explicit TreeMaker(std::uint32_t seed) : random_(seed) {}

  // Case 0 gives whole numbers from -1000 to 1000, case 1 a zero of either sign, and the other
  // half of the draws take raw bit patterns.
  float number() {
    // Finite floats of every magnitude, zeros of both signs, and integers.
    switch (pick(4)) {
      case 0:
        // The cast to int comes before the subtraction: pick returns an unsigned number, and a
        // draw of 0 minus 1000 would wrap round instead of giving -1000.
        return static_cast<float>(static_cast<int>(pick(2001)) - 1000);
      case 1:
        return pick(2) == 0 ? 0.0f : -0.0f;
      default: {
        float f = 0;
        // Patterns with all exponent bits set are infinity or NaN, about 1 in 256, so the loop
        // rarely repeats. They must be thrown away: both are written as null, which the readers
        // refuse as an f32.
        do {
          f = std::bit_cast<float>(static_cast<std::uint32_t>(random_()));
        } while (!std::isfinite(f));
        return f;
      }
    }
  }
  std::string name() {
    static const char* const kNames[] = {"time", "", "a\"b\\c", "tab\there", "\x01", "é", "/"};
    // The argument is the length of kNames, and the two have to change together. The names cover
    // the empty string, the characters that need escaping, a two-byte character and the slash.
    return kNames[pick(7)];
  }
  Color color() {
    return Color{static_cast<std::uint8_t>(pick(256)), static_cast<std::uint8_t>(pick(256)),
                 static_cast<std::uint8_t>(pick(256)), static_cast<std::uint8_t>(pick(256))};
  }
  // Braced lists are evaluated from left to right, which function arguments are not. The tree
  // builders use braces wherever they draw more than once, and that keeps the sequence of draws
  // the same under every compiler.
  Vec3 vec3() { return {number(), number(), number()}; }

  ScalarExpr scalar(int depth) {
    // The leaves must keep the lowest case numbers: at depth 0 the draw is cut to 0 to 3, none of
    // which recurses. The other builders do the same with their own leaf counts. They call one
    // another, but each such call passes depth - 1, so the recursion ends.
    const std::uint32_t kind = depth <= 0 ? pick(4) : pick(8);
    switch (kind) {
      case 0:
        return ScalarExpr::Constant{number()};
      case 1:
        // The id takes a full 64-bit draw, so most of them are above 2^53 and would lose digits if
        // a reader or writer passed them through a double.
        return ScalarExpr::Property{ScalarProperty{StructureId{random_()}, name()}};
      case 2:
        return ScalarExpr::Input{name()};
      case 3:
        return Parameter<float>{name(), number()};
      case 4:
        return ScalarExpr::Add{share(scalar(depth - 1)), share(scalar(depth - 1))};
      case 5:
        return ScalarExpr::Multiply{share(scalar(depth - 1)), share(scalar(depth - 1))};
      case 6:
        // The bounds are drawn independently, so the minimum may be above the maximum, which the
        // JSON has to carry unchanged.
        return ScalarExpr::Clamp{share(scalar(depth - 1)), number(), number()};
      default:
        return ScalarExpr::VectorDot{share(vector(depth - 1)), share(vector(depth - 1))};
    }
  }
  VectorExpr vector(int depth) {
    // Three leaves out of six kinds. Scale is the way back into scalar trees, as VectorDot is the
    // way from them to here.
    switch (depth <= 0 ? pick(3) : pick(6)) {
      case 0:
        return VectorExpr::Constant{vec3()};
      case 1:
        return VectorExpr::Property{name()};
      case 2:
        return Parameter<Vec3>{name(), vec3()};
      case 3:
        return VectorExpr::Add{share(vector(depth - 1)), share(vector(depth - 1))};
      case 4:
        return VectorExpr::Scale{share(vector(depth - 1)), share(scalar(depth - 1))};
      default:
        return VectorExpr::Normalize{share(vector(depth - 1))};
    }
  }
  BoolExpr boolean(int depth) {
    // Two leaves, constant and state, out of six kinds.
    switch (depth <= 0 ? pick(2) : pick(6)) {
      case 0:
        return BoolExpr::Constant{pick(2) == 0};
      case 1:
        return BoolExpr::State{name()};
      case 2:
        return BoolExpr::Less{share(scalar(depth - 1)), share(scalar(depth - 1))};
      case 3:
        return BoolExpr::And{share(boolean(depth - 1)), share(boolean(depth - 1))};
      case 4:
        return BoolExpr::Or{share(boolean(depth - 1)), share(boolean(depth - 1))};
      default:
        return BoolExpr::Not{share(boolean(depth - 1))};
    }
  }
  ColorExpr color_expr(int depth) {
    // Two leaves out of four kinds. Select and ramp bring boolean and scalar trees into a colour,
    // so colours reach the other three builders.
    switch (depth <= 0 ? pick(2) : pick(4)) {
      case 0:
        return ColorExpr::Constant{color()};
      case 1:
        return Parameter<Color>{name(), color()};
      case 2:
        return ColorExpr::Select{share(boolean(depth - 1)), share(color_expr(depth - 1)),
                                 share(color_expr(depth - 1))};
      default:
        return ColorExpr::Ramp{share(scalar(depth - 1)), name(), {number(), number()}, color()};
    }
  }
  ParameterValue value() {
    switch (pick(3)) {
      case 0:
        return ParameterValue::scalar(number());
      case 1:
        return ParameterValue::color(color());
      default:
        return ParameterValue::vector(vec3());
    }
  }

 private:
  // Gives 0 to n - 1, and n must not be 0. A plain remainder is used because the results of the
  // standard distributions may differ between libraries, while the slight unevenness does not
  // matter for such small n.
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }
  // Shared by all the builders, and each draw moves it on. Adding, removing or reordering one draw
  // changes every tree made after it.
  std::mt19937_64 random_;
};

// The ASSERT leaves this function, not the test that called it, so one bad tree does not keep the
// others from being tried.
template <class T>
void expect_round_trip(const Io<T>& io, const T& tree) {
  const std::string text = written_expr_json(io, tree);
  for (auto read : {from_text_expr_json(io, text), from_value_expr_json(io, text)}) {
    ASSERT_TRUE(read) << read.error().message << "\n" << text;
    // The two checks catch different losses. The text tells -0.0 from 0.0, which compare equal as
    // floats; the tree comparison finds a member the writer leaves out, since both texts would
    // then lack it and still match.
    EXPECT_EQ(written_expr_json(io, *read), text);
    EXPECT_TRUE(*read == tree) << text;
  }
}

TEST(VisualJsonRoundTrip, RandomFiniteTrees) {
  TreeMaker make(20261216);
  for (int i = 0; i < 300; ++i) {
    // Depths run from 0 to 5, with 50 rounds for each, so bare leaves are tested as often as the
    // deepest trees.
    const int depth = i % 6;
    expect_round_trip(kScalar, make.scalar(depth));
    expect_round_trip(kVector, make.vector(depth));
    expect_round_trip(kBool, make.boolean(depth));
    expect_round_trip(kColor, make.color_expr(depth));
    expect_round_trip(kValue, make.value());
    // The style draws three new trees in the order of its members, so it does not repeat those
    // tested on their own above.
    expect_round_trip(kStyle,
                      VisualStyle{make.color_expr(depth), make.scalar(depth), make.boolean(depth)});
  }
}

}  // namespace
}  // namespace vexora::api::visual
