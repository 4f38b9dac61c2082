#include "vexora/api/json/float_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vexora::api {
namespace {

// `std::to_chars` without a precision gives the shortest round-trip digits,
// nearest to the exact value with ties to even; only the layout is ours.
// How a layout writes what the digits cannot: JSON has no non-finite
// numbers; debug text names them and leaves out the exponent's plus sign.
struct Layout {
  bool debug = false;
};

// Fixed notation when the exponent of the first digit lies in
// [min_fixed, max_fixed]; `debug` chooses by magnitude instead (below).
template <class F>
void write_float(std::string& out, F value, int min_fixed, int max_fixed, Layout layout = {}) {
  if (!std::isfinite(value)) {
    if (!layout.debug) {
      out += "null";
    } else if (std::isnan(value)) {
      out += "NaN";
    } else {
      out += value < 0 ? "-inf" : "inf";
    }
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char sci[64];
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  // Layout of the scientific form: [-]d[.ddd]e(+|-)XX. The text is composed
  // in `text` and appended once; at most 17 digits and 20 padding zeros
  // (fixed notation ends at exponent 15) fit easily.
  char text[64];
  std::size_t n_out = 0;
  const char* p = sci;
  const char* end = res.ptr;
  if (*p == '-') {
    text[n_out++] = '-';
    ++p;
  }
  char digits[32];
  int n = 0;
  while (p != end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  ++p;
  int exponent = 0;
  while (p != end) exponent = exponent * 10 + (*p++ - '0');
  if (negative_exponent) exponent = -exponent;

  auto put = [&](const char* s, int count) {
    for (int i = 0; i < count; ++i) text[n_out++] = s[i];
  };
  auto zeros = [&](int count) {
    for (int i = 0; i < count; ++i) text[n_out++] = '0';
  };
  bool fixed = exponent >= min_fixed && exponent <= max_fixed;
  if (layout.debug) {
    // By the value itself, not its digits: every f32 compared in double
    // lies on the same side of 1e16 and 1e-4 as the exact decimal.
    const double magnitude = std::fabs(static_cast<double>(value));
    fixed = magnitude < 1e16 && magnitude >= 1e-4;
  }
  if (fixed) {
    if (exponent >= n - 1) {
      put(digits, n);
      zeros(exponent - n + 1);
      put(".0", 2);
    } else if (exponent >= 0) {
      put(digits, exponent + 1);
      text[n_out++] = '.';
      put(digits + exponent + 1, n - exponent - 1);
    } else {
      put("0.", 2);
      zeros(-exponent - 1);
      put(digits, n);
    }
  } else {
    text[n_out++] = digits[0];
    if (n > 1) {
      text[n_out++] = '.';
      put(digits + 1, n - 1);
    }
    text[n_out++] = 'e';
    if (exponent < 0) {
      text[n_out++] = '-';
    } else if (!layout.debug) {
      text[n_out++] = '+';
    }
    const auto exp_res =
        std::to_chars(text + n_out, text + sizeof text, exponent < 0 ? -exponent : exponent);
    n_out = static_cast<std::size_t>(exp_res.ptr - text);
  }
  out.append(text, n_out);
}

}  // namespace

void write_f32(std::string& out, float value) { write_float(out, value, -6, 12); }

void write_f64(std::string& out, double value) { write_float(out, value, -5, 15); }

void write_f32_debug(std::string& out, float value) {
  write_float(out, value, 0, 0, Layout{.debug = true});
}

void write_f32_fixed8(std::string& out, float value) {
  // The sign is ours so that negative zero and negative values that round
  // to zero keep their "-". With a precision, `std::to_chars` rounds the
  // exact binary value (the float widens to double exactly), ties to even.
  if (std::signbit(value)) out += '-';
  // The largest f32 has 39 integral digits; with the point and eight
  // places it fits.
  char text[64];
  const auto res = std::to_chars(text, text + sizeof text, std::fabs(static_cast<double>(value)),
                                 std::chars_format::fixed, 8);
  out.append(text, static_cast<std::size_t>(res.ptr - text));
}

}  // namespace vexora::api
