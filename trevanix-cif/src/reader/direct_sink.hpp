// The value sink of the streaming reader: stores the first block's metadata
// categories, tracks the shape of atom_site, and lowers atom_site rows model
// by model as they arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/cif/lexer/token.hpp"
#include "trevanix/cif/lower/atom_builder.hpp"
#include "trevanix/cif/lower/metadata.hpp"
#include "trevanix/cif/lower/skipped_atoms.hpp"
#include "trevanix/cif/parser/parse_state.hpp"
#include "trevanix/cif/reader/atom_row.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/coords/coordinate_block.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::cif::reader {

// One fully lowered model.
struct StreamModelParts {
  core::StructureData data;
  core::Diagnostics findings;
  core::CoordinateBlock coordinates;
  std::int64_t model_num = 0;
  // Rows of this model, or of later models, left out on purpose.
  SkippedAtoms skipped;
};

// A further model of a dense ensemble: its topology is the first model's.
struct StreamFrameParts {
  core::Diagnostics findings;
  core::CoordinateBlock coordinates;
  std::int64_t model_num = 0;
};

struct ModelCollector {
  std::optional<StreamModelParts> first;
  std::vector<StreamFrameParts> frames;
  // Absent while the ensemble is dense; once made it stays.
  std::optional<std::vector<StreamModelParts>> ragged;
};

struct StreamModelBuilder {
  // The block's metadata as far as it was read when atom_site began.
  core::StructureData prepared_data;
  // Made once from the record above; every model's builder shares it.
  std::shared_ptr<const EntityLinks> links;
  std::optional<std::int64_t> model;
  std::optional<AtomBuilder> atoms;
};

// The shape of the first block's atom_site, as the end-of-input decisions
// need it.
struct Projection {
  // One entry per run of equal consecutive row model numbers.
  std::vector<std::int64_t> model_runs;
  std::uint64_t atom_site_loops = 0;
  std::uint64_t atom_site_rows = 0;
  bool saw_atom_site = false;
  bool atom_site_consistent = true;
};

struct DenseModels {
  StreamModelParts first;
  std::vector<StreamFrameParts> frames;
};
struct RaggedModels {
  std::vector<StreamModelParts> models;
  // The record every model began from, when there was one.
  std::optional<core::StructureData> base;
};
using StreamedModels = std::variant<std::monostate, DenseModels, RaggedModels>;

struct DirectOutput {
  Document document;
  Projection projection;
  std::vector<core::Diagnostic> sink_findings;
  StreamedModels models;
};

class DirectSink {
 public:
  // `options` and `keep` must outlive the sink.
  DirectSink(const core::ReadOptions& options, const CategoryFilter& keep,
             std::uint64_t input_bytes);
  DirectSink(DirectSink&&) = default;

  void block(std::string_view name);
  void loop_starts(std::span<const TagName> tags);
  void value(std::uint32_t column, const TagName& tag, const CifToken& token,
             const core::ByteSpan& span);
  void end_row();
  void loop_ends();
  // The atom_site rows being lowered are the bulk of a large text.
  bool reads_ahead() const { return in_atom_site_loop_ && atom_site_state_ == 1; }
  // Whether a value of the current loop needs nothing but its classified
  // value: the atom_site loop of the first block with no column stored.
  bool values_bare() const { return in_atom_site_loop_ && blocks_seen_ == 1 && !loop_stores_; }
  // What value() does for such a value, borrowed from the input.
  void value_bare(std::uint32_t column, const CifValueRef& value) {
    ++row_values_;
    const LoopColumn& c = loop_columns_[column];
    if (!c.atom_site) return;
    if (c.field != Field::None) {
      row_.set(c.field, value);
      if (model_column_ == column) row_model_ = row_.integer(c.field);
    } else if (model_column_ == column) {
      row_model_ = value.as_integer();
    }
  }

  // A whole row of such values, in column order, read where they lie: what
  // the values one by one and the row's end would do.
  void row_bare(std::span<const BareValue> values, const char* stretch) {
    if (model_column_) row_model_ = values[*model_column_].value(stretch).as_integer();
    // Only a row being lowered is read, and moved past at its end.
    if (atom_site_state_ == 1) row_.read_from(values.data(), stretch, bare_columns_);
    end_row();
  }

  // Finishes the open model and files it in the collector.
  void close_model();

  // Closes the open model and hands everything over.
  DirectOutput finish() &&;

 private:
  // What the current loop does with each of its columns.
  struct LoopColumn {
    bool store = false;
    bool atom_site = false;
    Field field = Field::None;
  };

  bool stores(std::string_view category) const;
  void start_atom_site_loop(std::span<const TagName> tags);
  void start_builder(std::int64_t model);
  void file_model(StreamModelParts parts, bool diverged);

  const core::ReadOptions* options_;
  const CategoryFilter* keep_;

  // Model side.
  std::optional<std::int64_t> open_model_;
  std::optional<StreamModelBuilder> builder_;
  std::uint64_t reserve_hint_ = 0;
  bool hint_pending_ = true;
  ModelCollector collector_;
  AtomRow row_;
  std::vector<core::Diagnostic> sink_findings_;
  bool extra_items_ = false;
  bool accepting_ = true;
  int atom_site_state_ = 0;  // 0 none yet, 1 streaming, 2 done

  // Document side.
  DocumentSink document_;
  Projection projection_;
  std::vector<LoopColumn> loop_columns_;
  // The column each field of a row is set from: the last of the current
  // loop's atom_site columns naming it, as value() sets them in turn.
  AtomRow::Columns bare_columns_{};
  std::optional<std::int64_t> row_model_;
  std::optional<std::uint32_t> model_column_;
  std::uint64_t blocks_seen_ = 0;
  std::uint64_t row_values_ = 0;
  bool in_atom_site_loop_ = false;
  bool loop_stores_ = false;  // some column of the current loop is stored
};

}  // namespace trevanix::cif::reader
