/*
 * Answers whether a slot is filled, and narrows 64-bit float columns to 32 bits in place.
 */
#include "trevanix/bcif/reader/atom_columns.hpp"

#include <algorithm>
#include <vector>

namespace trevanix::bcif {

bool AtomColumns::any_column() const {
  return std::any_of(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); });
}

void AtomColumns::compact_floats_for_lowering() {
  // Relies on the field ids from CartnX to BIsoOrEquiv being consecutive. Narrowing loses
  // precision, so exact comparisons of the stored doubles must come first.
  for (std::size_t i = cif::Field::CartnX; i <= cif::Field::BIsoOrEquiv; ++i) {
    if (!slots[i]) continue;
    auto* floats = std::get_if<ColumnValues::Floats>(&slots[i]->values().v);
    if (!floats) continue;
    auto* wide = std::get_if<std::vector<double>>(&floats->values);
    if (!wide) continue;
    std::vector<float> narrow;
    narrow.reserve(wide->size());
    for (const double x : *wide) narrow.push_back(static_cast<float>(x));
    // Assigning the variant releases the 64-bit storage.
    floats->values = std::move(narrow);
  }
}

}  // namespace trevanix::bcif
