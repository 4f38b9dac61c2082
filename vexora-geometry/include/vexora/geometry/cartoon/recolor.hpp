// recolor_ribbon_with_appearance: recolours the vertices of a swept cartoon
// from the representation's colour scheme and opacity mapping.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "vexora/core/dataset/asset.hpp"
#include "vexora/core/representation/color_scheme.hpp"
#include "vexora/core/representation/rgba8.hpp"
#include "vexora/geometry/cartoon/ribbon_records.hpp"
#include "vexora/geometry/cartoon/traces.hpp"

namespace vexora::geometry {

// NOLINTBEGIN(readability-identifier-naming): the palettes' names are fixed.
inline constexpr std::array<core::Rgba8, 8> CHAIN_PALETTE = {{
    {0x33, 0x22, 0x88, 255},
    {0xB2, 0x4A, 0x5C, 255},
    {0x11, 0x77, 0x33, 255},
    {0x85, 0x7C, 0x28, 255},
    {0x18, 0x74, 0x6A, 255},
    {0x88, 0x22, 0x55, 255},
    {0x3B, 0x6E, 0xA3, 255},
    {0x96, 0x48, 0xA0, 255},
}};

// Indexed by SecondaryStructure: None, Coil, Helix, Strand, Turn.
inline constexpr std::array<core::Rgba8, 5> SS_COLORS = {{
    {0x80, 0x80, 0x80, 255},
    {0x3C, 0x78, 0xAA, 255},
    {0xAA, 0x44, 0x99, 255},
    {0xBE, 0x6E, 0x00, 255},
    {0x00, 0x80, 0x5E, 255},
}};
// NOLINTEND(readability-identifier-naming)

struct RibbonAppearance {
  bool opacity_mapped = false;                      // alpha comes from the opacity values
  std::array<float, 2> opacity_domain{0.0f, 1.0f};  // values mapped to 0 and 1
  std::array<float, 2> opacity_range{0.0f, 1.0f};   // opacity at the two ends
  float opacity_missing = 1.0f;                     // for a missing or non-finite value
  core::ColorScheme color_scheme;  // the representation's
  std::uint8_t alpha = 255;  // base alpha
};

// One pass over the vertices, changing only `color`; allocates nothing.
// Reads the atom table's element colours and residue indices. Vertices
// whose entity is not an atom row keep their colour.
// `chain_residue_start` is the first residue of each chain followed by the
// residue count; `color_values` and `opacity_values` are per-atom columns.
void recolor_ribbon_with_appearance(std::span<RibbonVertex> vertices, const core::AtomTable& atoms,
                                    std::span<const std::uint32_t> chain_residue_start,
                                    std::span<const SecondaryStructure> secondary,
                                    std::optional<std::span<const float>> color_values,
                                    std::optional<std::span<const float>> opacity_values,
                                    const RibbonAppearance& appearance);

}  // namespace vexora::geometry
