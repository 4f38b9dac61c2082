// A decoded BinaryCIF text column: a dictionary of distinct shared texts in
// order of first appearance plus one 32-bit dictionary index per row.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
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

// Builds the column from the string data, the decoded offsets and the
// decoded per-row indices (-1 is the empty text).
trevanix::core::Result<DecodedStringColumn, trevanix::core::Diagnostic> decode_string_array(
    std::string_view string_data, std::vector<std::int64_t> offsets, std::vector<std::int64_t> indices);

}  // namespace trevanix::bcif
