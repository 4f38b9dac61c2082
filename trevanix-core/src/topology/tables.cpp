/*
 * Builds the model, chain, residue and entity tables by appending one row at a time to parallel
 * columns, and answers lookups on chains and entities. Each push tests its limits first and writes
 * afterwards, so an error result leaves the columns aligned. The index it returns is the row count
 * from before the append. Parents refer to children by ranges: chains to residues, residues to
 * atoms, and entities to a part of a shared sequence pool.
 */
#include <algorithm>

#include "trevanix/core/topology/chain_table.hpp"
#include "trevanix/core/topology/entity_table.hpp"
#include "trevanix/core/topology/model_table.hpp"
#include "trevanix/core/topology/residue_table.hpp"

namespace trevanix::core {

namespace {

// Row numbers below this limit fit in 32 bits, so narrowing them to std::uint32_t loses nothing.
constexpr std::uint64_t kRowLimit = std::uint64_t{1} << 32;

}  // namespace

Result<std::uint32_t, TableError> ModelTable::push(std::int32_t number, std::uint32_t chains) {
  const std::uint64_t rows = model_num.size();
  if (rows >= kRowLimit) return err(TableError::index_overflow("model table"));
  first_chain.push_back(0);
  chain_count.push_back(chains);
  // This column's length serves as the row count above, so it must grow on every push.
  model_num.push_back(number);
  return static_cast<std::uint32_t>(rows);
}

Result<ChainIndex, TableError> ChainTable::push(const ChainRow& row, std::uint32_t start,
                                                std::uint32_t end) {
  const std::uint64_t rows = label_asym_id.size();
  if (rows >= kRowLimit) return err(TableError::index_overflow("chain table"));
  // An empty range, with start equal to end, is accepted and stored with count 0; only a reversed
  // one is refused, since its subtraction would wrap.
  if (end < start) return err(TableError::reversed_range("chain"));
  first_residue.push_back(start);
  residue_count.push_back(end - start);
  label_asym_id.push_back(row.label_asym_id);
  auth_asym_id.push_back(row.auth_asym_id);
  entity.push_back(row.entity);
  polymer_kind.push_back(row.polymer_kind);
  return static_cast<ChainIndex>(rows);
}

std::optional<ChainIndex> ChainTable::containing(std::uint32_t residue) const {
  const auto firsts = first_residue.values();
  // Counts the chains that start at or before the residue; the last of these is the only
  // candidate. With starts 0 and 10 and counts 8 and 5, residue 12 gives k = 2 and so row 1, whose
  // range 10..15 holds it. Residue 9 gives row 0, whose range ends at 8, so the result is nullopt.
  const auto k = static_cast<std::uint64_t>(
      std::partition_point(firsts.begin(), firsts.end(),
                           [&](std::uint32_t first) { return first <= residue; }) -
      firsts.begin());
  if (k == 0) return std::nullopt;
  const std::uint64_t candidate = k - 1;
  // The starts and counts are separate columns, so the row is checked against the second one
  // before it is read there.
  if (candidate >= kRowLimit || candidate >= residue_count.size()) return std::nullopt;
  const std::uint64_t first = firsts[candidate];
  const std::uint64_t end = first + residue_count[candidate];
  if (end >= kRowLimit) return std::nullopt;
  if (first <= residue && residue < end) return static_cast<ChainIndex>(candidate);
  return std::nullopt;
}

Result<std::uint32_t, TableError> ResidueTable::push(const ResidueRow& row, std::uint32_t start,
                                                     std::uint32_t end) {
  const std::uint64_t rows = label_comp_id.size();
  if (rows >= kRowLimit) return err(TableError::index_overflow("residue table"));
  if (end < start) return err(TableError::reversed_range("residue"));
  // Has to precede the push of the flag below, which is the first column written.
  if (het.len() == BitVec::kMaxLen) return err(TableError::index_overflow("residue table"));
  het.push(row.het);
  first_atom.push_back(start);
  atom_count.push_back(end - start);
  label_comp_id.push_back(row.label_comp_id);
  auth_comp_id.push_back(row.auth_comp_id);
  label_seq_id.push_back(row.label_seq_id);
  auth_seq_id.push_back(row.auth_seq_id);
  ins_code.push_back(row.ins_code);
  return static_cast<std::uint32_t>(rows);
}

Result<EntityIndex, TableError> EntityTable::push_with_optional_id(
    OptionalSymbol entity_id, EntityKind entity_kind, OptionalSymbol entity_description,
    std::span<const SymbolId> sequence) {
  const std::uint64_t pool = sequence_pool.size();
  const std::uint64_t n = sequence.size();
  const std::uint64_t rows = kind.size();
  // Tests the pool and the rows together: a long sequence can exhaust the pool while few rows
  // exist.
  if (pool >= kRowLimit || n >= kRowLimit || pool + n >= kRowLimit || rows >= kRowLimit) {
    return err(TableError::index_overflow("entity table"));
  }
  sequence_pool.append(sequence);
  kind.push_back(entity_kind);
  id.push_back(entity_id);
  description.push_back(entity_description);
  // The pool length was read before the append, so it marks where this sequence begins: a pool of
  // 10 and 3 new symbols give the span 10..13. An empty sequence gives 10..10.
  sequence_span.push_back(
      SequenceSpan{static_cast<std::uint32_t>(pool), static_cast<std::uint32_t>(pool + n)});
  return static_cast<EntityIndex>(rows);
}

std::optional<EntityIndex> EntityTable::find_by_id(SymbolId entity_id) const {
  const auto ids = id.values();
  for (std::uint64_t row = 0; row < ids.size() && row < kRowLimit; ++row) {
    // The presence test comes first, so the raw value of a missing id is never compared.
    if (ids[row].has_value() && ids[row].raw() == entity_id) {
      return static_cast<EntityIndex>(row);
    }
  }
  return std::nullopt;
}

std::span<const SymbolId> EntityTable::sequence(EntityIndex row) const {
  const auto span = sequence_span.get(row);
  // The bounds are checked before subspan, whose behaviour is undefined for an offset or count
  // outside the pool.
  if (!span || span->start > span->end || span->end > sequence_pool.size()) return {};
  return sequence_pool.values().subspan(span->start, span->end - span->start);
}

}  // namespace trevanix::core
