/*
 * Turns label text into code points, and code points into packed 64-bit glyph patterns. Text goes
 * through decode_characters first, which repairs malformed UTF-8 before decoding, and the
 * resulting characters can then be looked up with glyph_bits. No state is kept between calls.
 */
#include "vexora/render/scene_gpu/label_types.hpp"

#include <string>

#include "trevanix/core/text/utf8.hpp"

namespace vexora::render::label_types {
namespace {

constexpr std::uint64_t kQuestionMark = 0x10041062Eull;

constexpr std::array<std::uint64_t, 10> kDigits{
    0x3A39ACE2Eull, 0x388421184ull, 0x7D041062Eull, 0x3A211105Full, 0x085F928C2ull,
    0x3A210FA1Full, 0x3A31F4106ull, 0x21082083Full, 0x3A317462Eull, 0x30417C62Eull,
};

constexpr std::array<std::uint64_t, 26> kCapitals{
    0x4631FC62Eull, 0x7A31F463Eull, 0x3A308422Eull, 0x72518C65Cull, 0x7E10F421Full, 0x4210F421Full,
    0x3E31BC22Eull, 0x4631FC631ull, 0x38842108Eull, 0x324210847ull, 0x4654C5251ull, 0x7E1084210ull,
    0x4631AD771ull, 0x4633AE631ull, 0x3A318C62Eull, 0x4210F463Eull, 0x36558C62Eull, 0x4654F463Eull,
    0x78217420Full, 0x10842109Full, 0x3A318C631ull, 0x11518C631ull, 0x2AB5AC631ull, 0x462A22A31ull,
    0x108422A31ull, 0x7E082083Full,
};

// Decodes text already known to be valid UTF-8.
void decode_valid(std::string_view text, std::vector<char32_t>& out) {
  // The lead byte gives the sequence length and the payload mask, and each following byte adds six
  // bits. The bytes C2 B0 give length 2, then 0x02 << 6 | 0x30, which is U+00B0.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1Fu
                 : length == 3 ? lead & 0x0Fu
                               : lead & 0x07u;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    out.push_back(c);
    i += length;
  }
}

}  // namespace

// Letters ignore case, so 'a' and 'A' share a pattern, and U+00C5 borrows that of 'A'. An
// unhandled character yields the question mark, while a space yields 0, no bits set.
std::uint64_t glyph_bits(char32_t character) {
  if (character == U' ') return 0;
  if (character == U'-') return 0xF8000ull;
  if (character == U'.') return 0x318000000ull;
  if (character == U'/') return 0x420820821ull;
  if (character == U':') return 0x018C03180ull;
  if (character == U'\u00B0') return 0x32526ull;
  if (character == U'\u00C5') return kCapitals[0];
  if (character >= U'0' && character <= U'9') return kDigits[character - U'0'];
  if (character >= U'A' && character <= U'Z') return kCapitals[character - U'A'];
  if (character >= U'a' && character <= U'z') return kCapitals[character - U'a'];
  return kQuestionMark;
}

void decode_characters(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  const auto bytes = trevanix::core::as_bytes(text);
  if (trevanix::core::is_utf8(bytes)) {
    decode_valid(text, out);
    return;
  }
  // The decoder only takes a view, so the repaired string has to stay alive until it returns.
  const std::string repaired = trevanix::core::lossy_utf8(bytes);
  decode_valid(repaired, out);
}

}  // namespace vexora::render::label_types
