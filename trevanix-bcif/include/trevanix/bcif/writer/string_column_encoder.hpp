// The dictionary of a text column being written: each distinct text once,
// in order of first appearance, and one dictionary index per row. Indices
// are kept in at most 32 bits (see IndexList); a dictionary that outgrows
// them is refused as too large.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "trevanix/bcif/writer/index_list.hpp"
#include "trevanix/cif/document/ordered_map.hpp"

namespace trevanix::bcif::writer {

class StringColumnEncoder {
 public:
  static StringColumnEncoder with_capacity(std::uint64_t expected_rows);

  // Appends the index of `text`, adding it to the dictionary when new. Texts
  // are compared as bytes.
  void push(std::string_view text);
  // As push, for a text borrowed from storage that neither moves nor
  // changes while this column is built (a structure's symbol dictionary, a
  // static text): one address then holds one text, so a text met before is
  // found by its address without reading its bytes.
  void push_stable(std::string_view text);
  // Appends the last `rows` indices again; the dictionary is unchanged,
  // since every text they point at is already in it.
  void repeat_last(std::uint64_t rows) { indices_.append_copy_of_last(rows); }

  // Entries in index order; an entry's value is its index.
  const trevanix::cif::OrderedMap<std::int64_t>& dictionary() const { return dictionary_; }
  const IndexList& indices() const { return indices_; }
  // Set when a new text's index could not be represented.
  bool too_large() const { return too_large_; }

 private:
  trevanix::cif::OrderedMap<std::int64_t> dictionary_;
  IndexList indices_;
  // The index pushed last: runs of one text are matched by one comparison
  // with its entry, without hashing.
  std::uint32_t last_ = 0;
  bool too_large_ = false;
  // Texts met by push_stable, by address: a few dozen distinct texts (atom
  // names, element symbols) make up nearly every column.
  struct Seen {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint32_t index = 0;
  };
  static constexpr std::size_t kSeenSlots = 64;
  std::array<Seen, kSeenSlots> seen_{};
};

}  // namespace trevanix::bcif::writer
