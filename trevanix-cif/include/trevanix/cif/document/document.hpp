// The CIF document: data blocks of categories of columns of values, each
// level kept in the order it was first filled and addressable by name.
// Names are compared byte for byte, so case matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "trevanix/cif/document/ordered_map.hpp"
#include "trevanix/cif/document/shared_text.hpp"
#include "trevanix/cif/document/value.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::cif {

namespace model {

// One item's values; `quoting[i]` is how `values[i]` was written. Both always
// have the same length.
//
// A column is dense (value i at row i) unless it was padded: then `rows[i]`
// is the row of `values[i]`, and every other row before `size()` reads as
// a bare Unknown. A PDBML category whose rows name different items would
// otherwise hold rows x columns stored Unknowns, far more than the input.
struct Column {
  std::vector<CifValue> values;
  std::vector<Quoting> quoting;

  std::size_t size() const { return sparse_ ? length_ : values.size(); }
  bool is_sparse() const { return sparse_; }
  // The row of each of `values` of a sparse column (empty when dense).
  std::span<const std::uint64_t> stored_rows() const { return rows_; }
  void push(CifValue value, Quoting q) { place(size(), std::move(value), q); }
  // Puts a value at `row`, at or after the end; rows skipped read Unknown.
  void place(std::uint64_t row, CifValue value, Quoting q);
  // Lengthens the column to `n` rows of Unknown; a longer one is unchanged.
  void pad_to(std::uint64_t n);
  // The value at `row`; null past the end (a short final loop row).
  const CifValue* at(std::uint64_t row) const {
    if (!sparse_) return row < values.size() ? &values[row] : nullptr;
    return sparse_at(row);
  }

 private:
  void make_sparse();
  const CifValue* sparse_at(std::uint64_t row) const;

  std::vector<std::uint64_t> rows_;  // only when sparse, increasing
  std::uint64_t length_ = 0;         // only when sparse
  bool sparse_ = false;
};

}  // namespace model

struct Category {
  OrderedMap<model::Column> columns;
  std::string name;
  core::ByteSpan span;  // where the category was first seen; never updated

  // The column called `name`, appended empty after all others when absent.
  model::Column& column_mut(std::string_view item);
  const model::Column* column(std::string_view item) const { return columns.find(item); }
  // Null when the column is missing or `row` is past its end.
  const CifValue* value(std::string_view item, std::uint64_t row) const;
  // The length of the longest column.
  std::size_t row_count() const;
};

struct DataBlock {
  OrderedMap<Category> categories;
  std::string name;  // after "data_"; empty for a block the reader made

  // The category called `name`; when absent, a new empty one with this span
  // is appended. An existing category keeps the span it was made with.
  Category& category_mut(std::string_view category, const core::ByteSpan& span);
  const Category* category(std::string_view category) const { return categories.find(category); }
};

struct Document {
  std::vector<DataBlock> blocks;

  DataBlock& add_block(std::string_view name);
  // The first block with this name.
  const DataBlock* block(std::string_view name) const;
};

// Shared texts by content: equal texts made through one interner are one
// allocation.
class TextInterner {
 public:
  SharedText intern(std::string_view text);
  // Reuses `text` itself when its content is new.
  SharedText intern(SharedText text);
  std::size_t size() const { return set_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    std::size_t operator()(const SharedText& s) const { return (*this)(std::string_view(*s)); }
  };
  struct Equal {
    using is_transparent = void;
    static std::string_view view(std::string_view s) { return s; }
    static std::string_view view(const SharedText& s) { return *s; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return view(a) == view(b);
    }
  };
  std::unordered_set<SharedText, Hash, Equal> set_;
};

// The appending side of a document, as the readers fill it.
class DocumentSink {
 public:
  Document document;
  TextInterner interner;

  DataBlock& add_block(std::string_view name) { return document.add_block(name); }

  // Appends one value to item `item` of `category` in the last block:
  // classified (quoted unless Bare), texts and number spellings shared by
  // content. Nothing happens when the document has no block.
  void append(std::string_view category, std::string_view item, std::string_view text, Quoting quoting,
              const core::ByteSpan& span);
  // The same for a text the caller already holds as a shared text (a
  // rewritten text field, a BinaryCIF string).
  void append(std::string_view category, std::string_view item, const SharedText& text, Quoting quoting,
              const core::ByteSpan& span);

  // The filled document; the interner is dropped, the texts stay shared.
  Document finish() && { return std::move(document); }

 private:
  CifValue make_value(std::string_view text, Quoting quoting, const SharedText* held);
};

}  // namespace trevanix::cif
