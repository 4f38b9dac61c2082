// The bounded collector of findings and the finished finding list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::core {

inline constexpr std::size_t kDefaultFindingCeiling = 10'000;

// A finished, sorted finding list. It remembers the worst severity ever pushed
// and how many findings were suppressed, so a failure is never forgotten when
// its finding was dropped at the ceiling.
class Findings {
 public:
  Findings() = default;
  static Findings from(Diagnostic finding);

  const std::vector<Diagnostic>& items() const { return items_; }
  std::vector<Diagnostic>& items() { return items_; }
  // The worst severity ever pushed on the way to this list, suppressed
  // findings included; absent for an empty list that never saw a finding.
  std::optional<Severity> worst() const;
  std::uint64_t suppressed() const { return suppressed_; }

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const Diagnostic& operator[](std::size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // Appends another finished list: worst is the maximum, suppressed the sum;
  // the result is sorted again with at most one suppression note, last,
  // counting the combined suppressed and retained findings.
  void merge(Findings other);

  // The suppression note closing this list, if it has one.
  const Diagnostic* suppression_note() const;

 private:
  friend class Diagnostics;
  std::vector<Diagnostic> items_;
  std::optional<Severity> worst_;
  std::uint64_t suppressed_ = 0;
};

// The debug texts of the findings in order, in square brackets, separated
// by ", ".
std::string debug_text(const Findings& findings);

class Diagnostics {
 public:
  // Ceiling 10,000.
  Diagnostics() = default;
  // ceiling = max(n, 10,000).
  static Diagnostics with_capacity(std::size_t n);

  // Below the ceiling the finding is kept. At the ceiling a finding more
  // severe than the least severe retained one displaces the latest of those;
  // otherwise it is dropped. Either way one finding is counted as suppressed.
  void push(Diagnostic finding);
  void extend(std::vector<Diagnostic> list);
  // Carries the list's worst severity and suppressed count over as well, and
  // drops its suppression note (a new one is made by finish).
  void extend(Findings list);
  // The same for a copy of a finished list (most severe first, as `finish`
  // orders it), kept by the caller for reuse. Once the collector is at its
  // ceiling and a finding cannot displace a retained one, none after it can:
  // the rest are counted as suppressed without being copied.
  void extend_copy(const Findings& list);

  // Whether a finding of `severity` would be dropped on arrival: the
  // collector is at its ceiling and retains nothing less severe.
  bool drops(Severity severity) const;
  // Counts `n` findings, none worse than `worst`, that `drops(worst)` says
  // would be dropped, without making them.
  void count_dropped(Severity worst, std::uint64_t n);

  std::optional<Severity> worst() const { return worst_; }
  std::uint64_t suppressed() const { return suppressed_; }
  std::size_t size() const { return retained_.size(); }
  std::size_t ceiling() const { return ceiling_; }
  // Retained findings, not sorted; after a displacement not in push order.
  const std::vector<Diagnostic>& retained() const { return retained_; }

  // Sorted by order key (stable), then one W1901 note when anything was
  // suppressed.
  Findings finish() &&;

 private:
  static constexpr std::size_t kSeverityLevels = 5;

  void build_level_slots();
  // The least severe level among the retained findings.
  std::size_t least_retained_level() const;

  std::vector<Diagnostic> retained_;
  std::vector<std::uint64_t> sequence_;  // push order of each retained finding
  std::size_t ceiling_ = kDefaultFindingCeiling;
  std::uint64_t suppressed_ = 0;
  std::uint64_t next_sequence_ = 0;
  std::optional<Severity> worst_;
  // Retained findings per severity, so the least severe level is found in
  // constant time at the ceiling.
  std::array<std::size_t, kSeverityLevels> level_count_{};
  // Slots of the retained findings of each severity in push order. Built only
  // when the first displacement happens, so a collector that never reaches
  // the ceiling pays nothing for it.
  std::array<std::vector<std::size_t>, kSeverityLevels> level_slots_;
  bool level_slots_built_ = false;
};

}  // namespace trevanix::core
