// The twenty "_atom_site" columns gathered in one walk over the rows: each
// row is projected once and gives its value to every column. Values are
// kept in the width the structure stores them in (32-bit integers and
// floats, 32-bit text indices, one mask byte per row) and widened, rounded
// and encoded one column at a time when that column is finished, so only
// one encoded column exists at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "trevanix/bcif/writer/encoded_column.hpp"
#include "trevanix/bcif/writer/integer_encoding.hpp"
#include "trevanix/bcif/writer/mask_builder.hpp"
#include "trevanix/bcif/writer/row_walk.hpp"
#include "trevanix/bcif/writer/text_column.hpp"
#include "trevanix/core/chunk/atom_chunk.hpp"

namespace trevanix::bcif::writer::atoms {

// A finished column and the number of rows its builder took.
struct BuiltColumn {
  document::EncodedColumn column;
  std::uint64_t rows = 0;
};

// An integer column kept as the structure's 32-bit values.
template <class T>
class NarrowIntegerColumn {
 public:
  explicit NarrowIntegerColumn(std::uint64_t expected_rows) : mask_(expected_rows) {
    values_.reserve(expected_rows);
  }

  void push(T value) {
    values_.push_back(value);
    mask_.push_present();
  }
  // An absent row holds 0 in the data.
  void push(Absent kind) {
    values_.push_back(T{});
    mask_.push(kind);
  }
  void repeat_last(std::uint64_t rows) {
    append_copy_of_last(values_, rows);
    mask_.repeat_last(rows);
  }
  std::uint64_t rows() const { return mask_.rows(); }

  EncodeResult<document::EncodedColumn> finish(std::string_view name) &&;

 private:
  std::vector<T> values_;
  MaskBuilder mask_;
};

// A float column kept as the structure's 32-bit values; each is widened and
// rounded to 1/scale when the column is finished, which gives the value that
// rounding at the push would have given.
class RoundedFloatColumn {
 public:
  RoundedFloatColumn(std::uint64_t expected_rows, double scale);

  void push(float value) {
    values_.push_back(value);
    mask_.push_present();
  }
  // An absent row holds 0.0 (all bits zero) in the data.
  void push(Absent kind) {
    values_.push_back(0.0F);
    mask_.push(kind);
  }
  void repeat_last(std::uint64_t rows) {
    append_copy_of_last(values_, rows);
    mask_.repeat_last(rows);
  }
  std::uint64_t rows() const { return mask_.rows(); }

  EncodeResult<document::EncodedColumn> finish(std::string_view name) &&;

 private:
  std::vector<float> values_;
  double scale_;
  MaskBuilder mask_;
};

class AtomSiteRows {
 public:
  // Every column is created with room for `expected_rows`.
  explicit AtomSiteRows(std::uint64_t expected_rows);

  // The row's value in every column.
  void push(const AtomRowView& row);
  // The rows of a model structure that repeats the one before: the same
  // atoms again, with the model's own positions and number.
  void repeat(const WalkModel& model, std::uint64_t rows);

  // Rows gathered so far (counted by the last column, finished last).
  std::uint64_t rows() const { return model_num_ ? model_num_->rows() : 0; }

  // Column `index` of the category, encoded; its values are released. Each
  // column is finished once, in any order.
  EncodeResult<BuiltColumn> finish(std::size_t index);

 private:
  enum TextItem : std::size_t {
    kGroup,
    kTypeSymbol,
    kAtomId,
    kAltId,
    kCompId,
    kAsymId,
    kEntityId,
    kInsCode,
    kAuthCompId,
    kAuthAsymId,
    kAuthAtomId,
    kTextCount,
  };
  enum FloatItem : std::size_t { kX, kY, kZ, kOccupancy, kBFactor, kFloatCount };

  // What a residue or a chain gives each of its atoms, read once for a run
  // of rows in one residue or chain (the tables of the model structure the
  // row was read from, which live for the whole walk).
  struct ResidueValues {
    const core::ResidueTable* table = nullptr;
    std::uint32_t residue = 0;
    bool het = false;
    std::optional<std::int32_t> label_seq;
    std::optional<std::int32_t> auth_seq;
    std::optional<std::string_view> ins_code;
    std::optional<std::string_view> auth_comp;
  };
  struct ChainValues {
    const core::ChainTable* table = nullptr;
    std::uint32_t chain = 0;
    std::optional<std::string_view> entity;
    std::optional<std::string_view> auth_asym;
  };
  const ResidueValues& residue_values(const AtomRowView& row);
  const ChainValues& chain_values(const AtomRowView& row);

  // `recorded`: the atom's chunk marks its position as known.
  void push_coordinates(const std::optional<core::Point3>& position, bool recorded);

  std::array<std::optional<TextColumnBuilder>, kTextCount> text_;
  std::array<std::optional<RoundedFloatColumn>, kFloatCount> float_;
  std::optional<NarrowIntegerColumn<std::uint32_t>> id_;
  std::optional<NarrowIntegerColumn<std::int32_t>> label_seq_id_;
  std::optional<NarrowIntegerColumn<std::int32_t>> auth_seq_id_;
  std::optional<NarrowIntegerColumn<std::int32_t>> model_num_;
  ResidueValues residue_;
  ChainValues chain_;
};

}  // namespace trevanix::bcif::writer::atoms
