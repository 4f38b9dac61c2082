// Material: the shading model a representation asks for and how strongly.
#pragma once

#include <cstdint>

namespace vexora::core {

struct Material {
  // 0 none, 1 principled, 2 anisotropic, 3 diffusion.
  std::uint32_t model = 0;
  float strength = 0.0f;

  friend bool operator==(const Material&, const Material&) = default;
};

}  // namespace vexora::core
