// Lowering the atom_site category of a CIF document block: one model, a
// dense ensemble, or (with a model filter) one model of a ragged ensemble.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/cif/lower/struct_conn.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::cif {

// With a filter, only the rows of that model number are lowered. Several
// models without a filter make a dense ensemble; models that differ in
// composition then give E3010 and E3401. One model of a ragged ensemble
// passes the ensemble's `connections` (see `entry::finish_model`). With
// `rows`, only those rows (increasing) are fed to the lowering: a caller that
// knows which rows the filter keeps spares the model the others.
std::pair<core::Structure, core::Findings> lower_model(
    const DataBlock& block, const Category& atom_site, const core::ReadOptions& options,
    std::optional<std::int64_t> model_filter, bonds::EnsembleConnections* connections = nullptr,
    std::optional<std::span<const std::uint64_t>> rows = std::nullopt);

}  // namespace trevanix::cif
