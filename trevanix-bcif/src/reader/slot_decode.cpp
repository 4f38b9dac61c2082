#include "trevanix/bcif/reader/slot_decode.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "trevanix/bcif/columns/column_decoding.hpp"
#include "trevanix/bcif/columns/decoded_column.hpp"
#include "trevanix/core/parallel/pool_threads.hpp"

namespace trevanix::bcif {

using core::Diagnostic;
using core::err;

namespace {

// Columns decoded at once. A column holds no per-stage list while it is
// decoded, so the number changes little of what the read holds at its peak
// (a 5M-atom read: 675 MB at three, 693 MB at eight), and a large file's
// columns finish far sooner side by side.
constexpr std::size_t kColumnsAtOnce = 8;

std::optional<Diagnostic> one_after_another(const std::vector<SlotJob>& jobs, std::uint64_t rows,
                                            std::uint64_t output_bound, codec::ValueBudget& budget,
                                            AtomColumns& columns) {
  for (const SlotJob& job : jobs) {
    auto decoded = DecodedColumn::decode_borrowed(*job.column, rows, job.float_slot, output_bound, &budget);
    if (!decoded) return std::move(decoded).error();
    columns.slots[job.slot].emplace(std::move(decoded).value());
  }
  return std::nullopt;
}

// One column decoded on the pool: its result, and what it took from the
// shared budget in order.
struct Outcome {
  std::optional<codec::ValueBudget> budget;
  std::optional<core::Result<ColumnDecoding, Diagnostic>> prepared;
  std::optional<core::Result<DecodedColumn, Diagnostic>> result;
  std::vector<std::uint64_t> taken;
  bool contended = false;
};

std::optional<Diagnostic> side_by_side(const std::vector<SlotJob>& jobs, std::uint64_t rows,
                                       std::uint64_t output_bound, codec::ValueBudget& budget,
                                       AtomColumns& columns) {
  // The columns together take no more than the file's budget has left, so
  // decoding them at once costs no more memory than one after another.
  std::atomic<std::uint64_t> left{budget.remaining()};
  std::vector<Outcome> outcomes(jobs.size());
  const auto on_pool = [&](auto&& step) {
    // No more threads than the process may run: the thread library warns on
    // stderr about every worker it refuses.
    const std::size_t usable = std::max<std::size_t>(core::usable_pool_threads(), 1);
    tbb::task_arena arena(static_cast<int>(std::min(kColumnsAtOnce, usable)));
    arena.execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, jobs.size(), 1),
                        [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) step(i);
                        });
    });
  };
  // Checked on the pool, the row arrays taken here, written on the pool:
  // every array that outlives the decoding comes from this thread's heap,
  // which the next read reuses (a pool thread's heap keeps what is freed
  // into it for that thread alone).
  on_pool([&](std::size_t i) {
    Outcome& o = outcomes[i];
    o.budget.emplace(codec::ValueBudget::shared(left, o.taken));
    o.prepared.emplace(
        ColumnDecoding::prepare(*jobs[i].column, rows, jobs[i].float_slot, output_bound, &*o.budget));
    o.contended = o.budget->contended();
  });
  for (Outcome& o : outcomes) {
    if (!o.contended && *o.prepared) (*o.prepared)->reserve();
  }
  on_pool([&](std::size_t i) {
    Outcome& o = outcomes[i];
    if (o.contended) return;
    if (!*o.prepared) {
      o.result.emplace(err(std::move(*o.prepared).error()));
    } else {
      o.result.emplace(std::move(*o.prepared).value().finish(&*o.budget));
      o.contended = o.budget->contended();
    }
    o.prepared.reset();
  });
  // Taken in file order: each column's draws replayed against the file's
  // budget fail exactly where one after another would have failed, since a
  // column's draws do not depend on what the others drew.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Outcome& o = outcomes[i];
    const SlotJob& job = jobs[i];
    if (o.contended) {
      o.result.reset();
      auto again = DecodedColumn::decode_borrowed(*job.column, rows, job.float_slot, output_bound, &budget);
      if (!again) return std::move(again).error();
      columns.slots[job.slot].emplace(std::move(again).value());
      continue;
    }
    for (const std::uint64_t values : o.taken) {
      if (auto overdrawn = budget.take(values)) return overdrawn;
    }
    if (!*o.result) return std::move(*o.result).error();
    columns.slots[job.slot].emplace(std::move(*o.result).value());
    o.result.reset();
  }
  return std::nullopt;
}

}  // namespace

bool decodes_side_by_side(std::size_t jobs, std::uint64_t rows) {
  if (jobs < 2 || rows < kSideBySideRows) return false;
  const std::size_t threads = core::usable_pool_threads();
  return threads > 1;
}

std::optional<Diagnostic> decode_slots(const std::vector<SlotJob>& jobs, std::uint64_t rows,
                                       std::uint64_t output_bound, codec::ValueBudget& budget,
                                       AtomColumns& columns, SlotDecoding how) {
  const bool pool = how == SlotDecoding::SideBySide ||
                    (how == SlotDecoding::Auto && decodes_side_by_side(jobs.size(), rows));
  return pool ? side_by_side(jobs, rows, output_bound, budget, columns)
              : one_after_another(jobs, rows, output_bound, budget, columns);
}

}  // namespace trevanix::bcif
