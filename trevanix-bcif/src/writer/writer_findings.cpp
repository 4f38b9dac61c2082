/*
 * Converts between the plain-text `WriteError` used while serializing and the coded diagnostics
 * and findings handed to callers.
 */
#include "trevanix/bcif/writer/writer_findings.hpp"

namespace trevanix::bcif::writer {

using trevanix::core::Code;
using trevanix::core::Diagnostic;

Diagnostic memory_diagnostic(std::uint64_t required, std::uint64_t limit) {
  return Diagnostic(Code::E(7901))
      .with_message("BinaryCIF atom-column workspace exceeds the output policy")
      .with_context("required", required)
      .with_context("limit", limit);
}

Diagnostic encoding_diagnostic(const WriteError& error) {
  return Diagnostic(Code::E(1401)).with_message(error.text);
}

trevanix::core::Findings encoding_error_finding(const WriteError& error) {
  return trevanix::core::Findings::from(encoding_diagnostic(error));
}

// Only the text survives. Turned back by `encoding_diagnostic`, the error has code 1401 whatever
// code it had before.
WriteError writer_error_of(const Diagnostic& finding) { return WriteError{finding.text()}; }

}  // namespace trevanix::bcif::writer
