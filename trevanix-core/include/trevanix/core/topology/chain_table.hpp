// ChainTable: one row per chain; each covers a run of the residue table and
// names its entity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "trevanix/core/column/shared_column.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/symbol/symbol_id.hpp"
#include "trevanix/core/topology/optional_symbol.hpp"
#include "trevanix/core/topology/polymer_kind.hpp"
#include "trevanix/core/topology/row_index.hpp"
#include "trevanix/core/topology/table_error.hpp"

namespace trevanix::core {

// The fields of one chain handed to ChainTable::push.
struct ChainRow {
  SymbolId label_asym_id = 0;
  OptionalSymbol auth_asym_id;
  EntityIndex entity = 0;
  PolymerKind polymer_kind = PolymerKind::None;
};

// Columns are shared copy-on-write; the row count is the length of
// `label_asym_id`. Chain runs ascend, so `first_residue` ascends.
struct ChainTable {
  SharedColumn<std::uint32_t> first_residue;
  SharedColumn<std::uint32_t> residue_count;
  SharedColumn<SymbolId> label_asym_id;
  SharedColumn<OptionalSymbol> auth_asym_id;
  SharedColumn<EntityIndex> entity;
  SharedColumn<PolymerKind> polymer_kind;

  std::size_t len() const { return label_asym_id.size(); }
  bool is_empty() const { return len() == 0; }

  // Appends a chain covering residues [start, end). Every check comes before
  // the first append, so a refused push changes nothing.
  Result<ChainIndex, TableError> push(const ChainRow& row, std::uint32_t start,
                                      std::uint32_t end);

  // The chain whose residue run holds the residue; none for a residue in a
  // gap between runs or past the last one.
  std::optional<ChainIndex> containing(std::uint32_t residue) const;
};

}  // namespace trevanix::core
