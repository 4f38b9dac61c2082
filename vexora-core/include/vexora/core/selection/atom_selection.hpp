// AtomSelection: the selected atoms of one placed structure, in one of six
// forms chosen so that the common cases (nothing, everything, one run) cost
// no memory. The form records how the selection was produced; two
// selections of different forms may select the same atoms. Distinct from the
// structure library's selection set, which normalises its representation.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <roaring/roaring.hh>

#include "trevanix/core/selection/index_range.hpp"
#include "trevanix/core/selection/range_list.hpp"

namespace vexora::core {

using trevanix::core::IndexRange;

class AtomSelection {
 public:
  // The order is part of the type's meaning (it is the form's tag).
  enum class Kind : std::uint8_t {
    Empty = 0,
    All = 1,     // every atom; the atom count is not stored
    Range = 2,   // start <= i < end
    Ranges = 3,  // union of half-open ranges, up to four held inline
    Sorted = 4,  // an ascending list
    Bitmap = 5,  // a compressed (Roaring) bitmap
  };

  AtomSelection() = default;  // Empty

  static AtomSelection empty() { return AtomSelection(); }
  static AtomSelection all() { return AtomSelection(Rep(std::in_place_index<1>)); }
  // Kept as given: an end before the start selects nothing.
  static AtomSelection range(std::uint32_t start, std::uint32_t end) {
    return AtomSelection(Rep(std::in_place_index<2>, IndexRange{start, end}));
  }
  // Kept as given, in this order; ranges may overlap or be empty.
  static AtomSelection ranges(std::span<const IndexRange> list) {
    return AtomSelection(Rep(std::in_place_index<3>, trevanix::core::RangeList(list)));
  }
  // Membership is a binary search, so a list that is not strictly ascending
  // is sorted and stripped of repeats first; an ascending one (what providers
  // hand over) is kept without copying.
  static AtomSelection sorted(std::vector<std::uint32_t> atoms);
  static AtomSelection bitmap(Roaring atoms);

  Kind kind() const { return static_cast<Kind>(rep_.index()); }

  // Number of atoms selected; atom_count is the owning structure's atom count
  // and is read only by All. Overlapping ranges of a Ranges selection count
  // twice. Allocates nothing.
  std::uint64_t count(std::uint32_t atom_count) const;
  // All answers true for any index: callers ask only below the atom count.
  // Allocates nothing.
  bool contains(std::uint32_t atom) const;

  // A deep copy in the same form: ranges stay inline when there are at most
  // four, lists and bitmap containers are copied. The copy constructor does
  // the same.
  AtomSelection clone() const { return *this; }

  // The payload of each form; each gives nothing for a selection of another
  // form.
  const IndexRange* as_range() const { return std::get_if<2>(&rep_); }
  const trevanix::core::RangeList* as_ranges() const { return std::get_if<3>(&rep_); }
  const std::vector<std::uint32_t>* as_sorted() const { return std::get_if<4>(&rep_); }
  const Roaring* as_bitmap() const { return std::get_if<5>(&rep_); }

  // Same form and same payload.
  friend bool operator==(const AtomSelection& a, const AtomSelection& b) {
    return a.rep_ == b.rep_;
  }

 private:
  struct EmptyRep {
    friend bool operator==(EmptyRep, EmptyRep) { return true; }
  };
  struct AllRep {
    friend bool operator==(AllRep, AllRep) { return true; }
  };
  using Rep = std::variant<EmptyRep, AllRep, IndexRange, trevanix::core::RangeList,
                           std::vector<std::uint32_t>, Roaring>;

  explicit AtomSelection(Rep rep) : rep_(std::move(rep)) {}

  Rep rep_;
};

}  // namespace vexora::core
