/*
 * Turns a selection into a list of atom indices, each checked to be below the atom count; the
 * first that is not comes back as the error. Explicit lists are borrowed, other kinds expanded
 * into an owned list.
 */
#include "trevanix/spatial/workspace/checked_indices.hpp"

#include <vector>

namespace trevanix::spatial {

using core::AtomSelection;
using core::err;

core::Result<IndexList, SpatialError> checked_indices(const AtomSelection& selection,
                                                      std::uint64_t atom_count) {
  if (selection.kind() == AtomSelection::Kind::Indices) {
    const std::span<const std::uint32_t> list = selection.index_list();
    for (const std::uint32_t atom : list) {
      if (atom >= atom_count) {
        return err(SpatialError::AtomOutOfRange{atom});
      }
    }
    // Only lent: the selection's storage must outlive the returned list.
    return IndexList::borrowed(list);
  }
  const std::uint64_t size = selection.len();
  if (size == 0) {
    return IndexList();
  }
  std::vector<std::uint32_t> list;
  list.reserve(size);
  for (const std::uint32_t atom : selection) {
    if (atom >= atom_count) {
      return err(SpatialError::AtomOutOfRange{atom});
    }
    list.push_back(atom);
  }
  return IndexList::owned(std::move(list));
}

}  // namespace trevanix::spatial
