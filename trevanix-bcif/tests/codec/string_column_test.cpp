/*
 * Checks decode_string_array, which cuts one text into slices at the given offsets and turns row
 * indices into a dictionary with one index per row. The success tests cover merging of equal
 * slices and the index -1 for an empty text. The failure test reads the two numbers reported in
 * the diagnostic's context.
 */
#include "trevanix/bcif/codec/string_column.hpp"

#include <gtest/gtest.h>

namespace {

using trevanix::bcif::decode_string_array;
using trevanix::core::Code;

// Copies the texts out of their shared pointers, so comparisons look at contents and not at
// addresses.
std::vector<std::string> dictionary_of(const trevanix::bcif::DecodedStringColumn& c) {
  std::vector<std::string> out;
  for (const auto& t : *c.dictionary) out.push_back(*t);
  return out;
}

TEST(StringColumn, DictionaryInFirstAppearanceOrder) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::int64_t> offsets, indices;
    std::vector<std::string> dictionary;
    std::vector<std::uint32_t> rows;
  };
  // The dictionary follows slice order, not row order: in the first case slices A and BC come
  // first although row 0 uses BC, and the empty text is added for -1. With ABAB cut at 0, 2, 2, 4,
  // slices 0 and 2 are both AB, so rows 2, 1, 0, -1 become 0, 1, 0, 1.
  const std::vector<Case> cases = {
      {"slices and the empty text", "ABC", {0, 1, 3}, {1, 0, -1, 1}, {"A", "BC", ""}, {1, 0, 2, 1}},
      {"repeated slices share one entry", "ABAB", {0, 2, 2, 4}, {2, 1, 0, -1}, {"AB", ""}, {0, 1, 0, 1}},
      {"no offsets, only empty rows", "", {}, {-1, -1}, {""}, {0, 0}},
      {"multi-byte boundaries", "\xC3\xA9x", {0, 2, 3}, {0, 1}, {"\xC3\xA9", "x"}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_string_array(c.data, c.offsets, c.indices);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(dictionary_of(*r), c.dictionary);
    EXPECT_EQ(*r->indices, c.rows);
  }
}

TEST(StringColumn, RepeatedRowsShareOneText) {
  auto r = decode_string_array("AB", {0, 2}, {0, 0, 0});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->dictionary->size(), 1u);
  EXPECT_EQ((*r->dictionary)[0].use_count(), 1);  // stored once, however many rows repeat it
}

TEST(StringColumn, Failures) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::int64_t> offsets, indices;
    std::uint64_t actual, declared;
  };
  // For a bad offset the second number is the text's length in bytes, and for a bad index it is
  // the slice count. An index of 9 is reported as 9 of 3, while -2 is reported by its row, 4. A
  // single offset bounds no slice, so even index 0 fails there.
  const std::vector<Case> cases = {
      {"inside a two-byte character", "\xC3\xA9", {0, 1}, {}, 1, 2},
      {"past the end", "ABC", {0, 5}, {}, 5, 3},
      {"decreasing", "ABC", {2, 1}, {}, 1, 3},
      {"negative offset", "ABC", {0, -1, 2}, {}, 3, 3},
      {"index below -1 reports the row", "ABC", {0, 1, 2, 3}, {0, 0, 0, 0, -2}, 4, 3},
      {"index past the slices", "ABC", {0, 1, 2, 3}, {9}, 9, 3},
      {"no slices", "ABC", {0}, {0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_string_array(c.data, c.offsets, c.indices);
    ASSERT_FALSE(r.ok());
    const auto& d = r.error();
    EXPECT_EQ(d.code, Code::E(1401));
    // These failures carry only a code and numbers, so the message must stay unset.
    EXPECT_FALSE(d.message.has_value());
    ASSERT_EQ(d.context.size(), 2u);
    EXPECT_EQ(d.context[0].value, std::to_string(c.actual));
    EXPECT_EQ(d.context[1].value, std::to_string(c.declared));
  }
}

}  // namespace
