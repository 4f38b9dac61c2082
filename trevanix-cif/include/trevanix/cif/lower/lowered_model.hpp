// LoweredModel: what the atom lowering hands to model completion.
#pragma once

#include "trevanix/cif/lower/skipped_atoms.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::cif {

struct LoweredModel {
  // Topology and chunks filled in; coordinates are still separate.
  core::StructureData data;
  core::Diagnostics diagnostics;
  // Single for one coordinate block, else Dense with one block per model.
  core::CoordinateStore coordinates;
  // Rows the options left out on purpose.
  SkippedAtoms skipped;
};

}  // namespace trevanix::cif
