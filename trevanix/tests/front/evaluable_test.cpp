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
  const std::string kValue = "error[TREVANIX-E4002]: selection value is incompatible with its column";
  const std::string kInterval = kValue + " (geometry: invalid radius interval)";
  const struct {
    const char* text;
    std::optional<std::string> finding;  // none: evaluation can succeed
  } cases[] = {
      {"resid 1 to 20", kValue + " (value: )"},
      {"index a or protein", kValue + " (value: a)"},
      {"within nan of resid 1", kValue},
      {"within -1 of resid 1", kValue},
      {"around inf all", kValue},
      {"sphlayer 2 1 resid 1", kInterval},
      {"byres (cyzone -1 1 0 resid 1)", kInterval},
      // At the boundaries, and data the structure decides on, evaluate.
      {"within -0 of resid 1", std::nullopt},
      {"within 1e30 of resid 1", std::nullopt},
      {"sphlayer 1 1 resid 1", std::nullopt},
      {"cyzone 5 inf -inf resid 1", std::nullopt},
      {"index 5-1 or resid 1:2A", std::nullopt},
      {"plddt > 5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto query = compile_query(c.text);
    ASSERT_TRUE(query.ok()) << c.text;
    const std::optional<core::Diagnostic> found = unevaluable(*query);
    const auto selected = aki.select(*query);
    if (!c.finding) {
      EXPECT_FALSE(found.has_value()) << c.text << ": " << found->line();
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.text;
    EXPECT_EQ(found->line(), *c.finding) << c.text;
    // Evaluation on a real structure fails the same way.
    ASSERT_FALSE(selected.ok()) << c.text;
    EXPECT_EQ(selected.error()[0].line(), *c.finding) << c.text;
  }
}

}  // namespace
}  // namespace trevanix
