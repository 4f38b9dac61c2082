/*
 * Steps through the models of a structure and counts the atom rows they give before any row is
 * built. `model_at` resolves a position below `model_position_count` to the structure and row that
 * hold the model, and `counted_rows` runs through those positions to sum rows under a cap. The
 * remaining functions pick an atom index to stand for a chain and turn atom projection errors into
 * the writer's own reasons.
 */
#include "trevanix/bcif/writer/row_walk.hpp"

#include <type_traits>
#include <variant>

namespace trevanix::bcif::writer {

std::uint64_t model_position_count(const core::Structure& structure) {
  const core::CoordinateStore& coords = structure->coords;
  if (const auto* dense = coords.as_dense()) return dense->frames.size();
  if (const auto* ragged = coords.as_ragged()) return ragged->models.size();
  return 1;
}

core::Result<WalkModel, ProjectionReason> model_at(const core::Structure& structure,
                                                   std::uint64_t position) {
  // The range is tested on the 64-bit value, because the cast below would wrap 4294967296 to 0 and
  // select the first model instead.
  if (position > std::numeric_limits<std::uint32_t>::max()) {
    return core::err(ProjectionReason(reason::ModelPositionOverflow{position}));
  }
  const auto p = static_cast<std::uint32_t>(position);
  WalkModel model{structure, p, 0, std::nullopt};
  if (const auto* ragged = structure->coords.as_ragged()) {
    if (p >= ragged->models.size())
      return core::err(ProjectionReason(reason::ModelWithoutNumber{p}));
    // A ragged model is a structure of its own, so its number and positions are read from row 0
    // there. Otherwise the position itself is the row in the shared model table.
    model.structure = ragged->models[p];
    model.row = 0;
  }
  const auto number = model.structure->topology.models.model_num.get(model.row);
  if (!number) return core::err(ProjectionReason(reason::ModelWithoutNumber{p}));
  model.number = *number;
  model.positions = model.structure.model_positions(model.row);
  return model;
}

// An empty result means either that a model could not be resolved or that the rows exceed `cap`;
// the caller cannot tell which. With a cap of 10, two models of 5 rows give 10, while two of 6
// give nothing.
std::optional<std::uint64_t> counted_rows(const core::Structure& structure, std::uint64_t cap) {
  const std::uint64_t positions = model_position_count(structure);
  std::optional<core::Structure> previous;
  std::uint64_t previous_rows = 0;
  std::uint64_t total = 0;
  for (std::uint64_t p = 0; p < positions; ++p) {
    auto model = model_at(structure, p);
    if (!model) return std::nullopt;
    // As the walk does, a repeated record repeats the rows before.
    if (!previous || !previous->same_record(model->structure)) {
      const core::StructureData& data = model->structure.data();
      const core::ChainTable& chains = data.topology.chains;
      const core::ResidueTable& residues = data.topology.residues;
      std::uint64_t rows = 0;
      for (std::uint32_t c = 0; c < chains.len(); ++c) {
        const IndexRun residue_run = index_run(chains.first_residue, chains.residue_count, c);
        for (std::uint32_t r = residue_run.first; r < residue_run.end; ++r) {
          const IndexRun atom_run = index_run(residues.first_atom, residues.atom_count, r);
          rows += atom_run.end - atom_run.first;
          // Rows of one model past the cap are all a caller needs to know;
          // stopping keeps the sum far from overflow.
          if (rows > cap) return std::nullopt;
        }
      }
      previous = model->structure;
      previous_rows = rows;
    }
    if (__builtin_add_overflow(total, previous_rows, &total) || total > cap) return std::nullopt;
  }
  return total;
}

// Gives the first atom of the chain's first residue. The result is 0 when the chain has no
// residues or that residue has no atoms; later residues are not searched.
std::uint32_t chain_report_atom(const core::StructureData& data, std::uint32_t chain) {
  const core::ChainTable& chains = data.topology.chains;
  const auto count = chains.residue_count.get(chain);
  const auto first_residue = chains.first_residue.get(chain);
  if (!count || *count == 0 || !first_residue) return 0;
  const core::ResidueTable& residues = data.topology.residues;
  const auto atoms = residues.atom_count.get(*first_residue);
  const auto first_atom = residues.first_atom.get(*first_residue);
  if (!atoms || *atoms == 0 || !first_atom) return 0;
  return *first_atom;
}

ProjectionReason projection_reason(const cif::projection::AtomProjectionError& error) {
  return std::visit(
      [](const auto& e) -> ProjectionReason {
        using E = std::decay_t<decltype(e)>;
        // Only a missing id has a reason of its own. Any other alternative must have `atom` and
        // `item` members for the second branch to compile.
        if constexpr (std::is_same_v<E, cif::projection::MissingAtomId>) {
          return reason::MissingSourceId{e.atom};
        } else {
          return reason::MissingRequiredAtomItem{e.atom, e.item};
        }
      },
      error);
}

}  // namespace trevanix::bcif::writer
