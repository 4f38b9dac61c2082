/*
 * Builds a structure out of models that are each complete structures of their own. close_model
 * turns the open builder into one such structure and collects its findings; assemble_ragged then
 * puts the models under an outer structure that holds the entry, the cell and the model numbers.
 */
#include "trevanix/cif/lower/ragged.hpp"

#include <limits>

#include "trevanix/cif/lower/finish_model.hpp"
#include "trevanix/cif/lower/metadata.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::cif {

// Does nothing when no builder is open, so calling it twice in a row adds no second model.
void RaggedBuilder::close_model() {
  if (!builder) return;
  LoweredModel lowered = std::move(*builder).finish();
  builder.reset();
  auto [structure, findings] = entry::finish_model(*block, std::move(lowered), &connections);
  diagnostics.extend(std::move(findings));
  models.push_back(std::move(structure));
}

std::pair<core::Structure, core::Findings> assemble_ragged(const DataBlock& block,
                                                           bool skip_metadata,
                                                           std::vector<core::Structure> models,
                                                           const std::vector<std::int64_t>& model_numbers,
                                                           core::Diagnostics diagnostics) {
  core::StructureData data = core::StructureData::empty();
  if (!skip_metadata) {
    metadata::read_entry(block, data);
    metadata::read_cell(block, data);
  }
  for (const std::int64_t number : model_numbers) {
    // A number outside the 32-bit range still gets a row, with the maximum in its place and a
    // finding: 3000000000 is stored as 2147483647.
    std::int32_t stored = std::numeric_limits<std::int32_t>::max();
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      stored = static_cast<std::int32_t>(number);
    } else {
      diagnostics.push(core::Diagnostic(core::Code::E(1202))
                           .with_message("model number is outside the supported integer range")
                           .with_category("atom_site"));
    }
    if (!data.topology.models.push(stored, 0)) diagnostics.push(core::Diagnostic(core::Code::E(3001)));
  }
  // The models keep the order they were passed in, so model_numbers must follow the same order for
  // the table rows to match.
  data.coords = core::CoordinateStore::Ragged{std::move(models)};
  core::Structure structure(std::move(data));
  return {std::move(structure), std::move(diagnostics).finish()};
}

}  // namespace trevanix::cif
