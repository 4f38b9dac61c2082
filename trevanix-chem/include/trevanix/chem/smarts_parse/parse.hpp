// The SMARTS dialect of the selection language, parsed into a SmartsPattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "trevanix/chem/smarts_parse/smarts_error.hpp"
#include "trevanix/chem/smarts_parse/smarts_pattern.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::chem::smarts_parse {

// Parsing, matching, copying and dropping all recurse once per "$(" level,
// so the depth is bounded; the "$" that would open one level more fails.
inline constexpr std::size_t kMaxRecursiveNesting = 64;

// The whole text; offsets in errors are bytes into `text`, also for errors
// inside recursive patterns.
core::Result<SmartsPattern, SmartsError> parse(std::string_view text);

struct Number {
  std::uint8_t value = 0;
  std::size_t digits = 0;
  friend bool operator==(const Number&, const Number&) = default;
};

// The run of ASCII digits at the start of `text`; none when there is no
// digit or the run's value exceeds 255.
std::optional<Number> read_number(std::string_view text);

}  // namespace trevanix::chem::smarts_parse
