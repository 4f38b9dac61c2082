// The values the renderer itself offers to visual expressions, by name.
#pragma once

#include <cstdint>
#include <string_view>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"

namespace vexora::api {

// The value of `index` is what the shaders see.
struct ScalarInput {
  enum class Kind : std::uint8_t {
    time = 0,
    camera_distance = 1,
    entity_index = 2,
    base_opacity = 3,
    roughness = 4,
    specular = 5,
    material_strength = 6,
  };
  Kind kind = Kind::time;

  std::uint8_t index() const { return static_cast<std::uint8_t>(kind); }
  std::string_view name() const;
  // Exact, case-sensitive names; an unknown one is `InvalidSpec` "unknown
  // scalar input '{}'; the renderer exposes {all names in index order}".
  static trevanix::core::Result<ScalarInput, Error> parse(std::string_view name);

  friend bool operator==(ScalarInput, ScalarInput) = default;
};

struct VectorInput {
  enum class Kind : std::uint8_t {
    local_position = 0,
    world_position = 1,
    normal = 2,
    view_direction = 3,
  };
  Kind kind = Kind::local_position;

  std::uint8_t index() const { return static_cast<std::uint8_t>(kind); }
  std::string_view name() const;
  static trevanix::core::Result<VectorInput, Error> parse(std::string_view name);

  friend bool operator==(VectorInput, VectorInput) = default;
};

}  // namespace vexora::api
