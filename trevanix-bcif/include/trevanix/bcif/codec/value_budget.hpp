// The values one read may decode in total, over every category, column,
// mask and run of a file. A per-step or per-category bound leaves the
// product open: a hundred short run-length columns of a few bytes each
// would otherwise expand to rows x columns values.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/io/limits.hpp"

namespace trevanix::bcif::codec {

// The values a file of `input_bytes` bytes may decode: 2^20 + 6 per input
// byte, saturating. Real entries decode well under one value per input
// byte; six keep room for files that run-length encode most columns, while
// the worst case (every value an owned document value of a few dozen
// bytes) stays within a few hundred bytes of memory per input byte.
constexpr std::uint64_t decoded_values_bound(std::uint64_t input_bytes) {
  constexpr std::uint64_t kBase = std::uint64_t{1} << 20;
  constexpr std::uint64_t kPerByte = 6;
  if (input_bytes > (UINT64_MAX - kBase) / kPerByte) return UINT64_MAX;
  return kBase + kPerByte * input_bytes;
}

class ValueBudget {
 public:
  explicit ValueBudget(std::uint64_t values) : limit_(values) {}
  static ValueBudget unbounded() { return ValueBudget(UINT64_MAX); }

  // A budget for one column decoded beside others: every take draws from
  // `left`, shared by all of them, and is written to `taken` in order, so
  // that the file's own budget can replay the takes column by column in
  // file order afterwards. A take that finds `left` too small fails and
  // marks the budget contended: the file's budget may still have had room
  // for it (later columns drew first), so the column must be decoded again
  // against that budget.
  static ValueBudget shared(std::atomic<std::uint64_t>& left, std::vector<std::uint64_t>& taken) {
    ValueBudget budget(UINT64_MAX);
    budget.left_ = &left;
    budget.taken_ = &taken;
    return budget;
  }

  // Takes `values` from the budget, or leaves it unchanged and returns the
  // E1901 finding ("rows per category", the total the file asked for).
  std::optional<core::Diagnostic> take(std::uint64_t values) {
    if (left_ != nullptr) return take_shared(values);
    if (values > limit_ - spent_) {
      const std::uint64_t asked = values > UINT64_MAX - spent_ ? UINT64_MAX : spent_ + values;
      return core::Limits::exceeded("rows per category", asked);
    }
    spent_ += values;
    return std::nullopt;
  }

  // What is left to take.
  std::uint64_t remaining() const { return limit_ - spent_; }
  bool contended() const { return contended_; }

 private:
  std::optional<core::Diagnostic> take_shared(std::uint64_t values) {
    std::uint64_t left = left_->load(std::memory_order_relaxed);
    do {
      if (values > left) {
        contended_ = true;
        return core::Limits::exceeded("rows per category", values);
      }
    } while (!left_->compare_exchange_weak(left, left - values, std::memory_order_relaxed));
    taken_->push_back(values);
    return std::nullopt;
  }

  std::uint64_t limit_;
  std::uint64_t spent_ = 0;
  std::atomic<std::uint64_t>* left_ = nullptr;
  std::vector<std::uint64_t>* taken_ = nullptr;
  bool contended_ = false;
};

}  // namespace trevanix::bcif::codec
