// What a caller asks of a structure read, and the strictness gate that ends
// every read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/io/format.hpp"
#include "trevanix/core/io/limits.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::core {

// How bad a finding must be to fail a read. Any value other than Strict and
// Standard behaves as Recover.
enum class Strictness : std::uint8_t {
  Strict = 0,    // fails from Strict
  Standard = 1,  // fails from Invalidating
  Recover = 2,   // fails from Breaking
};

// The least severity that fails a read under a strictness.
Severity failure_threshold(Strictness strictness);

// A read that passed the gate: the structure and every finding of the read.
struct ReadSuccess {
  Structure structure;
  Findings findings;
};

struct ReadOptions {
  Limits limits;
  // None: the front door detects the format from the content, then the name.
  std::optional<Format> format;
  Strictness strictness = Strictness::Standard;
  // Keep only the atom rows of the first model.
  bool first_model_only = false;
  // Read no entry or cell metadata.
  bool skip_metadata = false;
  // Leave hydrogen atoms out without a finding of their own.
  bool skip_hydrogens = false;
  // Infer a missing or unreadable element from the atom name.
  bool infer_elements = false;
  // Infer residue boundaries the identifiers leave open from file order.
  bool file_order_boundaries = false;
  // Keep only the bonds the file lists: no covalent bonds are inferred from
  // distances for the residues it gives none for (see implied_bonds.hpp).
  bool file_bonds_only = false;

  // The strictness gate. The read fails when the worst finding it ever saw
  // (retained, suppressed at a ceiling, or carried in by a finished list)
  // reaches the threshold: the structure is released and only the findings
  // come back. Otherwise the structure comes back with the findings. Both
  // sides are finished lists carrying that worst severity and the number of
  // suppressed findings.
  Result<ReadSuccess, Findings> finish(Structure structure, Findings findings) const;
  Result<ReadSuccess, Findings> finish(Structure structure, std::vector<Diagnostic> findings) const;

  // The gate's judgement alone, for readers that hand over findings before
  // they have a structure: the finished list, and whether it fails the read.
  std::pair<Findings, bool> judge(Findings findings) const;
};

}  // namespace trevanix::core
