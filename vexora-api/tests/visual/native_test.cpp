/*
 * Lowers small expression trees with `native::lower` and checks what comes out: instructions,
 * output mask and registers, parameter values, or the exact error text. A test builds a style with
 * the helpers of `style_builders.hpp` and passes it to `run`, which supplies the bindings and a
 * fixed structure; `lowered` unwraps a success, and `failure_native` turns the result into text.
 * Opcodes, register numbers and instruction counts are written out as literals, so a change in the
 * order or number of emitted instructions shows up here.
 */
#include "vexora/api/visual/native.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "visual/style_builders.hpp"

namespace vexora::api::visual {
namespace {

using namespace test;  // NOLINT: tree builders
namespace cv = core::visual;

using Params = std::vector<std::pair<std::string, ParameterValue>>;
using Overrides = std::map<std::string, ParameterValue, std::less<>>;

// The limit of four atom properties is tested with these five names, so their handles have to
// differ. The order of `channels` matters too: a custom channel's index picks its bit in the state
// word.
native::Bindings bindings_with(std::vector<std::string> channels = {}) {
  native::Bindings b;
  b.properties.emplace("b_factor", core::AtomPropertyHandle{core::RawHandle{3, 1}});
  b.properties.emplace("charge", core::AtomPropertyHandle{core::RawHandle{4, 0}});
  b.properties.emplace("p2", core::AtomPropertyHandle{core::RawHandle{5, 0}});
  b.properties.emplace("p3", core::AtomPropertyHandle{core::RawHandle{6, 0}});
  b.properties.emplace("p4", core::AtomPropertyHandle{core::RawHandle{7, 0}});
  b.channels = std::move(channels);
  return b;
}

// The style is lowered for structure 1, the default structure of `prop`, so `prop("b_factor", 2)`
// is enough to provoke the error about another structure.
native::LowerResult<cv::program::VisualStyle> run(
    const VisualStyle& s, const Params& params = {}, const Overrides& overrides = {},
    const native::Bindings& bindings = bindings_with()) {
  return native::lower(s, params, overrides, bindings, StructureId{1});
}

cv::program::VisualStyle lowered(const VisualStyle& s, const Params& params = {},
                                 const Overrides& overrides = {},
                                 const native::Bindings& bindings = bindings_with()) {
  auto r = run(s, params, overrides, bindings);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return std::move(r).value();
}

// Success comes back as the text "ok", so one string comparison covers both outcomes; RampDomains
// uses this for a wide domain that must be accepted.
std::string failure_native(const VisualStyle& s, const Params& params = {},
                           const Overrides& overrides = {},
                           const native::Bindings& bindings = bindings_with()) {
  auto r = run(s, params, overrides, bindings);
  return r.ok() ? "ok" : r.error().text();
}

// The FNV-1a step, xor then multiply modulo 2^64, taken over whole 64-bit words and not over
// bytes. The result depends on the order of the words, so a caller must list them just as the
// program's fingerprint takes them.
std::uint64_t fnv(const std::vector<std::uint64_t>& values) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint64_t v : values) h = (h ^ v) * 0x100000001b3ull;
  return h;
}

