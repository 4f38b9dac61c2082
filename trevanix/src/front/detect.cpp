#include "trevanix/front/detect.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "trevanix/bcif/msgpack/utf8.hpp"

namespace trevanix {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Calls `visit` with each of the first `limit` line-feed pieces (an empty
// piece counts, so does a final piece without a line feed), one trailing
// carriage return removed, until it returns true.
template <class Visit>
bool any_line(std::string_view text, std::size_t limit, Visit visit) {
  std::size_t start = 0;
  for (std::size_t n = 0; n < limit; ++n) {
    const std::size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (visit(piece)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
  return false;
}

// Whether `needle` starts at an offset from 0 to `last_start` inclusive.
bool starts_within(std::string_view text, std::string_view needle, std::size_t last_start) {
  if (text.size() < needle.size()) return false;
  const std::size_t window = std::min(text.size(), last_start + needle.size());
  return text.substr(0, window).find(needle) != std::string_view::npos;
}

bool is_map_marker(std::uint8_t byte) { return (byte >= 0x80 && byte <= 0x8F) || byte == 0xDE || byte == 0xDF; }

// The code point starting at `at` in valid UTF-8 text, and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return {cp, length};
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// White space trimmed from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, length] = decode_at(text, begin);
    if (!is_unicode_space(cp)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_unicode_space(decode_at(text, start).first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  return bcif::msgpack::is_utf8(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A decimal floating-point number: optional sign, digits with an optional
// point and exponent, or an infinity or NaN spelling.
bool parses_as_float(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec != std::errc::invalid_argument && end == text.data() + text.size();
}

bool is_pdbqt_atom_line(std::string_view piece) {
  if (!piece.starts_with("ATOM  ") && !piece.starts_with("HETATM")) return false;
  if (piece.size() < 76) return false;
  const std::string_view charge = piece.substr(70, 6);
  if (!is_valid_utf8(charge) || !parses_as_float(trim_unicode(charge))) return false;
  const std::string_view type = piece.substr(std::min<std::size_t>(77, piece.size()));
  return is_valid_utf8(type) && !trim_unicode(type).empty();
}

bool is_pdbqt_marker(std::string_view piece) {
  return piece == "ROOT" || piece == "ENDROOT" || piece.starts_with("TORSDOF") || is_pdbqt_atom_line(piece);
}

}  // namespace

std::optional<core::Format> detect_content(std::span<const std::uint8_t> input) {
  const std::string_view text = as_text(input);
  if (any_line(text, 8, [](std::string_view piece) { return piece.starts_with("data_"); })) {
    return core::Format::Mmcif;
  }
  if (starts_within(text, "PDBx:datablock", 2047)) return core::Format::Pdbml;
  if (!input.empty() && is_map_marker(input[0])) {
    if (starts_within(text, "dataBlocks", 511)) return core::Format::BinaryCif;
    if (starts_within(text, "mmtfVersion", 511)) return core::Format::Mmtf;
  }
  if (any_line(text, 64, is_pdbqt_marker)) return core::Format::Pdbqt;
  return std::nullopt;
}

std::optional<core::Format> detect_format(std::span<const std::uint8_t> input,
                                          std::optional<std::string_view> name) {
  if (auto found = detect_content(input)) return found;
  const bool looks_like_pdb = core::recognises_pdb(as_text(input));
  if (!name) {
    if (looks_like_pdb) return core::Format::Pdb;
    return std::nullopt;
  }
  const core::Format named = core::Format::from_name(*name);
  if (looks_like_pdb) {
    // PDB content keeps its dialect only when the name asks for one.
    if (named == core::Format::Pqr || named == core::Format::Pdbqt) return named;
    return core::Format::Pdb;
  }
  if (named != core::Format::Unknown) return named;
  return std::nullopt;
}

bool head_settles_format(std::span<const std::uint8_t> head) {
  // The line tests look at the first 64 lines at most (a line ends at its
  // line feed); the key and tag searches within the first 2,061 bytes.
  constexpr std::size_t kLines = 64;
  constexpr std::size_t kBytes = 4096;
  if (head.size() < kBytes) return false;
  const auto feeds = std::count(head.begin(), head.end(), std::uint8_t{'\n'});
  return static_cast<std::size_t>(feeds) >= kLines;
}

core::Diagnostic format_not_determined(std::optional<std::string_view> name) {
  return core::Diagnostic(core::Code::E(1001))
      .with_context("tried", "content, then file name")
      .with_context("name", name ? std::string(*name) : std::string("(none)"));
}

}  // namespace trevanix
