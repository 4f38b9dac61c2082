/*
 * Lowers the atom_site rows of one block into a structure. The block's entities and asym links are
 * prepared first, one AtomBuilder then takes the atom rows in turn, and its finished result goes
 * to finish_model together with the block and the connections.
 */
#include "trevanix/cif/lower/lower_model.hpp"

#include "trevanix/cif/document/rows.hpp"
#include "trevanix/cif/lower/atom_builder.hpp"
#include "trevanix/cif/lower/finish_model.hpp"
#include "trevanix/cif/lower/metadata.hpp"

namespace trevanix::cif {

std::pair<core::Structure, core::Findings> lower_model(
    const DataBlock& block, const Category& atom_site, const core::ReadOptions& options,
    std::optional<std::int64_t> model_filter, bonds::EnsembleConnections* connections,
    std::optional<std::span<const std::uint64_t>> rows) {
  PreparedModel prepared = prepare_model(block, options.skip_metadata, {});
  AtomBuilder builder(std::move(prepared.data), std::move(prepared.diagnostics), options,
                      std::move(prepared.asym_entities));
  builder.set_model_filter(model_filter);
  // One cursor is moved from row to row. Given rows are visited in the order of the span, so that
  // order is the one the builder sees.
  Rows row(atom_site, 0);
  if (rows) {
    for (const std::uint64_t r : *rows) {
      row.set_row(r);
      builder.row(row);
    }
  } else {
    const std::size_t count = atom_site.row_count();
    for (std::size_t r = 0; r < count; ++r) {
      row.set_row(r);
      builder.row(row);
    }
  }
  return entry::finish_model(block, std::move(builder).finish(), connections);
}

}  // namespace trevanix::cif
