// The "_atom_site" category: twenty columns, one row per atom and model
// position. The rows are walked once, filling every column; the columns are
// then encoded and handed on one at a time, so only one encoded column
// exists at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "trevanix/bcif/writer/atom_site_rows.hpp"
#include "trevanix/bcif/writer/encoded_column.hpp"
#include "trevanix/bcif/writer/integer_encoding.hpp"
#include "trevanix/bcif/writer/projection_reason.hpp"
#include "trevanix/bcif/writer/write_error.hpp"
#include "trevanix/bcif/writer/writer_findings.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::bcif::writer::atoms {

// The items in the order they are written.
inline constexpr std::array<std::string_view, 20> kItems = {
    "group_PDB",      "id",
    "type_symbol",    "label_atom_id",
    "label_alt_id",   "label_comp_id",
    "label_asym_id",  "label_entity_id",
    "label_seq_id",   "pdbx_PDB_ins_code",
    "Cartn_x",        "Cartn_y",
    "Cartn_z",        "occupancy",
    "B_iso_or_equiv", "auth_seq_id",
    "auth_comp_id",   "auth_asym_id",
    "auth_atom_id",   "pdbx_PDB_model_num",
};

// Every row of the walk in every column; `row_count` is the room every
// column is created with. A structure that cannot be projected gives the
// first reason of the walk.
core::Result<AtomSiteRows, ProjectionReason> gather_rows(const core::Structure& structure,
                                                         std::uint64_t row_count);

// Finishes the twenty gathered columns in order and hands each to `visit`
// (BuiltColumn -> WriteResult<void>) before finishing the next. A finding
// travels as writer error text; an error of `visit` is returned unchanged;
// either stops the visit.
template <class Visit>
WriteResult<void> visit_gathered(AtomSiteRows& rows, Visit&& visit) {
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    auto column = rows.finish(i);
    if (!column) return trevanix::core::err(writer_error_of(column.error()));
    if (auto r = visit(std::move(column).value()); !r) return r;
  }
  return {};
}

// Gathers the rows, then visits the columns as visit_gathered does; a
// structure that cannot be projected gives its E4105 finding as writer error
// text before any column is visited.
template <class Visit>
WriteResult<void> visit_columns(const core::Structure& structure, std::uint64_t row_count,
                                Visit&& visit) {
  auto rows = gather_rows(structure, row_count);
  if (!rows) return trevanix::core::err(writer_error_of(projection_diagnostic(rows.error())));
  return visit_gathered(*rows, visit);
}

// round(value * scale) / scale, halves away from zero, in 64-bit arithmetic.
double round_to(double value, double scale);

}  // namespace trevanix::bcif::writer::atoms
