/*
 * Turns rejected style and placement settings into messages. Most kinds have a fixed sentence; the
 * two factories here also store a number in value_, which text() inserts into the message for that
 * kind.
 */
#include "vexora/render/style_validation_error.hpp"

namespace vexora::render {

StyleValidationError StyleValidationError::duplicate_placement(core::LogicalRow identity) {
  StyleValidationError e(Kind::DuplicatePlacement);
  // value_ is shared: here it is the placement's identity, in placement_capacity() the limit that
  // was reached. Only kind_ tells which one it holds, so text() must read it under the matching
  // case.
  e.value_ = identity.value;
  return e;
}

StyleValidationError StyleValidationError::placement_capacity(std::size_t capacity) {
  StyleValidationError e(Kind::PlacementCapacity);
  e.value_ = capacity;
  return e;
}

std::string StyleValidationError::text() const {
  switch (kind_) {
    case Kind::PointDiameter:
      return "point diameter must be finite and positive";
    case Kind::SpacefillRadiusScale:
      return "spacefill radius scale must be finite and positive";
    case Kind::BondRadius:
      return "bond radius must be finite and positive";
    case Kind::RelationStyle:
      return "relation style must have positive finite width and bounded opacity";
    case Kind::RelationProgram:
      return "paged visual program is incompatible with relation glyphs";
    case Kind::PlacementTransform:
      return "chunk placement transform must be finite";
    case Kind::DuplicatePlacement:
      return "chunk placement identity " + std::to_string(value_) + " is duplicated";
    case Kind::PlacementCapacity:
      return "chunk placement capacity " + std::to_string(value_) + " is exhausted";
    case Kind::TrajectoryInterpolation:
      return "trajectory interpolation must be finite and between zero and one";
  }
  // Gives an empty message for a kind_ value that no case above handles.
  return {};
}

}  // namespace vexora::render
