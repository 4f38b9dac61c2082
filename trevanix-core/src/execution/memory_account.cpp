/*
 * Counts reserved bytes against a budget with atomics instead of a lock. try_reserve hands out a
 * MemoryReservation that gives its bytes back through release, or partly through lower.
 */
#include "trevanix/core/execution/memory_account.hpp"

#include "trevanix/core/execution/memory_reservation.hpp"

namespace trevanix::core {

std::shared_ptr<MemoryAccount> MemoryAccount::create(MemoryBudget budget) {
  return std::make_shared<MemoryAccount>(Token{}, budget);
}

Result<MemoryReservation, BudgetFailure> MemoryAccount::try_reserve(std::size_t bytes) {
  std::size_t current = reserved_.load(std::memory_order_acquire);
  std::size_t total = 0;
  for (;;) {
    // An overflowing sum is refused like one past the budget: wrapping
    // would let a huge request through.
    if (__builtin_add_overflow(current, bytes, &total) || total > budget_.bytes) {
      // With a budget of 100 and 70 held, asking for 50 fails and reports 30 left.
      const std::size_t left = current > budget_.bytes ? 0 : budget_.bytes - current;
      return err(BudgetFailure{bytes, left});
    }
    // A failed exchange reloads current, so the budget test runs again on the fresh value.
    if (reserved_.compare_exchange_weak(current, total, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
      break;
    }
  }
  // Raises the peak only while total exceeds it; a higher value from another thread ends the loop.
  std::size_t peak = peak_reserved_.load(std::memory_order_acquire);
  while (total > peak && !peak_reserved_.compare_exchange_weak(
                             peak, total, std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
  return MemoryReservation(shared_from_this(), bytes);
}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    // The bytes held so far go back first, or they would stay counted.
    release();
    account_ = std::move(other.account_);
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

void MemoryReservation::release() {
  if (account_) {
    account_->release(bytes_);
  }
  account_.reset();
  bytes_ = 0;
}

// Only shrinks: an equal or larger size changes nothing.
void MemoryReservation::lower(std::size_t bytes) {
  if (!account_ || bytes >= bytes_) return;
  account_->release(bytes_ - bytes);
  bytes_ = bytes;
}

}  // namespace trevanix::core
