// Model completion: a lowered model becomes a finished structure with its
// coordinates, struct_conn bonds, validation findings and sequence
// references.
#pragma once

#include <utility>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/cif/lower/lowered_model.hpp"
#include "trevanix/cif/lower/skipped_atoms.hpp"
#include "trevanix/cif/lower/struct_conn.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::cif::entry {

// Never fails; the caller's strictness gate judges the sorted findings. A
// model of a ragged ensemble passes the ensemble's `connections`, and its
// caller reports them once every model is finished.
std::pair<core::Structure, core::Findings> finish_model(
    const DataBlock& block, core::StructureData data, core::Diagnostics diagnostics,
    core::CoordinateStore coordinates, const SkippedAtoms& skipped = {},
    bonds::EnsembleConnections* connections = nullptr);

inline std::pair<core::Structure, core::Findings> finish_model(
    const DataBlock& block, LoweredModel model, bonds::EnsembleConnections* connections = nullptr) {
  return finish_model(block, std::move(model.data), std::move(model.diagnostics),
                      std::move(model.coordinates), model.skipped, connections);
}

}  // namespace trevanix::cif::entry
