// One atom_site row of decoded BinaryCIF columns seen through the row
// interface of the lowering. Text is never parsed as a number and a float is
// never truncated to an integer.
#pragma once

#include <cstdint>

#include "trevanix/bcif/reader/atom_columns.hpp"
#include "trevanix/cif/atom_site/atom_site_row.hpp"

namespace trevanix::bcif {

class BinaryAtomRow final : public cif::AtomSiteRow {
 public:
  // `columns` must outlive the row.
  BinaryAtomRow(const AtomColumns& columns, std::uint64_t row) : columns_(&columns), row_(row) {}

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
  std::optional<cif::CifValueRef> value(cif::Field field) const {
    const DecodedColumn* c = columns_->column(field);
    return c ? c->value(row_) : std::nullopt;
  }

  const AtomColumns* columns_;
  std::uint64_t row_;
};

}  // namespace trevanix::bcif
