// A text column decoded straight to narrow indices answers as the general
// decoder's column does: the same texts row by row, the same dictionary,
// the same finding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trevanix/bcif/codec/decode.hpp"

namespace {

using namespace trevanix::bcif;

// Copies the values in the host's own byte order, so the bytes match a little-endian payload on a
// little-endian host. The empty check keeps memcpy away from the null pointer that an empty vector
// may return.
std::vector<std::uint8_t> int32s(const std::vector<std::int32_t>& values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Joins the text with every context label and value, so two findings are equal only when their
// details agree too.
std::string finding_of(const trevanix::core::Diagnostic& d) {
  std::string out = d.text();
  for (const auto& item : d.context) out += " " + std::string(item.label) + "=" + item.value;
  return out;
}

// Common form for both decoders' answers. On failure only the finding is set and width stays 0.
struct Column {
  std::string finding;
  std::vector<std::string> dictionary;
  std::vector<std::uint32_t> rows;
  std::size_t width = 0;
};

// Widens 8, 16 or 32-bit indices to 32 bits, so rows of different widths can be compared.
template <class List>
std::vector<std::uint32_t> widened(const List& list) {
  return std::vector<std::uint32_t>(list.begin(), list.end());
}

TEST(NarrowStrings, AnswersAsTheGeneralDecoder) {
  // Many distinct texts, for columns whose indices pass 8 and 16 bits.
  std::string many;
  std::vector<std::int32_t> many_offsets = {0};
  // Slice i holds the decimal text of i and no two are alike, so slice numbers and dictionary
  // indices coincide.
  for (int i = 0; i < 70'000; ++i) {
    many += std::to_string(i);
    many_offsets.push_back(static_cast<std::int32_t>(many.size()));
  }
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::int32_t> offsets;
    std::vector<std::int32_t> indices;
    std::size_t width;  // of the narrow column; 0 when it fails
  };
  // The width follows the largest index the rows use, not the dictionary's size: with 70,000
  // texts, rows 0, 256, 3 still need just 2 bytes. In the empty slice case the slices are AB, an
  // empty text and AB again, so -1 can share the entry of slice 1.
  const Case cases[] = {
      {"texts and an empty one", "ABC", {0, 1, 3}, {1, 0, -1, 1}, 1},
      {"an empty slice serves -1", "ABAB", {0, 2, 2, 4}, {0, -1, 1, 2, -1}, 1},
      {"no rows", "AB", {0, 2}, {}, 1},
      {"index 256", many, many_offsets, {0, 256, 3}, 2},
      {"index 69999", many, many_offsets, {69'999, 0}, 4},
      {"an index past the slices", "ABC", {0, 1, 3}, {0, 2}, 0},
      {"an index below -1", "ABC", {0, 1, 3}, {0, 1, 0, 1, -2}, 0},
      {"an offset past the text", "ABC", {0, 5}, {0}, 0},
      {"offsets going back", "ABC", {2, 1}, {0}, 0},
      {"a negative offset", "ABC", {0, -1, 3}, {0}, 0},
      {"an offset inside a character", "\xC3\xA9", {0, 1}, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringArray step;
    step.data_encoding = {ByteArray{DataType::Int32}};
    step.string_data = c.data;
    step.offset_encoding = {ByteArray{DataType::Int32}};
    step.offsets = int32s(c.offsets);
    const std::vector<std::uint8_t> payload = int32s(c.indices);
    const std::vector<Encoding> chain = {Encoding(step)};

    // The reference answer goes through decode_stage with the whole chain, while the direct call
    // further down takes the StringArray step itself.
    Column general;
    auto decoded = codec::decode_stage(codec::Stage::bytes(payload), chain, c.indices.size());
    if (!decoded) {
      general.finding = finding_of(decoded.error());
    } else {
      const auto& strings = std::get<codec::Decoded::Strings>(decoded->value).column;
      for (const auto& t : *strings.dictionary) general.dictionary.push_back(*t);
      general.rows = *strings.indices;
    }

    Column narrow;
    auto direct = codec::decode_narrow_strings(step, payload, c.indices.size());
    if (!direct) {
      narrow.finding = finding_of(direct.error());
    } else {
      for (const auto& t : *direct->dictionary) narrow.dictionary.push_back(*t);
      std::visit(
          [&](const auto& list) {
            narrow.rows = widened(list);
            // Takes the width from the element type of the variant alternative returned, so it is
            // measured even when there are no rows.
            narrow.width = sizeof(typename std::decay_t<decltype(list)>::value_type);
          },
          direct->indices);
    }
    EXPECT_EQ(narrow.finding, general.finding);
    EXPECT_EQ(narrow.dictionary, general.dictionary);
    EXPECT_EQ(narrow.rows, general.rows);
    EXPECT_EQ(narrow.width, c.width);
    // Ties the table to the reference: width 0 must go with a finding, and any other width with
    // none.
    EXPECT_EQ(c.width == 0, !general.finding.empty()) << general.finding;
  }
}

}  // namespace
