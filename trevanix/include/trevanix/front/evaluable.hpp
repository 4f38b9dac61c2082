// What a compiled selection fails with on every structure, found from the
// query alone: so a selection that compiles but can never be evaluated is
// refused where it is written, not first when it meets a structure.
#pragma once

#include <optional>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/query/execution/query.hpp"

namespace trevanix {

// The first finding, in text order, that evaluation raises whatever the
// structure: a value its numeric or residue-number column cannot read
// (E4002 "value") and geometric numbers the spatial search refuses (E4002).
// None when evaluation can succeed; findings that depend on the structure's
// data (a missing annotation, an empty target) show only when evaluated.
std::optional<core::Diagnostic> unevaluable(const query::Query& query);

}  // namespace trevanix
