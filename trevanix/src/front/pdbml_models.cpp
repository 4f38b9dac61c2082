#include "trevanix/front/pdbml_models.hpp"

#include <optional>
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

bool is_coordinate_or_model(std::string_view name) {
  return name == "Cartn_x" || name == "Cartn_y" || name == "Cartn_z" || name == kModelColumn;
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
  for (const auto& entry : atom_site.columns) {
    if (is_coordinate_or_model(entry.key)) continue;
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
          : [&] {
              core::Diagnostics collector;
              std::vector<core::Structure> models;
              std::vector<std::int64_t> numbers;
              cif::bonds::EnsembleConnections connections;
              models.reserve(ranges.size());
              numbers.reserve(ranges.size());
              for (const ModelRange& range : ranges) {
                auto [structure, findings] =
                    cif::lower_model(block, *atom_site, options, range.model, &connections);
                models.push_back(std::move(structure));
                numbers.push_back(range.model);
                collector.extend(std::move(findings));
              }
              connections.report(collector);
              return cif::assemble_ragged(block, options.skip_metadata, std::move(models), numbers,
                                          std::move(collector));
            }();

  auto gated = options.finish(std::move(lowered.first), std::move(lowered.second));
  if (!gated) return gated;
  core::ReadSuccess success = std::move(gated).value();
  return attach_materialized_cif_metadata(options, std::move(success.structure), std::move(success.findings));
}

}  // namespace trevanix
