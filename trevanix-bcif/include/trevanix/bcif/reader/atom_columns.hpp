// The decoded atom_site columns of one BinaryCIF block: one optional slot
// per atom_site field the lowering understands, and the declared row count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "trevanix/bcif/columns/decoded_column.hpp"
#include "trevanix/cif/atom_site/field.hpp"

namespace trevanix::bcif {

struct AtomColumns {
  // Slot i holds the column of the field whose id is i; empty when the file
  // has no such column.
  std::array<std::optional<DecodedColumn>, cif::Field::kCount> slots;
  std::uint64_t rows = 0;

  const DecodedColumn* column(cif::Field field) const {
    if (field.index() >= cif::Field::kCount) return nullptr;
    const auto& slot = slots[field.index()];
    return slot ? &*slot : nullptr;
  }
  bool any_column() const;

  // Narrows 64-bit float columns of the float slots to 32-bit floats (the
  // lowering stores these values as 32-bit floats anyway). Integer and text
  // columns, masks and all other slots are left alone.
  void compact_floats_for_lowering();
};

}  // namespace trevanix::bcif
