/*
 * Appends the given shared text to the row's held list.
 */
#include "trevanix/cif/reader/atom_row.hpp"

namespace trevanix::cif {

void AtomRow::hold(const SharedText& held) { held_.push_back(held); }

}  // namespace trevanix::cif
