// The dictionary of a text column being written: each distinct text once,
// in order of first appearance, and one dictionary index per row.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "trevanix/bcif/writer/mask_builder.hpp"
#include "trevanix/cif/document/ordered_map.hpp"

namespace trevanix::bcif::writer {

class StringColumnEncoder {
 public:
  static StringColumnEncoder with_capacity(std::uint64_t expected_rows);

  // Appends the index of `text`, adding it to the dictionary when new. Texts
  // are compared as bytes.
  void push(std::string_view text);
  // Appends the last `rows` indices again; the dictionary is unchanged,
  // since every text they point at is already in it.
  void repeat_last(std::uint64_t rows) { append_copy_of_last(indices_, rows); }

  // Entries in index order; an entry's value is its index.
  const trevanix::cif::OrderedMap<std::int64_t>& dictionary() const { return dictionary_; }
  const std::vector<std::int64_t>& indices() const { return indices_; }
  // Set when a new text's index could not be represented.
  bool too_large() const { return too_large_; }

 private:
  trevanix::cif::OrderedMap<std::int64_t> dictionary_;
  std::vector<std::int64_t> indices_;
  bool too_large_ = false;
};

}  // namespace trevanix::bcif::writer
