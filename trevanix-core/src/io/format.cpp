/*
 * Guesses a structure file's format in two independent ways: from_name looks at the file name's
 * extension, and recognises_pdb looks for PDB record names in the text itself. Neither opens a
 * file.
 */
#include "trevanix/core/io/format.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace trevanix::core {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first argument is folded, so the second must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 4> kCompressionSuffixes = {"gz", "xz", "bz2", "zst"};

constexpr std::array<std::pair<std::string_view, Format::Value>, 10> kExtensions = {{
    {"cif", Format::Mmcif},
    {"mmcif", Format::Mmcif},
    {"xml", Format::Pdbml},
    {"pdbml", Format::Pdbml},
    {"bcif", Format::BinaryCif},
    {"mmtf", Format::Mmtf},
    {"pdb", Format::Pdb},
    {"ent", Format::Pdb},
    {"pqr", Format::Pqr},
    {"pdbqt", Format::Pdbqt},
}};

bool is_compression_suffix(std::string_view part) {
  for (std::string_view suffix : kCompressionSuffixes) {
    if (equals_ignoring_case(part, suffix)) return true;
  }
  return false;
}

// Record names are padded to six characters, so "ATOMS" does not pass for "ATOM  ".
constexpr std::array<std::string_view, 5> kPdbRecordPrefixes = {"ATOM  ", "HETATM", "HEADER",
                                                                "CRYST1", "MODEL "};
constexpr std::size_t kPdbLinesLooked = 64;

}  // namespace

// For "x.CIF.gz" the part "gz" is skipped and "CIF" then matches Mmcif. A name without a dot is
// taken as the extension itself, so "cif" is Mmcif too, while a bare "gz" is Unknown.
Format Format::from_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  std::string_view part = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (is_compression_suffix(part)) {
    // Only one suffix is skipped: "x.cif.gz.gz" stays unknown.
    if (dot == std::string_view::npos) return Unknown;
    const std::string_view before = name.substr(0, dot);
    const std::size_t previous = before.rfind('.');
    part = previous == std::string_view::npos ? before : before.substr(previous + 1);
  }
  for (const auto& [extension, format] : kExtensions) {
    if (equals_ignoring_case(part, extension)) return format;
  }
  return Unknown;
}

std::string_view Format::name() const {
  switch (value_) {
    case Mmcif:
      return "Mmcif";
    case Pdbml:
      return "Pdbml";
    case BinaryCif:
      return "BinaryCif";
    case Mmtf:
      return "Mmtf";
    case Pdb:
      return "Pdb";
    case Pqr:
      return "Pqr";
    case Pdbqt:
      return "Pdbqt";
    case Unknown:
      break;
  }
  // Reached for Unknown and for a value outside the enumeration.
  return "Unknown";
}

// False means only that no listed record starts one of the first 64 lines. Blank and unrelated
// lines use up that limit too.
bool recognises_pdb(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t line = 0; line < kPdbLinesLooked && start < text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    // next is fixed before a carriage return is cut from end, so the following line starts in the
    // right place.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (end > start && text[end - 1] == '\r') {
      --end;
    }
    const std::string_view content = text.substr(start, end - start);
    // Every prefix is six characters long, so a shorter line cannot match.
    if (content.size() >= 6) {
      for (std::string_view prefix : kPdbRecordPrefixes) {
        if (content.starts_with(prefix)) return true;
      }
    }
    start = next;
  }
  return false;
}

}  // namespace trevanix::core
