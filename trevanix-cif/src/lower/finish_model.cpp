/*
 * Completes a structure from its gathered atom data: the steps run in turn over the same data, and
 * their findings collect in one diagnostics object.
 */
#include "trevanix/cif/lower/finish_model.hpp"

#include "trevanix/cif/lower/polymer_kinds.hpp"
#include "trevanix/cif/lower/sequence_references.hpp"
#include "trevanix/cif/lower/struct_conn.hpp"
#include "trevanix/core/validate/validate.hpp"

namespace trevanix::cif::entry {

std::pair<core::Structure, core::Findings> finish_model(const DataBlock& block,
                                                        core::StructureData data,
                                                        core::Diagnostics diagnostics,
                                                        core::CoordinateStore coordinates,
                                                        const SkippedAtoms& skipped,
                                                        bonds::EnsembleConnections* connections) {
  data.coords = std::move(coordinates);
  polymer_kinds::read(block, data);
  // Without this category, connections is left as the caller passed it.
  if (const Category* struct_conn = block.category("struct_conn")) {
    bonds::read(*struct_conn, data, diagnostics, skipped, connections);
  }
  // Validation runs once coordinates, polymer kinds and bonds have been handled, but before the
  // references read.
  diagnostics.extend(core::validate(data));
  references::read(block, data, diagnostics);
  // This moves data away, so any step that needs it must come earlier.
  core::Structure structure(std::move(data));
  return {std::move(structure), std::move(diagnostics).finish()};
}

}  // namespace trevanix::cif::entry
