// AtomRow: the atom_site row being streamed, as 21 value slots borrowed from
// the input and reused for every row, or as a row of values lexed ahead that
// it reads in place.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "trevanix/cif/atom_site/atom_site_row.hpp"
#include "trevanix/cif/document/shared_text.hpp"
#include "trevanix/cif/document/value.hpp"
#include "trevanix/cif/lexer/lexer.hpp"

namespace trevanix::cif {

class AtomRow final : public AtomSiteRow {
 public:
  // Fills the slot of `field`. `held` keeps a text alive that the value
  // borrows from when it is not the input's own (a rewritten text field).
  void set(Field field, const CifValueRef& value, const SharedText& held = nullptr) {
    if (field.index() >= Field::kCount) return;
    slots_[field.index()] = value;
    present_ |= std::uint32_t{1} << field.index();
    if (held) [[unlikely]] hold(held);
  }
  // The column of each field in a row of bare values; kNoColumn for a field
  // the row does not hold.
  static constexpr std::uint32_t kNoColumn = 0xFFFF'FFFF;
  using Columns = std::array<std::uint32_t, Field::kCount>;
  // Reads this row from `values` instead of the slots, which must all be
  // empty: the value of a field is values[columns[field]], its text borrowed
  // from `stretch`. Nothing is copied; the values must outlive the row.
  void read_from(const BareValue* values, const char* stretch, const Columns& columns) {
    bare_ = values;
    stretch_ = stretch;
    columns_ = &columns;
  }
  // Empties every slot and moves on to the next row.
  void next_row() {
    present_ = 0;
    bare_ = nullptr;
    if (!held_.empty()) held_.clear();
    ++row_;
  }
  std::optional<CifValueRef> slot(Field field) const {
    if (field.index() >= Field::kCount) return std::nullopt;
    if (bare_ != nullptr) {
      const std::uint32_t column = (*columns_)[field.index()];
      if (column == kNoColumn) return std::nullopt;
      return bare_[column].value(stretch_);
    }
    if (((present_ >> field.index()) & 1u) == 0) return std::nullopt;
    return slots_[field.index()];
  }

  // Defined here: the lowering reads a streamed row through these a dozen
  // times per atom, and a call each cost more than the reading.
  std::uint64_t row() const override { return row_; }
  std::optional<std::string_view> text(Field field) const override {
    const std::optional<CifValueRef> v = slot(field);
    return v ? v->as_text() : std::nullopt;
  }
  Identifier identifier(Field field) const override {
    const std::optional<CifValueRef> v = slot(field);
    return v ? v->as_identifier() : Identifier();
  }
  std::optional<std::int64_t> integer(Field field) const override {
    const std::optional<CifValueRef> v = slot(field);
    return v ? v->as_integer() : std::nullopt;
  }
  std::optional<double> float_value(Field field) const override {
    const std::optional<CifValueRef> v = slot(field);
    if (!v) return std::nullopt;
    if (const auto x = v->as_float()) return x;
    if (const auto n = v->as_integer()) return static_cast<double>(*n);
    return std::nullopt;
  }
  bool is_recorded(Field field) const override {
    const std::optional<CifValueRef> v = slot(field);
    return v && !v->is_null();
  }

 private:
  // Out of line: rewritten text fields are rare in atom_site.
  void hold(const SharedText& held);

  std::array<CifValueRef, Field::kCount> slots_{};
  std::uint32_t present_ = 0;
  const BareValue* bare_ = nullptr;  // the row read in place, if it is
  const char* stretch_ = nullptr;
  const Columns* columns_ = nullptr;
  std::uint64_t row_ = 0;
  std::vector<SharedText> held_;
};

}  // namespace trevanix::cif
