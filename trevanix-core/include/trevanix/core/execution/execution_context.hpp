// What one selection or spatial operation runs under: a cancellation flag,
// a memory account, the shared worker pool and an admission gate.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "trevanix/core/execution/memory_account.hpp"
#include "trevanix/core/execution/memory_reservation.hpp"
#include "trevanix/core/parallel/admission.hpp"
#include "trevanix/core/parallel/shared_pool.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::core {

class ExecutionContext {
 public:
  // The default context: a fresh flag, a fresh account of
  // kDefaultMemoryBudgetBytes, the process-wide pool (started here on first
  // use) and a fresh gate of twice the pool's threads.
  ExecutionContext() : ExecutionContext(MemoryBudget{kDefaultMemoryBudgetBytes}) {}
  explicit ExecutionContext(MemoryBudget budget)
      : ExecutionContext(budget, SharedPool::process_wide()) {}
  ExecutionContext(MemoryBudget budget, std::shared_ptr<SharedPool> pool);

  Result<MemoryReservation, BudgetFailure> try_reserve(std::size_t bytes) {
    return memory_->try_reserve(bytes);
  }

  // Work that sees the flag set stops; the flag stays set.
  bool cancelled() const { return cancelled_->load(std::memory_order_acquire); }
  void cancel() { cancelled_->store(true, std::memory_order_release); }

  const std::shared_ptr<MemoryAccount>& memory() const { return memory_; }
  const std::shared_ptr<std::atomic<bool>>& cancellation_flag() const { return cancelled_; }
  const std::shared_ptr<SharedPool>& pool() const { return pool_; }
  const std::shared_ptr<Admission>& admission() const { return admission_; }
  std::size_t threads() const { return threads_; }

 private:
  std::shared_ptr<MemoryAccount> memory_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::shared_ptr<SharedPool> pool_;
  std::shared_ptr<Admission> admission_;
  std::size_t threads_;
};

}  // namespace trevanix::core
