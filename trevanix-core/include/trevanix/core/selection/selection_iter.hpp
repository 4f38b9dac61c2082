// SelectionIter: the members of a borrowed AtomSelection in ascending order.
// The selection must outlive the iterator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>

#include "trevanix/core/selection/index_range.hpp"

namespace trevanix::core {

class SelectionIterator;

class SelectionIter {
 public:
  // Every index of [start, end); the empty range for no members.
  static SelectionIter counter(std::uint32_t start, std::uint32_t end);
  // The members of each range in turn; empty ranges yield nothing.
  static SelectionIter range_walk(std::span<const IndexRange> ranges);
  static SelectionIter index_walk(std::span<const std::uint32_t> indices);
  // Every set bit, word by word.
  static SelectionIter bitmap_walk(std::span<const std::uint64_t> words);

  std::optional<std::uint32_t> next();

  // Input iteration: `for (std::uint32_t atom : selection.iter())`.
  SelectionIterator begin() const;
  std::default_sentinel_t end() const { return {}; }

 private:
  enum class Mode : std::uint8_t { Counter, Ranges, Indices, Bitmap };

  Mode mode_ = Mode::Counter;
  std::uint32_t cur_ = 0;  // counter and range walk: next candidate index
  std::uint32_t end_ = 0;  // counter: end of the range
  std::size_t pos_ = 0;    // range, index and word position
  std::span<const IndexRange> ranges_;
  std::span<const std::uint32_t> indices_;
  std::span<const std::uint64_t> words_;
  std::uint64_t word_ = 0;  // private copy of the current word, visited bits cleared
};

// An input iterator over a SelectionIter, ended by std::default_sentinel.
class SelectionIterator {
 public:
  using value_type = std::uint32_t;
  using difference_type = std::ptrdiff_t;

  SelectionIterator() = default;
  explicit SelectionIterator(SelectionIter it) : it_(it), cur_(it_.next()) {}
  std::uint32_t operator*() const { return *cur_; }
  SelectionIterator& operator++() {
    cur_ = it_.next();
    return *this;
  }
  void operator++(int) { ++*this; }
  friend bool operator==(const SelectionIterator& i, std::default_sentinel_t) { return !i.cur_; }

 private:
  SelectionIter it_;
  std::optional<std::uint32_t> cur_;
};

inline SelectionIterator SelectionIter::begin() const { return SelectionIterator(*this); }

}  // namespace trevanix::core
