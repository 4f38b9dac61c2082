// The model projection: decoded atom_site columns split into models by
// pdbx_PDB_model_num and lowered through the shared CIF lowering as one
// model, a dense ensemble (one topology, a frame per model) or a ragged
// ensemble (one structure per run of rows).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/bcif/codec/value_budget.hpp"
#include "trevanix/bcif/container/direct_file.hpp"
#include "trevanix/bcif/reader/atom_columns.hpp"
#include "trevanix/cif/document/document.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::bcif {

// A successful read has the same form as an mmCIF read: the structure, the
// findings the strictness gate retained, and the block's metadata document.
using ReadResult = core::Result<cif::ReadWithMetadata, core::Findings>;

// What the reader hands over once the columns are decoded.
struct Projection {
  AtomColumns columns;
  // atom_site columns with no slot, undecoded, in file order; their payloads
  // borrow the input, which must outlive finish_projection.
  std::vector<DirectColumn> extra_columns;
  cif::Document document;
  core::ReadOptions options;
  // The most values a decoding step may produce (declared_rows_bound of the
  // input length), for extra columns decoded by the ensemble test.
  std::uint64_t output_bound = UINT64_MAX;
  // What is left of the file's decoded-values budget for those columns.
  codec::ValueBudget budget = codec::ValueBudget::unbounded();
};

// One run of consecutive rows sharing a model number.
struct ModelRange {
  std::int64_t model = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // one past the last row

  std::uint64_t size() const { return end - start; }
  friend bool operator==(const ModelRange&, const ModelRange&) = default;
};

// The model number of a row: the pdbx_PDB_model_num value when it is an
// integer, else 1.
std::int64_t model_number(const AtomColumns& columns, std::uint64_t row);

// The runs of consecutive rows with one model number, in row order.
std::vector<ModelRange> model_runs(const AtomColumns& columns);

// True when every run repeats the first run's values row for row (up to the
// shorter length). Null kinds compare by kind, texts by bytes, integers and
// floats by value and never across kinds; NaN and unreadable values equal
// nothing.
bool same_models(const DecodedColumn& column, std::span<const ModelRange> runs);

// Lowers the projection and passes the gate; one finding when an extra
// column fails to decode during the ensemble test, one bare E1106 when the
// document has no block.
ReadResult finish_projection(Projection projection);

}  // namespace trevanix::bcif
