// Compiled queries as the structure module handles them: compiled from text
// with the failure as findings, and combined without parsing text again (the
// trees are cloned under a new negation, conjunction or disjunction node and
// the source text is rebuilt so that it compiles to the same tree).
#pragma once

#include <string_view>

#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/query/execution/query.hpp"

namespace trevanix {

// The compiled text, or the compiler's findings.
core::Result<query::Query, core::Findings> compile_query(std::string_view text);

// "not ({})" over the operand's text; the operand's warnings.
query::Query negated(const query::Query& operand);

// "({}) and ({})"; the merged warnings of both.
query::Query conjunction(const query::Query& left, const query::Query& right);

// "({}) or ({})"; the merged warnings of both.
query::Query disjunction(const query::Query& left, const query::Query& right);

}  // namespace trevanix
