// A byte budget shared by one operation and every reservation made under it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "trevanix/core/result.hpp"

namespace trevanix::core {

class MemoryReservation;

struct MemoryBudget {
  // The most bytes that may be reserved at one moment.
  std::size_t bytes = 0;
};

inline constexpr std::size_t kDefaultMemoryBudgetBytes = 100'000'000;

// Why a reservation was refused: what was asked for, and what was left when
// the attempt saw the account (0 when more than the budget was reserved).
struct BudgetFailure {
  std::size_t requested = 0;
  std::size_t available = 0;
  friend bool operator==(const BudgetFailure&, const BudgetFailure&) = default;
};

// Always held through a shared pointer: each reservation keeps its account
// alive, so the bytes it gives back always have somewhere to go.
class MemoryAccount : public std::enable_shared_from_this<MemoryAccount> {
 public:
  static std::shared_ptr<MemoryAccount> create(MemoryBudget budget);

  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;

  MemoryBudget budget() const { return budget_; }
  std::size_t reserved() const { return reserved_.load(std::memory_order_acquire); }
  std::size_t peak_reserved() const { return peak_reserved_.load(std::memory_order_acquire); }

  // Lock-free and allocation-free. A reservation is counted only by a swap
  // that kept the total within the budget, so the budget holds at every
  // moment however many threads reserve at once.
  Result<MemoryReservation, BudgetFailure> try_reserve(std::size_t bytes);

 private:
  friend class MemoryReservation;
  struct Token {};

 public:
  MemoryAccount(Token, MemoryBudget budget) : budget_(budget) {}

 private:
  void release(std::size_t bytes) { reserved_.fetch_sub(bytes, std::memory_order_acq_rel); }

  MemoryBudget budget_;
  std::atomic<std::size_t> reserved_{0};
  std::atomic<std::size_t> peak_reserved_{0};
};

}  // namespace trevanix::core
