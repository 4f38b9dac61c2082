// Borrow flags: how a mutable Python object keeps two calls from using it at
// once. Converting an argument can run Python code (`__index__`, `__float__`)
// and a callback can re-enter the object, so "in use" is a state of the
// object, not of a thread. A refused borrow raises RuntimeError; nothing
// waits.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>

namespace trevanix::py {

// One word per object: 0 when free, the number of readers while shared,
// all bits set while one caller holds it exclusively.
class BorrowFlag {
 public:
  static constexpr std::uintptr_t kExclusive = ~std::uintptr_t{0};

  // Fails while the object is held exclusively (or, never in practice, when
  // the reader count would reach the exclusive mark).
  bool try_shared() {
    std::uintptr_t word = word_.load(std::memory_order_relaxed);
    do {
      if (word >= kExclusive - 1) return false;
    } while (!word_.compare_exchange_weak(word, word + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed));
    return true;
  }
  void release_shared() { word_.fetch_sub(1, std::memory_order_release); }

  // Fails while any borrow, shared or exclusive, is held.
  bool try_exclusive() {
    std::uintptr_t free = 0;
    return word_.compare_exchange_strong(free, kExclusive, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }
  void release_exclusive() { word_.store(0, std::memory_order_release); }

  std::uintptr_t word() const { return word_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uintptr_t> word_{0};
};

// A reading member's borrow for the length of one call, released on every
// path. When refused it holds nothing and RuntimeError "Already mutably
// borrowed" is set.
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag) : flag_(&flag) {
    if (!flag.try_shared()) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      flag_ = nullptr;
    }
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  ~SharedBorrow() {
    if (flag_ != nullptr) flag_->release_shared();
  }
  explicit operator bool() const { return flag_ != nullptr; }

 private:
  BorrowFlag* flag_;
};

// A changing member's borrow for the length of one call, released on every
// path. When refused it holds nothing and RuntimeError "Already borrowed" is
// set.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag) : flag_(&flag) {
    if (!flag.try_exclusive()) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      flag_ = nullptr;
    }
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ~ExclusiveBorrow() {
    if (flag_ != nullptr) flag_->release_exclusive();
  }
  explicit operator bool() const { return flag_ != nullptr; }

 private:
  BorrowFlag* flag_;
};

}  // namespace trevanix::py
