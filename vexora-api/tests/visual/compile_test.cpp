// Compiling visual styles: the checks, their order, the WGSL text, the
// number text and the bound on a style's expanded size.
#include "vexora/api/visual/compile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexora/api/json/float_text.hpp"
#include "support/growth.hpp"
#include "vexora/api/visual/style.hpp"
#include "visual/style_builders.hpp"

namespace vexora::api::visual {
namespace {

using namespace test;  // NOLINT

// Used for the values that a style must refuse wherever a number can occur.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Reduces any outcome to one string, so that a table can list success and failure alike. The texts
// in angle brackets match no real message, and "<compiled>" is what the depth and size tests
// expect on success.
std::string failure(const VisualStyle& s) {
  auto r = VisualStyle::compile(s);
  if (r) return "<compiled>";
  // The pointer is null when the error is of another kind, so it is tested before use.
  const std::string* text = r.error().spec_text();
  return text != nullptr ? *text : "<not an invalid-specification error>";
}

CompiledVisual compiled(const VisualStyle& s) {
  auto r = VisualStyle::compile(s);
  // The streamed error text is evaluated only when the expectation fails, so it is not touched on
  // success. A failed style is recorded here and yields an empty result, on which the caller's own
  // checks then fail without ending the run.
  EXPECT_TRUE(r) << r.error().text();
  return r ? std::move(r).value() : CompiledVisual{};
}

TEST(Compile, RedStyle) {
  const CompiledVisual c = compiled(style());
  // Pinned as a literal so that any change to the hashed form of a style shows up here. The same
  // hash opens the WGSL text as a comment line.
  const std::string hash = "6d9d2c12b949a42ffe8cad3e0c8f0d4c7f4935ff4161c56f7b6c7bd4e1eb0c74";
  EXPECT_EQ(c.hash, hash);
  EXPECT_EQ(c.wgsl, "// visual-style " + hash +
                        "\nfn visual_color() -> vec4<f32> { return vec4<f32>(1.00000000, "
                        "0.00000000, 0.00000000, 1.00000000); }\nfn visual_opacity() -> f32 { "
                        "return 1.00000000; }\nfn visual_visible() -> bool { return true; }\n");
  // Nothing in this style reads a property, a state or an input, so one value serves the whole
  // draw.
  EXPECT_EQ(c.stage, compile::VisualStage::Uniform);
  EXPECT_TRUE(c.properties.empty());
  EXPECT_TRUE(c.parameter_names.empty());
  EXPECT_TRUE(c.parameters.empty());
}

TEST(Compile, Errors) {
  const auto black = rgba(0, 0, 0, 255);
  // Opacity takes a scalar, so a vector under test is wrapped in a dot product to bring it into a
  // style.
  const auto vector_prop = [](const char* name) -> ScalarExpr {
    return ScalarExpr::VectorDot{share(VectorExpr(VectorExpr::Property{name})),
                                 share(vec(1, 0, 0))};
  };
  const auto vector_const = [](float x, float y, float z) -> ScalarExpr {
    return ScalarExpr::VectorDot{share(vec(x, y, z)), share(vec(1, 0, 0))};
  };
  const std::string domains = "visual domains must be finite and increasing";
  const std::string magma = "unknown color ramp 'magma'; known ramps are viridis, plasma, coolwarm";
  struct Case {
    const char* name;
    VisualStyle style;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"digit first", style(black, prop("1k")),
       R"(visual input name "1k" is not a WGSL identifier)"},
      {"quoted name", style(black, prop("a\"\\\t\x01\xc3\xa9")),
       R"(visual input name "a\"\\\t\u{1}é" is not a WGSL identifier)"},
      {"empty property", style(black, prop("")), "visual input names cannot be empty"},
      {"empty state", style(black, num(1), state("")), "visual input names cannot be empty"},
      {"bad parameter name", style(Parameter<Color>{"a-b", Color{}}),
       R"(visual input name "a-b" is not a WGSL identifier)"},
      {"conflicting defaults",
       style(ramp(scalar_param("k", 0.5f)), clamp(scalar_param("k", 0.25f), 0, 1)),
       "visual parameter 'k' has conflicting declarations"},
      {"conflicting kinds", style(Parameter<Color>{"k", Color{}}, scalar_param("k", 0)),
       "visual parameter 'k' has conflicting declarations"},
      {"ramp domain", style(ramp(prop("b"), "viridis", 1, 0)), domains},
      {"ramp domain nan", style(ramp(prop("b"), "viridis", kNaN, 1)), domains},
      {"clamp [1,1] below the top", style(black, add(clamp(num(1), 1, 1), num(0))), domains},
      {"clamp [1,1] of a property at the top", style(black, clamp(prop("b"), 1, 1)), domains},
      {"palette", style(ramp(prop("b"), "magma")), magma},
      {"vector input", style(black, vector_prop("position")),
       "unknown vector input 'position'; the renderer exposes local_position, world_position, "
       "normal, view_direction"},
      {"scalar input", style(black, ScalarExpr::Input{"speed"}),
       "unknown scalar input 'speed'; the renderer exposes time, camera_distance, entity_index, "
       "base_opacity, roughness, specular, material_strength"},
      {"opacity nan", style(black, num(kNaN)), "visual values must be finite"},
      {"vector nan", style(black, vector_const(1, kNaN, 0)), "visual values must be finite"},
      {"parameter default", style(black, scalar_param("k", -kInf)),
       "visual values must be finite"},
      // Order of checks: clamp range before its value, ramp palette before
      // its domain before its value, select no before yes before condition,
      // and the trees colour, opacity, visible.
      {"clamp range first", style(black, add(clamp(prop("1k"), 1, 1), num(0))), domains},
      {"ramp palette first", style(ramp(prop("1k"), "magma", 1, 0)), magma},
      {"ramp domain before value", style(ramp(prop("1k"), "viridis", 1, 0)), domains},
      {"select no first", style(select(state("1k"), black, ramp(prop("b"), "magma"))), magma},
      {"select yes before condition",
       style(select(state("1k"), ramp(prop("b"), "viridis", 1, 0), black)), domains},
      {"colour before opacity", style(ramp(prop("b"), "magma"), num(kNaN)), magma},
      {"opacity before visible", style(black, num(kNaN), state("")),
       "visual values must be finite"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.style), c.want) << c.name;
  }
}

