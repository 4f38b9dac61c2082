#include "document/number_parse.hpp"

#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

namespace trevanix::cif {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower[i]) return false;
  }
  return true;
}

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace

std::optional<std::int64_t> parse_cif_integer(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t acc = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (!is_digit(c)) return std::nullopt;
    int d = c - '0';
    if (acc < (kMin + d) / 10) return std::nullopt;
    acc = acc * 10 - d;
  }
  if (negative) return acc;
  if (acc == kMin) return std::nullopt;
  return -acc;
}

std::optional<double> parse_cif_float(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t body = i;
  if (i < n && !is_digit(text[i]) && text[i] != '.') {
    std::string_view word = text.substr(i);
    double x;
    if (equals_ignore_case(word, "inf") || equals_ignore_case(word, "infinity")) {
      x = std::numeric_limits<double>::infinity();
    } else if (equals_ignore_case(word, "nan")) {
      x = std::numeric_limits<double>::quiet_NaN();
    } else {
      return std::nullopt;
    }
    return negative ? -x : x;
  }

  // Mantissa: digits, optional full stop, digits; at least one digit.
  std::uint64_t m = 0;
  std::size_t digits = 0;
  std::size_t fraction_digits = 0;
  std::size_t first_nonzero = n;  // index of the first non-zero digit
  std::size_t point = n;          // index of the full stop
  for (; i < n; ++i) {
    char c = text[i];
    if (is_digit(c)) {
      if (digits < 19) m = m * 10 + static_cast<std::uint64_t>(c - '0');
      if (c != '0' && first_nonzero == n) first_nonzero = i;
      ++digits;
      if (point != n) ++fraction_digits;
    } else if (c == '.' && point == n) {
      point = i;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  // Exponent: e or E, optional sign, one or more digits (saturated).
  std::int64_t exponent = 0;
  bool has_exponent = false;
  if (i < n) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    if (i == n) return std::nullopt;
    for (; i < n; ++i) {
      if (!is_digit(text[i])) return std::nullopt;
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
    has_exponent = true;
  }

  // Both operands are exact below 2^53, so their quotient is the nearest value.
  if (!has_exponent && point != n && digits <= 15 && fraction_digits <= 22) {
    double x = static_cast<double>(m) / kPowersOfTen[fraction_digits];
    return negative ? -x : x;
  }

  double x = 0.0;
  auto res = std::from_chars(text.data() + body, text.data() + n, x, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // The conversion leaves the value alone when it overflows or underflows;
    // the nearest value is then the infinity or a zero. The decimal exponent
    // of the leading digit tells which.
    std::int64_t lead;
    if (first_nonzero == n) {
      lead = 0;
    } else if (point == n || first_nonzero < point) {
      std::size_t int_end = point == n ? mantissa_end : point;
      lead = static_cast<std::int64_t>(int_end - first_nonzero) - 1;
    } else {
      lead = -static_cast<std::int64_t>(first_nonzero - point);
    }
    x = (lead + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != text.data() + n) {
    return std::nullopt;
  }
  return negative ? -x : x;
}

}  // namespace trevanix::cif
