// An admission gate: at most `capacity` pieces of parallel work at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace trevanix::core {

class Admission {
 public:
  // Capacity is twice the pool's threads, saturating at the largest count.
  explicit Admission(std::size_t pool_threads);

  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // Proof of admission; leaving lets the next waiter in.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

   private:
    friend class Admission;
    explicit Permit(Admission* gate) : gate_(gate) {}
    Admission* gate_;
  };

  // Waits while the gate is full. The gate must outlive the permit.
  Permit enter();

  std::size_t capacity() const { return capacity_; }
  std::size_t admitted() const;
  std::size_t waiting() const;

 private:
  void leave();

  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::size_t admitted_ = 0;
  std::size_t waiting_ = 0;
  std::size_t capacity_;
};

}  // namespace trevanix::core
