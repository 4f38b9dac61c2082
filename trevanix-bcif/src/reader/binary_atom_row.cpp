/*
 * Flattens the decoded columns into untyped pointers, sizes and kind tags, so that one row object
 * can be moved over the table without visiting variants for each value. Nothing is copied: the row
 * borrows masks, values and dictionaries from the columns. They must therefore outlive it and must
 * not be reallocated or narrowed while it is in use.
 */
#include "trevanix/bcif/reader/binary_atom_row.hpp"

#include <type_traits>
#include <variant>

namespace trevanix::bcif {

BinaryAtomRow::BinaryAtomRow(const AtomColumns& columns, std::uint64_t row) : ColumnarAtomRow(row) {
  for (std::size_t i = 0; i < cif::Field::kCount; ++i) {
    const auto& slot = columns.slots[i];
    // An empty slot sets no column.
    if (!slot) continue;
    Column a;
    if (slot->mask()) {
      a.mask = slot->mask()->data();
      // The mask carries its own size, separate from that of the values.
      a.mask_size = slot->mask()->size();
    }
    // The pointer alone does not tell the element width, so kind and pointer are set together; a
    // vector of std::int16_t is tagged I16.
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
            // Only the raw pointer is taken; the column keeps its hold on the dictionary.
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
    set_column(cif::Field(static_cast<cif::Field::Id>(i)), a);
  }
}

}  // namespace trevanix::bcif
