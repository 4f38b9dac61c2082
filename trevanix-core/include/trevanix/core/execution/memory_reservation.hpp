// Proof that bytes are reserved from a memory account; they stay counted
// until the reservation goes away.
#pragma once

#include <cstddef>
#include <memory>

#include "trevanix/core/execution/memory_account.hpp"

namespace trevanix::core {

// Move-only: exactly one owner gives the bytes back. Holders that share one
// reservation (the coordinate blocks of a structure, say) keep it behind a
// std::shared_ptr, and the bytes return with the last of them.
class MemoryReservation {
 public:
  MemoryReservation(MemoryReservation&& other) noexcept
      : account_(std::move(other.account_)), bytes_(other.bytes_) {
    other.bytes_ = 0;
  }
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation() { release(); }

  std::size_t bytes() const { return bytes_; }
  const std::shared_ptr<MemoryAccount>& account() const { return account_; }

  // Gives the bytes back now; later calls and the destructor do nothing.
  void release();

  // Keeps only `bytes` (when fewer than held): the excess leaves the account
  // at once, so no other holder can take it before the smaller count is kept.
  void lower(std::size_t bytes);

 private:
  friend class MemoryAccount;
  MemoryReservation(std::shared_ptr<MemoryAccount> account, std::size_t bytes)
      : account_(std::move(account)), bytes_(bytes) {}

  std::shared_ptr<MemoryAccount> account_;
  std::size_t bytes_ = 0;
};

}  // namespace trevanix::core