TEST(Compile, DepthCountsAcrossTypes) {
  // Gives n negations around one leaf, so n + 1 levels.
  const auto nots = [](int n) {
    BoolExpr b = state("selected");
    for (int i = 0; i < n; ++i) b = negate(std::move(b));
    return b;
  };
  const std::string deep = "visual expression nests deeper than 128 levels";
  const auto black = rgba(0, 0, 0, 255);
  // With 127 negations the leaf is at level 128, the last one allowed; one more puts it at 129.
  EXPECT_EQ(failure(style(black, num(1), nots(127))), "<compiled>");
  EXPECT_EQ(failure(style(black, num(1), nots(128))), deep);
  // Under a select the condition starts at level 2.
  EXPECT_EQ(failure(style(select(nots(126), black, black))), "<compiled>");
  // The select takes level 1, so 127 negations and their leaf occupy levels 2 to 129.
  EXPECT_EQ(failure(style(select(nots(127), black, black))), deep);
  // A scalar under a ramp is one level deeper than the ramp.
  const auto adds = [](int n) {
    // Each addition wraps the previous one as its left operand, so the depth grows by one per step
    // while the right operand stays a leaf.
    ScalarExpr s = prop("b");
    for (int i = 0; i < n; ++i) s = add(std::move(s), num(0));
    return s;
  };
  // One ramp, 126 additions and the property make 128 levels.
  EXPECT_EQ(failure(style(ramp(adds(126)))), "<compiled>");
  EXPECT_EQ(failure(style(ramp(adds(127)))), deep);
}

