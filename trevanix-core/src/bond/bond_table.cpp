#include "trevanix/core/bond/bond_table.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace trevanix::core {

BondTable::BondTable() : adjacency_(std::make_shared<AdjacencyCell>()) {}

std::size_t BondTable::size() const {
  return std::min({atom_a().size(), atom_b().size(), order().size(), provenance().size()});
}

const BondAdjacency& BondTable::adjacency(std::uint32_t atom_count) const {
  AdjacencyCell& cell = *adjacency_;
  std::call_once(cell.once, [&] {
    const std::size_t m = size();
    cell.value.emplace(
        BondAdjacency::build(atom_a().first(m), atom_b().first(m), atom_count));
  });
  return *cell.value;
}

namespace {

// Gives the whole pages of records already read back to the system. The
// storage stays allocated, and is freed as usual; a given-back page reads as
// zeros, so no record below the mark may be read after it is given.
class RecordsBehind {
 public:
  explicit RecordsBehind(const std::vector<BondRecord>& records)
      : begin_(reinterpret_cast<std::uintptr_t>(records.data())),
        given_(round_down(begin_ + page_size() - 1)) {}

  void give_back_below(std::size_t read) {
#if defined(__linux__)
    const std::uintptr_t end = round_down(begin_ + read * sizeof(BondRecord));
    if (end <= given_) return;
    // Advice only: a refusal leaves the pages in place.
    (void)::madvise(reinterpret_cast<void*>(given_), end - given_, MADV_DONTNEED);
    given_ = end;
#else
    (void)read;
#endif
  }

 private:
  static std::uintptr_t page_size() {
#if defined(__linux__)
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return page;
#else
    return 4096;
#endif
  }
  static std::uintptr_t round_down(std::uintptr_t address) {
    return address / page_size() * page_size();
  }

  std::uintptr_t begin_;
  // Pages below this address are given back; the first whole page of the
  // records to start with, as the page before it holds other memory too.
  std::uintptr_t given_;
};

}  // namespace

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
  RecordsBehind behind(records);
  constexpr std::size_t kStep = std::size_t{1} << 15;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const BondRecord& r = records[i];
    atom_a.push_back(r.atom_a);
    atom_b.push_back(r.atom_b);
    order.push_back(r.order);
    provenance.push_back(r.provenance);
    if ((i + 1) % kStep == 0) behind.give_back_below(i + 1);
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
