/*
 * Walks the members of a selection in stored order through one next(), whichever of four layouts
 * backs it. A factory sets the mode and the starting state, and next() advances cur_, pos_ or
 * word_ according to that mode. The iterator views the caller's arrays without owning them, so
 * they must outlive it.
 */
#include "trevanix/core/selection/selection_iter.hpp"

#include <bit>

namespace trevanix::core {

namespace {

// Word indices from here on would give members beyond 32 bits.
constexpr std::size_t kWordLimit = std::size_t{1} << 26;

}  // namespace

SelectionIter SelectionIter::counter(std::uint32_t start, std::uint32_t end) {
  SelectionIter it;
  it.mode_ = Mode::Counter;
  it.cur_ = start;
  it.end_ = end;
  return it;
}

SelectionIter SelectionIter::range_walk(std::span<const IndexRange> ranges) {
  SelectionIter it;
  it.mode_ = Mode::Ranges;
  it.ranges_ = ranges;
  it.cur_ = ranges.empty() ? 0 : ranges[0].start;
  return it;
}

SelectionIter SelectionIter::index_walk(std::span<const std::uint32_t> indices) {
  SelectionIter it;
  it.mode_ = Mode::Indices;
  it.indices_ = indices;
  return it;
}

SelectionIter SelectionIter::bitmap_walk(std::span<const std::uint64_t> words) {
  SelectionIter it;
  it.mode_ = Mode::Bitmap;
  it.words_ = words;
  it.word_ = words.empty() ? 0 : words[0];
  return it;
}

std::optional<std::uint32_t> SelectionIter::next() {
  switch (mode_) {
    case Mode::Counter:
      if (cur_ >= end_) return std::nullopt;
      return cur_++;
    case Mode::Ranges:
      while (pos_ < ranges_.size()) {
        const IndexRange r = ranges_[pos_];
        // After a finished range cur_ still holds that range's end, so it jumps over the gap to
        // the next start.
        if (cur_ < r.start) cur_ = r.start;
        // cur_ < end <= 2^32 - 1, so the increment cannot wrap.
        if (cur_ < r.end) return cur_++;
        ++pos_;
      }
      return std::nullopt;
    case Mode::Indices:
      if (pos_ >= indices_.size()) return std::nullopt;
      return indices_[pos_++];
    case Mode::Bitmap:
      while (pos_ < words_.size() && pos_ < kWordLimit) {
        if (word_ != 0) {
          const auto bit = static_cast<std::uint32_t>(std::countr_zero(word_));
          // Clears the lowest set bit, which is the one just found: word 0b1010 at pos_ 1 yields
          // 65, then 67.
          word_ &= word_ - 1;
          return static_cast<std::uint32_t>(pos_ * 64) + bit;
        }
        ++pos_;
        word_ = pos_ < words_.size() ? words_[pos_] : 0;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace trevanix::core
