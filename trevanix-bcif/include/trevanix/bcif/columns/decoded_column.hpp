// One atom_site column decoded once into a compact typed array, answering
// CIF values by row for the lowering. The column's name is not kept: the
// slot it occupies says which item it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "trevanix/bcif/codec/value_budget.hpp"
#include "trevanix/bcif/container/direct_file.hpp"
#include "trevanix/cif/atom_site/field.hpp"
#include "trevanix/cif/document/shared_text.hpp"
#include "trevanix/cif/document/value.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::bcif {

using TextDictionary = std::shared_ptr<const std::vector<cif::SharedText>>;

enum class IntegerWidth : std::uint8_t { I8, I16, I32, I64 };
enum class FloatWidth : std::uint8_t { F32, F64 };

// The typed values of one column, one per row.
struct ColumnValues {
  // Text columns share their dictionary with the decoder's output; small
  // dictionaries get narrow owned index lists.
  struct TextU8 {
    TextDictionary dictionary;
    std::vector<std::uint8_t> indices;
  };
  struct TextU16 {
    TextDictionary dictionary;
    std::vector<std::uint16_t> indices;
  };
  struct TextU32 {
    TextDictionary dictionary;
    std::shared_ptr<const std::vector<std::uint32_t>> indices;  // taken over, not copied
  };
  struct Integers {
    std::variant<std::vector<std::int8_t>, std::vector<std::int16_t>, std::vector<std::int32_t>,
                 std::vector<std::int64_t>>
        values;
    IntegerWidth width() const { return static_cast<IntegerWidth>(values.index()); }
  };
  struct Floats {
    std::variant<std::vector<float>, std::vector<double>> values;
    FloatWidth width() const { return static_cast<FloatWidth>(values.index()); }
  };
  using Variant = std::variant<TextU8, TextU16, TextU32, Integers, Floats>;

  Variant v;

  std::size_t size() const;
};

// Integers stored at the narrowest of I8, I16, I32 that holds all of them,
// else I64; an empty list gets I8.
ColumnValues::Integers narrow_integers(const std::vector<std::int64_t>& values);

class DecodedColumn {
 public:
  DecodedColumn(ColumnValues values, std::optional<std::vector<std::uint8_t>> mask)
      : values_(std::move(values)), mask_(std::move(mask)) {}

  // Decodes a column of `rows` rows. Float slots go through the fast numeric
  // decoder and are stored as 32-bit floats; every other column goes through
  // the general decoder with `output_bound` (see declared_rows_bound). With
  // a `budget`, the column's rows (and its mask's) are drawn from it before
  // anything is decoded. A failure is exactly one finding; the column is
  // consumed either way.
  static core::Result<DecodedColumn, core::Diagnostic> decode(DirectColumn column, std::uint64_t rows,
                                                              bool float_slot, std::uint64_t output_bound,
                                                              codec::ValueBudget* budget = nullptr);
  // The same, leaving the column to the caller (who may decode it again).
  static core::Result<DecodedColumn, core::Diagnostic> decode_borrowed(const DirectColumn& column,
                                                                       std::uint64_t rows, bool float_slot,
                                                                       std::uint64_t output_bound,
                                                                       codec::ValueBudget* budget = nullptr);

  // The value of a row, borrowing from the column; none for a mask byte
  // other than 0, 1 or 2, a row past the values or a text index past the
  // dictionary. Never allocates.
  std::optional<cif::CifValueRef> value(std::uint64_t row) const;

  const ColumnValues& values() const { return values_; }
  ColumnValues& values() { return values_; }
  // 0 present, 1 inapplicable ("."), 2 unknown ("?"), one byte per row.
  const std::optional<std::vector<std::uint8_t>>& mask() const { return mask_; }
  std::size_t size() const { return values_.size(); }

 private:
  ColumnValues values_;
  std::optional<std::vector<std::uint8_t>> mask_;
};

namespace detail {
template <class List>
std::optional<cif::CifValueRef> text_at(const TextDictionary& dictionary, const List& indices, std::uint64_t row) {
  if (row >= indices.size() || !dictionary) return std::nullopt;
  const std::size_t i = indices[static_cast<std::size_t>(row)];
  if (i >= dictionary->size() || !(*dictionary)[i]) return std::nullopt;
  return cif::CifValueRef::text(*(*dictionary)[i]);
}
}  // namespace detail

// Inline: the lowering asks for every value of every row, and the caller
// mostly reads one part of the answer.
inline std::optional<cif::CifValueRef> DecodedColumn::value(std::uint64_t row) const {
  if (mask_ && row < mask_->size()) {
    switch ((*mask_)[static_cast<std::size_t>(row)]) {
      case 0: break;
      case 1: return cif::CifValueRef::inapplicable();
      case 2: return cif::CifValueRef::unknown();
      default: return std::nullopt;
    }
  }
  return std::visit(
      [row](const auto& c) -> std::optional<cif::CifValueRef> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ColumnValues::Integers>) {
          return std::visit(
              [row](const auto& list) -> std::optional<cif::CifValueRef> {
                if (row >= list.size()) return std::nullopt;
                return cif::CifValueRef::integer(static_cast<std::int64_t>(list[static_cast<std::size_t>(row)]));
              },
              c.values);
        } else if constexpr (std::is_same_v<C, ColumnValues::Floats>) {
          return std::visit(
              [row](const auto& list) -> std::optional<cif::CifValueRef> {
                if (row >= list.size()) return std::nullopt;
                return cif::CifValueRef::floating(static_cast<double>(list[static_cast<std::size_t>(row)]));
              },
              c.values);
        } else if constexpr (std::is_same_v<C, ColumnValues::TextU32>) {
          if (!c.indices) return std::nullopt;
          return detail::text_at(c.dictionary, *c.indices, row);
        } else {
          return detail::text_at(c.dictionary, c.indices, row);
        }
      },
      values_.v);
}

// The slot of an atom_site item name, exactly as Field::from_item: the bare
// item name compared case-sensitively; none for any other name.
std::optional<cif::Field> field_index(std::string_view name);

// Slots 14 to 18: Cartn_x, Cartn_y, Cartn_z, occupancy, B_iso_or_equiv.
constexpr bool is_float_slot(cif::Field field) {
  return field.index() >= cif::Field::CartnX && field.index() <= cif::Field::BIsoOrEquiv;
}

namespace column {
// E1401 with "actual" then "declared" and no message.
core::Diagnostic length_error(std::uint64_t actual, std::uint64_t declared);
}  // namespace column

}  // namespace trevanix::bcif
