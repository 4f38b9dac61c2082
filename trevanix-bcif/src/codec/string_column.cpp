#include "trevanix/bcif/codec/string_column.hpp"

#include <optional>

#include "trevanix/bcif/codec/decode.hpp"

namespace trevanix::bcif {

using trevanix::core::Code;
using trevanix::core::Diagnostic;
using trevanix::core::err;
using trevanix::core::Result;

DecodedStringColumn DecodedStringColumn::from_validated_parts(std::vector<cif::SharedText> dictionary,
                                                              std::vector<std::uint32_t> indices) {
  return DecodedStringColumn{
      std::make_shared<const std::vector<cif::SharedText>>(std::move(dictionary)),
      std::make_shared<const std::vector<std::uint32_t>>(std::move(indices)),
  };
}

std::string_view DecodedStringColumn::text(std::size_t row) const {
  if (!indices || !dictionary || row >= indices->size()) return {};
  const std::uint32_t i = (*indices)[row];
  if (i >= dictionary->size() || !(*dictionary)[i]) return {};
  return *(*dictionary)[i];
}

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

bool inside_sequence(std::string_view s, std::int64_t pos) {
  if (pos <= 0 || static_cast<std::uint64_t>(pos) >= s.size()) return false;
  const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(pos)]);
  return b >= 0x80 && b <= 0xBF;
}

}  // namespace

Result<DecodedStringColumn, Diagnostic> decode_string_array(std::string_view string_data,
                                                            std::vector<std::int64_t> offsets,
                                                            std::vector<std::int64_t> indices) {
  using codec::decode::length_error;
  const std::uint64_t text_len = string_data.size();
  const std::size_t n = offsets.empty() ? 0 : offsets.size() - 1;

  InternMap map;
  map.reserve(n);
  std::vector<cif::SharedText> dictionary;
  dictionary.reserve(n);
  std::vector<std::uint32_t> slices;
  slices.reserve(n);

  for (std::size_t i = 1; i < offsets.size(); ++i) {
    const std::int64_t start = offsets[i - 1];
    const std::int64_t end = offsets[i];
    if (start < 0 || end < 0) return err(length_error(offsets.size(), text_len));
    if (end < start || static_cast<std::uint64_t>(end) > text_len || inside_sequence(string_data, start) ||
        inside_sequence(string_data, end)) {
      return err(length_error(static_cast<std::uint64_t>(end), text_len));
    }
    auto index = intern_string(
        string_data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), map, dictionary);
    if (!index) return err(std::move(index).error());
    slices.push_back(*index);
  }

  std::vector<std::uint32_t> rows(indices.size());
  const auto slice_count = static_cast<std::int64_t>(n);
  // The empty text that -1 stands for, interned at its first use.
  std::optional<std::uint32_t> empty;
  for (std::size_t p = 0; p < indices.size(); ++p) {
    const std::int64_t v = indices[p];
    if (v >= 0 && v < slice_count) {
      rows[p] = slices[static_cast<std::size_t>(v)];
    } else if (v == -1) {
      if (!empty) {
        auto index = intern_string(std::string_view(), map, dictionary);
        if (!index) return err(std::move(index).error());
        empty = *index;
      }
      rows[p] = *empty;
    } else if (v < -1) {
      return err(length_error(p, n));
    } else {
      return err(length_error(static_cast<std::uint64_t>(v), n));
    }
  }
  return DecodedStringColumn::from_validated_parts(std::move(dictionary), std::move(rows));
}

}  // namespace trevanix::bcif
