#include "trevanix/bcif/reader/binary_atom_row.hpp"

#include <string>

namespace trevanix::bcif {

std::optional<std::string_view> BinaryAtomRow::text(cif::Field field) const {
  const auto v = value(field);
  return v ? v->as_text() : std::nullopt;
}

cif::Identifier BinaryAtomRow::identifier(cif::Field field) const {
  const auto v = value(field);
  if (!v) return {};
  switch (v->kind()) {
    case cif::ValueKind::Text: return cif::Identifier::borrowed(*v->as_text());
    case cif::ValueKind::Integer: return cif::Identifier::owned(std::to_string(*v->as_integer()));
    case cif::ValueKind::Float: return cif::Identifier::owned(cif::format_identifier_float(*v->as_float()));
    case cif::ValueKind::Inapplicable:
    case cif::ValueKind::Unknown: break;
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
