// VisualConfig: the 256-byte uniform through which the visual-program shaders
// read one consumer's program: counts, output registers, uniform outputs,
// material, property columns, arena offsets and the layout of the result
// lanes. Byte-exact with the WGSL `VisualConfig`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexora::render {

// An output register that the program does not write.
inline constexpr std::uint32_t kVisualMissing = 0xffffffffu;
// The source-row bits of an entity id.
inline constexpr std::uint32_t kVisualEntityMask = 0x1fffffffu;

// Result lanes, in the order their rows follow each other.
namespace visual_lane {
inline constexpr std::uint32_t kColor = 1;
inline constexpr std::uint32_t kEmission = 2;
inline constexpr std::uint32_t kResponse = 4;
inline constexpr std::uint32_t kGeometry = 8;
inline constexpr std::uint32_t kOffset = 16;
}  // namespace visual_lane

// Bits of an attribute layout word above the stride (bits 0-7).
namespace visual_column {
inline constexpr std::uint32_t kKindShift = 8;
inline constexpr std::uint32_t kFloat = 0;
inline constexpr std::uint32_t kUnsigned = 1;
inline constexpr std::uint32_t kVector = 2;
inline constexpr std::uint32_t kRgba8 = 3;
inline constexpr std::uint32_t kTemporal = 1u << 16;
inline constexpr std::uint32_t kPagedTemporal = 1u << 17;
}  // namespace visual_column

struct VisualConfig {
  using U4 = std::array<std::uint32_t, 4>;
  using F4 = std::array<float, 4>;

  U4 counts{};    // instructions, entities, fragment instructions, parameters
  U4 outputs0{kVisualMissing, kVisualMissing, kVisualMissing, kVisualMissing};
  U4 outputs1{kVisualMissing, kVisualMissing, kVisualMissing, kVisualMissing};
  U4 outputs2{kVisualMissing, kVisualMissing, kVisualMissing, kVisualMissing};
  F4 base_color{1.0f, 1.0f, 1.0f, 1.0f};   // uniform BaseColor rgb, uniform Opacity
  F4 material{1.0f, 0.34f, 0.5f, 0.0f};    // opacity, roughness, specular, strength
  F4 uniform_emission{};
  F4 uniform_geometry{1.0f, 0.0f, 0.25f, 0.25f};  // visible, softness/8, radius/4, width/4
  F4 uniform_offset{};
  F4 presentation{};  // time, maximum displacement
  U4 property_offsets{};  // word offsets; 0 addresses the missing value
  U4 attribute_layouts{};
  U4 property_end_offsets{};
  F4 property_alphas{};
  U4 arena_offsets{};  // first instruction, first parameter, first state word
  U4 result_layout{};  // lane mask, uniform-output mask, offset block, row stride

  // The register of an output slot (0..10).
  std::uint32_t& output(std::size_t slot) {
    return slot < 4 ? outputs0[slot] : slot < 8 ? outputs1[slot - 4] : outputs2[slot - 8];
  }
  std::uint32_t output(std::size_t slot) const {
    return slot < 4 ? outputs0[slot] : slot < 8 ? outputs1[slot - 4] : outputs2[slot - 8];
  }

  std::array<std::byte, 256> bytes() const {
    std::array<std::byte, 256> out;
    std::memcpy(out.data(), this, out.size());
    return out;
  }

  // Field by field; floats by value.
  friend bool operator==(const VisualConfig&, const VisualConfig&) = default;
};

static_assert(sizeof(VisualConfig) == 256);
static_assert(offsetof(VisualConfig, base_color) == 64);
static_assert(offsetof(VisualConfig, property_offsets) == 160);
static_assert(offsetof(VisualConfig, result_layout) == 240);

}  // namespace vexora::render