TEST(Compile, Texts) {
  const auto black = rgba(0, 0, 0, 255);
  {
    // A sum of two constants that forms the whole opacity is folded into one number.
    const auto c = compiled(style(black, add(num(0.25f), num(0.25f))));
    EXPECT_NE(c.wgsl.find("fn visual_opacity() -> f32 { return 0.50000000; }\n"),
              std::string::npos)
        << c.wgsl;
  }
  {
    // Folding has replaced the top clamp of a constant before its range is
    // checked.
    const auto c = compiled(style(black, clamp(num(1), 1, 1)));
    // The same clamp of a property, or further down in an expression, is refused for its range.
    EXPECT_NE(c.wgsl.find("fn visual_opacity() -> f32 { return 1.00000000; }\n"),
              std::string::npos);
  }
  {
    // Below the top the sum is not folded: both operands appear in the text, although the value is
    // as constant as in the first block.
    const auto c = compiled(style(black, clamp(add(num(0.25f), num(0.25f)), 0, 1)));
    EXPECT_NE(c.wgsl.find("{ return clamp((0.25000000 + 0.25000000), 0.00000000, 1.00000000); }"),
              std::string::npos)
        << c.wgsl;
  }
  {
    // One property name read from two structures counts once.
    const auto c = compiled(style(ramp(prop("b_factor", 1), "plasma", -1, 2, Color{0, 0, 0, 0}),
                                  clamp(prop("b_factor", 2), 0, 1)));
    // Reading a property moves the style to the fragment stage, where a state alone, as in the
    // next block, needs only the entity stage.
    EXPECT_EQ(c.stage, compile::VisualStage::Fragment);
    EXPECT_EQ(c.properties, std::vector<std::string>{"b_factor"});
    // The palette name becomes part of the function name, which is why an unknown palette has to
    // be refused before any text is written. The domain follows as a vec2 and the last colour as a
    // vec4.
    EXPECT_NE(c.wgsl.find("{ return ramp_plasma(properties.b_factor, vec2<f32>(-1.00000000, "
                          "2.00000000), vec4<f32>(0.00000000, 0.00000000, 0.00000000, "
                          "0.00000000)); }"),
              std::string::npos)
        << c.wgsl;
  }
  {
    const auto c = compiled(style(black, num(1), state("selected")));
    EXPECT_EQ(c.stage, compile::VisualStage::Entity);
    EXPECT_TRUE(c.properties.empty());
    EXPECT_NE(c.wgsl.find("{ return interaction.selected; }"), std::string::npos);
  }
  {
    // One style that passes through most kinds of node, to fix the brackets and the spelling of
    // each operator.
    const BoolExpr cond = BoolExpr::Or{
        share(BoolExpr(BoolExpr::Less{share(ScalarExpr(ScalarExpr::Input{"time"})),
                                      share(num(2))})),
        share(negate(state("hovered")))};
    const ScalarExpr dot = ScalarExpr::VectorDot{
        share(VectorExpr(VectorExpr::Normalize{share(VectorExpr(VectorExpr::Scale{
            share(VectorExpr(VectorExpr::Property{"normal"})), share(num(2))}))})),
        share(VectorExpr(VectorExpr::Add{share(VectorExpr(Parameter<Vec3>{"dir", {0, 0, 1}})),
                                         share(vec(0.5f, -0.0f, 1))}))};
    // The visibility is a conjunction with a constant false, so it folds to false and the focused
    // state is absent from the text.
    const auto c = compiled(style(select(cond, Parameter<Color>{"hi", Color{255, 255, 255, 255}},
                                         rgba(0, 0, 0, 255)),
                                  ScalarExpr::Multiply{share(dot), share(scalar_param("k", 1))},
                                  BoolExpr::And{share(state("focused")), share(truth(false))}));
    EXPECT_EQ(c.stage, compile::VisualStage::Entity);
    // Skips the first line, which holds the hash, and compares everything after it. WGSL's select
    // takes the value for false first, so black precedes the parameter. The negative zero keeps
    // its sign, and "normal" is read from the inputs, not from the properties.
    EXPECT_EQ(c.wgsl.substr(c.wgsl.find('\n') + 1),
              "fn visual_color() -> vec4<f32> { return select(vec4<f32>(0.00000000, 0.00000000, "
              "0.00000000, 1.00000000), parameters.hi, ((inputs.time < 2.00000000) || "
              "!(interaction.hovered))); }\n"
              "fn visual_opacity() -> f32 { return (dot(safe_normalize((inputs.normal * "
              "2.00000000)), (parameters.dir + vec3<f32>(0.50000000, -0.00000000, 1.00000000))) "
              "* parameters.k); }\n"
              "fn visual_visible() -> bool { return false; }\n");
    // The colour tree declares "hi" before the opacity tree brings in "dir" and "k", so the list
    // is sorted by name and not kept in order of appearance.
    EXPECT_EQ(c.parameter_names, (std::vector<std::string>{"dir", "hi", "k"}));
    // Asserted, because the lines below index into the list; they also show that the values follow
    // the order of the names.
    ASSERT_EQ(c.parameters.size(), 3U);
    EXPECT_EQ(c.parameters[0].second, ParameterValue::vector({0, 0, 1}));
    EXPECT_EQ(c.parameters[1].second, ParameterValue::color(Color{255, 255, 255, 255}));
    EXPECT_EQ(c.parameters[2].second, ParameterValue::scalar(1));
  }
}