// An opacity of constant 1 is left out of the program: the representation's
// own opacity decides, and the program does not make it translucent.
TEST(NativeLower, ConstantStyle) {
  cv::program::VisualStyle st = lowered(style());
  const cv::VisualProgram& p = st.program();
  ASSERT_EQ(p.instructions().size(), 2u);
  const std::array<std::array<float, 4>, 2> data = {{{1, 0, 0, 1}, {1, 0, 0, 0}}};
  const std::array<std::uint8_t, 2> kinds = {1, 2};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(p.instructions()[i].opcode, 0u);
    EXPECT_EQ(p.instructions()[i].stage, 0);
    EXPECT_EQ(p.instructions()[i].kind, kinds[i]);
    EXPECT_EQ(p.instructions()[i].data, data[i]);
  }
  // 0x41 sets bits 0 and 6, the colour and the visibility; bit 1, the opacity, is clear. Entry 6
  // of the registers names instruction 1. An undeclared output also shows register 0, so the mask
  // has to be read before a register means anything.
  EXPECT_EQ(p.output_mask(), 0x41);
  EXPECT_EQ(p.output_registers(), (std::array<std::uint8_t, 11>{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  auto bits = [](float f) { return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f)); };
  // The hashed sequence is rebuilt by hand: six words per instruction with the kind second, then
  // the bit patterns of its four floats, which makes 20 words for the two, and then 13 words for
  // the mask, the eleven registers and a closing 0.
  std::vector<std::uint64_t> words;
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::uint64_t w : {std::uint64_t{0}, std::uint64_t{kinds[i]}, std::uint64_t{0},
                            std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0}}) {
      words.push_back(w);
    }
    for (float f : data[i]) words.push_back(bits(f));
  }
  for (std::uint64_t w : {0x41, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}) words.push_back(w);
  EXPECT_EQ(p.fingerprint(), fnv(words));
  // The literal pins the value itself; the comparison above would still pass if the program's hash
  // and this rebuilt one changed alike.
  EXPECT_EQ(p.fingerprint(), 0x86a181e5596b8d36ull);
}

// Which opacities declare the Opacity output: only what can fall below 1.
TEST(NativeLower, OnlyAnOpacityThatCanFallBelowOneIsDeclared) {
  struct Case {
    const char* what;
    ScalarExpr opacity;
    Params params;
    bool declared;
  };
  // The decision is taken on the folded value, so 0.5 + 0.5 counts as a constant 1. A parameter is
  // declared even when it stands at 1, since an override can give it another value.
  const std::vector<Case> cases{
      {"constant 1", num(1), {}, false},
      {"constant above 1", num(1.5f), {}, false},
      {"sum folding to 1", add(num(0.5f), num(0.5f)), {}, false},
      {"constant just below 1", num(0.99f), {}, true},
      {"constant 0", num(0), {}, true},
      {"parameter at 1", scalar_param("o", 1), {{"o", ParameterValue::scalar(1)}}, true},
      {"property", prop("b_factor"), {}, true},
  };
  const auto opacity_bit = cv::output_bit(cv::VisualOutput::Opacity);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto st = lowered(style(rgba(255, 0, 0, 255), c.opacity), c.params);
    EXPECT_EQ((st.program().output_mask() & opacity_bit) != 0, c.declared);
  }
}

TEST(NativeLower, ColourConversion) {
  auto first = [](const VisualStyle& s) { return lowered(s).program().instructions()[0].data; };
  EXPECT_EQ(first(style(rgba(255, 255, 255, 255))), (std::array<float, 4>{1, 1, 1, 1}));
  std::array<float, 4> grey = first(style(rgba(128, 128, 128, 128)));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey[c], 0.2159f, 1e-4f);
  EXPECT_EQ(grey[3], 128.0f / 255.0f);
}

TEST(NativeLower, StateBits) {
  struct Case {
    std::string name;
    std::vector<std::string> channels;
    std::uint32_t mask;
  };
  // The built-in channels hold fixed low bits, here bit 0 for selected, bit 1 for hovered and bit
  // 4 for hidden. A custom channel at index i takes bit 5 + i.
  const std::vector<Case> cases = {
      {"selected", {}, 1},   {"hidden", {}, 16},       {"c0", {"c0"}, 1u << 5},
      {"hovered", {"hovered"}, 2},  // the built-in shadows a custom channel of that name
      {"x", {"x", "x"}, 1u << 5},   // the first equal name wins
  };
  for (const Case& c : cases) {
    auto st = lowered(style(rgba(0, 0, 0, 255), num(1), state(c.name)), {}, {},
                      bindings_with(c.channels));
    // Output 6 is the visibility, so its register leads to the state test. The mask is an integer
    // kept in a float slot and must be read by its bits; taken as a number, mask 1 would be a tiny
    // denormal.
    const cv::Instruction& test = st.program().instructions()[st.program().output_registers()[6]];
    EXPECT_EQ(test.opcode, 24u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(test.data[0]), c.mask) << c.name;
  }
  // Twenty-eight channels are one more than the custom bits 5 to 31 can hold. Index 26 lands on 5
  // + 26 = 31 and lowers although the list is too long; the error comes when index 27, which would
  // need bit 32, is named.
  std::vector<std::string> many;
  for (int i = 0; i < 28; ++i) many.push_back("c" + std::to_string(i));
  auto last = lowered(style(rgba(0, 0, 0, 255), num(1), state("c26")), {}, {},
                      bindings_with(many));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(last.program().instructions()[1].data[0]), 1u << 31);
  EXPECT_EQ(
      failure_native(style(rgba(0, 0, 0, 255), num(1), state("c27")), {}, {}, bindings_with(many)),
      "invalid scene specification: custom interaction channel 27 exceeds the state word");
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), num(1), state("zzz"))),
            "invalid scene specification: unknown interaction channel 'zzz'; the renderer "
            "exposes selected, hovered, focused, muted, hidden");
  // Custom channels follow the built-in names in the message, in binding order.
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), num(1), state("zzz")), {}, {},
                           bindings_with({"a", "b"})),
            "invalid scene specification: unknown interaction channel 'zzz'; the renderer "
            "exposes selected, hovered, focused, muted, hidden, a, b");
}

