/*
 * Builds text columns that store each distinct string once in a dictionary and one dictionary
 * index per row. Offsets cut the joined string data into slices, intern_slices gives each slice
 * its dictionary index, and string_rows then sends each row through its slice to that index, with
 * -1 standing for the empty text. Slices are interned before rows, so dictionary order follows the
 * offsets, and an empty text added for a row comes last. The two decode functions differ in index
 * width: one keeps 32 bits, the other takes the narrowest that fits.
 */
#include "trevanix/bcif/codec/string_column.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "trevanix/bcif/codec/decode.hpp"

namespace trevanix::bcif {

using trevanix::core::Code;
using trevanix::core::Diagnostic;
using trevanix::core::err;
using trevanix::core::Result;

// Takes the parts as they are: the caller has to make sure that each index is below the
// dictionary's size.
DecodedStringColumn DecodedStringColumn::from_validated_parts(std::vector<cif::SharedText> dictionary,
                                                              std::vector<std::uint32_t> indices) {
  return DecodedStringColumn{
      std::make_shared<const std::vector<cif::SharedText>>(std::move(dictionary)),
      std::make_shared<const std::vector<std::uint32_t>>(std::move(indices)),
  };
}

// An unknown row, a bad index and a null entry all read as empty text. The view points into a
// string the dictionary owns, so it lasts only as long as that string does.
std::string_view DecodedStringColumn::text(std::size_t row) const {
  if (!indices || !dictionary || row >= indices->size()) return {};
  const std::uint32_t i = (*indices)[row];
  if (i >= dictionary->size() || !(*dictionary)[i]) return {};
  return *(*dictionary)[i];
}

// The map and the dictionary must be passed as a pair, as an index is the position its text gets
// in the dictionary: A, B, A give 0, 1, 0. A known text is found before the size limit is tested.
Result<std::uint32_t, Diagnostic> intern_string(std::string_view text, InternMap& map,
                                                std::vector<cif::SharedText>& dictionary) {
  if (auto it = map.find(text); it != map.end()) return it->second;
  if (dictionary.size() >= (std::uint64_t{1} << 32)) {
    return err(Diagnostic(Code::E(1401)).with_message("string dictionary exceeds u32 indices"));
  }
  const auto index = static_cast<std::uint32_t>(dictionary.size());
  map.emplace(text, index);
  dictionary.push_back(std::make_shared<const std::string>(text));
  return index;
}

namespace {

// Tells whether a cut at pos would split a UTF-8 character, whose later bytes are 0x80 to 0xBF. In
// C3 A9 a cut at 1 does; 0 and the end of the text do not.
bool inside_sequence(std::string_view s, std::int64_t pos) {
  if (pos <= 0 || static_cast<std::uint64_t>(pos) >= s.size()) return false;
  const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(pos)]);
  return b >= 0x80 && b <= 0xBF;
}

}  // namespace

Result<StringSlices, Diagnostic> intern_slices(std::string_view string_data, const std::vector<std::int64_t>& offsets) {
  using codec::decode::length_error;
  const std::uint64_t text_len = string_data.size();
  const std::size_t n = offsets.empty() ? 0 : offsets.size() - 1;
  StringSlices out;
  out.map.reserve(n);
  out.dictionary.reserve(n);
  out.slices.reserve(n);
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    const std::int64_t start = offsets[i - 1];
    const std::int64_t end = offsets[i];
    // Negative offsets are refused before the casts below, which would make them huge unsigned
    // numbers.
    if (start < 0 || end < 0) return err(length_error(offsets.size(), text_len));
    // Together with end >= start the bound on end covers start too, so substr stays in range.
    if (end < start || static_cast<std::uint64_t>(end) > text_len || inside_sequence(string_data, start) ||
        inside_sequence(string_data, end)) {
      return err(length_error(static_cast<std::uint64_t>(end), text_len));
    }
    auto index = intern_string(
        string_data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), out.map,
        out.dictionary);
    if (!index) return err(std::move(index).error());
    out.slices.push_back(*index);
  }
  return out;
}

