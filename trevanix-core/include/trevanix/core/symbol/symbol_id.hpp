// Interned text ids: 0-254 canonical in every structure, 255 and up local.
#pragma once

#include <cstdint>

namespace trevanix::core {

using SymbolId = std::uint32_t;
using LocalOrdinal = std::uint32_t;

inline constexpr SymbolId kCanonicalCount = 255;
// Never issued by an interner; absent marker of optional symbol columns.
inline constexpr SymbolId kAbsentSymbol = 0xFFFF'FFFFu;
// Local ordinals at or above this give no id.
inline constexpr LocalOrdinal kLocalOrdinalLimit = 0xFFFF'FF00u;

}  // namespace trevanix::core
