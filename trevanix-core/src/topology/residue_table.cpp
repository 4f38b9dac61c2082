/*
 * Appends residue rows column by column, storing each atom range as a start and a count, and
 * returns the new row's index.
 */
#include "trevanix/core/topology/residue_table.hpp"

namespace trevanix::core {

namespace {

constexpr std::uint64_t kResidueRowLimit = std::uint64_t{1} << 32;

}  // namespace

Result<std::uint32_t, TableError> ResidueTable::push(const ResidueRow& row, std::uint32_t start,
                                                     std::uint32_t end) {
  const std::uint64_t rows = label_comp_id.size();
  if (rows >= kResidueRowLimit) return err(TableError::index_overflow("residue table"));
  if (end < start) return err(TableError::reversed_range("residue"));
  // The flag column is a bit vector with its own maximum length, so it needs a separate test, made
  // before any column is written.
  if (het.len() == BitVec::kMaxLen) return err(TableError::index_overflow("residue table"));
  het.push(row.het);
  first_atom.push_back(start);
  // The end is exclusive: atoms 5..9 give a count of 4.
  atom_count.push_back(end - start);
  label_comp_id.push_back(row.label_comp_id);
  auth_comp_id.push_back(row.auth_comp_id);
  label_seq_id.push_back(row.label_seq_id);
  auth_seq_id.push_back(row.auth_seq_id);
  ins_code.push_back(row.ins_code);
  return static_cast<std::uint32_t>(rows);
}

}  // namespace trevanix::core
