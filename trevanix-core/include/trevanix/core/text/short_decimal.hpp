// The digits of a short plain decimal read eight bytes at a time: readers
// of text formats spend much of their time on coordinates such as "-11.980".
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace trevanix::core {

struct ShortDecimal {
  std::uint64_t digits = 0;  // the digits as one integer, the full stop left out
  int fraction_digits = 0;   // digits after the full stop
  bool point = false;        // whether there was a full stop
};

// `body` (a number's text after its sign) when it is 1 to 8 bytes of
// decimal digits with at most one full stop and at least one digit; none
// for anything else, which the caller then reads the general way.
inline std::optional<ShortDecimal> short_decimal(std::string_view body) {
  if constexpr (std::endian::native != std::endian::little) return std::nullopt;
  const std::size_t n = body.size();
  if (n == 0 || n > 8) return std::nullopt;
  // Right-aligned behind leading zeros, the first byte the most significant.
  unsigned char bytes[8];
  std::memset(bytes, '0', sizeof bytes);
  std::memcpy(bytes + 8 - n, body.data(), n);
  std::uint64_t w = 0;
  std::memcpy(&w, bytes, sizeof w);

  ShortDecimal out;
  // The full stop's byte, found exactly: the high bit of each byte of `dots`
  // is set where that byte equals '.'.
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = w ^ 0x2E2E2E2E2E2E2E2EULL;
  const std::uint64_t dots = ~(((x & kLow7) + kLow7) | x | kLow7);
  if (dots != 0) {
    if ((dots & (dots - 1)) != 0 || n == 1) return std::nullopt;
    const int k = std::countr_zero(dots) / 8;
    // The bytes before the full stop move up one place over it.
    const std::uint64_t before = k == 0 ? 0 : w & ((std::uint64_t{1} << (8 * k)) - 1);
    const std::uint64_t after = k == 7 ? 0 : w & ~((std::uint64_t{1} << (8 * (k + 1))) - 1);
    w = (before << 8) | after | '0';
    out.point = true;
    out.fraction_digits = 7 - k;
  }
  // Every byte a digit: high nibble 3, and no carry past 9 when adding 6.
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
  if (((w & kHigh) | (((w + 0x0606060606060606ULL) & kHigh) >> 4)) != 0x3333333333333333ULL) {
    return std::nullopt;
  }
  // Pairs, then quadruples, then all eight digits combined.
  w = ((w & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
  w = ((w & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
  out.digits = ((w & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
  return out;
}

}  // namespace trevanix::core
