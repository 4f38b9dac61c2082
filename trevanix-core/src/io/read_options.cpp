#include "trevanix/core/io/read_options.hpp"

#include <utility>

namespace trevanix::core {

Severity failure_threshold(Strictness strictness) {
  switch (static_cast<std::uint8_t>(strictness)) {
    case 0:
      return Severity::Strict;
    case 1:
      return Severity::Invalidating;
    default:
      return Severity::Breaking;
  }
}

std::pair<Findings, bool> ReadOptions::judge(Findings findings) const {
  // A fresh collector, so the ceiling holds whatever the reader collected;
  // a finished list hands on its worst severity and suppressed count, and
  // its suppression note is replaced by one counting everything suppressed.
  Diagnostics collector;
  collector.extend(std::move(findings));
  Findings finished = std::move(collector).finish();
  const std::optional<Severity> worst = finished.worst();
  const bool fails = worst.has_value() && *worst >= failure_threshold(strictness);
  return {std::move(finished), fails};
}

Result<ReadSuccess, Findings> ReadOptions::finish(Structure structure, Findings findings) const {
  auto [finished, fails] = judge(std::move(findings));
  if (fails) return err(std::move(finished));
  return ReadSuccess{std::move(structure), std::move(finished)};
}

Result<ReadSuccess, Findings> ReadOptions::finish(Structure structure,
                                                  std::vector<Diagnostic> findings) const {
  Diagnostics collector;
  collector.extend(std::move(findings));
  return finish(std::move(structure), std::move(collector).finish());
}

}  // namespace trevanix::core
