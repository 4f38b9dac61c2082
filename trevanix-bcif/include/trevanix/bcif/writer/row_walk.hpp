// The walk over the canonical atom_site rows of a structure: model positions
// in order, then every chain of the model's chain table, its residues and
// their atoms. The validation pass and the atom_site emitter take the same
// walk, so the rows they count and the rows they write agree, and a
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
core::Result<WalkModel, ProjectionReason> model_at(const core::Structure& structure,
                                                   std::uint64_t position);

// The atom a chain's problems are reported at: the first atom of its first
// residue, or 0 when it has no residue or that residue no atom.
std::uint32_t chain_report_atom(const core::StructureData& data, std::uint32_t chain);

// The reason of a failed atom projection.
ProjectionReason projection_reason(const cif::projection::AtomProjectionError& error);

// The rows the walk gives a structure it can project, counted from the
// chain and residue ranges without projecting an atom; none when a model
// position has no model or the count passes `cap`. For a structure the walk
// refuses, the count means nothing: the walk gives the reason.
std::optional<std::uint64_t> counted_rows(const core::Structure& structure, std::uint64_t cap);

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

// Calls `on_atom(residue, atom)` for every atom of a chain's residues, in
// walk order: residue by residue, each residue's atoms by index.
template <class OnAtom>
void for_each_chain_atom(const core::StructureData& data, std::uint32_t chain, OnAtom&& on_atom) {
  const core::ChainTable& chains = data.topology.chains;
  const core::ResidueTable& residues = data.topology.residues;
  const IndexRun residue_run = index_run(chains.first_residue, chains.residue_count, chain);
  for (std::uint32_t r = residue_run.first; r < residue_run.end; ++r) {
    const IndexRun atom_run = index_run(residues.first_atom, residues.atom_count, r);
    for (std::uint32_t a = atom_run.first; a < atom_run.end; ++a) on_atom(r, a);
  }
}

// Calls `on_atom(atom)` for every atom of a model structure in walk order.
template <class OnAtom>
void for_each_walk_atom(const core::StructureData& data, OnAtom&& on_atom) {
  for (std::uint32_t c = 0; c < data.topology.chains.len(); ++c) {
    for_each_chain_atom(data, c, [&](std::uint32_t, std::uint32_t a) { on_atom(a); });
  }
}

// Walks every row in walk order; the first reason ends the walk.
//
// A position whose model structure is the record of the position before
// (every frame of a Dense store, a Ragged member listed twice in a row)
// has the same atoms in the same order; only its positions and model
// number differ. Its rows are neither projected nor checked again: each
// projection check reads the record alone, so it passes as it did at the
// position before. `on_repeat(const WalkModel&, std::uint64_t rows)` gets
// such a position and the number of its rows; every other position's rows
// go to `on_row(const AtomRowView&)`. Projecting every atom of every frame
// again made a many-frame write cost a full projection per row.
//
// A row borrows from the model structure and lives only during the call.
template <class OnRow, class OnRepeat>
std::optional<ProjectionReason> walk_rows(const core::Structure& structure, OnRow&& on_row,
                                          OnRepeat&& on_repeat) {
  const std::uint64_t positions = model_position_count(structure);
  std::optional<core::Structure> previous;
  std::uint64_t previous_rows = 0;
  for (std::uint64_t p = 0; p < positions; ++p) {
    auto model = model_at(structure, p);
    if (!model) return std::move(model).error();
    const WalkModel& m = *model;
    if (previous && previous->same_record(m.structure)) {
      on_repeat(m, previous_rows);
      continue;
    }
    const core::StructureData& data = m.structure.data();
    const core::ChainTable& chains = data.topology.chains;
    const core::ResidueTable& residues = data.topology.residues;
    std::uint64_t rows = 0;
    for (std::uint32_t c = 0; c < chains.len(); ++c) {
      const std::optional<std::string_view> label = data.resolve(chains.label_asym_id[c]);
      if (!label || label->empty()) {
        return ProjectionReason(
            reason::MissingRequiredAtomItem{chain_report_atom(data, c), "label_asym_id"});
      }
      std::optional<ProjectionReason> failed;
      for_each_chain_atom(data, c, [&](std::uint32_t r, std::uint32_t a) {
        if (failed) return;
        auto row = cif::projection::atom_row(m.structure, data, a, residues, r, chains, c, *label,
                                             m.positions, m.number);
        if (!row) {
          failed = projection_reason(row.error());
          return;
        }
        on_row(*row);
        ++rows;
      });
      if (failed) return failed;
    }
    previous = m.structure;
    previous_rows = rows;
  }
  return std::nullopt;
}

}  // namespace trevanix::bcif::writer
