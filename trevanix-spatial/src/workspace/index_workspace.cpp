/*
 * Sizes, reserves and then builds the checked index lists for a query and a target selection. The
 * byte estimate is summed and reserved against the context before either list is built, so a
 * refused budget costs no index allocation. Equal selections are counted and built once, and the
 * workspace then holds the reservation together with its lists.
 */
#include "trevanix/spatial/workspace/index_workspace.hpp"

#include <algorithm>

#include "budget/reservation.hpp"
#include "trevanix/spatial/workspace/checked_indices.hpp"

namespace trevanix::spatial {

using core::AtomSelection;
using core::err;

core::Result<std::uint64_t, SpatialError> workspace_bytes(const AtomSelection& selection) {
  const AtomSelection::Kind kind = selection.kind();
  if (kind == AtomSelection::Kind::Empty || kind == AtomSelection::Kind::Indices) {
    return std::uint64_t{0};  // never copied
  }
  return budget::bytes_for(selection.len(), kWorkspaceBytesPerAtom);
}

// Compares the stored form, not the atoms: a range over atoms 0 to 2 and the index list 0, 1, 2
// differ in kind and count as different. Such an answer costs a second list, but the atoms stay
// right.
bool same_selection(const AtomSelection& a, const AtomSelection& b) {
  if (&a == &b) {
    return true;
  }
  if (a.kind() != b.kind()) {
    return false;
  }
  switch (a.kind()) {
    case AtomSelection::Kind::Empty:
      return true;
    case AtomSelection::Kind::All:
      return a.all_count() == b.all_count();
    case AtomSelection::Kind::Range:
      return a.as_range() == b.as_range();
    case AtomSelection::Kind::Ranges:
      return std::ranges::equal(a.range_list(), b.range_list());
    case AtomSelection::Kind::Indices:
      return std::ranges::equal(a.index_list(), b.index_list());
    case AtomSelection::Kind::Bitmap:
      // The bit length is compared too, since bitmaps of 3 and 5 bits may hold identical words.
      return a.bitmap_bit_len() == b.bitmap_bit_len() &&
             std::ranges::equal(a.bitmap_words(), b.bitmap_words());
  }
  return false;
}

core::Result<IndexWorkspace, SpatialError> IndexWorkspace::create(const AtomSelection& query,
                                                                  const AtomSelection& target,
                                                                  std::uint64_t atom_count,
                                                                  core::ExecutionContext& context) {
  if (context.cancelled()) {
    return err(SpatialError::Cancelled{});
  }
  const bool same = same_selection(query, target);
  auto estimate = workspace_bytes(query);
  if (!estimate) {
    return err(std::move(estimate).error());
  }
  if (!same) {
    auto target_bytes = workspace_bytes(target);
    if (!target_bytes) {
      return err(std::move(target_bytes).error());
    }
    // The sum lands back in the estimate; a wrapped total would reserve too little, so overflow
    // ends here.
    if (__builtin_add_overflow(*estimate, *target_bytes, &*estimate)) {
      return err(SpatialError::NumericRange{});
    }
  }
  // Every failure below drops the reservation on the way out.
  auto reservation = budget::reserve(context, *estimate);
  if (!reservation) {
    return err(std::move(reservation).error());
  }
  auto query_list = checked_indices(query, atom_count);
  if (!query_list) {
    return err(std::move(query_list).error());
  }
  // Stays empty when the selections are equal, which leaves the query list as the only one.
  std::optional<IndexList> target_list;
  if (!same) {
    auto checked = checked_indices(target, atom_count);
    if (!checked) {
      return err(std::move(checked).error());
    }
    target_list = std::move(checked).value();
  }
  return IndexWorkspace(std::move(query_list).value(), std::move(target_list),
                        std::move(reservation).value());
}

}  // namespace trevanix::spatial
