// One atom_site row of decoded BinaryCIF columns seen through the row
// interface of the lowering. Text is never parsed as a number and a float is
// never truncated to an integer.
#pragma once

#include <array>
#include <cstdint>

#include "trevanix/bcif/reader/atom_columns.hpp"
#include "trevanix/cif/atom_site/atom_site_row.hpp"

namespace trevanix::bcif {

class BinaryAtomRow final : public cif::AtomSiteRow {
 public:
  // `columns` must outlive the row and stay unchanged while it is used.
  BinaryAtomRow(const AtomColumns& columns, std::uint64_t row);

  void set_row(std::uint64_t row) { row_ = row; }

  std::uint64_t row() const override { return row_; }
  std::optional<std::string_view> text(cif::Field field) const override;
  // Text borrowed; an integer in decimal; a float as its shortest
  // round-trip decimal text without a fractional part when integral.
  cif::Identifier identifier(cif::Field field) const override;
  std::optional<std::int64_t> integer(cif::Field field) const override;
  std::optional<double> float_value(cif::Field field) const override;
  bool is_recorded(cif::Field field) const override;

 private:
  // Each column's values reached without going through its variants: the
  // lowering asks for about twenty values of every row, and unwrapping the
  // nested variants each time costs more than reading the value.
  enum class Kind : std::uint8_t { None, I8, I16, I32, I64, F32, F64, TextU8, TextU16, TextU32 };
  struct Access {
    Kind kind = Kind::None;
    const void* values = nullptr;
    std::size_t size = 0;
    const std::vector<cif::SharedText>* dictionary = nullptr;
    const std::uint8_t* mask = nullptr;
    std::size_t mask_size = 0;
  };

  // The column of `field` when the row has a value in it that is not
  // masked as inapplicable or unknown.
  const Access* present(cif::Field field) const {
    if (field.index() >= cif::Field::kCount) return nullptr;
    const Access& a = access_[field.index()];
    if (a.kind == Kind::None || row_ >= a.size) return nullptr;
    if (a.mask != nullptr && row_ < a.mask_size && a.mask[row_] != 0) return nullptr;
    return &a;
  }

  // Exactly DecodedColumn::value of the row, for a column of the slot.
  std::optional<cif::CifValueRef> value(cif::Field field) const {
    if (field.index() >= cif::Field::kCount) return std::nullopt;
    const Access& a = access_[field.index()];
    if (a.kind == Kind::None) return std::nullopt;
    if (a.mask != nullptr && row_ < a.mask_size) {
      switch (a.mask[row_]) {
        case 0:
          break;
        case 1:
          return cif::CifValueRef::inapplicable();
        case 2:
          return cif::CifValueRef::unknown();
        default:
          return std::nullopt;
      }
    }
    if (row_ >= a.size) return std::nullopt;
    const std::size_t r = static_cast<std::size_t>(row_);
    switch (a.kind) {
      case Kind::I8:
        return cif::CifValueRef::integer(static_cast<const std::int8_t*>(a.values)[r]);
      case Kind::I16:
        return cif::CifValueRef::integer(static_cast<const std::int16_t*>(a.values)[r]);
      case Kind::I32:
        return cif::CifValueRef::integer(static_cast<const std::int32_t*>(a.values)[r]);
      case Kind::I64:
        return cif::CifValueRef::integer(static_cast<const std::int64_t*>(a.values)[r]);
      case Kind::F32:
        return cif::CifValueRef::floating(static_cast<const float*>(a.values)[r]);
      case Kind::F64:
        return cif::CifValueRef::floating(static_cast<const double*>(a.values)[r]);
      case Kind::TextU8:
        return text_at(a, static_cast<const std::uint8_t*>(a.values)[r]);
      case Kind::TextU16:
        return text_at(a, static_cast<const std::uint16_t*>(a.values)[r]);
      case Kind::TextU32:
        return text_at(a, static_cast<const std::uint32_t*>(a.values)[r]);
      case Kind::None:
        break;
    }
    return std::nullopt;
  }
  static std::optional<cif::CifValueRef> text_at(const Access& a, std::size_t i) {
    if (a.dictionary == nullptr || i >= a.dictionary->size() || !(*a.dictionary)[i])
      return std::nullopt;
    return cif::CifValueRef::text(*(*a.dictionary)[i]);
  }

  std::array<Access, cif::Field::kCount> access_{};
  std::uint64_t row_;
};

}  // namespace trevanix::bcif
