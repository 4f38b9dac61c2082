/*
 * Builds the diagnostic for an exceeded limit: both overloads attach the limit's name and the
 * value, one taking a number and the other text.
 */
#include "trevanix/core/io/limits.hpp"

#include <string>

namespace trevanix::core {

namespace {
constexpr Code kLimitCode = Code::E(1901);
}

Diagnostic Limits::exceeded(std::string_view limit, std::uint64_t value) {
  return Diagnostic(kLimitCode).with_context("limit", limit).with_context("value", value);
}

Diagnostic Limits::exceeded(std::string_view limit, std::string_view value) {
  return Diagnostic(kLimitCode).with_context("limit", limit).with_context("value", value);
}

}  // namespace trevanix::core
