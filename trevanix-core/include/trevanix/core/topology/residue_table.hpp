// ResidueTable: one row per residue; each covers a run of atoms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trevanix/core/column/bit_vec.hpp"
#include "trevanix/core/column/shared_column.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/symbol/symbol_id.hpp"
#include "trevanix/core/topology/optional_i32.hpp"
#include "trevanix/core/topology/optional_symbol.hpp"
#include "trevanix/core/topology/table_error.hpp"

namespace trevanix::core {

// The fields of one residue handed to ResidueTable::push.
struct ResidueRow {
  SymbolId label_comp_id = 0;
  OptionalSymbol auth_comp_id;
  OptionalI32 label_seq_id;
  OptionalI32 auth_seq_id;
  OptionalSymbol ins_code;
  bool het = false;
};

// Columns are shared copy-on-write; the row count is the length of
// `label_comp_id`. `het` has one bit per row, set for a hetero residue.
struct ResidueTable {
  SharedColumn<std::uint32_t> first_atom;
  SharedColumn<std::uint32_t> atom_count;
  SharedColumn<SymbolId> label_comp_id;
  SharedColumn<OptionalSymbol> auth_comp_id;
  SharedColumn<OptionalI32> label_seq_id;
  SharedColumn<OptionalI32> auth_seq_id;
  SharedColumn<OptionalSymbol> ins_code;
  BitVec het;

  std::size_t len() const { return label_comp_id.size(); }
  bool is_empty() const { return len() == 0; }
  // A residue beyond the length of `het` counts as not hetero.
  bool is_het(std::uint32_t row) const { return het.get(row); }

  // Appends a residue covering atoms [start, end). Every check comes before
  // the first append, so a refused push changes nothing.
  Result<std::uint32_t, TableError> push(const ResidueRow& row, std::uint32_t start,
                                         std::uint32_t end);
};

}  // namespace trevanix::core
