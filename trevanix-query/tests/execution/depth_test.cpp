// Deep and long selections on a 256 KiB stack: long and/or chains compile,
// fingerprint, clone and drop without recursion along the chain; the deepest
// nesting the parser accepts (256 levels) compiles, plans and evaluates
// without recursion per level, and deeper text fails with a finding, never
// a crash.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/evaluate.hpp"
#include "support/read_file.hpp"
#include "support/small_stack.hpp"
#include "trevanix/query/execution/query.hpp"

namespace trevanix::query {
namespace {

using test_support::on_small_stack;

std::string repeated(const std::string& piece, std::size_t n) {
  std::string s;
  s.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

void expect_nesting_finding(const std::string& text, const std::string& offset) {
  auto compiled = Query::compile(text);
  ASSERT_FALSE(compiled.ok());
  ASSERT_EQ(compiled.error().size(), 1u);
  const core::Diagnostic& d = compiled.error()[0];
  EXPECT_EQ(d.code, core::Code::E(4001));
  EXPECT_EQ(d.message, "selection nesting exceeds 256 levels");
  EXPECT_EQ(d.context_value("offset"), offset);
}

TEST(Depth, LongOrChain) {
  on_small_stack([] {
    std::string text;
    for (std::uint64_t k = 0; k < 100000; ++k) {
      if (k > 0) text += " or ";
      text += "index " + std::to_string(4 * k + 1);
    }
    std::optional<Query> q(Query::compile(text).value());
    EXPECT_EQ(q->fingerprint().text(), "query-fnv1a64:f3ca13c297a9652a");
    // The same value from the stream itself: 99,999 Or tags down the left
    // spine, then every term in order.
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto feed = [&h](std::uint64_t v, int n) {
      for (int i = 0; i < n; ++i) h = (h ^ ((v >> (8 * i)) & 0xff)) * 0x100000001b3ull;
    };
    for (int k = 1; k < 100000; ++k) feed(3, 1);
    for (std::uint64_t k = 0; k < 100000; ++k) {
      const std::string value = std::to_string(4 * k + 1);
      feed(11, 1);
      feed(0, 8);  // Index
      feed(1, 8);  // one value
      feed(value.size(), 8);
      for (char c : value) feed(static_cast<unsigned char>(c), 1);
    }
    EXPECT_EQ(q->fingerprint().value, h);
    Query copy = q->clone();
    q.reset();
    EXPECT_EQ(copy.fingerprint().text(), "query-fnv1a64:f3ca13c297a9652a");
  });
}

TEST(Depth, LongChainsNestedToTheRight) {
  // Built by hand: chains grown on the right side must be as safe as the
  // parser's left-nested ones.
  on_small_stack([] {
    Expr root(Expr::All{});
    for (int i = 0; i < 200000; ++i) {
      root = Expr(Expr::And{Expr::make(Expr::None{}), std::make_unique<Expr>(std::move(root))});
    }
    const QueryFingerprint f = fingerprint(root);
    Expr copy = root.clone();
    EXPECT_TRUE(copy == root);
    EXPECT_EQ(fingerprint(copy), f);
  });
}

TEST(Depth, NestingLimit) {
  on_small_stack([] {
    // 256 levels compile to the tree inside them.
    const auto deep = Query::compile(repeated("(", 256) + "all" + repeated(")", 256));
    ASSERT_TRUE(deep.ok());
    EXPECT_EQ(deep->fingerprint().text(), "query-fnv1a64:af63bd4c8601b7df");
    EXPECT_TRUE(Query::compile(repeated("not ", 256) + "all").ok());
    EXPECT_TRUE(
        Query::compile(repeated("byres ", 128) + repeated("within 1 of ", 128) + "all").ok());

    expect_nesting_finding(repeated("(", 257) + "all" + repeated(")", 257), "256");
    expect_nesting_finding(repeated("(", 10000) + "all" + repeated(")", 10000), "256");
    expect_nesting_finding(repeated("(", 10000), "256");
    expect_nesting_finding(repeated("not ", 10000) + "all", "1024");
    expect_nesting_finding(repeated("global ", 257) + "all", "1792");
    expect_nesting_finding(repeated("bonded 2 ", 10000) + "all", "2304");
    expect_nesting_finding(repeated("same chain as ", 257) + "all", "3584");
    expect_nesting_finding(repeated("around 1 ", 257) + "all", "2304");
    expect_nesting_finding(repeated("byres (", 200) + "all" + repeated(")", 200), "896");
  });
}

// Every step a selection takes (lexing, parsing, planning, and evaluating on
// both paths) on the deepest nesting of each kind the parser accepts; each
// selects what its flat form does.
TEST(Depth, DeepestNestingPlansAndEvaluates) {
  const auto structure = testing::read_structure("1aki.cif");
  ASSERT_TRUE(structure.has_value());
  const core::StructureData& data = structure->data();
  const testing::RecordingResolver resolver(data);
  const struct {
    std::string text;
    std::string flat;
  } cases[] = {
      {repeated("(", 256) + "name CA" + repeated(")", 256), "name CA"},
      {repeated("not ", 256) + "name CA", "name CA"},
      {repeated("not (", 128) + "name CA" + repeated(")", 128), "name CA"},
      {repeated("global ", 256) + "name CA", "name CA"},
      {repeated("byres ", 256) + "name CA", "byres name CA"},
      {repeated("same residue as ", 256) + "name CA", "byres name CA"},
      // Or and and alternate, so no chain is flat.
      {repeated("(name N or (resname GLY and ", 128) + "all" + repeated(")", 256),
       "name N or resname GLY"},
      // The conjunction keeps the searches to a few atoms.
      {"index 0 1 2 3 and " + repeated("within 0 of ", 256) + "name CA",
       "index 0 1 2 3 and name CA"},
  };
  on_small_stack([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text.substr(0, 60));
      const auto flat = testing::plan(data, c.flat, {}, &resolver).atoms;
      ASSERT_TRUE(flat.has_value() && !flat->empty());
      const auto compiled = Query::compile(c.text);
      ASSERT_TRUE(compiled.ok());
      EXPECT_EQ(compiled->nesting(), 256u);
      EXPECT_EQ(testing::plan(data, c.text, {}, &resolver).atoms, flat);
      EXPECT_EQ(testing::tree(data, c.text, {}, &resolver).atoms, flat);
    }
  });
}

// A compiled query knows the most levels its text opened at once, which
// the operators of the structure module add to.
TEST(Depth, CompiledQueriesReportTheirNesting) {
  const struct {
    std::string text;
    std::size_t nesting;
  } cases[] = {
      {"all", 0},
      {"name CA or resname GLY and x > 1", 0},
      {"(name CA)", 1},
      {"not (name CA)", 2},
      {"not name CA and (within 5 of (resname HEM))", 3},
      {"byres bonded 2 same residue as (all)", 4},
      {repeated("(", 256) + "all" + repeated(")", 256), 256},
      {repeated("not ", 256) + "all", 256},
  };
  for (const auto& c : cases) {
    auto compiled = Query::compile(c.text);
    ASSERT_TRUE(compiled.ok()) << c.text.substr(0, 40);
    EXPECT_EQ(compiled->nesting(), c.nesting) << c.text.substr(0, 40);
    EXPECT_EQ(compiled->clone().nesting(), c.nesting);
  }
}

}  // namespace
}  // namespace trevanix::query
