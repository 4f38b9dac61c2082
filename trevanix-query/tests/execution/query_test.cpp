// Query ownership: deep clones and merged warning lists.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "trevanix/query/execution/query.hpp"

namespace trevanix::query {
namespace {

// The original is held in an optional so that it can be destroyed halfway. The checks after that
// read only the clone, so a text still borrowed from the original would be read after its release.
TEST(Query, CloneIsIndependent) {
  const std::string text =
      "  (name CA 'C B' and x == 1.5) or within 5 of byres resname HEM or atom A 3 N and "
      "same label_chain as point 1 2 3 4 or smarts '[$(C=O)]N'";
  std::optional<Query> original(Query::compile(text).value());
  // Copied into a string of its own, since the original is gone when it is compared.
  const std::string fingerprint = original->fingerprint().text();
  const std::vector<core::Diagnostic> warnings = original->warnings();
  ASSERT_EQ(warnings.size(), 2u);  // W4002 and W4001

  Query copy = original->clone();
  EXPECT_TRUE(copy.expression() == original->expression());
  // The copy owns its texts: nothing points into the original's storage.
  const auto& or_node = std::get<Expr::Or>(copy.expression().node);
  // std::get throws unless the root is an Or node, so an edited query text must keep `or` as its
  // top operator.
  const auto& or_original = std::get<Expr::Or>(original->expression().node);
  EXPECT_NE(or_node.left.get(), or_original.left.get());
  EXPECT_NE(copy.source().data(), original->source().data());
  // Must follow the address comparisons above, which need both trees alive.
  original.reset();

  EXPECT_EQ(copy.source(), text);
  EXPECT_EQ(copy.warnings(), warnings);
  EXPECT_EQ(copy.fingerprint().text(), fingerprint);
  EXPECT_TRUE(copy.expression() == Query::compile(text)->expression());
}

TEST(Query, TreesThatDifferAreUnequal) {
  const char* texts[] = {"name CA", "name ca", "name CA CB", "resname CA", "x < 1", "x <= 1",
                         "prop abs x < 1", "bonded 2 all", "bonded 3 all", "within 5 of all",
                         "around 5 all", "within 5 of none", "all and none", "none and all",
                         "smarts 'C=O'", "smarts C-O", "smarts '[$(C=O)]'"};
  for (const char* a : texts) {
    for (const char* b : texts) {
      // Both sides are compiled separately even when the texts are the same, so equality has to
      // come from the content of the trees and not from their addresses. 17 texts give 289 ordered
      // pairs, of which only the 17 on the diagonal are equal.
      EXPECT_EQ(Query::compile(a)->expression() == Query::compile(b)->expression(),
                std::string(a) == b)
          << a << " / " << b;
    }
  }
}

// The side tag tells apart diagnostics with equal codes; without it a swap of two W4002 entries
// would go unnoticed.
core::Diagnostic tagged(core::Code code, const char* side) {
  return core::Diagnostic(code).with_context("side", side);
}

TEST(Query, MergedWarningsSortStablyByCode) {
  const core::Code W4001 = core::Code::W(4001);
  const core::Code W4002 = core::Code::W(4002);
  auto merged = merged_warnings({tagged(W4002, "left")},
                                {tagged(W4001, "right"), tagged(W4002, "right")});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], tagged(W4001, "right"));
  EXPECT_EQ(merged[1], tagged(W4002, "left"));
  EXPECT_EQ(merged[2], tagged(W4002, "right"));

  // Errors sort before warnings; equal codes keep their order.
  merged = merged_warnings({tagged(W4002, "a"), tagged(core::Code::E(4003), "b")},
                           {tagged(W4002, "c"), tagged(core::Code::E(1), "d")});
  std::vector<std::string> order;
  for (const auto& d : merged) order.emplace_back(*d.context_value("side"));
  // The joined input is a (W4002), b (E4003), c (W4002), d (E1). The errors come first by number,
  // d then b, and the two equal warnings stay as a, c.
  EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "a", "c"}));

  EXPECT_TRUE(merged_warnings({}, {}).empty());
}

}  // namespace
}  // namespace trevanix::query
