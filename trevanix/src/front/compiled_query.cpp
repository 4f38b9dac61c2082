/*
 * Compiles query text and, on failure, runs the compiler's error through a diagnostics collector,
 * so that callers receive finished findings.
 */
#include "trevanix/front/compiled_query.hpp"

#include <string>
#include <utility>

namespace trevanix {

core::Result<query::Query, core::Findings> compile_query(std::string_view text) {
  auto compiled = query::Query::compile(text);
  if (compiled) return std::move(compiled).value();
  core::Diagnostics collector;
  collector.extend(std::move(compiled).error());
  return core::err(std::move(collector).finish());
}

}  // namespace trevanix
