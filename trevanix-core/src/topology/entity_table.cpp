/*
 * Keeps entities as rows whose sequences lie one after another in a shared pool. Each row records
 * the start and end of its part, from which the sequence is later returned as a view. Lookup by id
 * is a linear scan.
 */
#include "trevanix/core/topology/entity_table.hpp"

namespace trevanix::core {

namespace {

constexpr std::uint64_t kEntityRowLimit = std::uint64_t{1} << 32;

}  // namespace

Result<EntityIndex, TableError> EntityTable::push_with_optional_id(
    OptionalSymbol entity_id, EntityKind entity_kind, OptionalSymbol entity_description,
    std::span<const SymbolId> sequence) {
  const std::uint64_t pool = sequence_pool.size();
  const std::uint64_t n = sequence.size();
  const std::uint64_t rows = kind.size();
  // The sum is formed only once both parts are known to be below 2^32, and it must stay below that
  // too, because the span stores its end in 32 bits.
  if (pool >= kEntityRowLimit || n >= kEntityRowLimit || pool + n >= kEntityRowLimit ||
      rows >= kEntityRowLimit) {
    return err(TableError::index_overflow("entity table"));
  }
  sequence_pool.append(sequence);
  kind.push_back(entity_kind);
  id.push_back(entity_id);
  description.push_back(entity_description);
  sequence_span.push_back(
      SequenceSpan{static_cast<std::uint32_t>(pool), static_cast<std::uint32_t>(pool + n)});
  return static_cast<EntityIndex>(rows);
}

std::optional<EntityIndex> EntityTable::find_by_id(SymbolId entity_id) const {
  const auto ids = id.values();
  for (std::uint64_t row = 0; row < ids.size() && row < kEntityRowLimit; ++row) {
    // Rows without an id never match, and of several rows with the same id the first wins.
    if (ids[row].has_value() && ids[row].raw() == entity_id) {
      return static_cast<EntityIndex>(row);
    }
  }
  return std::nullopt;
}

std::span<const SymbolId> EntityTable::sequence(EntityIndex row) const {
  const auto span = sequence_span.get(row);
  // An unknown row or an inconsistent span yields an empty view, just as an entity without a
  // sequence does.
  if (!span || span->start > span->end || span->end > sequence_pool.size()) return {};
  return sequence_pool.values().subspan(span->start, span->end - span->start);
}

}  // namespace trevanix::core
