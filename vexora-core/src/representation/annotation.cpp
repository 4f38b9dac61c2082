/*
 * Builds the text and data of a distance, angle or dihedral measurement. Measurement::make is the
 * path through it: it checks the value against the range its kind can show, refuses a blank name,
 * and only then formats the label and fills the object. Blankness is judged on decoded UTF-8
 * scalars, so names in any script work.
 */
#include "vexora/core/representation/annotation.hpp"

#include <charconv>
#include <cmath>

namespace vexora::core::annotation {
namespace {

using trevanix::core::err;

// The 25 code points of the Unicode White_Space property.
bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one well-formed UTF-8 scalar at `text[pos]`; its length, or 0 when
// the bytes there are not well-formed (such bytes are never white space).
std::size_t decode(std::string_view text, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text returns 0 here, before the loop could read past the
  // view.
  if (pos + len > text.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 80 83 starts as 0x2, becomes 0x80, then 0x2003,
    // which is_white_space accepts.
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return len;
}

bool in_display_domain(MeasurementKind kind, float value) {
  if (!std::isfinite(value)) return false;
  switch (kind) {
    case MeasurementKind::distance:
      return value > 0.0f;
    case MeasurementKind::angle:
      return value >= 0.0f && value <= 180.0f;
    case MeasurementKind::dihedral:
      // A dihedral is signed, so -180 to 180 passes, while a plain angle must lie in 0 to 180.
      return std::fabs(value) <= 180.0f;
  }
  return false;
}

}  // namespace

bool is_blank(std::string_view text) {
  // White space is only ever leading: the first non-white scalar ends the
  // question, so one forward pass suffices.
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode(text, pos, c);
    if (len == 0 || !is_white_space(c)) return false;
    pos += len;
  }
  // Empty text skips the loop and counts as blank.
  return true;
}

std::string measurement_label(MeasurementKind kind, float value) {
  const bool distance = kind == MeasurementKind::distance;
  // to_chars with a precision rounds the exact binary value correctly.
  char digits[64];
  // The largest float has 39 digits before the point, so 64 chars are enough. No terminator is
  // written, which is why the string is built up to result.ptr.
  const auto result = std::to_chars(digits, digits + sizeof digits, value,
                                    std::chars_format::fixed, distance ? 2 : 1);
  std::string text(digits, result.ptr);
  // The bytes are UTF-8 for Å and °: a distance of 1.5 reads "1.50 Å", an angle of 90 reads
  // "90.0°".
  text += distance ? " \xC3\x85" : "\xC2\xB0";
  return text;
}

trevanix::core::Result<Measurement, CoreError> Measurement::make(StructureHandle owner,
                                                                 MeasurementKind kind,
                                                                 std::array<WorldPoint, 4> points,
                                                                 std::uint8_t count, float value,
                                                                 std::string_view name) {
  if (!in_display_domain(kind, value)) {
    return err(CoreError::invalid_annotation(
        "measurement value is outside its physical display domain"));
  }
  if (is_blank(name)) {
    return err(CoreError::invalid_annotation("annotation text must contain 1 to 4096 bytes"));
  }
  Measurement m;
  m.label_ = std::make_shared<const std::string>(measurement_label(kind, value));
  m.name_ = std::make_shared<const std::string>(name);
  m.points_ = points;
  const std::uint8_t used = count < 1 ? 1 : (count > 4 ? 4 : count);
  // Slots past the used ones repeat the first point, so whatever the caller left there is dropped:
  // with a count of 2, slots 2 and 3 become copies of point 0.
  for (std::size_t i = used; i < 4; ++i) m.points_[i] = m.points_[0];
  m.owner_ = owner;
  m.value_ = value;
  m.count_ = count;
  m.kind_ = kind;
  return m;
}

}  // namespace vexora::core::annotation
