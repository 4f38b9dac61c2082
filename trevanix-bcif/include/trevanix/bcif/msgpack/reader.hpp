// Borrowing MessagePack pull reader. Values are read one header at a time;
// str, bin and ext payloads are handed out as views of the input, so the
// input must outlive everything read from it. Nesting is counted once per
// document: arrays, maps and ext values may nest 1023 levels deep, the
// top-level value counting as level 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "trevanix/bcif/msgpack/error.hpp"
#include "trevanix/bcif/msgpack/token.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::bcif::msgpack {

template <class T>
using Result = trevanix::core::Result<T, Error>;

inline constexpr std::uint32_t kDepthBudget = 1024;

// Storage reserved in advance for a declared count is capped at this many
// bytes; the rest grows as elements are actually read.
inline constexpr std::size_t kReserveCapBytes = std::size_t{1} << 20;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : input_(input) {}

  // Reads the next value header. An array or map opens a nesting level that
  // the caller closes with leave() once its elements are consumed; an ext
  // value is complete and only checks the budget.
  Result<Token> next();
  // Closes the innermost open array or map.
  void leave() {
    if (depth_ > 0) --depth_;
  }
  // Reads one whole value, nested values included, and discards it.
  Result<void> skip();
  // Discards `values` further values (the rest of an open container).
  Result<void> skip_values(std::uint64_t values);

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return input_.size() - pos_; }
  std::span<const std::uint8_t> input() const { return input_; }
  std::uint32_t depth() const { return depth_; }

  // How many elements of `element_size` bytes to reserve for a declared
  // count: never more than the bytes left (every element takes at least
  // one) nor more than kReserveCapBytes worth.
  std::size_t reserve_hint(std::uint64_t declared, std::size_t element_size) const;

 private:
  Result<void> open_level();
  bool take(std::size_t n, std::span<const std::uint8_t>& out);

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
};

}  // namespace trevanix::bcif::msgpack
