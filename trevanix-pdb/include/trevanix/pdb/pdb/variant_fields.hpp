// The extra values of PQR and PDBQT atom records: a partial charge, and a
// radius (PQR) or an AutoDock atom type (PDBQT).
#pragma once

#include <optional>
#include <string_view>

#include "trevanix/core/io/format.hpp"

namespace trevanix::pdb {

struct VariantFields {
  std::optional<double> charge;
  std::optional<double> radius;              // PQR only
  std::optional<std::string_view> atom_type;  // PDBQT only, borrowed from the line

  friend bool operator==(const VariantFields&, const VariantFields&) = default;
};

// Reads the extras from the last whitespace-separated tokens of the line,
// ignoring the fixed columns: PQR charge and radius are its last two tokens,
// PDBQT charge and atom type likewise. Every other dialect has none. Never
// fails: a missing or non-numeric token gives none.
VariantFields variant_fields(std::string_view line, core::Format dialect);

}  // namespace trevanix::pdb
