// The integer chains real files use ([Delta] [RunLength] [IntegerPacking]
// ByteArray) decoded as a stream of runs, with no 64-bit list per stage:
// a column is walked once to learn its range and once more to write it at
// its final width. The stream only ever agrees with the general decoder: a
// walk succeeds exactly when the general decoder succeeds on the chain with
// the same expected count, and gives its values in order. Where it cannot
// tell (another shape, a failing check), it declines and the general
// decoder decodes the chain, so every finding comes from there.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "trevanix/bcif/codec/data_type.hpp"
#include "trevanix/bcif/codec/encoding.hpp"

namespace trevanix::bcif::codec {

class IntegerStream {
 public:
  // The stream of `chain` over `payload` when the chain has the stream's
  // shape and every check that needs no value passes for `expected` values
  // no more than `bound`; none otherwise. A run-length step here is always
  // pinned to `expected`, so the general decoder draws nothing from a
  // budget for it either.
  static std::optional<IntegerStream> of(std::span<const Encoding> chain, std::span<const std::uint8_t> payload,
                                         std::uint64_t expected, std::uint64_t bound);

  // Calls run(value, count), count >= 1, for the values in order, `count`
  // equal values at a time. False when the general decoder fails on the
  // chain; `run` may then have seen some values.
  template <class Run>
  bool walk(Run&& run) const {
    switch (type_) {
      case DataType::Int8: return walk_typed<std::int8_t>(run);
      case DataType::Uint8: return walk_typed<std::uint8_t>(run);
      case DataType::Int16: return walk_typed<std::int16_t>(run);
      case DataType::Uint16: return walk_typed<std::uint16_t>(run);
      case DataType::Int32: return walk_typed<std::int32_t>(run);
      case DataType::Uint32: return walk_typed<std::uint32_t>(run);
      default: return false;
    }
  }

  // The values a successful walk gives: always the expected count.
  std::uint64_t count() const { return count_; }

 private:
  template <class T>
  static std::int64_t word_at(const std::uint8_t* data, std::uint64_t j) {
    T w;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&w, data + j * sizeof(T), sizeof(T));
    } else {
      using U = std::make_unsigned_t<T>;
      U u = 0;
      for (std::size_t k = 0; k < sizeof(T); ++k) {
        u |= static_cast<U>(static_cast<U>(data[j * sizeof(T) + k]) << (8 * k));
      }
      w = static_cast<T>(u);
    }
    return static_cast<std::int64_t>(w);
  }

  template <class T, class Run>
  bool walk_typed(Run& run) const {
    return packing_ ? walk_words<T, true>(run) : walk_words<T, false>(run);
  }

  template <class T, bool kPacking, class Run>
  bool walk_words(Run& run) const {
    const std::uint8_t* data = payload_.data();
    const std::uint64_t words = payload_.size() / sizeof(T);
    std::uint64_t j = 0;
    std::uint64_t unpacked = 0;
    // The next value of the integer stage: 1 a value, 0 the end, -1 a
    // failure, with the packing checks of the general decoder.
    const auto next = [&](std::int64_t& out) -> int {
      if constexpr (!kPacking) {
        if (j == words) return 0;
        out = word_at<T>(data, j++);
        return 1;
      } else {
        std::int64_t acc = 0;
        for (;;) {
          // Trailing sentinels whose sum is not zero leave a value unfinished.
          if (j == words) return acc == 0 ? 0 : -1;
          const std::int64_t w = word_at<T>(data, j++);
          if (__builtin_add_overflow(acc, w, &acc)) return -1;
          if (w == upper_ || (has_lower_ && w == lower_)) continue;
          if (unpacked == packed_size_) return -1;
          ++unpacked;
          out = acc;
          return 1;
        }
      }
    };
    std::int64_t acc = origin_;
    const auto emit = [&](std::int64_t value, std::uint64_t n) -> bool {
      if (!delta_) {
        run(value, n);
        return true;
      }
      if (value == 0) {
        run(acc, n);
        return true;
      }
      for (std::uint64_t k = 0; k < n; ++k) {
        if (__builtin_add_overflow(acc, value, &acc)) return false;
        run(acc, 1);
      }
      return true;
    };
    int got = 0;
    std::int64_t value = 0;
    if (!run_length_) {
      while ((got = next(value)) == 1) {
        if (!emit(value, 1)) return false;
      }
      if (got < 0) return false;
    } else {
      std::uint64_t produced = 0;
      for (;;) {
        got = next(value);
        if (got < 0) return false;
        if (got == 0) break;
        std::int64_t length = 0;
        if (next(length) != 1 || length < 0) return false;
        const auto n = static_cast<std::uint64_t>(length);
        if (n > count_ - produced) return false;
        if (n != 0 && !emit(value, n)) return false;
        produced += n;
      }
      if (produced != count_) return false;
    }
    if constexpr (kPacking) {
      if (unpacked != packed_size_) return false;
    }
    return true;
  }

  std::span<const std::uint8_t> payload_;
  DataType type_ = DataType::Uint8;
  bool packing_ = false;
  bool has_lower_ = false;
  std::int64_t upper_ = 0;
  std::int64_t lower_ = 0;
  std::uint64_t packed_size_ = 0;
  bool run_length_ = false;
  bool delta_ = false;
  std::int64_t origin_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace trevanix::bcif::codec
