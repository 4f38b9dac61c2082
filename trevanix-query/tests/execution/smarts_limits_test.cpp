// SMARTS inside selections: the nesting bound reaches the compiler as a
// keyword finding, and the step bound stops an exploding search with a
// resource finding instead of running on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "support/built_structure.hpp"
#include "support/cpu_time.hpp"
#include "support/evaluate.hpp"
#include "support/small_stack.hpp"

namespace trevanix::query {
namespace {

// `levels` recursive tests, one inside the next, around a carbon.
std::string nested_pattern(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += "[$(";
  out += "C";
  for (std::size_t i = 0; i < levels; ++i) out += ")]";
  return out;
}

TEST(SmartsInSelections, NestingBeyondSixtyFourLevelsFailsTheCompilation) {
  test_support::on_small_stack([] {
    for (const std::size_t levels : {65u, 10000u}) {
      SCOPED_TRACE(levels);
      auto compiled = Query::compile("smarts '" + nested_pattern(levels) + "'");
      ASSERT_FALSE(compiled.ok());
      ASSERT_EQ(compiled.error().size(), 1u);
      const core::Diagnostic& d = compiled.error()[0];
      EXPECT_EQ(d.code, core::Code::E(4004));
      ASSERT_EQ(d.context.size(), 1u);
      EXPECT_EQ(d.context[0].label, "smarts");
      EXPECT_EQ(d.context[0].value,
                "SMARTS error at byte 193: recursive pattern nesting exceeds 64 levels");
    }
  });
}

TEST(SmartsInSelections, SixtyFourLevelsCompileAndMatch) {
  // A carbon bonded to a nitrogen, and a lone oxygen.
  testing::AtomSpec c;
  testing::AtomSpec n;
  n.element = 7;
  testing::AtomSpec o;
  o.element = 8;
  auto data = testing::build({testing::one_residue_chain({c, n, o})});
  testing::set_bonds(data, {{0, 1}});
  test_support::on_small_stack([&] {
    const auto outcome = testing::tree(data, "smarts '" + nested_pattern(64) + "'");
    ASSERT_FALSE(outcome.finding.has_value()) << outcome.finding->text();
    EXPECT_EQ(outcome.atoms, (std::vector<std::uint32_t>{0}));
  });
}

// CPU seconds of this thread: time spent waiting for a core on a loaded
// machine does not count.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

TEST(SmartsInSelections, ExplodingSearchStopsAtTheStepLimit) {
  // Sixty carbons, every pair bonded: a ten-atom path has about 10^17
  // embeddings.
  std::vector<testing::AtomSpec> atoms(60);
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    atoms[i].position = {static_cast<float>(i), 0.0f, 0.0f};
  }
  auto data = testing::build({testing::one_residue_chain(atoms)});
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t a = 0; a < 60; ++a) {
    for (std::uint32_t b = a + 1; b < 60; ++b) pairs.emplace_back(a, b);
  }
  testing::set_bonds(data, pairs);
  const double start = thread_seconds();
  const auto outcome = testing::tree(data, "smarts '*~*~*~*~*~*~*~*~*~*'");
  EXPECT_LT(thread_seconds() - start, 20.0);
  ASSERT_TRUE(outcome.finding.has_value());
  EXPECT_EQ(outcome.finding->code, core::Code::E(1901));
  ASSERT_EQ(outcome.finding->context.size(), 1u);
  EXPECT_EQ(outcome.finding->context[0].label, "limit");
  EXPECT_EQ(outcome.finding->context[0].value, "smarts match steps");
}


// A long chain pattern in a selection: compiled and answered in time
// proportional to its length (a pattern longer than the structure has no
// match, found without planning a search).
TEST(SmartsInSelections, LongChainsCostTimeInProportion) {
  testing::AtomSpec c;
  auto data = testing::build({testing::one_residue_chain({c, c, c})});
  testing::set_bonds(data, {{0, 1}, {1, 2}});
  const std::size_t sizes[2] = {20000, 40000};
  // Best of five, the samples of the two sizes taken in turn so that a
  // loaded machine weighs on both alike.
  double best[2] = {1e30, 1e30};
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 2; ++k) {
      const std::string text = "smarts '" + std::string(sizes[k], 'C') + "'";
      const double start = test_support::process_cpu_seconds();
      const auto outcome = testing::tree(data, text);
      EXPECT_FALSE(outcome.finding.has_value());
      EXPECT_EQ(outcome.atoms, std::vector<std::uint32_t>{});
      best[k] = std::min(best[k], test_support::process_cpu_seconds() - start);
    }
  }
  EXPECT_LT(best[1], 2.5 * best[0] + 0.005)
      << best[0] << " s for 20,000 atoms, " << best[1] << " s for 40,000";
  EXPECT_EQ(testing::tree(data, "smarts 'CCC'").atoms, (std::vector<std::uint32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace trevanix::query
