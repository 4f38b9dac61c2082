#include "trevanix/core/diagnostic/diagnostics.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>

namespace trevanix::core {

namespace {

constexpr Code kSuppressionNote = Code::W(1901);
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();
// Reserving more than this up front buys nothing: findings beyond it are rare
// and the vector grows on demand.
constexpr std::size_t kMaxInitialReserve = 1 << 16;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > kSaturated - a ? kSaturated : a + b;
}

std::optional<Severity> worse(std::optional<Severity> a, std::optional<Severity> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// Severity is a plain public field; a value outside the enumeration counts as
// the worst level rather than indexing out of range.
std::size_t level_of(Severity severity) {
  return std::min<std::size_t>(static_cast<std::uint8_t>(severity), 4);
}

bool ends_with_note(const std::vector<Diagnostic>& items, std::uint64_t suppressed) {
  return suppressed > 0 && !items.empty() && items.back().code == kSuppressionNote;
}

}  // namespace

// ---- Findings -------------------------------------------------------------

Findings Findings::from(Diagnostic finding) {
  Findings out;
  out.worst_ = finding.severity;
  out.items_.push_back(std::move(finding));
  return out;
}

std::optional<Severity> Findings::worst() const {
  // The items are public and may have been added to after finish; their
  // severities must still count, or an appended error would read as success.
  std::optional<Severity> w = worst_;
  for (const Diagnostic& d : items_) w = worse(w, d.severity);
  return w;
}

const Diagnostic* Findings::suppression_note() const {
  return ends_with_note(items_, suppressed_) ? &items_.back() : nullptr;
}

void Findings::merge(Findings other) {
  const std::size_t kept = items_.size() - (suppression_note() != nullptr ? 1 : 0);
  const std::size_t other_kept =
      other.items_.size() - (other.suppression_note() != nullptr ? 1 : 0);
  // The ceiling is at least the combined size, so merging never drops a
  // finding; it only re-sorts and rewrites the note.
  Diagnostics collector = Diagnostics::with_capacity(kept + other_kept);
  collector.extend(std::move(*this));
  collector.extend(std::move(other));
  *this = std::move(collector).finish();
}

// ---- Diagnostics ----------------------------------------------------------

Diagnostics Diagnostics::with_capacity(std::size_t n) {
  Diagnostics out{};
  out.ceiling_ = std::max(n, kDefaultFindingCeiling);
  const std::size_t reserve = std::min(n, kMaxInitialReserve);
  out.retained_.reserve(reserve);
  out.sequence_.reserve(reserve);
  return out;
}

void Diagnostics::build_level_slots() {
  // No displacement has happened yet, so slot order is push order.
  for (auto& slots : level_slots_) slots.clear();
  for (std::size_t slot = 0; slot < retained_.size(); ++slot) {
    level_slots_[level_of(retained_[slot].severity)].push_back(slot);
  }
  level_slots_built_ = true;
}

void Diagnostics::push(Diagnostic finding) {
  // Before the ceiling test: a dropped finding still counts towards worst.
  worst_ = worse(worst_, finding.severity);
  const std::size_t level = level_of(finding.severity);

  if (retained_.size() < ceiling_) {
    if (level_slots_built_) level_slots_[level].push_back(retained_.size());
    ++level_count_[level];
    retained_.push_back(std::move(finding));
    sequence_.push_back(next_sequence_++);
    return;
  }

  suppressed_ = saturating_add(suppressed_, 1);

  const std::size_t least = least_retained_level();
  if (least >= level) return;  // equal or lower severity: first come, first kept

  // Displace the latest retained finding of the least severe level, so the
  // earliest findings of every level survive.
  if (!level_slots_built_) build_level_slots();
  std::vector<std::size_t>& victims = level_slots_[least];
  const std::size_t slot = victims.back();
  victims.pop_back();
  --level_count_[least];

  retained_[slot] = std::move(finding);
  sequence_[slot] = next_sequence_++;
  level_slots_[level].push_back(slot);
  ++level_count_[level];
}

void Diagnostics::extend(std::vector<Diagnostic> list) {
  for (Diagnostic& d : list) push(std::move(d));
}

void Diagnostics::extend(Findings list) {
  worst_ = worse(worst_, list.worst_);
  suppressed_ = saturating_add(suppressed_, list.suppressed_);
  std::size_t n = list.items_.size();
  if (list.suppression_note() != nullptr) --n;
  for (std::size_t i = 0; i < n; ++i) push(std::move(list.items_[i]));
}

void Diagnostics::extend_copy(const Findings& list) {
  worst_ = worse(worst_, list.worst_);
  suppressed_ = saturating_add(suppressed_, list.suppressed_);
  std::size_t n = list.items_.size();
  if (list.suppression_note() != nullptr) --n;
  for (std::size_t i = 0; i < n; ++i) {
    const Diagnostic& finding = list.items_[i];
    if (drops(finding.severity)) {
      // What `push` would do for each of the rest: count it, keep nothing.
      count_dropped(finding.severity, n - i);
      return;
    }
    push(finding);
  }
}

bool Diagnostics::drops(Severity severity) const {
  return retained_.size() >= ceiling_ && level_of(severity) <= least_retained_level();
}

void Diagnostics::count_dropped(Severity worst, std::uint64_t n) {
  if (n == 0) return;
  worst_ = worse(worst_, worst);
  suppressed_ = saturating_add(suppressed_, n);
}

std::size_t Diagnostics::least_retained_level() const {
  std::size_t least = 0;
  while (least < kSeverityLevels && level_count_[least] == 0) ++least;
  return least;
}

Findings Diagnostics::finish() && {
  using Key = std::tuple<Diagnostic::OrderKey, std::uint64_t, std::size_t>;
  std::vector<Key> order;
  order.reserve(retained_.size());
  for (std::size_t slot = 0; slot < retained_.size(); ++slot) {
    order.emplace_back(retained_[slot].order_key(), sequence_[slot], slot);
  }
  // Sequence numbers are unique, so this order is total and equals a stable
  // sort of the findings in push order.
  std::sort(order.begin(), order.end());

  Findings out;
  out.items_.reserve(order.size() + (suppressed_ != 0 ? 1 : 0));
  for (const Key& key : order) out.items_.push_back(std::move(retained_[std::get<2>(key)]));

  if (suppressed_ != 0) {
    const std::size_t kept = out.items_.size();
    out.items_.push_back(Diagnostic(kSuppressionNote)
                             .with_context("suppressed", suppressed_)
                             .with_context("retained", kept));
  }
  out.worst_ = worst_;
  out.suppressed_ = suppressed_;
  return out;
}

std::string debug_text(const Findings& findings) {
  std::string out = "[";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (i != 0) out += ", ";
    out += findings[i].debug_text();
  }
  out += ']';
  return out;
}

}  // namespace trevanix::core
