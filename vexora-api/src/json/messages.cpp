/*
 * Composes the wording of JSON errors, so that reading from text and converting held values report
 * the same problem in the same words. The functions only build strings; positions are added
 * elsewhere.
 */
#include "vexora/api/json/messages.hpp"

namespace vexora::api::json_text {

std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string duplicate_field(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

std::string invalid_type(std::string_view met, std::string_view expected) {
  return "invalid type: " + std::string(met) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view met, std::string_view expected) {
  return "invalid value: " + std::string(met) + ", expected " + std::string(expected);
}

std::string invalid_length(std::uint64_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// Only a count of 1 takes the singular, so 0 gives "0 elements in sequence".
std::string in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// The list's wording depends on its length: one name stands alone, two give "`a` or `b`", and
// three give "one of `a`, `b`, `c`". An empty list gives "expected nothing".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected ";
  if (variants.empty()) return text + "nothing";
  auto quoted = [&](std::string_view v) {
    text += '`';
    text += v;
    text += '`';
  };
  if (variants.size() == 1) {
    quoted(variants[0]);
  } else if (variants.size() == 2) {
    quoted(variants[0]);
    text += " or ";
    quoted(variants[1]);
  } else {
    text += "one of ";
    bool first = true;
    for (std::string_view v : variants) {
      if (!first) text += ", ";
      first = false;
      quoted(v);
    }
  }
  return text;
}

}  // namespace vexora::api::json_text
