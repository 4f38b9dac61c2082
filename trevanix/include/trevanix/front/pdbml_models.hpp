// The PDBML path of the front door: the document's first block lowered as
// one model, a dense ensemble, or a ragged ensemble of separately lowered
// models.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/front/read_buffer.hpp"

namespace trevanix {

// One run of consecutive atom_site rows sharing a model number; `end` is
// exclusive.
struct ModelRange {
  std::int64_t model = 1;
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ModelRange&, const ModelRange&) = default;
};

// The runs of the atom_site rows. A row without an integer
// pdbx_PDB_model_num counts as model 1; a number that comes back after
// another opens a new run.
std::vector<ModelRange> model_ranges(const cif::Category& atom_site);

// Whether every run repeats the first run row for row in every column other
// than the coordinates and the model number.
bool models_are_dense(const cif::Category& atom_site, std::span<const ModelRange> ranges);

// The whole PDBML read, including the gate and the metadata step.
ReadOutcome read_pdbml(std::string_view input, const core::ReadOptions& options);

}  // namespace trevanix
