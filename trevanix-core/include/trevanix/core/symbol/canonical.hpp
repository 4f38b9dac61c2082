// The 255 canonical symbols shared by every structure of every process.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "trevanix/core/symbol/symbol_id.hpp"

namespace trevanix::core::canonical {

// The order is part of the format of every structure.
extern const std::array<std::string_view, kCanonicalCount> SYMBOLS;

struct CanonicalEntry {
  std::uint64_t hash = 0;
  std::uint32_t id = 0;
};

// Process-wide hash index from canonical text to id, built once on first use.
class Lookup {
 public:
  std::optional<SymbolId> find(std::string_view text) const;

 private:
  friend const Lookup& lookup();
  Lookup();
  std::vector<CanonicalEntry> slots_;  // open addressing; id > 254 marks an empty slot
  std::uint64_t mask_ = 0;
};

const Lookup& lookup();

// Frequently compared canonical ids.
namespace ids {
inline constexpr SymbolId H = 0, C = 5, N = 6, O = 7, P = 14, S = 15, CA = 19, FE = 25;
inline constexpr SymbolId ALA = 118, GLY = 125, UNK = 143, HOH = 144, WAT = 145, DOD = 146;
inline constexpr SymbolId A = 153, G = 154, T = 155, UNL = 156;
}  // namespace ids

}  // namespace trevanix::core::canonical
