// Camera JSON: the canonical writer, both readers over the same documents,
// their refusals, and skipping of arbitrarily deep unknown members.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/small_stack.hpp"
#include "vexora/api/camera_json.hpp"

namespace vexora::api {
namespace {

using math::Camera;

// The camera read from text (with the end of the text checked), written
// back; or the refusal's message without position.
std::string from_text(const std::string& text) {
  // Reading the camera and checking the end are separate steps, and either can supply the message.
  // Writing starts only once both have succeeded, so a refusal never comes mixed with partial
  // output.
  JsonReader reader(text);
  auto camera = read_optional_camera_json(reader);
  if (!camera) return camera.error().message;
  if (auto end = reader.finish(); !end) return end.error().message;
  std::string out;
  ObjectWriter object(out);
  write_camera_field_json(object, *camera);
  object.finish();
  return out;
}

// The same document held first, then read as content.
std::string from_content(const std::string& text) {
  // Malformed JSON is refused here by read_held, before any camera rule is applied. The held value
  // is then passed by address, because the content reader takes a pointer whose null means an
  // absent member. finish() is not called, so the end of the text is checked on the text path
  // alone.
  JsonReader reader(text);
  auto held = reader.read_held();
  if (!held) return held.error().message;
  auto camera = read_camera_content(&*held);
  if (!camera) return camera.error().message;
  std::string out;
  ObjectWriter object(out);
  write_camera_field_json(object, *camera);
  object.finish();
  return out;
}

// Numbers are given as integers where possible, so the pair with kOrthoWritten also shows that 5
// comes back as 5.0. The input is a bare camera, while the output is wrapped in a `camera` member
// because the helpers use the field writer.
const std::string kOrtho =
    R"({"eye":[0,0,5],"target":[0,0,0],"up":[0,1,0],"projection":{"Orthographic":{"height":10,"aspect":1.5,"near":0.1,"far":100}}})";
const std::string kOrthoWritten =
    R"({"camera":{"eye":[0.0,0.0,5.0],"target":[0.0,0.0,0.0],"up":[0.0,1.0,0.0],"projection":{"Orthographic":{"height":10.0,"aspect":1.5,"near":0.1,"far":100.0}}}})";
// Expected output for the positional form too: `[0.8,1,0.1,100]` fills fov_y, aspect, near and far
// in that order.
const std::string kPersp =
    R"({"camera":{"eye":[0.0,0.0,5.0],"target":[0.0,0.0,0.0],"up":[0.0,1.0,0.0],"projection":{"Perspective":{"fov_y":0.8,"aspect":1.0,"near":0.1,"far":100.0}}}})";

// `outcome` is either the written document or the refusal's message. A row needs no flag to say
// which, since a refusal is returned in place of the document.
struct Case {
  std::string text;
  std::string outcome;
};

// Documents both readers treat alike.
const std::vector<Case> kShared = {
    {kOrtho, kOrthoWritten},
    {"null", R"({"camera":null})"},
    {R"({"projection":{"Orthographic":{"far":100,"near":0.1,"aspect":1.5,"height":10,"x":[[{}]]}},"up":[0,1,0],"note":{"a":[1,2]},"target":[0,0,0],"eye":[0,0,5]})",
     kOrthoWritten},
    {R"([[0,0,5],[0,0,0],[0,1,0],{"Perspective":[0.8,1,0.1,100]}])", kPersp},
    {R"({"eye":[0,0,5],"target":[0,0,0],"projection":{"Perspective":[0.8,1,0.1,100]}})",
     "missing field `up`"},
    {R"({"eye":[0,0,5],"eye":[0,0,5]})", "duplicate field `eye`"},
    {R"({"eye":[0,0,5],"target":[0,0,0],"up":[0,1,0],"projection":{"perspective":{}}})",
     "unknown variant `perspective`, expected `Perspective` or `Orthographic`"},
    {R"({"eye":[0,0,5],"target":[0,0,0],"up":[0,1,0],"projection":"Perspective"})",
     "invalid type: unit variant, expected struct variant"},
    {R"({"eye":[0,0,5],"target":[0,0,0],"up":[0,1,0],"projection":"Fisheye"})",
     "unknown variant `Fisheye`, expected `Perspective` or `Orthographic`"},
    {R"({"eye":[1e39,0,0]})", "invalid value: floating point `1e+39`, expected f32"},
    {R"({"eye":[0,0,5],"target":[0,0,0],"up":[0,1,0],"projection":{"Orthographic":{"height":-1e39,"aspect":1,"near":0,"far":1}}})",
     "invalid value: floating point `-1e+39`, expected f32"},
    {R"({"eye":[0,0,"5"]})", "invalid type: string \"5\", expected f32"},
    {R"({"eye":[0,0]})", "invalid length 2, expected an array of length 3"},
    {R"({"eye":{"x":0}})", "invalid type: map, expected an array of length 3"},
    {R"([[0,0,5],[0,0,0]])", "invalid length 2, expected struct Camera with 4 elements"},
    {"5", "invalid type: integer `5`, expected struct Camera"},
    {"\"cam\"", "invalid type: string \"cam\", expected struct Camera"},
    {R"([[0,0,5],[0,0,0],[0,1,0],{"Perspective":[0.8,1]}])",
     "invalid length 2, expected struct variant Projection::Perspective with 4 elements"},
    {R"([[0,0,5],[0,0,0],[0,1,0],{"Orthographic":"x"}])",
     "invalid type: string \"x\", expected struct variant Projection::Orthographic"},
    {R"([[0,0,5],[0,0,0],[0,1,0],{"Orthographic":{"height":1,"aspect":1,"near":0}}])",
     "missing field `far`"},
    {R"([[0,0,5],[0,0,0],[0,1,0],{"Orthographic":{"near":1,"near":1}}])",
     "duplicate field `near`"},
};

TEST(CameraJson, TextAndContentReadAlike) {
  // One expected string serves both readers, so a row belongs in this table only if their wording
  // agrees too. Rows where it differs go in the next test.
  for (const Case& c : kShared) {
    EXPECT_EQ(from_text(c.text), c.outcome) << c.text;
    EXPECT_EQ(from_content(c.text), c.outcome) << c.text;
  }
}

// The text reader meets elements one at a time and stops at the first thing out of place, whereas
// the content reader has the whole container and can report its size. Both refuse these documents,
// but with different messages.
TEST(CameraJson, TextAndContentDifferWhereTheFormsDo) {
  const std::string both =
      R"({"eye":[0,0,5],"target":[0,0,0],"up":[0,1,0],"projection":{"Perspective":[0.8,1,0.1,100],"Orthographic":[1,1,0.1,100]}})";
  // After the first variant the text reader wants the closing brace and finds a comma. The held
  // map simply has two keys where one is allowed.
  EXPECT_EQ(from_text(both), "trailing characters");
  EXPECT_EQ(from_content(both), "invalid value: map, expected map with a single key");
  const std::string empty = R"([[0,0,5],[0,0,0],[0,1,0],{}])";
  // With `{}` the text reader looks for a variant name and finds the brace, while the held form
  // reports a map without a single key.
  EXPECT_EQ(from_text(empty), "expected value");
  EXPECT_EQ(from_content(empty), "invalid value: map, expected map with a single key");
  const std::string number = R"([[0,0,5],[0,0,0],[0,1,0],7])";
  EXPECT_EQ(from_text(number), "expected value");
  EXPECT_EQ(from_content(number), "invalid type: integer `7`, expected string or map");
  const std::string long_vec = R"({"eye":[0,0,5,1]})";
  // The fourth number stands where `]` is due, so the text reader never counts it. The held array
  // knows its length is 4.
  EXPECT_EQ(from_text(long_vec), "trailing characters");
  EXPECT_EQ(from_content(long_vec), "invalid length 4, expected 3 elements in sequence");
  const std::string five = R"([[0,0,5],[0,0,0],[0,1,0],{"Perspective":[0.8,1,0.1,100]},1])";
  EXPECT_EQ(from_text(five), "trailing characters");
  EXPECT_EQ(from_content(five), "invalid length 5, expected 4 elements in sequence");
  // An absent member gives no camera on the content path.
  auto absent = read_camera_content(nullptr);
  // Success and presence are separate: the result must be good, and the optional inside it empty.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(CameraJson, TextRefusalsCarryPositions) {
  JsonReader reader("{\"eye\":\n  [1e39,0,0]}");
  auto camera = read_optional_camera_json(reader);
  ASSERT_FALSE(camera);
  // On the second line, two spaces and `[` fill columns 1 to 3 and `1e39` fills 4 to 7, so column
  // 8 is the comma after the number. Lines and columns count from 1.
  EXPECT_EQ(to_string(camera.error()),
            "invalid value: floating point `1e+39`, expected f32 at line 2 column 8");
}

TEST(CameraJson, NonFiniteNumbersAreWrittenAsNull) {
  Camera camera;
  camera.eye.x = std::numeric_limits<float>::quiet_NaN();
  // Infinity becomes null like NaN, negative zero keeps its sign, and 1e13 comes out in exponent
  // form as `1e+13`.
  camera.projection = math::Projection::Perspective{0.5f, std::numeric_limits<float>::infinity(),
                                                    -0.0f, 1e13f};
  std::string out;
  write_camera_json(out, camera);
  // No `camera` key here: this writer emits the bare value, unlike the field writer used by the
  // helpers above. The vectors not set by the test are expected as zeros.
  EXPECT_EQ(out,
            R"({"eye":[null,0.0,0.0],"target":[0.0,0.0,0.0],"up":[0.0,0.0,0.0],"projection":{"Perspective":{"fov_y":0.5,"aspect":null,"near":-0.0,"far":1e+13}}})");
}

TEST(CameraJson, ElementOfAnEnclosingArray) {
  JsonReader reader(R"([null, [[0,0,5],[0,0,0],[0,1,0],{"Perspective":[0.8,1,0.1,100]}]])");
  ASSERT_TRUE(reader.peek_value() && reader.enter_array());
  // The same flag goes to all three calls. It starts true because the first element has no comma
  // before it.
  bool first = true;
  auto none = read_camera_element_json(reader, first);
  // Three layers are unpacked: the result says whether reading worked, the outer optional whether
  // there was an element, and the inner one whether that element was a camera or null.
  ASSERT_TRUE(none && none->has_value());
  EXPECT_FALSE(none->value().has_value());
  auto some = read_camera_element_json(reader, first);
  ASSERT_TRUE(some && some->has_value() && some->value().has_value());
  EXPECT_EQ(some->value()->eye.z, 5.0f);
  auto ended = read_camera_element_json(reader, first);
  ASSERT_TRUE(ended);
  // An empty outer optional marks the end of the array, which a null element must not be mistaken
  // for.
  EXPECT_FALSE(ended->has_value());
  // Passes because the call that reported the end also took the closing bracket.
  EXPECT_TRUE(reader.finish());
}

TEST(CameraJson, DeepUnknownMemberIsSkippedOnASmallStack) {
  // Deep enough that a reader using one stack frame per level would overflow the small stack.
  constexpr std::size_t kDepth = 1'000'000;
  const std::string prefix = R"({"zz":)" + std::string(kDepth, '[');
  const std::string rest =
      R"(,"eye":[0,0,5],"target":[0,0,0],"up":[0,1,0],"projection":{"Perspective":[0.8,1,0.1,100]}})";
  // The deep member comes before the real ones, so the camera can be read only if the skip ends
  // exactly at its last bracket.
  std::string whole = prefix + std::string(kDepth, ']') + rest;
  // One bracket short, so the outermost list is still open when the text runs out.
  std::string short_one = prefix + std::string(kDepth - 1, ']');
  std::string whole_outcome;
  std::string short_outcome;
  // The documents are built before and the results compared after, which leaves only the readers'
  // own work on the small stack.
  test_support::on_small_stack([&] {
    whole_outcome = from_text(whole);
    JsonReader reader(short_one);
    auto camera = read_optional_camera_json(reader);
    short_outcome = camera ? "read" : to_string(camera.error());
  });
  EXPECT_EQ(whole_outcome, kPersp);
  // The column is the text's full length: 6 characters of `{"zz":`, 1,000,000 opening and 999,999
  // closing brackets, 2,000,005 in all.
  EXPECT_EQ(short_outcome, "EOF while parsing a list at line 1 column " +
                               std::to_string(short_one.size()));
}

}  // namespace
}  // namespace vexora::api
