#include "trevanix/front/pdbml_models.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "trevanix/cif/lower/lower_model.hpp"
#include "trevanix/cif/lower/ragged.hpp"
#include "trevanix/cif/pdbml/parse_pdbml.hpp"

namespace trevanix {

using core::err;

namespace {

constexpr std::string_view kModelColumn = "pdbx_PDB_model_num";

std::int64_t model_of_row(const cif::model::Column* column, std::uint64_t row) {
  if (column == nullptr) return 1;
  const cif::CifValue* value = column->at(row);
  if (value == nullptr) return 1;
  return value->as_integer().value_or(1);
}

// Equality of two cells for the dense test: floats by IEEE comparison, so a
// NaN never matches, unlike the document's bitwise value equality.
bool same_cell(const cif::model::Column& column, std::uint64_t a, std::uint64_t b) {
  const cif::CifValue* x = column.at(a);
  const cif::CifValue* y = column.at(b);
  if (x == nullptr || y == nullptr) return x == nullptr && y == nullptr;
  if (x->kind() != y->kind()) return false;
  switch (x->kind()) {
    case cif::ValueKind::Inapplicable:
    case cif::ValueKind::Unknown: return true;
    case cif::ValueKind::Integer: return *x->as_integer() == *y->as_integer();
    case cif::ValueKind::Float: return *x->as_float() == *y->as_float();
    case cif::ValueKind::Text: return *x->as_text() == *y->as_text();
  }
  return false;
}

// The dense test of one padded column whose rows are the ranges' rows, in
// `ranges` runs of `length` rows each. Rows it does not store read Unknown,
// equal to each other, so only stored values can differ: each is compared
// with its first-range counterpart, and a first-range value other than
// Unknown must be stored by every later range too. The cost is the stored
// values, not rows times columns.
bool sparse_column_is_dense(const cif::model::Column& column, std::uint64_t length,
                            std::uint64_t ranges) {
  if (length == 0) return true;
  const std::span<const std::uint64_t> stored = column.stored_rows();
  std::unordered_map<std::uint64_t, std::uint64_t> later_at_offset;
  for (const std::uint64_t row : stored) {
    if (row < length) continue;
    const std::uint64_t offset = row % length;
    if (!same_cell(column, offset, row)) return false;
    ++later_at_offset[offset];
  }
  for (std::size_t i = 0; i < stored.size() && stored[i] < length; ++i) {
    if (column.values[i].kind() == cif::ValueKind::Unknown) continue;
    const auto found = later_at_offset.find(stored[i]);
    if (found == later_at_offset.end() || found->second != ranges - 1) return false;
  }
  return true;
}

bool is_coordinate_or_model(std::string_view name) {
  return name == "Cartn_x" || name == "Cartn_y" || name == "Cartn_z" || name == kModelColumn;
}

// The rows a lowering filtered to `model` takes, in order. A row without an
// integer model number joins the model of the row before it when that is
// above 1, else model 1; under a filter only rows of the filtered model
// count as "before", so such a row belongs to model 1 and to every model
// above 1 that had a numbered row earlier.
class RowsByModel {
 public:
  explicit RowsByModel(const cif::Category& atom_site) {
    const cif::model::Column* models = atom_site.column(kModelColumn);
    const std::uint64_t rows = atom_site.row_count();
    for (std::uint64_t row = 0; row < rows; ++row) {
      const cif::CifValue* value = models ? models->at(row) : nullptr;
      const std::optional<std::int64_t> number = value ? value->as_integer() : std::nullopt;
      if (number) {
        numbered_[*number].push_back(row);
      } else {
        unnumbered_.push_back(row);
      }
    }
  }

  std::vector<std::uint64_t> rows_of(std::int64_t model) const {
    const auto found = numbered_.find(model);
    const std::span<const std::uint64_t> own =
        found == numbered_.end() ? std::span<const std::uint64_t>() : found->second;
    std::span<const std::uint64_t> joined;
    if (model == 1) {
      joined = unnumbered_;
    } else if (model > 1 && !own.empty()) {
      const auto from = std::lower_bound(unnumbered_.begin(), unnumbered_.end(), own.front());
      joined = std::span<const std::uint64_t>(unnumbered_).subspan(
          static_cast<std::size_t>(from - unnumbered_.begin()));
    }
    std::vector<std::uint64_t> out(own.size() + joined.size());
    std::merge(own.begin(), own.end(), joined.begin(), joined.end(), out.begin());
    return out;
  }

