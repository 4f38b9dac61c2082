// Reserving a build's estimate and lowering it to what the build keeps.
#pragma once

#include <cstdint>

#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/core/execution/memory_reservation.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"

namespace trevanix::spatial::budget {

inline core::Result<core::MemoryReservation, SpatialError> reserve(core::ExecutionContext& context,
                                                                  std::uint64_t bytes) {
  auto reserved = context.try_reserve(bytes);
  if (!reserved) {
    return core::err(SpatialError::Memory{MemoryError::from(reserved.error())});
  }
  return std::move(reserved).value();
}

// Keeps only what the build holds on to; the excess returns to the account.
inline core::MemoryReservation lower(core::MemoryReservation held, std::uint64_t bytes) {
  held.lower(static_cast<std::size_t>(bytes));
  return held;
}

// bytes_per_item * count, or NumericRange.
inline core::Result<std::uint64_t, SpatialError> bytes_for(std::uint64_t count,
                                                          std::uint64_t bytes_per_item) {
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(count, bytes_per_item, &total)) {
    return core::err(SpatialError::NumericRange{});
  }
  return total;
}

}  // namespace trevanix::spatial::budget
