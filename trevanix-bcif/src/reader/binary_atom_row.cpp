#include "trevanix/bcif/reader/binary_atom_row.hpp"

#include <string>
#include <type_traits>
#include <variant>

namespace trevanix::bcif {

BinaryAtomRow::BinaryAtomRow(const AtomColumns& columns, std::uint64_t row) : row_(row) {
  for (std::size_t i = 0; i < cif::Field::kCount; ++i) {
    const auto& slot = columns.slots[i];
    if (!slot) continue;
    Access& a = access_[i];
    if (slot->mask()) {
      a.mask = slot->mask()->data();
      a.mask_size = slot->mask()->size();
    }
    const auto list = [&a](Kind kind, const auto& values) {
      a.kind = kind;
      a.values = values.data();
      a.size = values.size();
    };
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, ColumnValues::Integers>) {
            std::visit(
                [&](const auto& values) {
                  using V = typename std::decay_t<decltype(values)>::value_type;
                  list(std::is_same_v<V, std::int8_t>    ? Kind::I8
                       : std::is_same_v<V, std::int16_t> ? Kind::I16
                       : std::is_same_v<V, std::int32_t> ? Kind::I32
                                                         : Kind::I64,
                       values);
                },
                c.values);
          } else if constexpr (std::is_same_v<C, ColumnValues::Floats>) {
            std::visit(
                [&](const auto& values) {
                  using V = typename std::decay_t<decltype(values)>::value_type;
                  list(std::is_same_v<V, float> ? Kind::F32 : Kind::F64, values);
                },
                c.values);
          } else {
            a.dictionary = c.dictionary.get();
            if constexpr (std::is_same_v<C, ColumnValues::TextU32>) {
              // No index list answers no row.
              if (c.indices) {
                list(Kind::TextU32, *c.indices);
              } else {
                a.kind = Kind::TextU32;
              }
            } else {
              list(std::is_same_v<C, ColumnValues::TextU8> ? Kind::TextU8 : Kind::TextU16,
                   c.indices);
            }
          }
        },
        slot->values().v);
  }
}

std::optional<std::string_view> BinaryAtomRow::text(cif::Field field) const {
  const auto v = value(field);
  return v ? v->as_text() : std::nullopt;
}

cif::Identifier BinaryAtomRow::identifier(cif::Field field) const {
  const auto v = value(field);
  if (!v) return {};
  switch (v->kind()) {
    case cif::ValueKind::Text:
      return cif::Identifier::borrowed(*v->as_text());
    case cif::ValueKind::Integer:
      return cif::Identifier::owned(std::to_string(*v->as_integer()));
    case cif::ValueKind::Float:
      return cif::Identifier::owned(cif::format_identifier_float(*v->as_float()));
    case cif::ValueKind::Inapplicable:
    case cif::ValueKind::Unknown:
      break;
  }
  return {};
}

std::optional<std::int64_t> BinaryAtomRow::integer(cif::Field field) const {
  const auto v = value(field);
  return v ? v->as_integer() : std::nullopt;
}

std::optional<double> BinaryAtomRow::float_value(cif::Field field) const {
  const auto v = value(field);
  if (!v) return std::nullopt;
  if (const auto n = v->as_integer()) return static_cast<double>(*n);
  return v->as_float();
}

bool BinaryAtomRow::is_recorded(cif::Field field) const {
  const auto v = value(field);
  return v && !v->is_null();
}

}  // namespace trevanix::bcif
