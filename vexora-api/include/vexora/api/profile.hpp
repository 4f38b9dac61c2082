// Quality: the quality choice carried by a render profile. Not the render
// engine's adaptive tier.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexora::api {

// The order is part of the type's meaning: the renderer front end opens the
// engine for the profile kind with the same number.
enum class Quality : std::uint8_t {
  Auto = 0,
  Interactive = 1,
  Publication = 2,
};

// The kind's name: "Auto", "Interactive" or "Publication".
std::string_view debug_text(Quality quality);

}  // namespace vexora::api
