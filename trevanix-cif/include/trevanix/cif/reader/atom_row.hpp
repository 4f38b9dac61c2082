// AtomRow: the atom_site row being streamed, as 21 value slots borrowed from
// the input and reused for every row.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "trevanix/cif/atom_site/atom_site_row.hpp"
#include "trevanix/cif/document/shared_text.hpp"
#include "trevanix/cif/document/value.hpp"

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
  // Empties every slot and moves on to the next row.
  void next_row() {
    present_ = 0;
    if (!held_.empty()) held_.clear();
    ++row_;
  }
  const CifValueRef* slot(Field field) const {
    if (field.index() >= Field::kCount) return nullptr;
    return (present_ >> field.index()) & 1u ? &slots_[field.index()] : nullptr;
  }

  // Defined here: the lowering reads a streamed row through these a dozen
  // times per atom, and a call each cost more than the reading.
  std::uint64_t row() const override { return row_; }
  std::optional<std::string_view> text(Field field) const override {
    const CifValueRef* v = slot(field);
    return v ? v->as_text() : std::nullopt;
  }
  Identifier identifier(Field field) const override {
    const CifValueRef* v = slot(field);
    return v ? v->as_identifier() : Identifier();
  }
  std::optional<std::int64_t> integer(Field field) const override {
    const CifValueRef* v = slot(field);
    return v ? v->as_integer() : std::nullopt;
  }
  std::optional<double> float_value(Field field) const override {
    const CifValueRef* v = slot(field);
    if (!v) return std::nullopt;
    if (const auto x = v->as_float()) return x;
    if (const auto n = v->as_integer()) return static_cast<double>(*n);
    return std::nullopt;
  }
  bool is_recorded(Field field) const override {
    const CifValueRef* v = slot(field);
    return v && !v->is_null();
  }

 private:
  // Out of line: rewritten text fields are rare in atom_site.
  void hold(const SharedText& held);

  std::array<CifValueRef, Field::kCount> slots_{};
  std::uint32_t present_ = 0;
  std::uint64_t row_ = 0;
  std::vector<SharedText> held_;
};

}  // namespace trevanix::cif
