/*
 * Stores CIF values by block, category, item and row, and finds them again. Appended text is
 * classified, its string shared through the interner, and the value pushed onto a column of the
 * last block, so a block must be added first. Columns start dense and turn sparse once a row is
 * skipped.
 */
#include "trevanix/cif/document/document.hpp"

#include <algorithm>

namespace trevanix::cif {

namespace model {

// Placing rows 0, 1 and then 5 leaves rows_ as {0, 1, 5} and a length of 6; rows 2 to 4 hold no
// value and read as unknown. A row already covered keeps what it has.
void Column::place(std::uint64_t row, CifValue value, Quoting q) {
  if (row < size()) return;  // rows are only ever appended
  if (!sparse_) {
    if (row == values.size()) {
      values.push_back(std::move(value));
      quoting.push_back(q);
      return;
    }
    make_sparse();
  }
  // Each new row lies at or past the length, so rows_ stays ascending, which the binary search in
  // sparse_at() needs.
  rows_.push_back(row);
  values.push_back(std::move(value));
  quoting.push_back(q);
  length_ = row + 1;
}

void Column::pad_to(std::uint64_t n) {
  if (n <= size()) return;
  if (!sparse_) make_sparse();
  length_ = n;
}

// Gives every dense value its explicit row number, 0 to n - 1, so the values themselves need not
// move.
void Column::make_sparse() {
  rows_.resize(values.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i] = i;
  length_ = values.size();
  sparse_ = true;
}

// Null means the row is past the end; a gap inside the length gives a pointer to one shared
// unknown value instead.
const CifValue* Column::sparse_at(std::uint64_t row) const {
  if (row >= length_) return nullptr;
  static const CifValue kUnknown = CifValue::unknown();
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), row);
  if (it == rows_.end() || *it != row) return &kUnknown;
  return &values[static_cast<std::size_t>(it - rows_.begin())];
}

}  // namespace model

model::Column& Category::column_mut(std::string_view item) {
  return columns.get_or_insert(item, [] { return model::Column{}; });
}

const CifValue* Category::value(std::string_view item, std::uint64_t row) const {
  const model::Column* c = column(item);
  return c ? c->at(row) : nullptr;
}

// Columns may differ in length, so the longest one decides.
std::size_t Category::row_count() const {
  std::size_t rows = 0;
  for (const auto& e : columns) rows = std::max(rows, e.value.size());
  return rows;
}

// The span is recorded only when the category is created here; a later call with another span does
// not change it.
Category& DataBlock::category_mut(std::string_view category, const core::ByteSpan& span) {
  return categories.get_or_insert(category, [&] {
    Category c;
    c.name = std::string(category);
    c.span = span;
    return c;
  });
}

DataBlock& Document::add_block(std::string_view name) {
  DataBlock& b = blocks.emplace_back();
  b.name = std::string(name);
  return b;
}

const DataBlock* Document::block(std::string_view name) const {
  for (const auto& b : blocks) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// Looks up by view first, so a repeated text allocates no new string.
SharedText TextInterner::intern(std::string_view text) {
  if (auto it = set_.find(text); it != set_.end()) return *it;
  auto made = std::make_shared<const std::string>(text);
  set_.insert(made);
  return made;
}

// Adopts the caller's string if its text is new, else returns the one already stored. The pointer
// must not be null.
SharedText TextInterner::intern(SharedText text) {
  if (auto it = set_.find(std::string_view(*text)); it != set_.end()) return *it;
  set_.insert(text);
  return text;
}

// Quoting decides the kind: a bare ? is unknown, a quoted one is text. Numbers keep their
// spelling, so 1.50 stays available beside 1.5. The string is made only in the cases that need it.
CifValue DocumentSink::make_value(std::string_view text, Quoting quoting, const SharedText* held) {
  const CifValueRef ref = CifValueRef::parse(text, quoting != Quoting::Bare);
  auto shared = [&] { return held ? interner.intern(*held) : interner.intern(text); };
  switch (ref.kind()) {
    case ValueKind::Text:
      return CifValue::text(shared());
    case ValueKind::Integer:
      return CifValue::integer(*ref.as_integer(), shared());
    case ValueKind::Float:
      return CifValue::floating(*ref.as_float(), shared());
    case ValueKind::Inapplicable:
      return CifValue::inapplicable();
    case ValueKind::Unknown:
      break;
  }
  return CifValue::unknown();
}

// No row number is passed, so the caller keeps columns aligned by appending a value for every item
// of a row.
void DocumentSink::append(std::string_view category, std::string_view item, std::string_view text, Quoting quoting,
                          const core::ByteSpan& span) {
  if (document.blocks.empty()) return;
  model::Column& column = document.blocks.back().category_mut(category, span).column_mut(item);
  column.push(make_value(text, quoting, nullptr), quoting);
}

void DocumentSink::append(std::string_view category, std::string_view item, const SharedText& text,
                          Quoting quoting, const core::ByteSpan& span) {
  if (document.blocks.empty()) return;
  model::Column& column = document.blocks.back().category_mut(category, span).column_mut(item);
  column.push(make_value(*text, quoting, &text), quoting);
}

}  // namespace trevanix::cif
