// SlotShading: the bits by which draw lists and pipeline specialisation pick
// a representation slot's program variants.
#pragma once

#include <cstdint>

#include "vexora/core/representation/representation.hpp"

namespace vexora::render {

struct SlotShading {
  static constexpr std::uint8_t kLines = 1u << 0;          // bonds drawn as wires
  static constexpr std::uint8_t kClipped = 1u << 1;        // at least one clip plane
  static constexpr std::uint8_t kGridSurface = 1u << 2;    // surface through the field grid
  static constexpr std::uint8_t kOpaqueSpheres = 1u << 3;  // surface drawn as its atom spheres
  static constexpr std::uint8_t kVisualProgram = 1u << 4;
  static constexpr std::uint8_t kFragmentProgram = 1u << 5;  // program reads per fragment

  std::uint8_t bits = 0;

  bool has(std::uint8_t bit) const { return (bits & bit) != 0; }
  friend bool operator==(const SlotShading&, const SlotShading&) = default;
};

// The shading bits of `representation`. The sphere path (bit 3) is taken
// only by a solid van der Waals or solvent-accessible surface that nothing
// can make see-through, since the spheres cannot show a component filter,
// a pattern or partial coverage.
SlotShading shading(const core::Representation& representation);

}  // namespace vexora::render
