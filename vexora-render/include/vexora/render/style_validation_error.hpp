// StyleValidationError: a paged chunk style or placement that cannot be drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vexora/core/dataset/ids.hpp"

namespace vexora::render {

class StyleValidationError {
 public:
  enum class Kind : std::uint8_t {
    PointDiameter = 0,
    SpacefillRadiusScale = 1,
    BondRadius = 2,
    RelationStyle = 3,
    RelationProgram = 4,
    PlacementTransform = 5,
    DuplicatePlacement = 6,   // identity
    PlacementCapacity = 7,    // capacity
    TrajectoryInterpolation = 8,
  };

  // A kind that carries no number.
  explicit StyleValidationError(Kind kind) : kind_(kind) {}
  static StyleValidationError duplicate_placement(core::LogicalRow identity);
  static StyleValidationError placement_capacity(std::size_t capacity);

  Kind kind() const { return kind_; }
  // The identity or the capacity; 0 for the other kinds.
  std::uint64_t value() const { return value_; }

  std::string text() const;

  friend bool operator==(const StyleValidationError&, const StyleValidationError&) = default;

 private:
  Kind kind_;
  std::uint64_t value_ = 0;
};

}  // namespace vexora::render
