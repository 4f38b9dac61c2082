#include "language/number.hpp"

#include <bit>
#include <charconv>
#include <limits>
#include <system_error>

#include "language/ascii.hpp"

namespace trevanix::query::number {
namespace {

enum class Shape { Decimal, Infinity, NaN };

struct Syntax {
  Shape shape;
  bool negative;
  // The word without a leading "+" (std::from_chars takes "-" but not "+").
  std::string_view body;
  // For a decimal, whether its magnitude is at least 1 unless it is zero:
  // the position of the first significant digit relative to the point,
  // plus the exponent. Decides the direction of an out-of-range value.
  bool at_least_one;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<Syntax> syntax(std::string_view w) {
  Syntax s{Shape::Decimal, false, w, false};
  std::size_t i = 0;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
    s.negative = w[i] == '-';
    ++i;
  }
  if (w.size() > 0 && w[0] == '+') s.body = w.substr(1);
  std::string_view rest = w.substr(i);
  if (ascii::is_keyword(rest, "inf") || ascii::is_keyword(rest, "infinity")) {
    s.shape = Shape::Infinity;
    return s;
  }
  if (ascii::is_keyword(rest, "nan")) {
    s.shape = Shape::NaN;
    return s;
  }
  // Magnitude: count integer digits from the first non-zero one, or the zeros
  // after the point before it, saturating so that no exponent overflows.
  constexpr std::int64_t kCap = 1'000'000'000;
  std::int64_t lead = 0;
  bool significant = false;
  std::size_t digits = 0;
  while (i < w.size() && is_digit(w[i])) {
    if (significant || w[i] != '0') {
      significant = true;
      if (lead < kCap) ++lead;
    }
    ++digits;
    ++i;
  }
  if (i < w.size() && w[i] == '.') {
    ++i;
    while (i < w.size() && is_digit(w[i])) {
      if (!significant) {
        if (w[i] != '0') {
          significant = true;
        } else if (lead > -kCap) {
          --lead;
        }
      }
      ++digits;
      ++i;
    }
  }
  if (digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
      exp_negative = w[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < w.size() && is_digit(w[i])) {
      if (exponent < kCap) exponent = exponent * 10 + (w[i] - '0');
      ++exp_digits;
      ++i;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != w.size()) return std::nullopt;
  s.at_least_one = significant && lead + exponent > 0;
  return s;
}

template <class F>
std::optional<F> read_float(std::string_view word) {
  const std::optional<Syntax> s = syntax(word);
  if (!s) return std::nullopt;
  using Limits = std::numeric_limits<F>;
  switch (s->shape) {
    case Shape::Infinity:
      return s->negative ? -Limits::infinity() : Limits::infinity();
    case Shape::NaN: {
      // Built from its bits: the sign of a NaN survives no arithmetic.
      if constexpr (sizeof(F) == 4) {
        return std::bit_cast<F>(s->negative ? 0xffc00000u : 0x7fc00000u);
      } else {
        return std::bit_cast<F>(s->negative ? 0xfff8000000000000ull : 0x7ff8000000000000ull);
      }
    }
    case Shape::Decimal:
      break;
  }
  F value{};
  const char* first = s->body.data();
  const char* last = first + s->body.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // The library reports no value here; the rounded result is ±inf above
    // the range and ±0 below it.
    const F magnitude = s->at_least_one ? Limits::infinity() : F(0);
    return s->negative ? -magnitude : magnitude;
  }
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

// Sign and digits; the magnitude, or nothing above `limit`.
std::optional<std::uint64_t> read_magnitude(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<float> read_f32(std::string_view word) { return read_float<float>(word); }
std::optional<double> read_f64(std::string_view word) { return read_float<double>(word); }
std::optional<std::uint32_t> read_u32(std::string_view word) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  const auto m = read_magnitude(word, std::numeric_limits<std::uint32_t>::max());
  if (!m) return std::nullopt;
  return static_cast<std::uint32_t>(*m);
}

std::optional<std::int32_t> read_i32(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  const auto m = read_magnitude(word, limit);
  if (!m) return std::nullopt;
  const auto v = static_cast<std::int64_t>(*m);
  return static_cast<std::int32_t>(negative ? -v : v);
}

}  // namespace trevanix::query::number
