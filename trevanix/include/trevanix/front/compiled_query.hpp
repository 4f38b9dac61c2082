// Compiling a selection text with the failure as findings; combining
// compiled queries is ComposedQuery's.
#pragma once

#include <string_view>

#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/query/execution/query.hpp"

namespace trevanix {

// The compiled text, or the compiler's findings.
core::Result<query::Query, core::Findings> compile_query(std::string_view text);

}  // namespace trevanix
