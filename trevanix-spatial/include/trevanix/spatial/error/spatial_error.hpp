// SpatialError: the one error type of spatial search. Spatial operations
// return it; the boundary that reports to the user turns it into a finding.
#pragma once

#include <cstdint>
#include <type_traits>
#include <variant>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/spatial/error/memory_error.hpp"
#include "trevanix/spatial/error/spatial_option.hpp"

namespace trevanix::spatial {

class SpatialError {
 public:
  // The variants, in declaration order.
  struct Memory {
    MemoryError error;
    friend bool operator==(const Memory&, const Memory&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  // A cutoff or cell edge that is negative, infinite or NaN.
  struct InvalidCutoff {
    friend bool operator==(const InvalidCutoff&, const InvalidCutoff&) = default;
  };
  // An atom index not below the number of atoms.
  struct AtomOutOfRange {
    std::uint32_t atom = 0;
    friend bool operator==(const AtomOutOfRange&, const AtomOutOfRange&) = default;
  };
  // No usable unit cell for a periodic search.
  struct InvalidCell {
    friend bool operator==(const InvalidCell&, const InvalidCell&) = default;
  };
  struct Internal {
    friend bool operator==(const Internal&, const Internal&) = default;
  };
  struct InvalidOption {
    SpatialOption option = SpatialOption::BruteForcePairLimit;
    friend bool operator==(const InvalidOption&, const InvalidOption&) = default;
  };
  // A periodic kd search needs more images than the budget allows.
  struct ImageBudget {
    std::uint64_t required = 0;
    std::uint64_t maximum = 0;
    friend bool operator==(const ImageBudget&, const ImageBudget&) = default;
  };
  // Arithmetic on counts, offsets, sizes or shifts left its range.
  struct NumericRange {
    friend bool operator==(const NumericRange&, const NumericRange&) = default;
  };
  struct WorkerPanicked {
    friend bool operator==(const WorkerPanicked&, const WorkerPanicked&) = default;
  };

  using Variant = std::variant<Memory, Cancelled, InvalidCutoff, AtomOutOfRange, InvalidCell,
                               Internal, InvalidOption, ImageBudget, NumericRange, WorkerPanicked>;

  // Implicit from any variant, so `return err(SpatialError::InvalidCell{})`
  // reads as what it is.
  template <class V>
    requires std::is_constructible_v<Variant, V>
  SpatialError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& value() const { return value_; }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value_);
  }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }

  // The coded finding: code, the catalogue's severity, and the variant's
  // context items in their fixed order. Carries no message, row or position.
  core::Diagnostic into_diagnostic() const;

  friend bool operator==(const SpatialError&, const SpatialError&) = default;

 private:
  Variant value_;
};

}  // namespace trevanix::spatial
