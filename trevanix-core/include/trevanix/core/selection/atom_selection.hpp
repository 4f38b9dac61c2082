// AtomSelection: a set of atom indices of one structure. The representation
// follows the contents (everything, one block, a few blocks, a sparse list or
// a dense bitmap); every operation gives the same members whatever the
// representations of its operands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "trevanix/core/selection/index_range.hpp"
#include "trevanix/core/selection/range_list.hpp"
#include "trevanix/core/selection/selection_iter.hpp"

namespace trevanix::core {

class AtomSelection {
 public:
  // The representation; the values are the tags of the six forms.
  enum class Kind : std::uint8_t {
    Empty = 0,
    All = 1,
    Range = 2,
    Ranges = 3,
    Indices = 4,
    Bitmap = 5,
  };

  AtomSelection() = default;  // Empty

  static AtomSelection empty() { return AtomSelection(); }
  // Every index below count.
  static AtomSelection all(std::uint32_t count) { return AtomSelection(AllRep{count}); }
  // [start, end); an end before the start gives the empty range at start.
  static AtomSelection range(std::uint32_t start, std::uint32_t end);
  // Ranges as given: ascending, none overlapping another; empty ranges allowed.
  static AtomSelection ranges(std::span<const IndexRange> list);
  // Indices as given: strictly ascending.
  static AtomSelection indices(std::vector<std::uint32_t> list);
  // Bit i of word i / 64 for every i below bit_len. Words past the bit length
  // are dropped and its bits cleared, so the size and the members agree.
  static AtomSelection bitmap(std::vector<std::uint64_t> words, std::uint32_t bit_len);

  // Takes an ascending list without duplicates and chooses the representation:
  // one block -> Range; at most four runs that compress the list -> Ranges;
  // fewer than one member per 16 indices below the last (or a list holding
  // 2^32 - 1) -> Indices; else Bitmap.
  static AtomSelection from_sorted(std::vector<std::uint32_t> sorted);

  Kind kind() const { return static_cast<Kind>(rep_.index()); }

  bool contains(std::uint32_t index) const;
  // Number of members.
  std::uint64_t len() const;
  bool is_empty() const { return len() == 0; }

  SelectionIter iter() const;
  SelectionIterator begin() const { return iter().begin(); }
  std::default_sentinel_t end() const { return {}; }

  // Both operands are selections of one structure: an All operand covers the
  // structure's atom count.
  AtomSelection union_(const AtomSelection& other) const;
  AtomSelection intersect(const AtomSelection& other) const;
  // The members of this selection that are not in other.
  AtomSelection difference(const AtomSelection& other) const;

  // Payloads of the representations; each gives nothing (none, an empty
  // list, 0) for a selection of another kind.
  std::optional<std::uint32_t> all_count() const;
  std::optional<IndexRange> as_range() const;
  std::span<const IndexRange> range_list() const;
  std::span<const std::uint32_t> index_list() const;
  std::span<const std::uint64_t> bitmap_words() const;
  std::uint32_t bitmap_bit_len() const;
  // How many selections share this bitmap's words.
  long bitmap_use_count() const;
  // True when a Ranges list needed storage outside the value.
  bool spilled() const;

 private:
  struct EmptyRep {};
  struct AllRep {
    std::uint32_t count = 0;
  };
  struct RangeRep {
    IndexRange range;
  };
  struct RangesRep {
    RangeList list;
  };
  struct IndicesRep {
    std::vector<std::uint32_t> list;
  };
  struct BitmapRep {
    // Shared between copies; the count of a shared_ptr is atomic, and nothing
    // changes a word array once a selection holds it.
    std::shared_ptr<const std::vector<std::uint64_t>> words;
    std::uint32_t bit_len = 0;
  };
  using Rep = std::variant<EmptyRep, AllRep, RangeRep, RangesRep, IndicesRep, BitmapRep>;

  template <class R>
  explicit AtomSelection(R rep) : rep_(std::move(rep)) {}

  // A computed run list: Empty for no run, Range for one, else Ranges.
  static AtomSelection from_runs(RangeList runs);
  // The ranges of a Range or Ranges selection; empty for other kinds.
  std::span<const IndexRange> runs() const;

  Rep rep_;
};

}  // namespace trevanix::core
