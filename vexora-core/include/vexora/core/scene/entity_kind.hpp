// EntityKind: the kind of a pickable entity. A GPU entity id carries it in
// its top four bits, so there can never be more than 16 kinds. Unrelated to
// the structure model's entity kinds (polymer, water, ...).
#pragma once

#include <cstdint>
#include <string_view>

namespace vexora::core {

// The order is part of the type's meaning (the value is the id's top bits).
enum class EntityKind : std::uint8_t {
  Atom = 0,
  Bond = 1,
  Edge = 2,
  Label = 3,
  Primitive = 4,
  Mesh = 5,
  LigandPoseBatch = 6,
  Guide = 7,
  DynamicBond = 8,
  Point = 9,
  Instance = 10,
  TemplatePart = 11,
  Relation = 12,
};

// The variant name, e.g. "LigandPoseBatch".
std::string_view debug_text(EntityKind kind);

}  // namespace vexora::core
