// SameKey: what a «same … as» expansion groups by. The six named keys come
// first and are matched before any column, so "chain" is always the named key
// Chain, never Column(Chain).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "trevanix/query/language/column.hpp"

namespace trevanix::query {

class SameKey {
 public:
  // Declaration order; the fingerprint feeds it.
  enum class Kind : std::uint8_t {
    Residue = 0,
    Chain = 1,
    Model = 2,
    Entity = 3,
    Fragment = 4,
    Segment = 5,
    Column = 6,
  };

  static constexpr SameKey residue() { return SameKey(Kind::Residue, Column::Index); }
  static constexpr SameKey chain() { return SameKey(Kind::Chain, Column::Index); }
  static constexpr SameKey model() { return SameKey(Kind::Model, Column::Index); }
  static constexpr SameKey entity() { return SameKey(Kind::Entity, Column::Index); }
  static constexpr SameKey fragment() { return SameKey(Kind::Fragment, Column::Index); }
  static constexpr SameKey segment() { return SameKey(Kind::Segment, Column::Index); }
  static constexpr SameKey column(Column c) { return SameKey(Kind::Column, c); }

  // The key a word names: the six named keys (ASCII case-insensitive), then
  // any column keyword. An unknown word gives nothing.
  static std::optional<SameKey> from_word(std::string_view word);

  constexpr Kind kind() const { return kind_; }
  // The column of a Column key; nothing for the named keys.
  constexpr std::optional<Column> column() const {
    if (kind_ != Kind::Column) return std::nullopt;
    return column_;
  }

  friend constexpr bool operator==(const SameKey&, const SameKey&) = default;

 private:
  constexpr SameKey(Kind kind, Column column) : kind_(kind), column_(column) {}

  Kind kind_;
  Column column_;  // meaningful only for Kind::Column; fixed otherwise so equality holds
};

}  // namespace trevanix::query
