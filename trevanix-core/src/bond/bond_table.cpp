#include "trevanix/core/bond/bond_table.hpp"

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstdint>

#include "trevanix/core/execution/pages_behind.hpp"

namespace trevanix::core {

struct BondTable::DeferredCell {
  std::once_flag once;
  BondTable given;
  std::function<BondTable(const BondTable&)> complete;
  std::optional<BondTable> value;
};

BondTable::BondTable() : adjacency_(std::make_shared<AdjacencyCell>()) {}

BondTable BondTable::deferred(BondTable given, std::function<BondTable(const BondTable&)> complete) {
  BondTable table;
  table.deferred_ = std::make_shared<DeferredCell>();
  table.deferred_->given = std::move(given);
  table.deferred_->complete = std::move(complete);
  table.available_ = true;
  return table;
}

const BondTable& BondTable::settled() const {
  if (!deferred_) return *this;
  DeferredCell& cell = *deferred_;
  std::call_once(cell.once, [&cell] {
    // Isolated: while `complete` waits on its own parallel work, this thread
    // must not pick up an outer task that could ask for this very table.
    tbb::this_task_arena::isolate([&cell] { cell.value.emplace(cell.complete(cell.given)); });
    // What the rows were made from is kept: `given` still answers it.
    cell.complete = nullptr;
  });
  return *cell.value;
}

const BondTable& BondTable::given() const { return deferred_ ? deferred_->given : *this; }

std::size_t BondTable::size() const {
  const BondTable& t = settled();
  return std::min({t.atom_a_.size(), t.atom_b_.size(), t.order_.size(), t.provenance_.size()});
}

const BondAdjacency& BondTable::adjacency(std::uint32_t atom_count) const {
  if (deferred_) return settled().adjacency(atom_count);
  AdjacencyCell& cell = *adjacency_;
  std::call_once(cell.once, [&] {
    const std::size_t m = size();
    cell.value.emplace(
        BondAdjacency::build(atom_a().first(m), atom_b().first(m), atom_count));
  });
  return *cell.value;
}

BondTable BondTable::merged_with(std::span<const BondRecord> added) const {
  const std::size_t m = size();
  const auto a = atom_a();
  const auto b = atom_b();
  std::vector<AtomIndex> out_a;
  std::vector<AtomIndex> out_b;
  std::vector<BondOrder> out_order;
  std::vector<BondProvenance> out_provenance;
  const std::size_t most = m + added.size();
  out_a.reserve(most);
  out_b.reserve(most);
  out_order.reserve(most);
  out_provenance.reserve(most);
  const auto push = [&](AtomIndex x, AtomIndex y, BondOrder o, BondProvenance p) {
    out_a.push_back(x);
    out_b.push_back(y);
    out_order.push_back(o);
    out_provenance.push_back(p);
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < m || j < added.size()) {
    if (j == added.size() ||
        (i < m && (a[i] != added[j].atom_a ? a[i] < added[j].atom_a : b[i] <= added[j].atom_b))) {
      if (j < added.size() && a[i] == added[j].atom_a && b[i] == added[j].atom_b) ++j;
      push(a[i], b[i], order()[i], provenance()[i]);
      ++i;
    } else {
      const BondRecord& r = added[j++];
      push(r.atom_a, r.atom_b, r.order, r.provenance);
    }
  }
  BondTable table;
  table.atom_a_ = SharedColumn<AtomIndex>(std::move(out_a));
  table.atom_b_ = SharedColumn<AtomIndex>(std::move(out_b));
  table.order_ = SharedColumn<BondOrder>(std::move(out_order));
  table.provenance_ = SharedColumn<BondProvenance>(std::move(out_provenance));
  table.available_ = true;
  return table;
}

BondTable BondTable::without(BondProvenance dropped) const {
  const std::size_t m = size();
  const auto kinds = provenance().first(m);
  if (std::find(kinds.begin(), kinds.end(), dropped) == kinds.end()) return *this;
  std::vector<AtomIndex> out_a;
  std::vector<AtomIndex> out_b;
  std::vector<BondOrder> out_order;
  std::vector<BondProvenance> out_provenance;
  for (std::size_t i = 0; i < m; ++i) {
    if (kinds[i] == dropped) continue;
    out_a.push_back(atom_a()[i]);
    out_b.push_back(atom_b()[i]);
    out_order.push_back(order()[i]);
    out_provenance.push_back(kinds[i]);
  }
  BondTable table;
  table.atom_a_ = SharedColumn<AtomIndex>(std::move(out_a));
  table.atom_b_ = SharedColumn<AtomIndex>(std::move(out_b));
  table.order_ = SharedColumn<BondOrder>(std::move(out_order));
  table.provenance_ = SharedColumn<BondProvenance>(std::move(out_provenance));
  table.available_ = available_;
  return table;
}

BondTable BondTableBuilder::finish() && {
  std::vector<BondRecord> records = std::move(records_);
  const auto by_pair = [](const BondRecord& x, const BondRecord& y) {
    return x.atom_a != y.atom_a ? x.atom_a < y.atom_a : x.atom_b < y.atom_b;
  };
  // Stable, so that among equal pairs the first pushed comes first and is
  // the one that survives the dedup below. Records already in pair order
  // are left as they are, which is what the stable sort would give, without
  // its scratch buffer.
  if (!std::is_sorted(records.begin(), records.end(), by_pair)) {
    std::stable_sort(records.begin(), records.end(), by_pair);
  }
  const auto end =
      std::unique(records.begin(), records.end(), [](const BondRecord& x, const BondRecord& y) {
        return x.atom_a == y.atom_a && x.atom_b == y.atom_b;
      });
  records.erase(end, records.end());

  std::vector<AtomIndex> atom_a;
  std::vector<AtomIndex> atom_b;
  std::vector<BondOrder> order;
  std::vector<BondProvenance> provenance;
  atom_a.reserve(records.size());
  atom_b.reserve(records.size());
  order.reserve(records.size());
  provenance.reserve(records.size());
  // The records are read once, in order, into the columns: the pages behind
  // the copy go back to the system as it moves on, so the records and the
  // finished columns are not held whole at once.
  PagesBehind behind(records.data(), records.size() * sizeof(BondRecord));
  constexpr std::size_t kStep = std::size_t{1} << 15;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const BondRecord& r = records[i];
    atom_a.push_back(r.atom_a);
    atom_b.push_back(r.atom_b);
    order.push_back(r.order);
    provenance.push_back(r.provenance);
    if ((i + 1) % kStep == 0) behind.give_back_below((i + 1) * sizeof(BondRecord));
  }
  BondTable table;
  table.atom_a_ = SharedColumn<AtomIndex>(std::move(atom_a));
  table.atom_b_ = SharedColumn<AtomIndex>(std::move(atom_b));
  table.order_ = SharedColumn<BondOrder>(std::move(order));
  table.provenance_ = SharedColumn<BondProvenance>(std::move(provenance));
  table.available_ = true;
  return table;
}

}  // namespace trevanix::core
