// RangeList: an ascending list of index ranges that holds up to four ranges
// inside the value and spills to separately allocated storage beyond that,
// so the common few-block selections allocate nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/selection/index_range.hpp"

namespace trevanix::core {

class RangeList {
 public:
  static constexpr std::size_t kInline = 4;

  RangeList() = default;
  explicit RangeList(std::span<const IndexRange> ranges) {
    for (const auto& r : ranges) push_back(r);
  }

  std::size_t size() const { return spilled_.empty() ? inline_len_ : spilled_.size(); }
  bool empty() const { return size() == 0; }
  std::span<const IndexRange> ranges() const {
    if (!spilled_.empty()) return spilled_;
    return std::span<const IndexRange>(inline_.data(), inline_len_);
  }
  // True once the list needed storage outside the value.
  bool spilled() const { return !spilled_.empty(); }

  void push_back(IndexRange r) {
    if (!spilled_.empty()) {
      spilled_.push_back(r);
    } else if (inline_len_ < kInline) {
      inline_[inline_len_++] = r;
    } else {
      spilled_.reserve(2 * kInline);
      spilled_.assign(inline_.begin(), inline_.end());
      spilled_.push_back(r);
    }
  }
  IndexRange& back() { return spilled_.empty() ? inline_[inline_len_ - 1] : spilled_.back(); }

  friend bool operator==(const RangeList& a, const RangeList& b) {
    const auto x = a.ranges();
    const auto y = b.ranges();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!(x[i] == y[i])) return false;
    }
    return true;
  }

 private:
  std::array<IndexRange, kInline> inline_{};
  std::uint32_t inline_len_ = 0;
  std::vector<IndexRange> spilled_;  // all ranges, once there are more than four
};

}  // namespace trevanix::core
