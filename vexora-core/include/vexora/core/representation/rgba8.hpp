// Rgba8: one colour as four 8-bit channels (red, green, blue, alpha), the
// byte order the GPU unpacks.
#pragma once

#include <cstdint>

namespace vexora::core {

struct Rgba8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

}  // namespace vexora::core
