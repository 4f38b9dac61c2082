// A structure's covalent bonds: sorted, duplicate-free pair columns with
// order and provenance, and an adjacency built on first use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "trevanix/core/bond/bond_adjacency.hpp"
#include "trevanix/core/bond/bond_record.hpp"
#include "trevanix/core/column/shared_column.hpp"

namespace trevanix::core {

class BondTable {
 public:
  // The table every new structure record starts with: no bonds and no
  // bond information (`available` false).
  BondTable();

  // A table whose rows are `given`'s rows and those `complete` adds, made by
  // `complete` on the first call that reads a row, from any thread and
  // through any copy; `complete` gets `given` and returns the whole table.
  // Until then the table costs nothing but `given`. It is `available`.
  static BondTable deferred(BondTable given, std::function<BondTable(const BondTable&)> complete);

  std::span<const AtomIndex> atom_a() const { return settled().atom_a_.values(); }
  std::span<const AtomIndex> atom_b() const { return settled().atom_b_.values(); }
  std::span<const BondOrder> order() const { return settled().order_.values(); }
  std::span<const BondProvenance> provenance() const { return settled().provenance_.values(); }
  // Whether the source gave bond information, even if it gave no bonds.
  bool available() const { return available_; }
  // The table a deferred table was made from, without making its rows;
  // this table itself otherwise.
  const BondTable& given() const;
  // The shortest column (all are equal in a finished table).
  std::size_t size() const;

  // This table's rows and the `added` records in one table, each pair once:
  // a pair in both keeps this table's row. `added` must be sorted by pair
  // with atom_a <= atom_b and no pair twice; one linear merge. The result
  // is `available` and has an adjacency cell of its own.
  BondTable merged_with(std::span<const BondRecord> added) const;
  // The rows of any other provenance, in order; `available` is kept. A
  // table without such rows comes back as itself, sharing its adjacency.
  BondTable without(BondProvenance provenance) const;

  // Built on the first call, with that call's atom count; every later call,
  // from any thread and through any copy of the table, gets the same one.
  const BondAdjacency& adjacency(std::uint32_t atom_count) const;

 private:
  friend class BondTableBuilder;

  // Copies of a table share the cell, so the adjacency is built at most
  // once for all of them.
  struct AdjacencyCell {
    std::once_flag once;
    std::optional<BondAdjacency> value;
  };
  struct DeferredCell;

  // This table, or the one a deferred table's cell made.
  const BondTable& settled() const;

  SharedColumn<AtomIndex> atom_a_;
  SharedColumn<AtomIndex> atom_b_;
  SharedColumn<BondOrder> order_;
  SharedColumn<BondProvenance> provenance_;
  std::shared_ptr<AdjacencyCell> adjacency_;
  // Set only in a deferred table, whose own columns stay empty.
  std::shared_ptr<DeferredCell> deferred_;
  bool available_ = false;
};

// Collects the bonds of one model in push order.
class BondTableBuilder {
 public:
  // Stores the smaller index as atom_a. Nothing is checked here: endpoints
  // outside the structure and self-bonds are validation's to report.
  void push(AtomIndex a, AtomIndex b, BondOrder order, BondProvenance provenance) {
    records_.push_back(BondRecord{std::min(a, b), std::max(a, b), order, provenance});
  }

  // Room for `n` records in all, so a builder that knows its count pays
  // for no growth.
  void reserve(std::size_t n) { records_.reserve(n); }

  std::span<const BondRecord> records() const { return records_; }

  // Sorted by pair; of each pair the first-pushed record survives.
  BondTable finish() &&;

 private:
  std::vector<BondRecord> records_;
};

}  // namespace trevanix::core
