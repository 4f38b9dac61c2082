// The findings of the file writer other than projection failures, and the
// conversions between findings and MessagePack writer errors.
#pragma once

#include <cstdint>

#include "trevanix/bcif/writer/write_error.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"

namespace trevanix::bcif::writer {

// E7901 "BinaryCIF atom-column workspace exceeds the output policy" with
// the context "required" then "limit".
trevanix::core::Diagnostic memory_diagnostic(std::uint64_t required, std::uint64_t limit);

// E1401 whose message is the writer error's text; no context.
trevanix::core::Diagnostic encoding_diagnostic(const WriteError& error);

// The same finding as a list of one: the end of a failed streaming phase.
trevanix::core::Findings encoding_error_finding(const WriteError& error);

// A finding travelling as writer error text, "<level>[<code>]: <message>";
// its context does not survive.
WriteError writer_error_of(const trevanix::core::Diagnostic& finding);

}  // namespace trevanix::bcif::writer