namespace {

// The dictionary and row mapping shared by both forms of the column: every
// slice interned in offset order, then each row validated in order (the
// empty text interned at its first use), then the rows written at the width
// `narrow` picks from the largest index (always 32 bits without it).
struct StringRows {
  std::vector<cif::SharedText> dictionary;
  std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<std::uint32_t>> rows;
};

template <class T>
std::vector<T> mapped_rows(const std::vector<std::int64_t>& indices, const std::vector<std::uint32_t>& slices,
                           std::uint32_t empty) {
  std::vector<T> out(indices.size());
  const auto slice_count = static_cast<std::int64_t>(slices.size());
  for (std::size_t p = 0; p < indices.size(); ++p) {
    const std::int64_t v = indices[p];
    // Every row was checked: v is -1 or a slice.
    out[p] = static_cast<T>(v >= 0 && v < slice_count ? slices[static_cast<std::size_t>(v)] : empty);
  }
  return out;
}

Result<StringRows, Diagnostic> string_rows(std::string_view string_data, const std::vector<std::int64_t>& offsets,
                                           const std::vector<std::int64_t>& indices, bool narrow) {
  using codec::decode::length_error;
  const std::size_t n = offsets.empty() ? 0 : offsets.size() - 1;
  auto interned = intern_slices(string_data, offsets);
  if (!interned) return err(std::move(interned).error());
  InternMap& map = interned->map;
  std::vector<cif::SharedText>& dictionary = interned->dictionary;
  const std::vector<std::uint32_t>& slices = interned->slices;

  const auto slice_count = static_cast<std::int64_t>(n);
  // The empty text that -1 stands for, interned at its first use.
  std::optional<std::uint32_t> empty;
  std::uint32_t largest = 0;
  for (std::size_t p = 0; p < indices.size(); ++p) {
    const std::int64_t v = indices[p];
    if (v >= 0 && v < slice_count) {
      // The largest index in use counts, not the dictionary's size: 300 distinct strings of which
      // rows use only the first 10 still fit 8 bits.
      largest = std::max(largest, slices[static_cast<std::size_t>(v)]);
    } else if (v == -1) {
      // If a slice was itself empty, this finds its index and adds nothing.
      if (!empty) {
        auto index = intern_string(std::string_view(), map, dictionary);
        if (!index) return err(std::move(index).error());
        empty = *index;
      }
      largest = std::max(largest, *empty);
    } else if (v < -1) {
      // A value below -1 has no unsigned form to report, so the row number stands in its place.
      return err(length_error(p, n));
    } else {
      return err(length_error(static_cast<std::uint64_t>(v), n));
    }
  }
  StringRows out;
  // The 0 is never written: without a -1 row, each checked value is a slice.
  const std::uint32_t empty_index = empty.value_or(0);
  if (narrow && largest < 256) {
    out.rows = mapped_rows<std::uint8_t>(indices, slices, empty_index);
  } else if (narrow && largest < 65536) {
    out.rows = mapped_rows<std::uint16_t>(indices, slices, empty_index);
  } else {
    out.rows = mapped_rows<std::uint32_t>(indices, slices, empty_index);
  }
  out.dictionary = std::move(dictionary);
  return out;
}

}  // namespace

Result<DecodedStringColumn, Diagnostic> decode_string_array(std::string_view string_data,
                                                            std::vector<std::int64_t> offsets,
                                                            std::vector<std::int64_t> indices) {
  auto rows = string_rows(string_data, offsets, indices, false);
  if (!rows) return err(std::move(rows).error());
  offsets = {};
  indices = {};
  return DecodedStringColumn::from_validated_parts(std::move(rows->dictionary),
                                                   std::get<std::vector<std::uint32_t>>(std::move(rows->rows)));
}

Result<NarrowStringColumn, Diagnostic> decode_narrow_string_array(std::string_view string_data,
                                                                  const std::vector<std::int64_t>& offsets,
                                                                  const std::vector<std::int64_t>& indices) {
  auto rows = string_rows(string_data, offsets, indices, true);
  if (!rows) return err(std::move(rows).error());
  return NarrowStringColumn{std::make_shared<const std::vector<cif::SharedText>>(std::move(rows->dictionary)),
                            std::move(rows->rows)};
}

}  // namespace trevanix::bcif
