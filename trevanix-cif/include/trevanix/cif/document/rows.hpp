// One row of a document category (normally atom_site) seen through the
// atom-row interface.
#pragma once

#include <cstdint>

#include "trevanix/cif/atom_site/atom_site_row.hpp"
#include "trevanix/cif/document/document.hpp"

namespace trevanix::cif {

class Rows final : public AtomSiteRow {
 public:
  // `category` must outlive the view.
  Rows(const Category& category, std::uint64_t row) : category_(&category), row_(row) {}

  void set_row(std::uint64_t row) { row_ = row; }

  std::uint64_t row() const override { return row_; }
  std::optional<std::string_view> text(Field field) const override;
  Identifier identifier(Field field) const override;
  std::optional<std::int64_t> integer(Field field) const override;
  std::optional<double> float_value(Field field) const override;
  bool is_recorded(Field field) const override;

 private:
  const CifValue* cell(Field field) const;

  const Category* category_;
  std::uint64_t row_;
};

}  // namespace trevanix::cif
