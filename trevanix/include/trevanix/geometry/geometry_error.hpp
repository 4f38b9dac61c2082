// GeometryError: why a measurement over point sets was refused.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "trevanix/spatial/error/spatial_error.hpp"

namespace trevanix::geometry {

class GeometryError {
 public:
  // A point set without a single point: there is nothing to measure.
  struct EmptyInput {
    friend bool operator==(const EmptyInput&, const EmptyInput&) = default;
  };
  // Two sets that must pair point for point differ in length.
  struct LengthMismatch {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    friend bool operator==(const LengthMismatch&, const LengthMismatch&) = default;
  };
  // A coordinate that is NaN or infinite, which would spread into every result.
  struct NonFiniteCoordinate {
    std::uint64_t row = 0;
    friend bool operator==(const NonFiniteCoordinate&, const NonFiniteCoordinate&) = default;
  };
  // A contact cutoff that is NaN, infinite or negative.
  struct InvalidCutoff {
    friend bool operator==(const InvalidCutoff&, const InvalidCutoff&) = default;
  };
  // The neighbour search itself failed (memory budget, numeric range).
  struct Search {
    spatial::SpatialError error;
    friend bool operator==(const Search&, const Search&) = default;
  };

  using Variant =
      std::variant<EmptyInput, LengthMismatch, NonFiniteCoordinate, InvalidCutoff, Search>;

  template <class V>
  requires std::is_constructible_v<Variant, V> GeometryError(V value)
      : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& value() const { return value_; }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }

  // A short lower-case sentence; a search failure gives its finding's text.
  std::string message() const;

  friend bool operator==(const GeometryError&, const GeometryError&) = default;

 private:
  Variant value_;
};

}  // namespace trevanix::geometry
