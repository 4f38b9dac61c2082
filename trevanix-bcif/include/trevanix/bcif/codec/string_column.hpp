// A decoded BinaryCIF text column: a dictionary of distinct shared texts in
// order of first appearance plus one 32-bit dictionary index per row.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "trevanix/cif/document/shared_text.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::bcif {

struct DecodedStringColumn {
  // Invariant: every index is less than the dictionary's length. Copying
  // the column copies two references, never the texts.
  std::shared_ptr<const std::vector<cif::SharedText>> dictionary;
  std::shared_ptr<const std::vector<std::uint32_t>> indices;

  // Freezes both lists; checks nothing (callers guarantee the invariant).
  static DecodedStringColumn from_validated_parts(std::vector<cif::SharedText> dictionary,
                                                  std::vector<std::uint32_t> indices);

  std::size_t size() const { return indices ? indices->size() : 0; }
  // The text of a row; accessors never fail, so an out-of-range row is empty.
  std::string_view text(std::size_t row) const;
};

// Maps a text (borrowed from the string data, or the empty text) to its
// dictionary index while one column is built.
using InternMap = std::unordered_map<std::string_view, std::uint32_t>;

// The index of `text`, adding a shared copy to the dictionary on first sight.
trevanix::core::Result<std::uint32_t, trevanix::core::Diagnostic> intern_string(
    std::string_view text, InternMap& map, std::vector<cif::SharedText>& dictionary);

// The texts between consecutive offsets, interned in offset order: the
// dictionary so far and, per text, its index. The map borrows from the
// string data.
struct StringSlices {
  InternMap map;
  std::vector<cif::SharedText> dictionary;
  std::vector<std::uint32_t> slices;
};

// Fails (E1401) on an offset outside the data, out of order or inside a
// UTF-8 sequence, as the column builders below do.
trevanix::core::Result<StringSlices, trevanix::core::Diagnostic> intern_slices(
    std::string_view string_data, const std::vector<std::int64_t>& offsets);

// Builds the column from the string data, the decoded offsets and the
// decoded per-row indices (-1 is the empty text).
trevanix::core::Result<DecodedStringColumn, trevanix::core::Diagnostic> decode_string_array(
    std::string_view string_data, std::vector<std::int64_t> offsets, std::vector<std::int64_t> indices);

// A text column with its row indices stored at the narrowest of 8, 16 and
// 32 bits that holds the largest of them.
struct NarrowStringColumn {
  std::shared_ptr<const std::vector<cif::SharedText>> dictionary;
  std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<std::uint32_t>> indices;
};

// decode_string_array with the same checks and findings, its indices
// written straight at their narrow width: no 32-bit list is built first.
trevanix::core::Result<NarrowStringColumn, trevanix::core::Diagnostic> decode_narrow_string_array(
    std::string_view string_data, const std::vector<std::int64_t>& offsets, const std::vector<std::int64_t>& indices);

}  // namespace trevanix::bcif
