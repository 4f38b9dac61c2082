/*
 * Limits how many callers are admitted at once to twice the pool's thread count. enter() blocks
 * while the gate is full, and the Permit it returns gives the place back through leave() when
 * destroyed. mutex_ guards both counts.
 */
#include "trevanix/core/parallel/admission.hpp"

#include <limits>

namespace trevanix::core {

// Doubling saturates at the largest size_t instead of wrapping.
Admission::Admission(std::size_t pool_threads)
    : capacity_(pool_threads > std::numeric_limits<std::size_t>::max() / 2
                    ? std::numeric_limits<std::size_t>::max()
                    : pool_threads * 2) {}

Admission::Permit Admission::enter() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  room_.wait(lock, [this] { return admitted_ < capacity_; });
  --waiting_;
  ++admitted_;
  return Permit(this);
}

void Admission::leave() {
  {
    std::lock_guard lock(mutex_);
    --admitted_;
  }
  room_.notify_one();
}

Admission::Permit::~Permit() {
  if (gate_ != nullptr) {
    gate_->leave();
  }
}

std::size_t Admission::admitted() const {
  std::lock_guard lock(mutex_);
  return admitted_;
}

std::size_t Admission::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace trevanix::core
