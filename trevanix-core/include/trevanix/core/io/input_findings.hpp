// Findings for input that cannot be obtained or unpacked.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::core {

namespace decode {
// E1901 for input packed in a compression container this build cannot
// unpack; `container` is its name ("gzip", "zstd").
Diagnostic unsupported(std::string_view container);
}  // namespace decode

namespace collect {
// E1901 for input that could not be obtained: the caller's message, the path
// (raw bytes; invalid UTF-8 shown as U+FFFD) and the system's reason.
Diagnostic read_failure(std::string_view message, std::span<const std::uint8_t> path,
                        const std::error_code& error);
Diagnostic read_failure(std::string_view message, std::string_view path,
                        const std::error_code& error);
}  // namespace collect

}  // namespace trevanix::core
