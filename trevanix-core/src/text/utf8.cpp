#include "trevanix/core/text/utf8.hpp"

#include <cstring>

namespace trevanix::core {

namespace {

// Result of decoding one sequence at a position: its length when valid, else
// the error length (0 = incomplete at the end of the input).
struct Step {
  bool valid;
  std::size_t length;
};

bool is_continuation(std::uint8_t b) { return b >= 0x80 && b <= 0xBF; }

Step step_at(std::span<const std::uint8_t> s, std::size_t i) {
  const std::uint8_t b = s[i];
  if (b < 0x80) return {true, 1};
  std::size_t width = 0;
  if (b >= 0xC2 && b <= 0xDF) width = 2;
  else if (b >= 0xE0 && b <= 0xEF) width = 3;
  else if (b >= 0xF0 && b <= 0xF4) width = 4;
  else return {false, 1};

  auto at = [&](std::size_t k) -> int { return i + k < s.size() ? s[i + k] : -1; };
  // The second byte has a narrower range for some lead bytes (overlongs,
  // surrogates, values past U+10FFFF).
  int lo = 0x80, hi = 0xBF;
  if (b == 0xE0) lo = 0xA0;
  else if (b == 0xED) hi = 0x9F;
  else if (b == 0xF0) lo = 0x90;
  else if (b == 0xF4) hi = 0x8F;
  const int second = at(1);
  if (second < 0) return {false, 0};
  if (second < lo || second > hi) return {false, 1};
  for (std::size_t k = 2; k < width; ++k) {
    const int next = at(k);
    if (next < 0) return {false, 0};
    if (!is_continuation(static_cast<std::uint8_t>(next))) return {false, k};
  }
  return {true, width};
}

}  // namespace

std::string Utf8Error::text() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Text is mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const Step st = step_at(bytes, i);
    if (!st.valid) {
      Utf8Error e{i, std::nullopt};
      if (st.length != 0) e.error_len = static_cast<std::uint8_t>(st.length);
      return e;
    }
    i += st.length;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step st = step_at(bytes, i);
    if (st.valid) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), st.length);
      i += st.length;
    } else {
      out += "\xEF\xBF\xBD";
      if (st.length == 0) break;
      i += st.length;
    }
  }
  return out;
}

}  // namespace trevanix::core
