// One named per-atom annotation: values with a validity mask.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/core/column/presence.hpp"
#include "trevanix/core/column/validity_mask.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::core {

// A column too long for its mask. `what` names the kind of column.
struct Overflow {
  std::string_view what;
  friend bool operator==(const Overflow&, const Overflow&) = default;
};

template <class T>
class AnnotationColumn {
 public:
  AnnotationColumn() : values_(std::make_shared<const std::vector<T>>()) {}
  AnnotationColumn(std::vector<T> values, ValidityMask validity)
      : values_(std::make_shared<const std::vector<T>>(std::move(values))),
        validity_(std::move(validity)) {}
  // No moves: a moved-from column would hold no values at all, and copying
  // costs only reference counts.
  AnnotationColumn(const AnnotationColumn&) = default;
  AnnotationColumn& operator=(const AnnotationColumn&) = default;

  // Values in entry order, with a mask of their presences. A non-present
  // row keeps the value its entry gave.
  template <class Entries>
  static Result<AnnotationColumn, Overflow> from_entries(const Entries& entries);

  // Copies share the values and the mask's words.
  const std::vector<T>& values() const { return *values_; }
  const ValidityMask& validity() const { return validity_; }
  // Rows: the length of the mask.
  std::uint32_t rows() const;

  // The value and its state; none past the values.
  std::optional<std::pair<T, Presence>> get(std::uint32_t row) const {
    if (row >= values_->size()) {
      return std::nullopt;
    }
    return std::pair<T, Presence>{(*values_)[row], validity_.get(row)};
  }

  bool shares_values_with(const AnnotationColumn& other) const {
    return values_ == other.values_;
  }

 private:
  std::shared_ptr<const std::vector<T>> values_;
  ValidityMask validity_{ValidityMask::AllPresent{0}};
};

template <class T>
template <class Entries>
Result<AnnotationColumn<T>, Overflow> AnnotationColumn<T>::from_entries(const Entries& entries) {
  std::vector<T> values;
  std::vector<Presence> states;
  if constexpr (requires { entries.size(); }) {
    values.reserve(entries.size());
    states.reserve(entries.size());
  }
  for (const auto& [value, state] : entries) {
    values.push_back(static_cast<T>(value));
    states.push_back(state);
  }
  std::optional<ValidityMask> mask = ValidityMask::try_from_iter(states);
  if (!mask) {
    return err(Overflow{"annotation column"});
  }
  return AnnotationColumn(std::move(values), std::move(*mask));
}

template <class T>
std::uint32_t AnnotationColumn<T>::rows() const {
  if (const auto* all = validity_.as_all_present()) {
    return all->count;
  }
  // A mixed mask's rows are the longer of its two vectors.
  const auto* mixed = validity_.as_mixed();
  return std::max(mixed->present.len(), mixed->unknown.len());
}

}  // namespace trevanix::core
