// The annotation-backed columns: SegmentId, Charge, Plddt and Pae live in
// named atom annotations, not in the atom chunks. Every reader of such a
// column checks first that the structure carries the annotation with a usable
// type, before any scan, so the check fails even for an empty domain.
#pragma once

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/language/column.hpp"

namespace trevanix::query {

// E4003 ("required" = "requested annotation column", "annotation" = name)
// when the annotation is absent; E4002 ("annotation" = name) when its type is
// not accepted; passes for every other column.
core::Result<void, core::Diagnostic> require_available(const core::StructureData& structure,
                                                       Column column);

}  // namespace trevanix::query
