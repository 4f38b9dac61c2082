// Stable hashes and structural keys of visual styles.
#include "vexora/api/visual/intern.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexora/api/visual/expr_json.hpp"
#include "support/growth.hpp"
#include "vexora/api/visual/style.hpp"
#include "visual/style_builders.hpp"

namespace vexora::api::visual {
namespace {

using namespace test;  // NOLINT

// NaN and infinity give the same stable hash but different structural keys, which one row of the
// table below relies on.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(StableHash, RedStyleTextAndHash) {
  const VisualStyle s = style();
  std::string text;
  write_visual_style_json(s, text);
  // The Python tests confirm the hash of this literal text with hashlib,
  // and the key from these messages with their own SipHash-1-3.
  EXPECT_EQ(text,
            R"({"color":{"op":"constant","args":[255,0,0,255]},)"
            R"("opacity":{"op":"constant","args":1.0},"visible":{"op":"constant","args":true}})");
  EXPECT_EQ(VisualStyle::stable_hash(s),
            "6d9d2c12b949a42ffe8cad3e0c8f0d4c7f4935ff4161c56f7b6c7bd4e1eb0c74");
  // The second word belongs to the opacity, and the byte test below gets the same value for the
  // constant 1.0 as an operand.
  EXPECT_EQ(VisualStyle::structural_key(s),
            (StructuralKey{0xc0bd057185b6a232ULL, 0x923a1192e51a326eULL, 0x0b58ca8d30f9cd65ULL}));
}

TEST(StructuralKey, MessagesAreByteExact) {
  intern::Interner interner;
  // The length is passed because the message contains zero bytes, which would end a plain literal
  // early. After the leading byte come the four bytes of 1.0f, 0x3f800000, lowest first.
  EXPECT_EQ(interner.message(num(1.0f)), std::string("\x00\x00\x00\x80\x3f", 5));
  EXPECT_EQ(interner.message(state("selected")), std::string("\x21selected\xff"));
  EXPECT_EQ(interner.message(rgba(255, 0, 0, 255)),
            std::string("\x30\x04\x00\x00\x00\x00\x00\x00\x00\xff\x00\x00\xff", 13));
  // The literal is split because b is a hex digit and would otherwise be read as part of the \x01
  // escape. The name ends with 0xff, then the id 0x0102 takes eight bytes, lowest first: 1 + 1 + 1
  // + 8 = 11.
  EXPECT_EQ(interner.message(prop("b", 0x0102)),
            std::string("\x01"
                        "b\xff\x02\x01\x00\x00\x00\x00\x00\x00",
                        11));
  // The default of 5 is missing from the message, so two parameters that differ only in their
  // default get the same key.
  EXPECT_EQ(interner.message(scalar_param("k", 5)), std::string("\x03k\xff"));
  // Operands enter as their own hashes, least significant byte first.
  const ScalarExpr one = num(1.0f);
  // Must stay a clamp node although its value is constant, since the next line reads its operand.
  const auto c = clamp(one, 0, 2);
  const std::uint64_t h = interner.scalar_child(*c.get<ScalarExpr::Clamp>()->value);
  EXPECT_EQ(h, 0x923a1192e51a326eULL);
  // One leading byte, eight bytes of operand hash and the bounds 0.0f and 2.0f at four bytes each
  // make 17.
  EXPECT_EQ(interner.message(c), std::string("\x06\x6e\x32\x1a\xe5\x92\x11\x3a\x92"
                                             "\x00\x00\x00\x00\x00\x00\x00\x40",
                                             17));
}

// Two styles and which of their fingerprints should agree. A false flag demands a difference, so
// both a missed change and a needless one fail.
struct Pair {
  const char* name;
  VisualStyle a;
  VisualStyle b;
  bool same_hash;
  bool same_color_key;
  bool same_opacity_key;
  bool same_visible_key;
};

TEST(StableHashAndKey, WhatEachFingerprintSees) {
  // Only the default of v varies, placed below a dot product to show that the key ignores defaults
  // inside operands too.
  const auto vparam = [](float x) -> ScalarExpr {
    return ScalarExpr::VectorDot{share(VectorExpr(Parameter<Vec3>{"v", {x, 0, 0}})),
                                 share(vec(1, 0, 0))};
  };
  // One handle used twice, to be compared with a tree that builds the same property twice.
  auto shared = share(prop("b_factor"));
  const ScalarExpr shared_sum = ScalarExpr::Add{shared, shared};
  // The hash sees parameter defaults and the key does not. The other way round, the hash treats
  // 0.25 + 0.25 at the top of a tree like 0.5, while the key tells the two apart. Signed zeros
  // differ in both.
  const std::vector<Pair> cases = {
      {"scalar default", style(rgba(1, 2, 3, 4), scalar_param("k", 0.5f)),
       style(rgba(1, 2, 3, 4), scalar_param("k", 0.25f)), false, true, true, true},
      {"vector default", style(rgba(1, 2, 3, 4), vparam(1)), style(rgba(1, 2, 3, 4), vparam(2)),
       false, true, true, true},
      {"colour default", style(Parameter<Color>{"c", Color{1, 2, 3, 4}}),
       style(Parameter<Color>{"c", Color{9, 9, 9, 9}}), false, true, true, true},
      {"folded top opacity", style(rgba(0, 0, 0, 255), add(num(0.25f), num(0.25f))),
       style(rgba(0, 0, 0, 255), num(0.5f)), true, true, false, true},
      {"signed zero", style(rgba(0, 0, 0, 255), num(0.0f)),
       style(rgba(0, 0, 0, 255), num(-0.0f)), false, true, false, true},
      {"nan and infinity", style(rgba(0, 0, 0, 255), num(kNaN)),
       style(rgba(0, 0, 0, 255), num(kInf)), true, true, false, true},
      {"structure id", style(rgba(0, 0, 0, 255), prop("b", 1)),
       style(rgba(0, 0, 0, 255), prop("b", 2)), false, true, false, true},
      {"shared and duplicated", style(ramp(shared_sum), shared_sum),
       style(ramp(add(prop("b_factor"), prop("b_factor"))),
             add(prop("b_factor"), prop("b_factor"))),
       true, true, true, true},
      {"ramp missing colour", style(ramp(prop("b"), "viridis", 0, 1, Color{0, 0, 0, 255})),
       style(ramp(prop("b"), "viridis", 0, 1, Color{0, 0, 1, 255})), false, false, true, true},
      {"folded top visible", style(rgba(0, 0, 0, 255), num(1), negate(truth(false))),
       style(rgba(0, 0, 0, 255), num(1), truth(true)), true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ka = VisualStyle::structural_key(c.a);
    const auto kb = VisualStyle::structural_key(c.b);
    // Compares the outcome of the comparison with the flag, so one line covers rows that should
    // match and rows that should not.
    EXPECT_EQ(VisualStyle::stable_hash(c.a) == VisualStyle::stable_hash(c.b), c.same_hash);
    EXPECT_EQ(ka.color == kb.color, c.same_color_key);
    EXPECT_EQ(ka.opacity == kb.opacity, c.same_opacity_key);
    EXPECT_EQ(ka.visible == kb.visible, c.same_visible_key);
  }
}

TEST(StableHash, SixtyFourLowerCaseHexDigits) {
  // The second style has a non-ASCII letter, a newline, a quote and a NaN, to show that the form
  // of the hash does not depend on the content.
  for (const auto& s : {style(), style(ramp(prop("é\n\"")), num(kNaN), state("hovered"))}) {
    const std::string h = VisualStyle::stable_hash(s);
    ASSERT_EQ(h.size(), 64U);
    for (char ch : h) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << h;
  }
}

TEST(StructuralKey, OperandsAreRememberedAcrossTreesOfOneInterner) {
  auto shared = share(prop("b_factor"));
  // One interner serves the calls below, so later ones can use what earlier ones stored. The last
  // expected value comes from a fresh interner, which shows that remembered operands do not change
  // a result.
  intern::Interner interner;
  const std::uint64_t direct = interner.scalar(*shared);
  EXPECT_EQ(interner.scalar_child(*shared), direct);
  // A tree that uses the operand hashes it through the table.
  EXPECT_EQ(interner.scalar(ScalarExpr::Add{shared, shared}),
            intern::Interner().scalar(add(prop("b_factor"), prop("b_factor"))));
}

// Forty doubling steps are 2^41 nodes once expanded; the key visits each
// distinct node once, so twice the steps cost about twice as much, where a
// visit per use would cost a thousand times as much.
TEST(StructuralKey, SharedDoublingIsLinear) {
  const VisualStyle s = style(rgba(0, 0, 0, 255), num(1), doubling(40));
  const StructuralKey key = VisualStyle::structural_key(s);
  // One step less must give another key, so visiting a shared node once does not hide how often it
  // is used.
  EXPECT_NE(key.visible, VisualStyle::structural_key(style(rgba(0, 0, 0, 255), num(1),
                                                           doubling(39)))
                             .visible);
  // Built outside the timed calls so that only the key is measured. Expanded, the two trees have
  // about 2^11 and 2^21 nodes, but the number of steps only doubles.
  const VisualStyle steps[2] = {style(rgba(0, 0, 0, 255), num(1), doubling(10)),
                                style(rgba(0, 0, 0, 255), num(1), doubling(20))};
  test_support::expect_proportional([&] { (void)VisualStyle::structural_key(steps[0]); },
                                    [&] { (void)VisualStyle::structural_key(steps[1]); });
}

// The key accepts any depth: the walk keeps its own work list.
TEST(StructuralKey, VeryDeepChainDoesNotRecurse) {
  BoolExpr deep = state("selected");
  // Each pass wraps the tree in one more not, and these pairs are not cancelled, so the chain
  // really is 300,000 deep.
  for (int i = 0; i < 300000; ++i) deep = negate(std::move(deep));
  const auto key = VisualStyle::structural_key(style(rgba(0, 0, 0, 255), num(1), deep));
  // The value itself is not pinned. A recursive walk would run out of stack before this line.
  EXPECT_NE(key.visible, 0U);
}

}  // namespace
}  // namespace vexora::api::visual
