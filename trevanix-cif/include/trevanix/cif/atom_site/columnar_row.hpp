// One atom_site row read from typed columns, one array of values per field
// with an optional mask byte per row (0 value, 1 ".", 2 "?"). Its answers
// are final and inline, so the lowering, given this type, reads each value
// without a virtual call and with the column's kind known at the call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/cif/atom_site/atom_site_row.hpp"
#include "trevanix/cif/document/shared_text.hpp"
#include "trevanix/cif/document/value.hpp"

namespace trevanix::cif {

class ColumnarAtomRow : public AtomSiteRow {
 public:
  enum class Kind : std::uint8_t { None, I8, I16, I32, I64, F32, F64, TextU8, TextU16, TextU32 };
  // One field's column: `size` values of `kind` at `values`; text kinds
  // hold indices into `dictionary`. Everything is borrowed.
  struct Column {
    Kind kind = Kind::None;
    const void* values = nullptr;
    std::size_t size = 0;
    const std::vector<SharedText>* dictionary = nullptr;
    const std::uint8_t* mask = nullptr;
    std::size_t mask_size = 0;
  };

  void set_row(std::uint64_t row) { row_ = row; }

  std::uint64_t row() const final { return row_; }

  // A masked row (".", "?" or any other non-zero byte) and a row past the
  // values have no text, number or identifier.
  std::optional<std::string_view> text(Field field) const final {
    const Column* c = present(field);
    if (c == nullptr) return std::nullopt;
    return text_of(*c);
  }

  // Text borrowed; an integer in decimal; a float as its shortest
  // round-trip decimal text without a fractional part when integral.
  Identifier identifier(Field field) const final {
    const Column* c = present(field);
    if (c == nullptr) return {};
    switch (c->kind) {
      case Kind::TextU8:
      case Kind::TextU16:
      case Kind::TextU32: {
        const auto t = text_of(*c);
        return t ? Identifier::borrowed(*t) : Identifier();
      }
      case Kind::F32:
      case Kind::F64:
        return Identifier::owned(format_identifier_float(*float_of(*c)));
      case Kind::None:
        return {};
      default:
        return Identifier::owned(std::to_string(*integer_of(*c)));
    }
  }

  std::optional<std::int64_t> integer(Field field) const final {
    const Column* c = present(field);
    if (c == nullptr) return std::nullopt;
    return integer_of(*c);
  }

  // A float, or an integer widened.
  std::optional<double> float_value(Field field) const final {
    const Column* c = present(field);
    if (c == nullptr) return std::nullopt;
    return float_of(*c);
  }

  // The column of `field`; one of kind None for a field past the table.
  const Column& column(Field field) const {
    static const Column kNoColumn{};
    return field.index() < Field::kCount ? columns_[field.index()] : kNoColumn;
  }

  // The dictionary of a text column; none for any other kind.
  const std::vector<SharedText>* dictionary(Field field) const {
    if (field.index() >= Field::kCount) return nullptr;
    const Column& c = columns_[field.index()];
    const bool text = c.kind == Kind::TextU8 || c.kind == Kind::TextU16 || c.kind == Kind::TextU32;
    return text ? c.dictionary : nullptr;
  }

  bool is_recorded(Field field) const final {
    const auto v = value(field);
    return v && !v->is_null();
  }

  // The row's value in the column of `field`, as the column stores it:
  // "." and "?" from the mask, none for another mask byte, a row past the
  // values or a text index past the dictionary.
  std::optional<CifValueRef> value(Field field) const {
    if (field.index() >= Field::kCount) return std::nullopt;
    const Column& c = columns_[field.index()];
    if (c.kind == Kind::None) return std::nullopt;
    if (c.mask != nullptr && row_ < c.mask_size) {
      switch (c.mask[row_]) {
        case 0:
          break;
        case 1:
          return CifValueRef::inapplicable();
        case 2:
          return CifValueRef::unknown();
        default:
          return std::nullopt;
      }
    }
    if (row_ >= c.size) return std::nullopt;
    switch (c.kind) {
      case Kind::I8:
      case Kind::I16:
      case Kind::I32:
      case Kind::I64:
        return CifValueRef::integer(*integer_of(c));
      case Kind::F32:
      case Kind::F64:
        return CifValueRef::floating(*float_of(c));
      case Kind::TextU8:
      case Kind::TextU16:
      case Kind::TextU32: {
        const auto t = text_of(c);
        if (!t) return std::nullopt;
        return CifValueRef::text(*t);
      }
      case Kind::None:
        break;
    }
    return std::nullopt;
  }