 private:
  std::unordered_map<std::int64_t, std::vector<std::uint64_t>> numbered_;
  std::vector<std::uint64_t> unnumbered_;
};

// One model of the ensemble per range, in range order. A model number that
// comes back in a later range gives the same structure and the same
// findings again, so each number is lowered once and its result reused.
std::pair<core::Structure, core::Findings> lower_ragged(const cif::DataBlock& block,
                                                        const cif::Category& atom_site,
                                                        const core::ReadOptions& options,
                                                        std::span<const ModelRange> ranges) {
  struct Lowered {
    core::Structure structure;
    core::Findings findings;
    // The model's record among the ensemble's connections, if it made one.
    std::optional<std::size_t> connections_model;
  };
  const RowsByModel rows(atom_site);
  std::unordered_map<std::int64_t, Lowered> lowered;
  core::Diagnostics collector;
  std::vector<core::Structure> models;
  std::vector<std::int64_t> numbers;
  cif::bonds::EnsembleConnections connections;
  models.reserve(ranges.size());
  numbers.reserve(ranges.size());
  for (const ModelRange& range : ranges) {
    auto found = lowered.find(range.model);
    if (found == lowered.end()) {
      const std::size_t recorded = connections.model_count();
      const std::vector<std::uint64_t> model_rows = rows.rows_of(range.model);
      auto [structure, findings] =
          cif::lower_model(block, atom_site, options, range.model, &connections,
                           std::span<const std::uint64_t>(model_rows));
      std::optional<std::size_t> own;
      if (connections.model_count() > recorded) own = recorded;
      found = lowered.emplace(range.model, Lowered{std::move(structure), std::move(findings), own})
                  .first;
    } else if (found->second.connections_model) {
      connections.repeat_model(*found->second.connections_model);
    }
    models.push_back(found->second.structure);
    numbers.push_back(range.model);
    collector.extend_copy(found->second.findings);
  }
  connections.report(collector);
  return cif::assemble_ragged(block, options.skip_metadata, std::move(models), numbers,
                              std::move(collector));
}

}  // namespace

std::vector<ModelRange> model_ranges(const cif::Category& atom_site) {
  const cif::model::Column* models = atom_site.column(kModelColumn);
  const std::uint64_t rows = atom_site.row_count();
  std::vector<ModelRange> ranges;
  for (std::uint64_t row = 0; row < rows; ++row) {
    const std::int64_t model = model_of_row(models, row);
    if (!ranges.empty() && ranges.back().model == model) {
      ranges.back().end = row + 1;
    } else {
      ranges.push_back(ModelRange{model, row, row + 1});
    }
  }
  return ranges;
}

bool models_are_dense(const cif::Category& atom_site, std::span<const ModelRange> ranges) {
  if (ranges.empty()) return true;
  const ModelRange& first = ranges.front();
  const std::uint64_t length = first.end - first.first;
  for (const ModelRange& range : ranges.subspan(1)) {
    if (range.end - range.first != length) return false;
  }
  const std::uint64_t rows = length * ranges.size();
  for (const auto& entry : atom_site.columns) {
    if (is_coordinate_or_model(entry.key)) continue;
    if (entry.value.is_sparse() && entry.value.size() == rows) {
      if (!sparse_column_is_dense(entry.value, length, ranges.size())) return false;
      continue;
    }
    for (const ModelRange& range : ranges.subspan(1)) {
      for (std::uint64_t j = 0; j < length; ++j) {
        if (!same_cell(entry.value, first.first + j, range.first + j)) return false;
      }
    }
  }
  return true;
}

ReadOutcome read_pdbml(std::string_view input, const core::ReadOptions& options) {
  auto parsed = cif::parse_pdbml_document(input);
  if (!parsed) {
    return err(core::Findings::from(core::Diagnostic(core::Code::E(1102))
                                        .with_message("PDBML/XML could not be decoded")
                                        .with_context("decoder", parsed.error().text())));
  }
  const cif::Document document = std::move(parsed).value();
  if (document.blocks.empty()) return err(core::Findings::from(core::Diagnostic(core::Code::E(1106))));
  const cif::DataBlock& block = document.blocks.front();
  const cif::Category* atom_site = block.category("atom_site");
  if (atom_site == nullptr) {
    return err(core::Findings::from(core::Diagnostic(core::Code::E(2001))
                                        .with_message("the block contains no coordinates")
                                        .with_category("atom_site")));
  }

  std::vector<ModelRange> ranges;
  if (!options.first_model_only) ranges = model_ranges(*atom_site);

  std::pair<core::Structure, core::Findings> lowered =
      (ranges.size() <= 1 || models_are_dense(*atom_site, ranges))
          ? cif::lower_model(block, *atom_site, options, std::nullopt)
          : lower_ragged(block, *atom_site, options, ranges);

  auto gated = options.finish(std::move(lowered.first), std::move(lowered.second));
  if (!gated) return gated;
  core::ReadSuccess success = std::move(gated).value();
  return attach_materialized_cif_metadata(options, std::move(success.structure), std::move(success.findings));
}

}  // namespace trevanix