TEST(NativeLower, Errors) {
  // The style uses none of the seventeen, so the declarations alone exceed the limit.
  Params seventeen;
  for (int i = 0; i < 17; ++i) {
    seventeen.emplace_back("p" + std::to_string(100 + i), ParameterValue::scalar(1));
  }
  EXPECT_EQ(failure_native(style(), seventeen),
            "invalid visual program: visual program declares more than sixteen parameters");
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), prop("b"))),
            "invalid scene specification: property 'b' is not bound");
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), prop("b_factor", 2))),
            "invalid scene specification: property 'b_factor' belongs to another structure");
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), ScalarExpr(ScalarExpr::Input{"speed"}))),
            "invalid scene specification: unknown scalar input 'speed'; the renderer exposes "
            "time, camera_distance, entity_index, base_opacity, roughness, specular, "
            "material_strength");
  EXPECT_EQ(failure_native(style(ramp(prop("b_factor"), "rainbow"))),
            "invalid scene specification: unknown color ramp 'rainbow'; known ramps are "
            "viridis, plasma, coolwarm");
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), num(std::numeric_limits<float>::infinity()))),
            "invalid visual program: visual constants and parameter values must be finite");
  // A parameter used with another kind than declared.
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), scalar_param("w", 1)),
                           {{"w", ParameterValue::color(Color{1, 2, 3, 4})}}),
            "invalid scene specification: visual parameter 'w' is used with incompatible types");
  // Five different properties are needed to pass the limit: reading one property twice takes a
  // single attribute, as SharingAndParameters checks.
  ScalarExpr four = add(add(prop("b_factor"), prop("charge")), add(prop("p2"), prop("p3")));
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), add(four, prop("p4")))),
            "invalid visual program: visual program references more than four atom properties");
}

