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

// Each accessor answers as DecodedColumn::value's CifValueRef would, read
// straight from the column: a masked row (".", "?" or an invalid mask byte)
// is no number, text or identifier, and a row past the values is none.

std::optional<std::string_view> BinaryAtomRow::text(cif::Field field) const {
  const Access* a = present(field);
  if (a == nullptr) return std::nullopt;
  const std::size_t r = static_cast<std::size_t>(row_);
  std::size_t i = 0;
  switch (a->kind) {
    case Kind::TextU8:
      i = static_cast<const std::uint8_t*>(a->values)[r];
      break;
    case Kind::TextU16:
      i = static_cast<const std::uint16_t*>(a->values)[r];
      break;
    case Kind::TextU32:
      i = static_cast<const std::uint32_t*>(a->values)[r];
      break;
    default:
      return std::nullopt;
  }
  if (a->dictionary == nullptr || i >= a->dictionary->size()) return std::nullopt;
  const cif::SharedText& t = (*a->dictionary)[i];
  if (!t) return std::nullopt;
  return std::string_view(*t);
}

cif::Identifier BinaryAtomRow::identifier(cif::Field field) const {
  const Access* a = present(field);
  if (a == nullptr) return {};
  switch (a->kind) {
    case Kind::TextU8:
    case Kind::TextU16:
    case Kind::TextU32: {
      const auto t = text(field);
      return t ? cif::Identifier::borrowed(*t) : cif::Identifier();
    }
    case Kind::F32:
    case Kind::F64:
      return cif::Identifier::owned(cif::format_identifier_float(*float_value(field)));
    default:
      return cif::Identifier::owned(std::to_string(*integer(field)));
  }
}

std::optional<std::int64_t> BinaryAtomRow::integer(cif::Field field) const {
  const Access* a = present(field);
  if (a == nullptr) return std::nullopt;
  const std::size_t r = static_cast<std::size_t>(row_);
  switch (a->kind) {
    case Kind::I8:
      return static_cast<const std::int8_t*>(a->values)[r];
    case Kind::I16:
      return static_cast<const std::int16_t*>(a->values)[r];
    case Kind::I32:
      return static_cast<const std::int32_t*>(a->values)[r];
    case Kind::I64:
      return static_cast<const std::int64_t*>(a->values)[r];
    default:
      return std::nullopt;
  }
}

std::optional<double> BinaryAtomRow::float_value(cif::Field field) const {
  const Access* a = present(field);
  if (a == nullptr) return std::nullopt;
  const std::size_t r = static_cast<std::size_t>(row_);
  switch (a->kind) {
    case Kind::F32:
      return static_cast<double>(static_cast<const float*>(a->values)[r]);
    case Kind::F64:
      return static_cast<const double*>(a->values)[r];
    case Kind::I8:
    case Kind::I16:
    case Kind::I32:
    case Kind::I64:
      return static_cast<double>(*integer(field));
    default:
      return std::nullopt;
  }
}

bool BinaryAtomRow::is_recorded(cif::Field field) const {
  const auto v = value(field);
  return v && !v->is_null();
}

}  // namespace trevanix::bcif
