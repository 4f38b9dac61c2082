// Values nested far deeper than any reader accepts can be made in code:
// writing, comparing and releasing them must not recurse. Reading a deep
// text refuses at the nesting budget with its error. Both run on threads
// with small stacks, where recursion as deep as the input would overflow.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/small_stack.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/json/writer.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/api/visual/expr_json.hpp"

namespace vexora::api {
namespace {

using test_support::on_small_stack;
using test_support::on_stack_of;

JsonNumber integer(std::uint64_t u) {
  JsonNumber n;
  n.kind = JsonNumber::Kind::u64;
  n.u = u;
  return n;
}

// `depth` containers around the integer `inner`: arrays at even levels
// (counted from the inside), objects with the one key "k" at odd levels.
JsonValue nested(std::size_t depth, std::uint64_t inner) {
  JsonValue value = JsonValue::number(integer(inner));
  for (std::size_t level = 0; level < depth; ++level) {
    if (level % 2 == 0) {
      std::vector<JsonValue> items;
      items.push_back(std::move(value));
      value = JsonValue::array(std::move(items));
    } else {
      std::vector<JsonValue::Member> members;
      members.emplace_back("k", std::move(value));
      value = JsonValue::object(std::move(members));
    }
  }
  return value;
}

std::string nested_text(std::size_t depth, std::uint64_t inner) {
  std::string text;
  for (std::size_t level = depth; level-- > 0;) text += level % 2 == 0 ? "[" : R"({"k":)";
  text += std::to_string(inner);
  for (std::size_t level = 0; level < depth; ++level) text += level % 2 == 0 ? "]" : "}";
  return text;
}

TEST(DeepJsonValue, MadeInCodeIsWrittenComparedAndReleasedOnASmallStack) {
  constexpr std::size_t kDepth = 1'000'000;
  std::string written;
  bool same = false;
  bool other_inner = true;
  bool other_depth = true;
  std::string refusal;
  on_small_stack([&] {
    const JsonValue a = nested(kDepth, 7);
    write_json_value(written, a);
    same = a == nested(kDepth, 7);
    other_inner = a == nested(kDepth, 8);
    // The outermost level is an object; its member is one level shallower.
    other_depth = a == a.members().front().second;
    // The text is far deeper than the nesting budget: refused, not followed.
    JsonReader reader(written);
    auto read = reader.read_held();
    refusal = read ? "read" : read.error().message;
  });
  EXPECT_TRUE(written == nested_text(kDepth, 7)) << written.size();
  EXPECT_TRUE(same);
  EXPECT_FALSE(other_inner);
  EXPECT_FALSE(other_depth);
  EXPECT_EQ(refusal, "recursion limit exceeded");
}

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A scalar expression `depth` additions deep: each takes two nesting units
// (the operation's object and its argument array).
std::string deep_sum(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"op":"add","args":[)";
  text += R"({"op":"constant","args":1})";
  for (std::size_t i = 0; i < depth; ++i) text += R"(,{"op":"constant","args":2}]})";
  return text;
}

TEST(DeepJsonValue, ReadersRefuseAtTheNestingBudgetOnASmallStack) {
  struct Case {
    const char* what;
    std::string text;
    std::string (*read)(const std::string&);
    std::string outcome;
  };
  auto spec = [](const std::string& text) {
    auto read = read_scene_spec_text(text);
    return read ? std::string("read") : read.error().message;
  };
  auto patch = [](const std::string& text) {
    auto read = read_scene_patch_text(text);
    return read ? std::string("read") : read.error().message;
  };
  auto sum_text = [](const std::string& text) {
    JsonReader reader(text);
    auto read = visual::read_scalar_expr_json(reader);
    return read ? std::string("read") : read.error().message;
  };
  auto sum_held = [](const std::string& text) {
    JsonReader reader(text);
    auto held = reader.read_held();
    if (!held) return held.error().message;
    auto read = visual::read_scalar_expr_buffered(*held);
    return read ? std::string("read") : read.error().message;
  };
  const std::string doc =
      R"({"revision":0,"structures":{},"representations":{},"extensions":{"x":)";
  const std::string op = R"({"base_revision":0,"operations":[{"op":"remove_volume","id":3,"zz":)";
  const std::vector<Case> cases = {
      // 125 arrays, the document and the extensions object: 127 levels.
      {"extension at the limit", doc + arrays(125) + "}}", spec, "read"},
      {"extension beyond it", doc + arrays(126) + "}}", spec, "recursion limit exceeded"},
      {"skipped member", doc + "0}," + R"("zz":)" + arrays(1'000'000) + "}", spec, "read"},
      // The patch, its list and the operation take three levels.
      {"patch member at the limit", op + arrays(124) + "}]}", patch, "read"},
      {"patch member beyond it", op + arrays(125) + "}]}", patch, "recursion limit exceeded"},
      {"expression at the limit", deep_sum(63), sum_text, "read"},
      {"expression beyond it", deep_sum(64), sum_text, "recursion limit exceeded"},
      {"held expression at the limit", deep_sum(63), sum_held, "read"},
      {"held expression beyond it", deep_sum(64), sum_held, "recursion limit exceeded"},
  };
  std::vector<std::string> outcomes(cases.size());
  // The record readers recurse once per level, which the nesting budget
  // bounds: an expression 63 additions deep takes about 150 KiB in an
  // optimised build and several times that where the sanitizers pad every
  // frame. A million levels of recursion would need far more than 4 MiB.
  on_stack_of(4u << 20, [&] {
    for (std::size_t i = 0; i < cases.size(); ++i) outcomes[i] = cases[i].read(cases[i].text);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(outcomes[i].substr(0, cases[i].outcome.size()), cases[i].outcome) << cases[i].what;
  }
}

}  // namespace
}  // namespace vexora::api
