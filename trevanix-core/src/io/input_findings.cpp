/*
 * Builds the diagnostics for input that cannot be read, all under one error code, with the details
 * attached as named context. One reports an unsupported compression container; the read_failure
 * pair reports a path together with the system's reason.
 */
#include "trevanix/core/io/input_findings.hpp"

#include <string>

#include "trevanix/core/text/utf8.hpp"

namespace trevanix::core {

namespace {
constexpr Code kResourceLimit = Code::E(1901);
}

namespace decode {

Diagnostic unsupported(std::string_view container) {
  return Diagnostic(kResourceLimit)
      .with_message("input is compressed with a container this build does not include")
      .with_context("container", container);
}

}  // namespace decode

namespace collect {

Diagnostic read_failure(std::string_view message, std::span<const std::uint8_t> path,
                        const std::error_code& error) {
  return Diagnostic(kResourceLimit)
      .with_message(message)
      .with_context("path", lossy_utf8(path))
      .with_context("reason", error.message());
}

// Views the characters as bytes, without copying them, so that both overloads render the path in
// one place.
Diagnostic read_failure(std::string_view message, std::string_view path,
                        const std::error_code& error) {
  return read_failure(message,
                      std::span<const std::uint8_t>(
                          reinterpret_cast<const std::uint8_t*>(path.data()), path.size()),
                      error);
}

}  // namespace collect

}  // namespace trevanix::core
