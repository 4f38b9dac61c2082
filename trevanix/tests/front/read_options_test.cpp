// What the front door hands on to the readers: the limits unchanged, and a
// finished finding list whose carried worst severity decides the metadata
// step even when only harmless findings were retained.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/front/read_buffer.hpp"

namespace trevanix {
namespace {

using testing::context;
using testing::read_testdata;
using testing::texts;

TEST(ReadOptionsToReaders, LimitsReachTheBinaryCifReaderUnchanged) {
  const std::vector<std::uint8_t> input = read_testdata("1aki.bcif");
  ASSERT_GT(input.size(), 1000U);

  core::ReadOptions exact;
  exact.limits.input_bytes = input.size();
  EXPECT_TRUE(read_buffer(input, "1aki.bcif", exact).ok());

  core::ReadOptions one_short;
  one_short.limits.input_bytes = input.size() - 1;
  auto refused = read_buffer(input, "1aki.bcif", one_short);
  ASSERT_FALSE(refused.ok());
  ASSERT_EQ(refused.error().size(), 1U) << texts(refused.error());
  EXPECT_EQ(refused.error()[0].code, core::Code::E(1901));
  EXPECT_EQ(context(refused.error()[0], "limit"), "input bytes");
  EXPECT_EQ(context(refused.error()[0], "value"), std::to_string(input.size()));

  // The atom_site category of 1aki has 1079 rows.
  core::ReadOptions rows;
  rows.limits.rows_per_category = 1078;
  auto too_many = read_buffer(input, std::nullopt, rows);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error()[0].code, core::Code::E(1901));
  EXPECT_EQ(context(too_many.error()[0], "limit"), "rows per category");
}

TEST(ReadOptionsToReaders, CarriedWorstSeverityFailsTheMetadataStep) {
  auto base = read_buffer(testing::atom_site_cif(2, true), std::nullopt, core::ReadOptions{});
  ASSERT_TRUE(base.ok()) << texts(base.error());

  // A finished list that retained only a warning but once saw an
  // Invalidating finding (dropped before it was finished).
  core::Findings carried = core::Findings::from(core::Diagnostic(core::Code::E(3015)));
  carried.items() = {core::Diagnostic(core::Code::W(3203))};
  ASSERT_EQ(carried.worst(), core::Severity::Invalidating);
  auto step =
      attach_materialized_cif_metadata(core::ReadOptions{}, base->structure, std::move(carried));
  EXPECT_FALSE(step.ok());

  // The same retained warning without the carried severity passes.
  core::Diagnostics harmless;
  harmless.push(core::Diagnostic(core::Code::W(3203)));
  auto passes = attach_materialized_cif_metadata(core::ReadOptions{}, base->structure,
                                                 std::move(harmless).finish());
  ASSERT_TRUE(passes.ok());
  ASSERT_EQ(passes->findings.size(), 1U);
  EXPECT_EQ(passes->findings[0].code, core::Code::W(3203));
}

}  // namespace
}  // namespace trevanix
