/*
 * Counts, lists and combines the atoms of a selection. index_count and write_indices each switch
 * on the form the atoms are stored in and cut them off at the structure's atom count; because both
 * apply the same bound, indices can size its vector with one and fill it with the other.
 * coordinates walks the generic iterator instead and stops at the positions the model holds. The
 * set operations combine atom indices and tie the result to the left operand's structure and
 * generation, which is_stale_for compares.
 */
#include "trevanix/front/selection_ops.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <optional>
#include <utility>

namespace trevanix::selection {

namespace {

// Size of [start, end) after cutting it at the bound: 5 to 20 with bound 12 gives 7. A range
// starting at 15 would give 12 - 15, which wraps in unsigned arithmetic, so the comparison turns
// it into 0.
std::uint64_t block_count(std::uint32_t start, std::uint32_t end, std::uint32_t bound) {
  const std::uint32_t stop = std::min(end, bound);
  return stop > start ? std::uint64_t{stop} - start : 0;
}

// The bitmap's words that hold members below `bound`, and the mask of the
// last of them (all ones when the bound is past it).
struct BitmapPrefix {
  std::span<const std::uint64_t> words;
  std::uint64_t last_mask = ~std::uint64_t{0};

  // Members have to be read through here and not from `words` directly, or bits at and past the
  // bound come back in the last word.
  std::uint64_t word(std::size_t w) const {
    return w + 1 == words.size() ? words[w] & last_mask : words[w];
  }
};

// With 200 bits and a bound of 70, `bits` is 70, two words are spanned and the mask is (1 << 6) -
// 1 = 63, so the second word keeps atoms 64 to 69.
BitmapPrefix bitmap_prefix(const core::AtomSelection& atoms, std::uint32_t bound) {
  const std::span<const std::uint64_t> words = atoms.bitmap_words();
  const std::uint32_t bits = std::min(atoms.bitmap_bit_len(), bound);
  const std::size_t spanned = (std::size_t{bits} + 63) / 64;
  BitmapPrefix prefix{words.first(std::min(words.size(), spanned))};
  // When `bits` is a multiple of 64 the formula would give a mask of 0 and lose the whole last
  // word, so the mask stays all ones. It also stays so when the bitmap holds fewer words than
  // spanned, since its last word then lies entirely below the bound.
  if (prefix.words.size() == spanned && bits % 64 != 0) {
    prefix.last_mask = (std::uint64_t{1} << (bits % 64)) - 1;
  }
  return prefix;
}

// Writes the members below the bound into a buffer that may be shorter than
// them; every form is walked in its own terms, since the generic member
// iterator costs a branch on the form and an optional per atom, several
// times the listing itself on a large set.
class IndexWriter {
 public:
  IndexWriter(std::uint32_t bound, std::span<std::uint32_t> out)
      : bound_(bound), next_(out.data()), end_(out.data() + out.size()) {}

  // Writes the smaller of the clipped range and the room left; a range wholly past the bound
  // writes nothing.
  void block(std::uint32_t start, std::uint32_t end) {
    const std::uint64_t room = static_cast<std::uint64_t>(end_ - next_);
    const auto n = static_cast<std::ptrdiff_t>(std::min(block_count(start, end, bound_), room));
    std::iota(next_, next_ + n, start);
    next_ += n;
  }

  // The binary search needs the list in ascending order. For 2, 5, 9 with bound 6 and room for
  // one, two members lie below the bound and only 2 is written.
  void list(std::span<const std::uint32_t> ascending) {
    const auto below = std::lower_bound(ascending.begin(), ascending.end(), bound_);
    const auto n = std::min(below - ascending.begin(), end_ - next_);
    next_ = std::copy_n(ascending.begin(), n, next_);
  }

  void bitmap(const BitmapPrefix& prefix) {
    for (std::size_t w = 0; w < prefix.words.size(); ++w) {
      std::uint64_t word = prefix.word(w);
      // Word w stands for atoms 64w to 64w + 63. Each turn takes the lowest set bit and `word &=
      // word - 1` clears it, so members come out ascending: bits 1 and 3 of word 1 give 65 and 67.
      const auto base = static_cast<std::uint32_t>(w * 64);
      if (end_ - next_ >= 64) {
        // A whole word fits: no test of the room per member.
        for (; word != 0; word &= word - 1) {
          *next_++ = base + static_cast<std::uint32_t>(std::countr_zero(word));
        }
        continue;
      }
      // The room may run out inside this word, so it is tested for each member; later words then
      // write nothing.
      for (; word != 0 && next_ != end_; word &= word - 1) {
        *next_++ = base + static_cast<std::uint32_t>(std::countr_zero(word));
      }
    }
  }

  std::uint32_t* next() const { return next_; }

