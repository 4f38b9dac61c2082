// OptionalSymbol: a SymbolId or absent, stored in four bytes. Absent is
// 2^32 - 1, a value the dictionary never issues.
#pragma once

#include <cstdint>
#include <optional>

#include "trevanix/core/symbol/symbol_id.hpp"

namespace trevanix::core {

class OptionalSymbol {
 public:
  constexpr OptionalSymbol() = default;
  constexpr OptionalSymbol(std::nullopt_t) {}  // NOLINT: absent
  // kAbsentSymbol itself reads as absent.
  constexpr OptionalSymbol(SymbolId id) : raw_(id) {}  // NOLINT: a present symbol
  constexpr OptionalSymbol(std::optional<SymbolId> id)  // NOLINT
      : raw_(id.value_or(kAbsentSymbol)) {}

  static constexpr OptionalSymbol from_raw(std::uint32_t raw) { return OptionalSymbol(raw); }

  constexpr bool has_value() const { return raw_ != kAbsentSymbol; }
  constexpr std::optional<SymbolId> get() const {
    return has_value() ? std::optional<SymbolId>(raw_) : std::nullopt;
  }
  // The stored form: the symbol, or 2^32 - 1 when absent.
  constexpr std::uint32_t raw() const { return raw_; }

  friend constexpr bool operator==(OptionalSymbol, OptionalSymbol) = default;

 private:
  std::uint32_t raw_ = kAbsentSymbol;
};

}  // namespace trevanix::core
