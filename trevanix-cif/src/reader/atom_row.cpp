#include "trevanix/cif/reader/atom_row.hpp"

namespace trevanix::cif {

void AtomRow::hold(const SharedText& held) { held_.push_back(held); }

std::optional<std::string_view> AtomRow::text(Field field) const {
  const CifValueRef* v = slot(field);
  return v ? v->as_text() : std::nullopt;
}

Identifier AtomRow::identifier(Field field) const {
  const CifValueRef* v = slot(field);
  return v ? v->as_identifier() : Identifier();
}

std::optional<std::int64_t> AtomRow::integer(Field field) const {
  const CifValueRef* v = slot(field);
  return v ? v->as_integer() : std::nullopt;
}

std::optional<double> AtomRow::float_value(Field field) const {
  const CifValueRef* v = slot(field);
  if (!v) return std::nullopt;
  if (const auto x = v->as_float()) return x;
  if (const auto n = v->as_integer()) return static_cast<double>(*n);
  return std::nullopt;
}

bool AtomRow::is_recorded(Field field) const {
  const CifValueRef* v = slot(field);
  return v && !v->is_null();
}

}  // namespace trevanix::cif
