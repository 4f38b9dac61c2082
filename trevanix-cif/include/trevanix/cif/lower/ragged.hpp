// Ragged ensembles: models of different composition, each lowered into a
// complete structure of its own and held by an outer structure.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/cif/lower/atom_builder.hpp"
#include "trevanix/cif/lower/struct_conn.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::cif {

// The state of a ragged lowering driven row by row.
struct RaggedBuilder {
  explicit RaggedBuilder(const DataBlock& model_block) : block(&model_block) {}

  // Finishes the open model, if any: its structure joins `models` and its
  // findings join `diagnostics`. The caller keeps `model_numbers` in step.
  void close_model();

  std::optional<std::int64_t> current;
  std::optional<AtomBuilder> builder;
  // The findings of every finished model.
  core::Diagnostics diagnostics;
  // struct_conn rows a finished model could not place; reported into
  // `diagnostics` by the caller after the last model.
  bonds::EnsembleConnections connections;
  std::vector<core::Structure> models;
  std::vector<std::int64_t> model_numbers;
  // Its metadata completes each model; must outlive the builder.
  const DataBlock* block;
};

// The outer structure: the block's entry and cell (unless skip_metadata),
// one model row per number (no chains) and the models as its Ragged
// coordinates; the findings sorted once more.
std::pair<core::Structure, core::Findings> assemble_ragged(const DataBlock& block,
                                                           bool skip_metadata,
                                                           std::vector<core::Structure> models,
                                                           const std::vector<std::int64_t>& model_numbers,
                                                           core::Diagnostics diagnostics);

}  // namespace trevanix::cif
