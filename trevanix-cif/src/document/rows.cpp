/*
 * Reads typed atom_site values of one row from a stored category, each accessor going through
 * cell() and treating a null cell as no value.
 */
#include "trevanix/cif/document/rows.hpp"

namespace trevanix::cif {

// The guard keeps an invalid field from being looked up under an empty item name.
const CifValue* Rows::cell(Field field) const {
  if (field.index() >= Field::kCount) return nullptr;
  return category_->value(field.item_name(), row_);
}

std::optional<std::string_view> Rows::text(Field field) const {
  const CifValue* v = cell(field);
  return v ? v->as_text() : std::nullopt;
}

Identifier Rows::identifier(Field field) const {
  const CifValue* v = cell(field);
  return v ? v->as_identifier() : Identifier();
}

std::optional<std::int64_t> Rows::integer(Field field) const {
  const CifValue* v = cell(field);
  return v ? v->as_integer() : std::nullopt;
}

// Integers are widened, so 12 reads as 12.0; beyond 2^53 this may round.
std::optional<double> Rows::float_value(Field field) const {
  const CifValue* v = cell(field);
  if (v == nullptr) return std::nullopt;
  if (auto n = v->as_integer()) return static_cast<double>(*n);
  return v->as_float();
}

bool Rows::is_recorded(Field field) const {
  const CifValue* v = cell(field);
  return v != nullptr && !v->is_null();
}

}  // namespace trevanix::cif
