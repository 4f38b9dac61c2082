// Tiny files declaring enormous atom_site categories: one finding each,
// fast, without allocating from the declared sizes.
#include <gtest/gtest.h>

#include <chrono>

#include "reader/bcif_file.hpp"
#include "support/alloc_counter.hpp"
#include "trevanix/bcif/reader/read.hpp"

namespace {

using namespace bcif_test;
using Clock = std::chrono::steady_clock;

TEST(HostileRead, AtomSiteDeclaringFarMoreRowsThanTheFileHolds) {
  constexpr std::uint64_t k2_31 = std::uint64_t{1} << 31;
  constexpr std::uint64_t k2_32 = std::uint64_t{1} << 32;
  struct Case {
    const char* name;
    CategorySpec atom_site;
    std::string value;
  };
  const Case cases[] = {
      {"2^32 rows, no columns", CategorySpec{"atom_site", k2_32, {}}, "4294967296"},
      // The decoders would report the short payloads (see the column
      // tests); the rows bound from the input length refuses them first.
      {"2^31 rows, 8-byte Float64 Cartn_x", CategorySpec{"atom_site", k2_31, {float_column("Cartn_x", {1.0})}},
       "2147483648"},
      {"2^31 rows, 4-byte Int32 id", CategorySpec{"atom_site", k2_31, {int_column("id", {1})}}, "2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = bcif_file({{c.atom_site}});
    ASSERT_LT(file.bytes().size(), 200u);
    std::size_t allocated = 0;
    const auto start = Clock::now();
    std::optional<trevanix::bcif::ReadResult> r;
    {
      AllocationProbe probe;
      r.emplace(trevanix::bcif::read(file.span(), {}));
      allocated = probe.bytes();
    }
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(r->ok());
    ASSERT_EQ(r->error().size(), 1u);
    const auto& d = r->error()[0];
    EXPECT_EQ(d.code, trevanix::core::Code::E(1901));
    EXPECT_EQ(d.context_value("limit").value_or(""), "rows per category");
    EXPECT_EQ(d.context_value("value").value_or(""), c.value);
    EXPECT_LT(allocated, std::size_t{2} << 20);
    EXPECT_LT(elapsed, std::chrono::milliseconds(10));
  }
}

TEST(HostileRead, AtomRowsCountedInThirtyTwoBits) {
  // 67.2 MB of an unread category lift the length bound above 2^32 rows;
  // atom_site is still refused there, other categories are not.
  CategorySpec padding{"pdbx_padding", 1, {}};
  padding.columns.push_back(ColumnSpec{"v", EncodedData{byte_array_chain(4), std::vector<std::uint8_t>(67'200'000)},
                                       std::nullopt});
  constexpr std::uint64_t k2_32 = std::uint64_t{1} << 32;
  const Bytes refused = bcif_file({{padding, CategorySpec{"_atom_site", k2_32, {}}}});
  const auto r = trevanix::bcif::read(refused.span(), {});
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 1u);
  EXPECT_EQ(r.error()[0].context_value("limit").value_or(""), "rows per category");
  EXPECT_EQ(r.error()[0].context_value("value").value_or(""), "4294967296");
  // The same count on another category passes the row check and, never
  // decoded, reaches the missing-atoms finding.
  const Bytes other = bcif_file({{padding, CategorySpec{"pdbx_other", k2_32, {}}}});
  const auto o = trevanix::bcif::read(other.span(), {});
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error()[0].code, trevanix::core::Code::E(2001));
}

}  // namespace