TEST(NativeLower, RampDomains) {
  const std::string bad =
      "invalid density volume: scalar ramp values must be finite and strictly increasing";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In the fifth domain the ends do increase, by one float step of 2^-23. Their middle, 1 + 2^-24,
  // lies halfway between two floats and rounds to the even one, 1.0. That equals the low end, so
  // the three stops no longer increase strictly.
  const std::vector<std::pair<float, float>> domains = {
      {0, 0}, {1, 0}, {nan, 1}, {0, nan}, {1, std::nextafter(1.0f, 2.0f)},
      {-std::numeric_limits<float>::infinity(), 0}};
  for (auto [lo, hi] : domains) {
    EXPECT_EQ(failure_native(style(ramp(prop("b_factor"), "viridis", lo, hi))), bad)
        << lo << " " << hi;
  }
  // The middle is taken in double precision: float addition would overflow.
  const float big = std::numeric_limits<float>::max();
  // max / 2 + max is infinite in float; in double the middle is 0.75 max, which fits a float
  // again.
  EXPECT_EQ(failure_native(style(ramp(prop("b_factor"), "viridis", big / 2, big))), "ok");

  auto st = lowered(style(ramp(prop("b_factor"), "coolwarm", 0, 1, Color{1, 2, 3, 4})));
  auto ins = st.program().instructions();
  // Property, fifteen ramp instructions and the visibility constant (an
  // opacity of 1 is left out).
  ASSERT_EQ(ins.size(), 17u);
  // The property is instruction 0, so the ramp takes 1 to 15 and the visibility 16. The domain
  // from 0 to 1 gives the stop positions 0, 0.5 and 1.
  EXPECT_EQ(ins[1].data[0], 0.0f);
  EXPECT_EQ(ins[2].data[0], 0.5f);
  EXPECT_EQ(ins[3].data[0], 1.0f);
  // Ramp stops and the missing colour are plain channel / 255, without the sRGB curve that `rgba`
  // constants take: 0x3b gives 59 / 255 = 0.231.
  EXPECT_EQ(ins[6].data, (std::array<float, 4>{0x3b / 255.0f, 0x4c / 255.0f, 0xc0 / 255.0f, 1}));
  EXPECT_EQ(ins[14].data, (std::array<float, 4>{1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 4 / 255.0f}));
  EXPECT_EQ(ins[15].opcode, 21u);
  EXPECT_EQ(st.program().output_registers()[0], 15);

  // With fewer than fifteen instructions free, the ramp fails partway.
  Params sixteen;
  ScalarExpr sum = scalar_param("p0", 0);
  for (int i = 0; i < 16; ++i) {
    sixteen.emplace_back("p" + std::to_string(i), ParameterValue::scalar(0));
  }
  for (int i = 1; i < 16; ++i) sum = add(std::move(sum), scalar_param("p" + std::to_string(i), 0));
  // 16 declarations, 15 adds, one clamp's two bounds and itself: 34 used.
  ScalarExpr value = clamp(std::move(sum), -1, 1);
  // Each round costs two instructions, the add and its constant, so nine rounds go from 34 to 52.
  // The constants run from 2 to 10, distinct from one another and from the clamp's bounds, so none
  // can share an instruction with an earlier one.
  for (int i = 0; i < 9; ++i) value = add(std::move(value), num(static_cast<float>(i + 2)));
  // 52 used: the value fits, the ramp's fifteen do not.
  ScalarExpr fits = value;
  // The colour and visibility constants bring the 52 to 54.
  EXPECT_EQ(lowered(style(rgba(0, 0, 0, 255), fits), sixteen).program().instructions().size(),
            54u);
  // 52 + 15 = 67 is over 64, with room for twelve of the ramp's instructions.
  EXPECT_EQ(failure_native(style(ramp(std::move(value))), sixteen),
            "invalid visual program: visual program exceeds its 64-instruction limit");
}

TEST(NativeLower, SharingAndParameters) {
  // A property read twice, and one subtree both as ramp value and opacity.
  ScalarExpr b = add(prop("b_factor"), prop("b_factor"));
  auto st = lowered(style(ramp(b), b));
  auto ins = st.program().instructions();
  int properties = 0;
  int adds = 0;
  for (const auto& i : ins) {
    properties += i.opcode == 2 ? 1 : 0;
    adds += i.opcode == 4 ? 1 : 0;
  }
  EXPECT_EQ(properties, 1);
  EXPECT_EQ(adds, 1);
  // One property, one add, fifteen for the ramp and one for the visibility. The opacity costs
  // nothing more, because it reuses the add already lowered as the ramp's value.
  EXPECT_EQ(ins.size(), 1u + 1u + 15u + 1u);
  EXPECT_EQ(st.program().attributes().size(), 1u);

  // Declared, unused parameters keep their slots and take their overrides.
  Params params = {{"a", ParameterValue::color(Color{255, 255, 255, 255})},
                   {"b", ParameterValue::scalar(0.5f)},
                   {"c", ParameterValue::vector({1, 2, 3})}};
  Overrides overrides = {{"a", ParameterValue::color(Color{0, 0, 0, 128})},
                         {"c", ParameterValue::vector({4, 5, 6})}};
  auto with_params =
      lowered(style(rgba(1, 1, 1, 255), scalar_param("b", 0.5f)), params, overrides);
  // Slots follow the order of declaration. The defaults stay as declared while `values` takes the
  // overrides, and lanes a kind does not use are 0, so the scalar 0.5 becomes {0.5, 0, 0, 0}.
  EXPECT_EQ(with_params.program().parameter_kinds().size(), 3u);
  EXPECT_EQ(with_params.program().parameter_defaults()[0], (cv::ParameterValue4{1, 1, 1, 1}));
  EXPECT_EQ(with_params.values()[0], (cv::ParameterValue4{0, 0, 0, 128 / 255.0f}));
  EXPECT_EQ(with_params.values()[1], (cv::ParameterValue4{0.5f, 0, 0, 0}));
  EXPECT_EQ(with_params.values()[2], (cv::ParameterValue4{4, 5, 6, 0}));
  const cv::Instruction& opacity =
      with_params.program().instructions()[with_params.program().output_registers()[1]];
  // The 1.0 in the first float is the slot of "b", the second declaration, and not its value,
  // which is 0.5.
  EXPECT_EQ(opacity.opcode, 3u);
  EXPECT_EQ(opacity.data[0], 1.0f);
}

