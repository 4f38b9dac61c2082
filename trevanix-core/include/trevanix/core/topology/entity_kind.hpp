// EntityKind: what kind of molecule an entity row describes.
#pragma once

#include <cstdint>

namespace trevanix::core {

enum class EntityKind : std::uint8_t {
  Polymer = 0,
  NonPolymer = 1,
  Water = 2,
  Branched = 3,
  Unknown = 4,
};

}  // namespace trevanix::core