 private:
  std::uint32_t bound_;
  std::uint32_t* next_;
  std::uint32_t* end_;
};

}  // namespace

// Must clip exactly as IndexWriter does, because indices relies on the two agreeing. Ranges are
// added up one by one, so an atom lying in two of them would count twice, just as it would be
// written twice.
std::size_t index_count(const Selection& selection) {
  const std::uint32_t bound = selection.structure.core().atom_count();
  const core::AtomSelection& atoms = selection.atoms;
  std::uint64_t count = 0;
  switch (atoms.kind()) {
    case core::AtomSelection::Kind::Empty:
      break;
    case core::AtomSelection::Kind::All:
      count = block_count(0, *atoms.all_count(), bound);
      break;
    case core::AtomSelection::Kind::Range:
      count = block_count(atoms.as_range()->start, atoms.as_range()->end, bound);
      break;
    case core::AtomSelection::Kind::Ranges:
      for (const core::IndexRange& r : atoms.range_list()) {
        count += block_count(r.start, r.end, bound);
      }
      break;
    case core::AtomSelection::Kind::Indices: {
      const auto list = atoms.index_list();
      const auto below = std::lower_bound(list.begin(), list.end(), bound);
      count = static_cast<std::uint64_t>(below - list.begin());
      break;
    }
    case core::AtomSelection::Kind::Bitmap: {
      const BitmapPrefix prefix = bitmap_prefix(atoms, bound);
      for (std::size_t w = 0; w < prefix.words.size(); ++w) {
        count += static_cast<std::uint64_t>(std::popcount(prefix.word(w)));
      }
      break;
    }
  }
  return static_cast<std::size_t>(count);
}

// Returns how many indices were written. A short `out` gets the first ones that fit and no error,
// so a caller detects the cut by comparing with index_count.
std::size_t write_indices(const Selection& selection, std::span<std::uint32_t> out) {
  const core::AtomSelection& atoms = selection.atoms;
  IndexWriter writer(selection.structure.core().atom_count(), out);
  switch (atoms.kind()) {
    case core::AtomSelection::Kind::Empty:
      break;
    case core::AtomSelection::Kind::All:
      writer.block(0, *atoms.all_count());
      break;
    case core::AtomSelection::Kind::Range:
      writer.block(atoms.as_range()->start, atoms.as_range()->end);
      break;
    case core::AtomSelection::Kind::Ranges:
      for (const core::IndexRange& r : atoms.range_list()) writer.block(r.start, r.end);
      break;
    case core::AtomSelection::Kind::Indices:
      writer.list(atoms.index_list());
      break;
    case core::AtomSelection::Kind::Bitmap:
      writer.bitmap(bitmap_prefix(atoms, selection.structure.core().atom_count()));
      break;
  }
  return static_cast<std::size_t>(writer.next() - out.data());
}

std::vector<std::uint32_t> indices(const Selection& selection) {
  std::vector<std::uint32_t> out(index_count(selection));
  write_indices(selection, out);
  return out;
}

// Gives x, y, z for each atom in a flat list. A model without positions gives an empty list, the
// same result as an empty selection.
std::vector<float> coordinates(const Selection& selection, std::uint32_t model) {
  std::vector<float> out;
  const std::optional<core::Positions> positions =
      selection.structure.core().model_positions(model);
  if (!positions) return out;
  const std::size_t held = positions->size();
  const std::span<const float> flat = positions->flat();
  for (std::uint32_t atom : selection.atoms.iter()) {
    // Leaving the loop, not skipping the atom, relies on the iterator giving atoms in ascending
    // order: after the first one past the held positions, the rest are past them too.
    if (atom >= held) break;
    const float* p = flat.data() + std::size_t{atom} * 3;
    out.insert(out.end(), p, p + 3);
  }
  return out;
}

// Compares generation numbers only; the atoms themselves are not looked at.
bool is_stale_for(const Selection& selection, const core::Structure& structure) {
  return structure->generation != selection.generation;
}

namespace {

// The right operand contributes nothing but its atom indices. Its structure and generation are not
// compared with the left's, so both selections should refer to the same atoms.
Selection bound_to_left(const Selection& left, core::AtomSelection atoms) {
  return Selection{std::move(atoms), left.structure, left.generation};
}

}  // namespace

Selection intersection(const Selection& left, const Selection& right) {
  return bound_to_left(left, left.atoms.intersect(right.atoms));
}

Selection union_of(const Selection& left, const Selection& right) {
  return bound_to_left(left, left.atoms.union_(right.atoms));
}

Selection difference(const Selection& left, const Selection& right) {
  return bound_to_left(left, left.atoms.difference(right.atoms));
}

}  // namespace trevanix::selection
