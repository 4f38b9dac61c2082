// What a compiled selection fails with on every structure is found from the
// query alone, and agrees with what evaluating it on a real structure gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/front_support.hpp"
#include "trevanix/front/compiled_query.hpp"
#include "trevanix/front/evaluable.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/structure_handle.hpp"

namespace trevanix {
namespace {

TEST(Evaluable, QueriesNoStructureCanEvaluate) {
  auto read = read_buffer(testing::read_testdata("1aki.cif"), "1aki.cif", core::ReadOptions{});
  ASSERT_TRUE(read.ok());
  const handle::Structure aki(read.value().structure);
  const struct {
    const char* text;
    const char* finding;  // nullptr: evaluation can succeed
  } cases[] = {
      {"resid 1 to 20", "error[TREVANIX-E4002]: selection value is incompatible with its column (value: )"},
      {"index a or protein", "error[TREVANIX-E4002]: selection value is incompatible with its column (value: a)"},
      {"within nan of resid 1", "error[TREVANIX-E4002]: selection value is incompatible with its column"},
      {"within -1 of resid 1", "error[TREVANIX-E4002]: selection value is incompatible with its column"},
      {"around inf all", "error[TREVANIX-E4002]: selection value is incompatible with its column"},
      {"sphlayer 2 1 resid 1",
       "error[TREVANIX-E4002]: selection value is incompatible with its column (geometry: invalid radius interval)"},
      {"byres (cyzone -1 1 0 resid 1)",
       "error[TREVANIX-E4002]: selection value is incompatible with its column (geometry: invalid radius interval)"},
      // At the boundaries, and data the structure decides on, evaluate.
      {"within -0 of resid 1", nullptr},
      {"within 1e30 of resid 1", nullptr},
      {"sphlayer 1 1 resid 1", nullptr},
      {"cyzone 5 inf -inf resid 1", nullptr},
      {"index 5-1 or resid 1:2A", nullptr},
      {"plddt > 5", nullptr},
  };
  for (const auto& c : cases) {
    auto query = compile_query(c.text);
    ASSERT_TRUE(query.ok()) << c.text;
    const std::optional<core::Diagnostic> found = unevaluable(*query);
    const auto selected = aki.select(*query);
    if (c.finding == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.text << ": " << found->line();
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.text;
    EXPECT_EQ(found->line(), c.finding) << c.text;
    // Evaluation on a real structure fails the same way.
    ASSERT_FALSE(selected.ok()) << c.text;
    EXPECT_EQ(selected.error()[0].line(), c.finding) << c.text;
  }
}

}  // namespace
}  // namespace trevanix
