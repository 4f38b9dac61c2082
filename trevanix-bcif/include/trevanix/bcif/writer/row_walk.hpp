// The walk over the canonical atom_site rows of a structure: model positions
// in order, then every chain of the model's chain table, its residues and
// their atoms. The validation pass and every atom_site column repeat the
// same walk, so the rows they count and the rows they write agree, and a
// structure that cannot be projected fails before any column exists.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "trevanix/bcif/writer/projection_reason.hpp"
#include "trevanix/cif/projection/atom_row.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::bcif::writer {

using AtomRowView = cif::projection::AtomSiteRowView;

// One model position of the walk: the structure its rows are read from (the
// structure itself, or a ragged member), the model's row in that structure's
// model table, its deposited number and its coordinates.
struct WalkModel {
  core::Structure structure;
  std::uint32_t row = 0;
  std::int32_t number = 0;
  std::optional<core::Positions> positions;
};

// One for a single store, the number of frames of a dense one, the number
// of members of a ragged one.
std::uint64_t model_position_count(const core::Structure& structure);

// The model at a position, or why it has none: a position beyond 32 bits, or
// a model table without the row.
core::Result<WalkModel, ProjectionReason> model_at(const core::Structure& structure, std::uint64_t position);

// The atom a chain's problems are reported at: the first atom of its first
// residue, or 0 when it has no residue or that residue no atom.
std::uint32_t chain_report_atom(const core::StructureData& data, std::uint32_t chain);

// The reason of a failed atom projection.
ProjectionReason projection_reason(const cif::projection::AtomProjectionError& error);

// A half-open index range read from a (first, count) pair of table columns;
// empty when either value is missing or the end does not fit 32 bits.
struct IndexRun {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};
template <class Column>
IndexRun index_run(const Column& first, const Column& count, std::size_t row) {
  const auto f = first.get(row);
  const auto n = count.get(row);
  if (!f || !n) return {};
  const std::uint64_t end = std::uint64_t{*f} + *n;
  if (end > std::numeric_limits<std::uint32_t>::max()) return {};
  return {*f, static_cast<std::uint32_t>(end)};
}

// Calls `on_row(const AtomRowView&)` for every row in walk order; the first
// reason ends the walk. The row borrows from the model structure and lives
// only during the call.
template <class OnRow>
std::optional<ProjectionReason> walk_rows(const core::Structure& structure, OnRow&& on_row) {
  const std::uint64_t positions = model_position_count(structure);
  for (std::uint64_t p = 0; p < positions; ++p) {
    auto model = model_at(structure, p);
    if (!model) return std::move(model).error();
    const WalkModel& m = *model;
    const core::StructureData& data = m.structure.data();
    const core::ChainTable& chains = data.topology.chains;
    const core::ResidueTable& residues = data.topology.residues;
    for (std::uint32_t c = 0; c < chains.len(); ++c) {
      const std::optional<std::string_view> label = data.resolve(chains.label_asym_id[c]);
      if (!label || label->empty()) {
        return ProjectionReason(reason::MissingRequiredAtomItem{chain_report_atom(data, c), "label_asym_id"});
      }
      const IndexRun residue_run = index_run(chains.first_residue, chains.residue_count, c);
      for (std::uint32_t r = residue_run.first; r < residue_run.end; ++r) {
        const IndexRun atom_run = index_run(residues.first_atom, residues.atom_count, r);
        for (std::uint32_t a = atom_run.first; a < atom_run.end; ++a) {
          auto row = cif::projection::atom_row(m.structure, data, a, residues, r, chains, c, *label, m.positions,
                                               m.number);
          if (!row) return projection_reason(row.error());
          on_row(*row);
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace trevanix::bcif::writer
