/*
 * Turns arbitrary bytes into valid UTF-8 text by walking them once from the front. At each
 * position sequence_at returns a signed length: positive means copy that many bytes, negative
 * means write one U+FFFD and skip that many. The length is never 0, so the loop always moves on.
 */
#include "utf8.hpp"

#include <cstddef>

namespace trevanix::core::io_detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at i, or the length of the maximal
// prefix of one that is still possible (at least 1) negated.
long sequence_at(std::span<const std::uint8_t> b, std::size_t i) {
  const std::uint8_t lead = b[i];
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // The second byte has a narrower range after some leads: E0 80 would start an overlong form,
    // and F4 90 would pass U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= b.size()) return -static_cast<long>(k);
    const std::uint8_t c = b[i + k];
    const std::uint8_t lo = k == 1 ? low : 0x80;
    const std::uint8_t hi = k == 1 ? high : 0xBF;
    // For E2 82 41 this returns -2 at the 41, which is then read afresh as a letter.
    if (c < lo || c > hi) return -static_cast<long>(k);
  }
  return static_cast<long>(need + 1);
}

}  // namespace

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const long n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace trevanix::core::io_detail
