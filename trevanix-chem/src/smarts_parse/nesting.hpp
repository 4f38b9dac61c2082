// The bracket and parenthesis scans of bracket atoms. Positions are byte
// offsets into the whole text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/chem/smarts_parse/smarts_error.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::chem::smarts_parse::nesting {

// The "]" closing the bracket atom opened at `open`: the first one met
// outside any recursive pattern. None when the text ends first.
std::optional<std::size_t> closing_bracket(std::string_view text, std::size_t open,
                                           std::size_t end);

// [begin, end) ranges of the alternatives of the content [begin, close),
// split at top-level commas. Every "(" counts here.
core::Result<std::vector<std::pair<std::size_t, std::size_t>>, SmartsError> alternatives(
    std::string_view text, std::size_t begin, std::size_t close);

// The ")" matching the "(" at `open`, counting parentheses; none when
// [open, end) holds no match.
std::optional<std::size_t> matching_parenthesis(std::string_view text, std::size_t open,
                                                std::size_t end);

}  // namespace trevanix::chem::smarts_parse::nesting
