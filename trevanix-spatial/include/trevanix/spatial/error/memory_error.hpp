// Why the execution context's memory account turned a spatial build down.
#pragma once

#include <cstdint>
#include <variant>

#include "trevanix/core/execution/memory_account.hpp"

namespace trevanix::spatial {

struct MemoryError {
  // The account has no budget at all.
  struct ZeroBudget {
    friend bool operator==(const ZeroBudget&, const ZeroBudget&) = default;
  };
  // A reservation was refused: what was asked for, and what was left (0 when
  // nothing was).
  struct Exceeded {
    std::uint64_t requested = 0;
    std::uint64_t available = 0;
    friend bool operator==(const Exceeded&, const Exceeded&) = default;
  };

  MemoryError(ZeroBudget v) : value(v) {}  // NOLINT: implicit by design
  MemoryError(Exceeded v) : value(v) {}    // NOLINT

  // The account's refusal of a reservation.
  static MemoryError from(const core::BudgetFailure& failure) {
    return Exceeded{failure.requested, failure.available};
  }

  std::variant<ZeroBudget, Exceeded> value;
  friend bool operator==(const MemoryError&, const MemoryError&) = default;
};

}  // namespace trevanix::spatial