  // The dictionary index stored at row `r` of a text column, unchecked
  // against the dictionary; none for a column of another kind. Always
  // inlined, so each caller keeps its own branch over the kind.
  [[gnu::always_inline]] static std::optional<std::size_t> stored_index(const Column& c,
                                                                       std::size_t r) {
    switch (c.kind) {
      case Kind::TextU8:
        return static_cast<const std::uint8_t*>(c.values)[r];
      case Kind::TextU16:
        return static_cast<const std::uint16_t*>(c.values)[r];
      case Kind::TextU32:
        return static_cast<const std::uint32_t*>(c.values)[r];
      default:
        return std::nullopt;
    }
  }

  // Whether row `r` of a column holds a value: within the column and not
  // masked.
  [[gnu::always_inline]] static bool holds_value(const Column& c, std::size_t r) {
    if (c.kind == Kind::None || r >= c.size) return false;
    return c.mask == nullptr || r >= c.mask_size || c.mask[r] == 0;
  }

  // The integer stored at row `r` of an integer column; none for another
  // kind. Always inlined, like stored_index.
  [[gnu::always_inline]] static std::optional<std::int64_t> stored_integer(const Column& c,
                                                                          std::size_t r) {
    switch (c.kind) {
      case Kind::I8:
        return static_cast<const std::int8_t*>(c.values)[r];
      case Kind::I16:
        return static_cast<const std::int16_t*>(c.values)[r];
      case Kind::I32:
        return static_cast<const std::int32_t*>(c.values)[r];
      case Kind::I64:
        return static_cast<const std::int64_t*>(c.values)[r];
      default:
        return std::nullopt;
    }
  }

  // The float stored at row `r`, or an integer widened; none for a text
  // column.
  [[gnu::always_inline]] static std::optional<double> stored_float(const Column& c,
                                                                  std::size_t r) {
    switch (c.kind) {
      case Kind::F32:
        return static_cast<double>(static_cast<const float*>(c.values)[r]);
      case Kind::F64:
        return static_cast<const double*>(c.values)[r];
      case Kind::I8:
      case Kind::I16:
      case Kind::I32:
      case Kind::I64:
        return static_cast<double>(*stored_integer(c, r));
      default:
        return std::nullopt;
    }
  }

 protected:
  explicit ColumnarAtomRow(std::uint64_t row) : row_(row) {}

  void set_column(Field field, const Column& column) {
    if (field.index() < Field::kCount) columns_[field.index()] = column;
  }

 private:
  // The column of `field` when the row has a value in it that is not
  // masked.
  const Column* present(Field field) const {
    if (field.index() >= Field::kCount) return nullptr;
    const Column& c = columns_[field.index()];
    return holds_value(c, static_cast<std::size_t>(row_)) ? &c : nullptr;
  }

  // The row's value of a column the row is within.
  std::optional<std::string_view> text_of(const Column& c) const {
    const auto i = stored_index(c, static_cast<std::size_t>(row_));
    if (!i || c.dictionary == nullptr || *i >= c.dictionary->size()) return std::nullopt;
    const SharedText& t = (*c.dictionary)[*i];
    if (!t) return std::nullopt;
    return std::string_view(*t);
  }
  std::optional<std::int64_t> integer_of(const Column& c) const {
    return stored_integer(c, static_cast<std::size_t>(row_));
  }
  std::optional<double> float_of(const Column& c) const {
    return stored_float(c, static_cast<std::size_t>(row_));
  }

  std::array<Column, Field::kCount> columns_{};
  std::uint64_t row_;
};

}  // namespace trevanix::cif