TEST(Compile, RepeatedParameterDeclarations) {
  // The same name with the same default may be declared in several trees and yields one entry.
  // With defaults 1 and 2, as at the end, there is no single value to use and the style is
  // refused.
  const auto c =
      compiled(style(ramp(scalar_param("size", 1)), clamp(scalar_param("size", 1), 0, 2)));
  EXPECT_EQ(c.parameter_names, std::vector<std::string>{"size"});
  ASSERT_EQ(c.parameters.size(), 1U);
  EXPECT_EQ(c.parameters[0].first, "size");
  EXPECT_EQ(c.parameters[0].second, ParameterValue::scalar(1));
  EXPECT_EQ(failure(style(ramp(scalar_param("size", 1)), clamp(scalar_param("size", 2), 0, 2))),
            "visual parameter 'size' has conflicting declarations");
}

TEST(NumberText, ExactValueRoundedToEightPlaces) {
  struct Case {
    float value;
    const char* want;
  };
  // An f32 holds 1e20 as 100000002004087734272, and that exact value is printed, not the shortest
  // text that reads back. Values too small for eight places become zero but keep their sign, as
  // -1e-9 shows.
  const std::vector<Case> cases = {
      {0.1f, "0.10000000"},
      {1e20f, "100000002004087734272.00000000"},
      {1e-9f, "0.00000000"},
      {-0.0f, "-0.00000000"},
      {-1e-9f, "-0.00000000"},
      {std::ldexp(1.0f, -9), "0.00195312"},        // 0.001953125: tie, even digit stays
      {3 * std::ldexp(1.0f, -9), "0.00585938"},    // 0.005859375: tie, odd digit rises
      {-2.0f, "-2.00000000"},
      {0.5f, "0.50000000"},
      {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.00000000"},
      {std::numeric_limits<float>::denorm_min(), "0.00000000"},
  };
  for (const auto& c : cases) {
    std::string out;
    // A value reported as not finite would leave no text worth comparing, so the test stops here.
    ASSERT_TRUE(compile::finite(c.value, out));
    EXPECT_EQ(out, c.want);
  }
}

TEST(Compile, ExpandedSizeBound) {
  const auto black = rgba(0, 0, 0, 255);
  // Forty doubling steps: 2^41 nodes once expanded, refused before any
  // other check (the palette is unknown too) and before hashing.
  EXPECT_EQ(failure(style(ramp(prop("b"), "magma"), num(1), doubling(40))),
            "visual style is too large");
  // The refusal costs the distinct nodes: twenty steps (2^21 nodes) cost
  // about as much as sixteen (2^17), where anything that walked every use
  // first would cost sixteen times as much.
  const VisualStyle steps[2] = {style(ramp(prop("b"), "magma"), num(1), doubling(16)),
                                style(ramp(prop("b"), "magma"), num(1), doubling(20))};
  // Both styles are far apart in expanded size but differ by only four distinct nodes, so their
  // times may differ little.
  test_support::expect_proportional([&] { (void)VisualStyle::compile(steps[0]); },
                                    [&] { (void)VisualStyle::compile(steps[1]); });
  // Confirms that the smaller style is refused as well; otherwise the comparison above would set a
  // refusal against a full compilation.
  EXPECT_EQ(failure(steps[0]), "visual style is too large");
  // Colour and opacity are one node each; the visibility fills the rest.
  const std::uint64_t limit = compile::kMaxExpandedNodes;
  // One node for the colour, one for the opacity and limit - 2 for the visibility add up to the
  // limit exactly, which is still accepted. One node more is refused.
  EXPECT_EQ(compile::expanded_size(style(black, num(1), expanded_nodes(limit - 2))), limit);
  EXPECT_EQ(failure(style(black, num(1), expanded_nodes(limit - 2))), "<compiled>");
  EXPECT_EQ(failure(style(black, num(1), expanded_nodes(limit - 1))),
            "visual style is too large");
  // Sixty doublings would expand to about 2^61 nodes. The count stops at limit + 1, so it cannot
  // overflow however deep the sharing goes, and a result above the limit says only that the style
  // is too large, not by how much.
  EXPECT_EQ(compile::expanded_size(style(black, num(1), doubling(60))), limit + 1);
}

}  // namespace
}  // namespace vexora::api::visual