TEST(NativeLower, OverrideErrors) {
  Params params = {{"w", ParameterValue::scalar(1)}};
  // A wrong kind fails before any expression (the unbound property is never reached).
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), prop("nope")), params,
                           {{"w", ParameterValue::vector({1, 1, 1})}}),
            "invalid scene specification: visual parameter 'w' is used with incompatible types");
  // An undeclared one only after `finish`: a builder error comes first.
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), num(1)), params,
                           {{"zz", ParameterValue::scalar(1)}}),
            "invalid scene specification: visual parameter override names an undeclared parameter");
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), prop("nope")), params,
                           {{"zz", ParameterValue::scalar(1)}}),
            "invalid scene specification: property 'nope' is not bound");
  // Overrides must be finite just as constants must; the declared default is 1, so the NaN refused
  // here is the override's.
  EXPECT_EQ(
      failure_native(style(rgba(0, 0, 0, 255), num(1)), params,
                     {{"w", ParameterValue::scalar(std::numeric_limits<float>::quiet_NaN())}}),
      "invalid visual program: visual constants and parameter values must be finite");
}

TEST(NativeLower, SharedDagLowersAtOnce) {
  // Expanded, the 40 doublings have 2^41 - 1 nodes, about 2.2 * 10^12, so the test ends in
  // reasonable time only if a shared node is lowered once. The count is then the colour, the state
  // test and 40 ands, 42 in all: an and of two equal operands is not simplified away.
  BoolExpr y = state("a");
  for (int i = 0; i < 40; ++i) {
    auto shared = share(std::move(y));
    y = BoolExpr::And{shared, shared};
  }
  auto st = lowered(style(rgba(0, 0, 0, 255), num(1), std::move(y)), {}, {}, bindings_with({"a"}));
  EXPECT_EQ(st.program().instructions().size(), 42u);
  EXPECT_EQ(st.program().instructions()[1].opcode, 24u);
}

TEST(NativeLower, DeepChainIsRefusedWithoutRecursingToTheBottom) {
  // The chain nests to the left, so its first constant lies 50000 levels down, and a descent that
  // deep could exhaust the stack before the limit was noticed. The operands are all constants, yet
  // the expected answer is the instruction limit and not a folded sum.
  ScalarExpr chain = num(1);
  for (int i = 0; i < 50000; ++i) chain = add(std::move(chain), num(static_cast<float>(i)));
  EXPECT_EQ(failure_native(style(rgba(0, 0, 0, 255), std::move(chain))),
            "invalid visual program: visual program exceeds its 64-instruction limit");
}

// The owner differs between two lowerings of the same style, while `==` on programs leaves it out
// and still finds them equal.
TEST(NativeLower, EachCallTakesAnOwner) {
  auto x = lowered(style());
  auto y = lowered(style());
  EXPECT_NE(x.program().owner(), y.program().owner());
  EXPECT_TRUE(x.program() == y.program());
}

}  // namespace
}  // namespace vexora::api::visual
