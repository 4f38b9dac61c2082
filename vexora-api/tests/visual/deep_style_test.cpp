// The deepest visual style a scene document can carry takes every step of
// its way (reading, folding, hashing, compiling to WGSL, lowering) on a
// 256 KiB stack, and deeper styles are refused by each step's own limit,
// not by the stack.
#include <gtest/gtest.h>

#include <string>

#include "support/small_stack.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/visual/compile.hpp"
#include "vexora/api/visual/expr_json.hpp"
#include "vexora/api/visual/native.hpp"
#include "vexora/api/visual/style.hpp"
#include "visual/style_builders.hpp"

namespace vexora::api::visual {
namespace {

using namespace test;  // NOLINT: tree builders
using test_support::on_small_stack;

constexpr const char* kInstructionLimit =
    "invalid visual program: visual program exceeds its 64-instruction limit";
constexpr const char* kTooDeep = "visual expression nests deeper than 128 levels";

BoolExpr nots(int n) {
  BoolExpr b = state("selected");
  for (int i = 0; i < n; ++i) b = negate(std::move(b));
  return b;
}

VisualStyle not_style(int n) { return style(rgba(0, 0, 0, 255), num(1), nots(n)); }

std::string repeated(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

std::string lowering_outcome(const VisualStyle& s) {
  auto r = native::lower(s, {}, {}, native::Bindings{}, StructureId{1});
  return r ? std::to_string(r->program().instructions().size()) + " instructions"
           : r.error().text();
}

std::string compile_outcome(const VisualStyle& s) {
  auto r = VisualStyle::compile(s);
  return r ? "compiled" : *r.error().spec_text();
}

// A sum nested `n` deep: add(add(... add(1, 0) ..., 0), 0).
ScalarExpr adds(int n) {
  ScalarExpr s = num(1);
  for (int i = 0; i < n; ++i) s = add(std::move(s), num(0));
  return s;
}

TEST(DeepStyle, DeepestDocumentStylesOnASmallStack) {
  // Each opens 127 objects and arrays with the style object, the most a
  // scene document may nest: 125 not nodes over a state; 62 sums, each an
  // object and an array.
  const struct {
    const char* name;
    VisualStyle style;
    std::string wgsl;
  } cases[] = {
      {"nots", not_style(125),
       "{ return " + repeated("!(", 125) + "interaction.selected" + repeated(")", 125) + "; }"},
      {"sums", style(rgba(0, 0, 0, 255), adds(62)),
       "{ return " + repeated("(", 62) + "1.00000000" + repeated(" + 0.00000000)", 62) + "; }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    write_visual_style_json(c.style, text);
    const std::string hash = VisualStyle::stable_hash(c.style);
    const StructuralKey key = VisualStyle::structural_key(c.style);
    on_small_stack([&] {
      JsonReader reader(text);
      auto read = read_visual_style_json(reader);
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_TRUE(*read == c.style);
      JsonReader held_reader(text);
      auto held = held_reader.read_held();
      ASSERT_TRUE(held) << held.error().message;
      auto buffered = read_visual_style_buffered(*held);
      ASSERT_TRUE(buffered) << buffered.error().message;
      EXPECT_TRUE(*buffered == c.style);

      // Folding looks at the top node only, whose operands are no constants.
      EXPECT_TRUE(ScalarExpr::canonical(read->opacity) == read->opacity);
      EXPECT_TRUE(BoolExpr::canonical(read->visible) == read->visible);
      EXPECT_EQ(VisualStyle::stable_hash(*read), hash);
      EXPECT_EQ(VisualStyle::structural_key(*read), key);

      auto compiled = VisualStyle::compile(*read);
      ASSERT_TRUE(compiled) << compiled.error().text();
      EXPECT_NE(compiled->wgsl.find(c.wgsl), std::string::npos) << compiled->wgsl;
      // One instruction per node, shared constants once: too many.
      EXPECT_EQ(lowering_outcome(*read), kInstructionLimit);
    });
  }
}

TEST(DeepStyle, LimitsRefuseDeeperStylesOnASmallStack) {
  std::string deeper_text;
  write_visual_style_json(not_style(126), deeper_text);
  const VisualStyle deepest_compiled = not_style(127);
  const VisualStyle too_deep = not_style(128);
  // Within the bound on a style's size, then beyond it.
  const VisualStyle far_too_deep = not_style(60000);
  const VisualStyle too_large = not_style(200000);
  // The colour, the state test and the nots: an opacity of 1 takes none.
  const VisualStyle most_instructions = not_style(62);
  const VisualStyle one_more = not_style(63);
  on_small_stack([&] {
    JsonReader reader(deeper_text);
    auto read = read_visual_style_json(reader);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "recursion limit exceeded");

    EXPECT_EQ(compile_outcome(deepest_compiled), "compiled");
    EXPECT_EQ(compile_outcome(too_deep), kTooDeep);
    EXPECT_EQ(compile_outcome(far_too_deep), kTooDeep);
    EXPECT_EQ(compile_outcome(too_large), "visual style is too large");

    EXPECT_EQ(lowering_outcome(most_instructions), "64 instructions");
    EXPECT_EQ(lowering_outcome(one_more), kInstructionLimit);
    EXPECT_EQ(lowering_outcome(too_large), kInstructionLimit);
  });
}

}  // namespace
}  // namespace vexora::api::visual
