/*
 * Turns severities and codes into display words and finds a code's catalogue row by binary search.
 * The search relies on the row order, which is checked at compile time.
 */
#include "trevanix/core/diagnostic/code.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace trevanix::core {
namespace {

constexpr CodeEntry kRows[] = {
#include "catalogue_rows.inc"
};
static_assert(std::size(kRows) == 98);

// The strict comparison rejects duplicate codes as well as misplaced ones, so a code has at most
// one row.
constexpr bool rows_sorted() {
  for (std::size_t i = 1; i < std::size(kRows); ++i) {
    if (!(kRows[i - 1].code < kRows[i].code)) return false;
  }
  return true;
}
static_assert(rows_sorted(), "catalogue rows must be sorted by code");

}  // namespace

// Coarser than severity_name: five severities share three words. The final return covers a value
// outside the enumeration.
std::string_view level_word(Severity severity) {
  switch (severity) {
    case Severity::Info:
      return "note";
    case Severity::Loose:
    case Severity::Strict:
      return "warning";
    case Severity::Invalidating:
    case Severity::Breaking:
      return "error";
  }
  return "error";
}

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::Info:
      return "Info";
    case Severity::Loose:
      return "Loose";
    case Severity::Strict:
      return "Strict";
    case Severity::Invalidating:
      return "Invalidating";
    case Severity::Breaking:
      return "Breaking";
  }
  return "Breaking";
}

std::string Code::text() const {
  char buf[32];
  // Pads the number to four digits, so class E with number 7 gives TREVANIX-E0007.
  std::snprintf(buf, sizeof buf, "TREVANIX-%c%04u", code_class == CodeClass::E ? 'E' : 'W',
                static_cast<unsigned>(number));
  return buf;
}

const CodeEntry* Code::entry(Code code) {
  const auto* it = std::lower_bound(std::begin(kRows), std::end(kRows), code,
                                    [](const CodeEntry& row, Code key) { return row.code < key; });
  // lower_bound stops at the first row not below the code, which may belong to a different code.
  if (it == std::end(kRows) || it->code != code) return nullptr;
  return it;
}

std::span<const CodeEntry> catalogue() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace trevanix::core
