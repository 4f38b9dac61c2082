// Expression trees: folding, sharing, structural equality and the release of
// very deep trees.
#include "vexora/api/visual/expr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/visual/expr_json.hpp"
#include "vexora/api/visual/parameter_value.hpp"
#include "vexora/api/visual/style.hpp"

namespace vexora::api::visual {
namespace {

// NaN never compares equal to itself, so the tests look at it through isnan or through the written
// form, where a NaN bound appears as null.
constexpr float kExprNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kExprInf = std::numeric_limits<float>::infinity();

ScalarExpr constant(float v) { return ScalarExpr::Constant{v}; }
// Each call builds a new node, so two results are equal in structure without being the same node.
// Its value is unknown while folding, which makes it the operand that keeps a tree from collapsing
// to a constant.
ScalarExpr property() { return ScalarExpr::Property{ScalarProperty{StructureId{1}, "b_factor"}}; }
BoolExpr truth(bool v) { return BoolExpr::Constant{v}; }
BoolExpr state(const char* name = "selected") { return BoolExpr::State{name}; }

// The tables compare this text and not the trees, because tree equality finds a NaN constant
// unequal to itself and could not state what such a case should give.
std::string written_expr(const ScalarExpr& e) {
  std::string out;
  write_scalar_expr_json(e, out);
  return out;
}
std::string written_expr(const BoolExpr& e) {
  std::string out;
  write_bool_expr_json(e, out);
  return out;
}

TEST(ScalarFolding, Table) {
  // The node is built raw and then passed through canonical, which folds it only if the value is a
  // constant and the bounds are ordered. 5 in [0, 1] becomes 1, while bounds of 2 and 1, or a NaN
  // bound, leave the clamp as it was.
  const auto clamp = [](ScalarExpr value, float lo, float hi) {
    return ScalarExpr::canonical(ScalarExpr::Clamp{share(std::move(value)), lo, hi});
  };
  struct Case {
    const char* name;
    ScalarExpr got;
    std::string want;  // written form
  };
  // The last argument of fold_binary picks the operation: true adds, false multiplies. Both
  // operands must be constants to fold, so 3 and 0.5 with false give 1.5, while 1 and a property
  // stay a two-operand node in the order given.
  const std::vector<Case> cases = {
      {"add constants", fold_binary(constant(1), constant(2), true),
       R"({"op":"constant","args":3.0})"},
      {"add keeps the constant first", fold_binary(constant(1), property(), true),
       R"({"op":"add","args":[{"op":"constant","args":1.0},{"op":"property","args":{"structure":1,"name":"b_factor"}}]})"},
      {"multiply constants", fold_binary(constant(3), constant(0.5f), false),
       R"({"op":"constant","args":1.5})"},
      {"multiply keeps order", fold_binary(property(), constant(2), false),
       R"({"op":"multiply","args":[{"op":"property","args":{"structure":1,"name":"b_factor"}},{"op":"constant","args":2.0}]})"},
      {"clamp above", clamp(constant(5), 0, 1), R"({"op":"constant","args":1.0})"},
      {"clamp below", clamp(constant(-5), 0, 1), R"({"op":"constant","args":0.0})"},
      {"clamp to a point", clamp(constant(0.5f), 1, 1), R"({"op":"constant","args":1.0})"},
      {"clamp unordered stays", clamp(constant(0.5f), 2, 1),
       R"({"op":"clamp","args":{"value":{"op":"constant","args":0.5},"minimum":2.0,"maximum":1.0}})"},
      {"clamp NaN bound stays", clamp(constant(0.5f), kExprNaN, 1),
       R"({"op":"clamp","args":{"value":{"op":"constant","args":0.5},"minimum":null,"maximum":1.0}})"},
      {"clamp of a property stays", clamp(property(), 0, 1),
       R"({"op":"clamp","args":{"value":{"op":"property","args":{"structure":1,"name":"b_factor"}},"minimum":0.0,"maximum":1.0}})"},
      {"canonical add",
       ScalarExpr::canonical(ScalarExpr::Add{share(constant(1)), share(constant(2))}),
       R"({"op":"constant","args":3.0})"},
      {"leaves unchanged", ScalarExpr::canonical(ScalarExpr::Input{"time"}),
       R"({"op":"input","args":"time"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(written_expr(c.got), c.want) << c.name;

  // 1e60 is beyond the float range, so the product is infinity and still folds to a constant. The
  // value is read from the node because JSON has no number for it.
  const ScalarExpr overflow = fold_binary(constant(1e30f), constant(1e30f), false);
  ASSERT_NE(overflow.get<ScalarExpr::Constant>(), nullptr);
  EXPECT_EQ(overflow.get<ScalarExpr::Constant>()->value, kExprInf);
  // Only the bounds decide whether a clamp folds: a NaN value between ordered bounds gives a NaN
  // constant and not one of the bounds.
  const ScalarExpr nan = clamp(constant(kExprNaN), 0, 1);
  ASSERT_NE(nan.get<ScalarExpr::Constant>(), nullptr);
  EXPECT_TRUE(std::isnan(nan.get<ScalarExpr::Constant>()->value));
}

TEST(BoolFolding, Table) {
  // Two constants always fold to a truth value. An ordered comparison with NaN is false, so
  // less(NaN, 1) becomes false and does not stay a node.
  const auto less = [](float a, float b) {
    return BoolExpr::canonical(BoolExpr::Less{share(constant(a)), share(constant(b))});
  };
  // Only a constant operand folds. A double negation is kept as two nodes, so canonical does no
  // algebraic simplification here.
  const auto negate = [](BoolExpr operand) {
    return BoolExpr::canonical(BoolExpr::Not{share(std::move(operand))});
  };
  const std::string kState = R"({"op":"state","args":"selected"})";
  const std::string kTrue = R"({"op":"constant","args":true})";
  const std::string kFalse = R"({"op":"constant","args":false})";
  struct Case {
    const char* name;
    BoolExpr got;
    std::string want;
  };
  // The last argument of fold_bool is true for and, false for or. Unlike the scalar case one
  // constant is enough, on either side: and(true, x) is x, and(false, x) is false, or(true, x) is
  // true, or(false, x) is x. Two states stay a node in the order given.
  const std::vector<Case> cases = {
      {"less true", less(1, 2), kTrue},
      {"less NaN", less(kExprNaN, 1), kFalse},
      {"less of a property stays",
       BoolExpr::canonical(BoolExpr::Less{share(property()), share(constant(1))}),
       R"({"op":"less","args":[{"op":"property","args":{"structure":1,"name":"b_factor"}},{"op":"constant","args":1.0}]})"},
      {"not true", negate(truth(true)), kFalse},
      {"not state stays", negate(state()), R"({"op":"not","args":)" + kState + "}"},
      {"not not state stays", negate(negate(state())),
       R"({"op":"not","args":{"op":"not","args":)" + kState + "}}"},
      {"and state true", fold_bool(state(), truth(true), true), kState},
      {"and true state", fold_bool(truth(true), state(), true), kState},
      {"and false anything", fold_bool(truth(false), state(), true), kFalse},
      {"and anything false", fold_bool(state(), truth(false), true), kFalse},
      {"and true true", fold_bool(truth(true), truth(true), true), kTrue},
      {"and of states", fold_bool(state("a"), state("b"), true),
       R"({"op":"and","args":[{"op":"state","args":"a"},{"op":"state","args":"b"}]})"},
      {"or state true", fold_bool(state(), truth(true), false), kTrue},
      {"or false state", fold_bool(truth(false), state(), false), kState},
      {"or state false", fold_bool(state(), truth(false), false), kState},
      {"or true false", fold_bool(truth(true), truth(false), false), kTrue},
      {"or true state", fold_bool(truth(true), state(), false), kTrue},
      {"or of states", fold_bool(state("a"), state("b"), false),
       R"({"op":"or","args":[{"op":"state","args":"a"},{"op":"state","args":"b"}]})"},
      {"canonical and", BoolExpr::canonical(BoolExpr::And{share(truth(true)), share(state())}),
       kState},
  };
  for (const auto& c : cases) EXPECT_EQ(written_expr(c.got), c.want) << c.name;
}

TEST(Folding, ResultSharesOperands) {
  // and(true, x) gives a node equal to x whose operands are x's own.
  const BoolExpr inner = BoolExpr::And{share(state("a")), share(state("b"))};
  const BoolExpr folded = fold_bool(truth(true), inner, true);
  ASSERT_NE(folded.get<BoolExpr::And>(), nullptr);
  // Compares addresses, since a deep copy of the operands would pass an equality check just as
  // well.
  EXPECT_EQ(folded.get<BoolExpr::And>()->left.get(), inner.get<BoolExpr::And>()->left.get());
}

TEST(Folding, CanonicalLooksAtOneNodeOnly) {
  // The root's left operand is an add and not a constant, so the root cannot fold. A recursive
  // fold would turn this into 6.0. The text coming back unchanged also shows that reading leaves
  // the inner add of 1 and 2 unfolded.
  const std::string text =
      R"({"op":"add","args":[{"op":"add","args":[{"op":"constant","args":1.0},{"op":"constant","args":2.0}]},{"op":"constant","args":3.0}]})";
  JsonReader reader(text);
  auto read = read_scalar_expr_json(reader);
  ASSERT_TRUE(read) << read.error().message;
  const ScalarExpr folded = ScalarExpr::canonical(*read);
  EXPECT_EQ(written_expr(folded), text);
  EXPECT_EQ(folded, *read);
}

TEST(Style, CopiesShareOperandsAndOutliveTheOriginal) {
  auto first = std::make_unique<VisualStyle>(VisualStyle{
      ColorExpr::Select{share(state()), share(ColorExpr(ColorExpr::Constant{Color{1, 2, 3, 4}})),
                        share(ColorExpr(ColorExpr::Constant{Color{5, 6, 7, 8}}))},
      fold_binary(property(), constant(2), true), BoolExpr::Not{share(state("hidden"))}});
  const VisualStyle copy = *first;
  // Equal addresses show that copying a style takes references to its operands and does not clone
  // them.
  EXPECT_EQ(copy.color.get<ColorExpr::Select>()->condition.get(),
            first->color.get<ColorExpr::Select>()->condition.get());
  EXPECT_EQ(copy.opacity.get<ScalarExpr::Add>()->left.get(),
            first->opacity.get<ScalarExpr::Add>()->left.get());
  std::string before;
  write_visual_style_json(copy, before);
  // From here the copy alone keeps the operands alive. If it had only borrowed them, the second
  // write would read freed memory.
  first.reset();
  std::string after;
  write_visual_style_json(copy, after);
  EXPECT_EQ(before, after);
  // The name sits below the root of the visible tree, so finding it shows that the operands were
  // written too.
  EXPECT_NE(after.find(R"("args":"hidden")"), std::string::npos);
}

TEST(Equality, ComparesStructureAndFloatsAsNumbers) {
  // A bitwise comparison would fail both this check and the next: 0.0 and -0.0 differ in their
  // sign bit, and the two NaNs have the same bits.
  EXPECT_EQ(fold_binary(property(), constant(0.0f), true),
            fold_binary(property(), constant(-0.0f), true));
  EXPECT_NE(constant(kExprNaN), constant(kExprNaN));
  // Same operands under a different operation, then the same operation with its operands swapped:
  // add is not treated as commutative.
  EXPECT_NE(fold_binary(property(), constant(1), true),
            fold_binary(property(), constant(1), false));
  EXPECT_NE(fold_binary(property(), constant(1), true), fold_binary(constant(1), property(), true));
  EXPECT_EQ(ParameterValue::scalar(0.0f), ParameterValue::scalar(-0.0f));
  EXPECT_NE(ParameterValue::scalar(kExprNaN), ParameterValue::scalar(kExprNaN));
  EXPECT_NE(ParameterValue::scalar(1), ParameterValue::vector({1, 1, 1}));
  EXPECT_EQ(ParameterValue::color(Color{1, 2, 3, 4}), ParameterValue::color(Color{1, 2, 3, 4}));
}

// Deep enough that releasing or comparing by recursion would overflow the
// stack many times over.
constexpr int kDeep = 1'000'000;
// A shorter chain for tests that compare, write or build several trees. It must stay even, because
// the held subtree test splits it at kLong / 2.
constexpr int kLong = 200'000;

// Each step makes the old tree the left operand, so a length of 2 gives add(add(p, p), p).
// Property leaves keep fold_binary from folding the chain away.
ScalarExpr scalar_chain(int length = kDeep) {
  ScalarExpr e = property();
  for (int i = 0; i < length; ++i) e = fold_binary(std::move(e), property(), true);
  return e;
}
VectorExpr vector_chain(int length = kDeep) {
  VectorExpr e = VectorExpr::Property{"normal"};
  for (int i = 0; i < length; ++i) e = VectorExpr::Normalize{share(std::move(e))};
  return e;
}
BoolExpr bool_chain(int length = kDeep) {
  BoolExpr e = state();
  for (int i = 0; i < length; ++i) e = BoolExpr::Not{share(std::move(e))};
  return e;
}
// The depth runs through the second operand. Every select holds the same condition and the same
// last colour, so those two leaves have about a million holders and may go only with the last of
// them.
ColorExpr color_chain() {
  ColorExpr e = ColorExpr::Constant{Color{1, 2, 3, 4}};
  const auto no = share(ColorExpr(ColorExpr::Constant{Color{0, 0, 0, 255}}));
  const auto condition = share(state());
  for (int i = 0; i < kDeep; ++i) e = ColorExpr::Select{condition, share(std::move(e)), no};
  return e;
}

// Walks the left spine of an add chain without recursion.
int add_depth(const ScalarExpr& e) {
  int depth = 0;
  for (const ScalarExpr* at = &e; at->get<ScalarExpr::Add>() != nullptr;
       at = at->get<ScalarExpr::Add>()->left.get()) {
    ++depth;
  }
  return depth;
}

TEST(Release, MillionNodeChainsOfEveryType) {
  { const ScalarExpr e = scalar_chain(); }
  { const VectorExpr e = vector_chain(); }
  { const BoolExpr e = bool_chain(); }
  { const ColorExpr e = color_chain(); }
  // A select whose condition is a deep chain; and a dot product, a scale
  // and a ramp over deep operands, so every kind of operand is walked.
  { const ColorExpr e = ColorExpr::Select{share(bool_chain()), share(color_chain()),
                                          share(ColorExpr())}; }
  {
    // Both operands are deep, so the release has to queue the second chain as well as follow the
    // first.
    const ScalarExpr e =
        ScalarExpr::VectorDot{share(vector_chain(kLong)), share(vector_chain(kLong))};
  }
  {
    const VectorExpr e = VectorExpr::Scale{share(vector_chain(kLong)), share(scalar_chain(kLong))};
  }
  {
    const ColorExpr e = ColorExpr::Ramp{share(scalar_chain(kLong)), "viridis", {0, 1}, Color{}};
  }
  // A release that recursed would crash the process and not fail a check, so getting here is the
  // result.
  SUCCEED();
}

TEST(Release, SubtreeHeldElsewhereSurvives) {
  // Declared outside the block so that it outlives the tree it is taken from.
  Shared<ScalarExpr> middle;
  {
    ScalarExpr e = scalar_chain(kLong);
    const ScalarExpr* at = &e;
    for (int i = 0; i < kLong / 2; ++i) at = at->get<ScalarExpr::Add>()->left.get();
    // Take a reference to the node `at` points into through its parent.
    const ScalarExpr* parent = &e;
    // Stops one step earlier than `at`, because the shared handle to that node is stored in its
    // parent.
    for (int i = 0; i < kLong / 2 - 1; ++i) parent = parent->get<ScalarExpr::Add>()->left.get();
    middle = parent->get<ScalarExpr::Add>()->left;
    ASSERT_EQ(middle.get(), at);
  }
  // The parent's reference went with the upper half, leaving this one. The release must stop at a
  // node that someone else still holds: of 200,000 adds the upper 100,000 go and the lower 100,000
  // stay.
  EXPECT_EQ(middle.use_count(), 1);
  EXPECT_EQ(add_depth(*middle), kLong / 2);
}

TEST(Release, LastReferenceMayGoOnAnyThread) {
  // Four threads take and drop shallow copies of a shared deep tree while
  // its first holder lets go; whichever holder is last releases it.
  auto root = std::make_unique<BoolExpr>(bool_chain(kLong));
  // Sized before the threads start and never resized, so each thread can write its own slot
  // without a lock.
  std::vector<BoolExpr> kept(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kept.size(); ++t) {
    // The capture copies *root on the main thread before the new thread starts, so no thread ever
    // reads root itself and the reset below cannot race with that copy.
    threads.emplace_back([&kept, t, copy = *root] {
      for (int i = 0; i < 1000; ++i) {
        const BoolExpr shallow = copy;
        kept[t] = shallow;
      }
    });
  }
  root.reset();
  // The slots may be read only after the joins, which order the threads' writes before the checks.
  for (auto& thread : threads) thread.join();
  for (const auto& tree : kept) {
    ASSERT_NE(tree.get<BoolExpr::Not>(), nullptr);
    EXPECT_EQ(tree.get<BoolExpr::Not>()->operand.get(),
              kept[0].get<BoolExpr::Not>()->operand.get());
  }
  // The fresh chain shares no nodes with the kept one, so the comparison has to go through the
  // whole depth and shows that the tree is intact.
  EXPECT_EQ(kept[3], bool_chain(kLong));
}

TEST(Writing, DeepTreesWithoutRecursion) {
  std::string want;
  // Each prefix leaves one brace open, so kLong closing braces follow the leaf.
  for (int i = 0; i < kLong; ++i) want += R"({"op":"not","args":)";
  want += R"({"op":"state","args":"selected"})";
  want.append(kLong, '}');
  EXPECT_EQ(written_expr(bool_chain(kLong)), want);

  const std::string text = written_expr(scalar_chain(kLong));
  const std::string leaf = R"({"op":"property","args":{"structure":1,"name":"b_factor"}})";
  // Every add brings its own brackets and comma and one right leaf, and the innermost left leaf is
  // counted once more at the end.
  EXPECT_EQ(text.size(), kLong * (std::string(R"({"op":"add","args":[,]})").size() + leaf.size()) +
                             leaf.size());
  const std::string open = R"({"op":"add","args":[)";
  // Nesting on the left puts all the openings at the front, and the text ends with the root's
  // right leaf and its closing "]}".
  EXPECT_EQ(text.substr(0, 2 * open.size()), open + open);
  EXPECT_EQ(text.substr(text.size() - leaf.size() - 2), leaf + "]}");
}

TEST(Equality, DeepTreesCompareWithoutRecursion) {
  // Built separately, so no node is shared and equality cannot be settled by comparing addresses.
  const BoolExpr a = bool_chain(kLong);
  const BoolExpr b = bool_chain(kLong);
  EXPECT_EQ(a, b);
  // Differs one level down, where one side has another not and the other a state.
  EXPECT_NE(a, BoolExpr(BoolExpr::Not{share(state())}));
}

}  // namespace
}  // namespace vexora::api::visual
