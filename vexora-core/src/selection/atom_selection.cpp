/*
 * Builds atom sets in compact forms and answers how many atoms a set holds and whether it holds a
 * given one. The set lives in a variant, and kind() selects the alternative to read, so the
 * enumerators and the variant indices 2 to 5 must stay in step or std::get throws.
 */
#include "vexora/core/selection/atom_selection.hpp"

#include <algorithm>
#include <utility>

namespace vexora::core {

AtomSelection AtomSelection::sorted(std::vector<std::uint32_t> atoms) {
  const bool strictly_ascending =
      std::adjacent_find(atoms.begin(), atoms.end(), [](std::uint32_t a, std::uint32_t b) {
        // Using >= also catches equal neighbours, so 3, 3, 5 takes the sort and unique path and
        // becomes 3, 5. Input already in order skips that work.
        return a >= b;
      }) == atoms.end();
  if (!strictly_ascending) {
    std::sort(atoms.begin(), atoms.end());
    atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
  }
  return AtomSelection(Rep(std::in_place_index<4>, std::move(atoms)));
}

AtomSelection AtomSelection::bitmap(Roaring atoms) {
  // A shared-container bitmap would make clones alias each other's storage.
  atoms.setCopyOnWrite(false);
  return AtomSelection(Rep(std::in_place_index<5>, std::move(atoms)));
}

// The set of all atoms stores no size, so the caller must supply the atom count; other kinds
// ignore it.
std::uint64_t AtomSelection::count(std::uint32_t atom_count) const {
  switch (kind()) {
    case Kind::Empty:
      return 0;
    case Kind::All:
      return atom_count;
    case Kind::Range:
      return std::get<2>(rep_).len();
    case Kind::Ranges: {
      std::uint64_t total = 0;
      for (const IndexRange& r : std::get<3>(rep_).ranges()) total += r.len();
      return total;
    }
    case Kind::Sorted:
      return std::get<4>(rep_).size();
    case Kind::Bitmap:
      return std::get<5>(rep_).cardinality();
  }
  return 0;
}

bool AtomSelection::contains(std::uint32_t atom) const {
  switch (kind()) {
    case Kind::Empty:
      return false;
    case Kind::All:
      return true;
    case Kind::Range: {
      const IndexRange& r = std::get<2>(rep_);
      // Ranges are half-open: 4 to 7 holds 4, 5 and 6.
      return r.start <= atom && atom < r.end;
    }
    case Kind::Ranges:
      for (const IndexRange& r : std::get<3>(rep_).ranges()) {
        if (r.start <= atom && atom < r.end) return true;
      }
      return false;
    case Kind::Sorted: {
      const auto& list = std::get<4>(rep_);
      // Depends on the ascending order that sorted() sets up.
      return std::binary_search(list.begin(), list.end(), atom);
    }
    case Kind::Bitmap:
      return std::get<5>(rep_).contains(atom);
  }
  return false;
}

}  // namespace vexora::core
