// EntityTable: one row per entity, with the monomer sequences of all
// entities in one shared pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "trevanix/core/column/shared_column.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/symbol/symbol_id.hpp"
#include "trevanix/core/topology/entity_kind.hpp"
#include "trevanix/core/topology/optional_symbol.hpp"
#include "trevanix/core/topology/row_index.hpp"
#include "trevanix/core/topology/table_error.hpp"

namespace trevanix::core {

// An entity's monomer sequence: rows start to end - 1 of `sequence_pool`.
struct SequenceSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const SequenceSpan&, const SequenceSpan&) = default;
};

// Columns are shared copy-on-write; the row count is the length of `kind`.
struct EntityTable {
  SharedColumn<EntityKind> kind;
  SharedColumn<OptionalSymbol> id;
  SharedColumn<OptionalSymbol> description;
  SharedColumn<SequenceSpan> sequence_span;
  SharedColumn<SymbolId> sequence_pool;

  std::size_t len() const { return kind.size(); }
  bool is_empty() const { return len() == 0; }

  // Appends an entity; an empty sequence gets the empty span (pool, pool).
  // The only error is IndexOverflow naming "entity table".
  Result<EntityIndex, TableError> push_with_optional_id(OptionalSymbol entity_id,
                                                        EntityKind entity_kind,
                                                        OptionalSymbol entity_description,
                                                        std::span<const SymbolId> sequence);

  // The first row whose id is present and equal; rows without an id never match.
  std::optional<EntityIndex> find_by_id(SymbolId entity_id) const;

  // The monomer sequence of a row; empty for a missing row or a span that
  // does not lie inside the pool.
  std::span<const SymbolId> sequence(EntityIndex row) const;
};

}  // namespace trevanix::core
