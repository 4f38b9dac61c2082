#include "trevanix/cif/document/value.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "document/number_parse.hpp"

namespace trevanix::cif {
namespace {

constexpr double kValuePowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace

std::string format_identifier_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of the shortest round-trip digits: at most a sign, 309
  // integer digits, or "0." and 323 zeros before the last digits.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

CifValueRef CifValueRef::parse(std::string_view text, bool quoted) {
  if (quoted) return CifValueRef::text(text);
  if (text.size() == 1) {
    if (text[0] == '?') return unknown();
    if (text[0] == '.') return inapplicable();
  }
  // Both number grammars start with a digit, a sign or a full stop, or with
  // the first letter of inf, infinity or nan: anything else is text, and
  // most atom_site text (names, components, chains) is told at once.
  if (text.empty()) return CifValueRef::text(text);
  switch (text[0]) {
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
    case '+': case '-': case '.': case 'i': case 'I': case 'n': case 'N':
      break;
    default:
      return CifValueRef::text(text);
  }
  // Nearly every number in a file is a plain decimal: an optional sign and
  // at most 15 digits with an optional full stop. Such a value is read in the
  // one pass that checks it, giving what the general grammars below give:
  // the digits form an exact integer, and a float divides it once by an exact
  // power of ten.
  if (text.size() <= 17) {
    const char* p = text.data();
    const char* const e = p + text.size();
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    std::uint64_t mantissa = 0;
    const char* const whole = p;
    while (p < e && static_cast<unsigned char>(*p - '0') < 10) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
    const auto whole_digits = static_cast<std::size_t>(p - whole);
    if (p == e) {
      if (whole_digits != 0 && whole_digits <= 15) {
        const auto n = static_cast<std::int64_t>(mantissa);
        return integer(negative ? -n : n, text);
      }
    } else if (*p == '.') {
      const char* const fraction = ++p;
      while (p < e && static_cast<unsigned char>(*p - '0') < 10) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
      }
      const auto fraction_digits = static_cast<std::size_t>(p - fraction);
      const std::size_t digits = whole_digits + fraction_digits;
      if (p == e && digits != 0 && digits <= 15) {
        const double x = static_cast<double>(mantissa) / kValuePowersOfTen[fraction_digits];
        return floating(negative ? -x : x, text);
      }
    }
  }
  bool float_marker = false;
  for (char c : text) {
    if (c == '.' || c == 'e' || c == 'E') {
      float_marker = true;
      break;
    }
  }
  if (float_marker) {
    if (auto x = parse_cif_float(text)) return floating(*x, text);
    return CifValueRef::text(text);
  }
  if (auto n = parse_cif_integer(text)) return integer(*n, text);
  if (auto x = parse_cif_float(text)) return floating(*x, text);
  return CifValueRef::text(text);
}

Identifier CifValueRef::printed() const {
  if (kind_ == ValueKind::Integer) return Identifier::owned(std::to_string(integer_));
  return Identifier::owned(format_identifier_float(float_));
}

bool operator==(const CifValueRef& a, const CifValueRef& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case ValueKind::Text:
      return a.text_ == b.text_;
    case ValueKind::Integer:
      return a.integer_ == b.integer_;
    case ValueKind::Float:
      return std::bit_cast<std::uint64_t>(a.float_) == std::bit_cast<std::uint64_t>(b.float_);
    case ValueKind::Inapplicable:
    case ValueKind::Unknown:
      break;
  }
  return true;
}

CifValue CifValue::from_ref(const CifValueRef& ref) {
  switch (ref.kind()) {
    case ValueKind::Text:
      return text(*ref.as_text());
    case ValueKind::Integer: {
      SharedText source;
      if (!ref.source_text().empty()) source = std::make_shared<const std::string>(ref.source_text());
      return integer(*ref.as_integer(), std::move(source));
    }
    case ValueKind::Float: {
      SharedText source;
      if (!ref.source_text().empty()) source = std::make_shared<const std::string>(ref.source_text());
      return floating(*ref.as_float(), std::move(source));
    }
    case ValueKind::Inapplicable:
      return inapplicable();
    case ValueKind::Unknown:
      break;
  }
  return unknown();
}

CifValue CifValue::parse(std::string_view text) { return from_ref(CifValueRef::parse(text, false)); }

Identifier CifValue::as_identifier() const {
  switch (kind_) {
    case ValueKind::Text:
      return Identifier::borrowed(*text_);
    case ValueKind::Integer:
      if (text_) return Identifier::borrowed(*text_);
      return Identifier::owned(std::to_string(integer_));
    case ValueKind::Float:
      if (text_) return Identifier::borrowed(*text_);
      return Identifier::owned(format_identifier_float(float_));
    case ValueKind::Inapplicable:
    case ValueKind::Unknown:
      break;
  }
  return {};
}

CifValueRef CifValue::as_ref() const {
  switch (kind_) {
    case ValueKind::Text:
      return CifValueRef::text(*text_);
    case ValueKind::Integer:
      return CifValueRef::integer(integer_, text_ ? std::string_view(*text_) : std::string_view());
    case ValueKind::Float:
      return CifValueRef::floating(float_, text_ ? std::string_view(*text_) : std::string_view());
    case ValueKind::Inapplicable:
      return CifValueRef::inapplicable();
    case ValueKind::Unknown:
      break;
  }
  return CifValueRef::unknown();
}

bool operator==(const CifValue& a, const CifValue& b) { return a.as_ref() == b.as_ref(); }

}  // namespace trevanix::cif
