/*
 * Builds the message texts for MessagePack failures, along with the descriptions of offending
 * values that go into them. The describe functions yield the "unexpected" part, which callers pass
 * to invalid_type or invalid_value together with what was expected. Part of the wording is relied
 * on elsewhere, as container_error searches these texts to choose a code.
 */
#include "trevanix/bcif/msgpack/error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace trevanix::bcif::msgpack {

// The reader tells three truncations apart: no byte left for a marker, a cut-off number or length
// prefix, and fewer payload bytes than declared.
Error eof_at_marker() { return {"IO error while reading marker: failed to fill whole buffer"}; }
Error eof_in_fixed() { return {"IO error while reading data: failed to fill whole buffer"}; }
Error eof_in_payload() { return {"IO error while reading data: unexpected end of file"}; }
Error wrong_marker(std::string_view name) { return {"wrong msgpack marker " + std::string(name)}; }
Error depth_limit_exceeded() { return {"depth limit exceeded"}; }

Error invalid_type(std::string_view unexpected, std::string_view expected) {
  return {"invalid type: " + std::string(unexpected) + ", expected " + std::string(expected)};
}

Error invalid_value(std::string_view unexpected, std::string_view expected) {
  return {"invalid value: " + std::string(unexpected) + ", expected " + std::string(expected)};
}

Error invalid_length(std::uint64_t len, std::string_view expected) {
  return {"invalid length " + std::to_string(len) + ", expected " + std::string(expected)};
}

Error incorrect_array_length(std::uint64_t n) {
  return {"array had incorrect length, expected " + std::to_string(n)};
}

Error missing_field(std::string_view name) { return {"missing field `" + std::string(name) + "`"}; }

Error duplicate_field(std::string_view name) { return {"duplicate field `" + std::string(name) + "`"}; }

// Name "x" with variants a and b gives: unknown variant `x`, expected one of `a`, `b`. An empty
// list ends in "no variants" instead.
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected ";
  if (variants.empty()) return {text + "no variants"};
  text += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) text += ", ";
    text += "`";
    text += variants[i];
    text += "`";
  }
  return {text};
}

Error invalid_utf8(const Utf8Error& detail) { return {"string found to be invalid utf8: " + detail.text()}; }

// Separate overloads keep both ends of the range exact: the unsigned one prints values above
// INT64_MAX, which would turn negative if passed as signed.
std::string describe_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string describe_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_float(double value) {
  std::string digits;
  // NaN and infinities are handled first, because their digits hold neither "." nor "e" and would
  // otherwise gain a ".0".
  if (std::isnan(value)) {
    digits = "NaN";
  } else if (std::isinf(value)) {
    digits = value < 0 ? "-inf" : "inf";
  } else {
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back to the same double,
    // which fit well within 64 characters. 1e30 comes out as "1e+30" and so needs no ".0".
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    digits.assign(buf, res.ptr);
    // Keep a float recognisable as one: "3.0", not "3".
    if (digits.find_first_of(".e") == std::string::npos) digits += ".0";
  }
  return "floating point `" + digits + "`";
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (const char c : text) {
    // Plain char may be signed, so a byte such as 0xC3 could compare as below 0x20. The unsigned
    // copy lets multi-byte UTF-8 pass through unescaped.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(u));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace trevanix::bcif::msgpack
