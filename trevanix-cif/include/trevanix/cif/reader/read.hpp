// The streaming mmCIF reader: text to a Structure in one pass, keeping the
// first block's metadata categories in a CIF document beside it.
#pragma once

#include <functional>
#include <string_view>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::cif {

// Asked for every category outside the metadata set; true stores it.
using CategoryFilter = std::function<bool(std::string_view category)>;

// A read that passed the strictness gate.
struct ReadWithMetadata {
  core::Structure structure;
  core::Findings findings;
  Document document;
};

// The categories always stored in the document: cell, entry, exptl, struct,
// refine, entity, struct_ref, struct_asym, struct_conn, struct_ref_seq,
// entity_poly, entity_poly_seq.
bool is_metadata_category(std::string_view category);

// Reads only the first data block; later blocks are tokenized, never stored
// or lowered. `input` is only read and must outlive the call. An empty
// `keep` stores nothing beyond the metadata set.
core::Result<ReadWithMetadata, core::Findings> read_with_metadata(std::string_view input,
                                                                  const core::ReadOptions& options,
                                                                  const CategoryFilter& keep = {});

}  // namespace trevanix::cif
