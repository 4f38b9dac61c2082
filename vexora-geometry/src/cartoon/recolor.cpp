/*
 * Rewrites the colours of existing ribbon vertices in place, using the entity id as an atom row
 * and leaving geometry untouched. recolor_ribbon_with_appearance looks up the atom's residue, lets
 * scheme_color choose the colour and then replaces its alpha with either the fixed value or the
 * result of mapped_alpha. Lookups that fail fall back to the element colour or, for property
 * colouring, to the scheme's missing colour.
 */
#include "vexora/geometry/cartoon/recolor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexora::geometry {

namespace {

constexpr std::uint32_t kPickingRows = 0x10000000u;

using Kind = core::ColorScheme::Kind;

core::Rgba8 scheme_color(const core::ColorScheme& scheme, core::Rgba8 element, std::uint32_t e,
                         std::optional<std::uint32_t> residue,
                         std::span<const std::uint32_t> chain_residue_start,
                         std::span<const SecondaryStructure> secondary,
                         std::optional<std::span<const float>> color_values) {
  switch (scheme.kind()) {
    case Kind::Property: {
      const core::ColorScheme::Property& p = *scheme.property();
      if (color_values && e < color_values->size()) {
        return core::ScalarRamp::sample(p.ramp, p.missing, (*color_values)[e]);
      }
      return p.missing;
    }
    case Kind::Uniform:
      return scheme.uniform()->color;
    case Kind::Element:
      return element;
    case Kind::Chain: {
      // The last entry is the end of the final chain, not a start, so a residue at or past it has
      // no chain.
      if (!residue || chain_residue_start.size() < 2 || *residue >= chain_residue_start.back())
        return element;
      // upper_bound finds the first start above the residue, so the chain is one before it. With
      // starts 0, 10 and 25, residue 10 gives i = 2 and chain 1. The starts must be sorted;
      // repeated ones, from empty chains, are stepped over.
      const auto i = static_cast<std::size_t>(
          std::upper_bound(chain_residue_start.begin(), chain_residue_start.end(), *residue) -
          chain_residue_start.begin());
      return i > 0 ? CHAIN_PALETTE[(i - 1) % 8] : element;
    }
    case Kind::Residue:
      if (!residue) return element;
      // 5 and 8 share no factor, so successive residues run through the whole palette as 0, 5, 2,
      // 7, 4, 1, 6, 3.
      return CHAIN_PALETTE[(std::uint64_t{*residue} * 5) % 8];
    case Kind::SecondaryStructure:
      if (!residue || *residue >= secondary.size()) return element;
      return SS_COLORS[static_cast<std::size_t>(secondary[*residue]) % SS_COLORS.size()];
  }
  return element;
}

std::uint8_t mapped_alpha(const RibbonAppearance& a, std::uint32_t e,
                          std::optional<std::span<const float>> values) {
  // NaN marks an absent value, so absent and non-finite values both end up with opacity_missing.
  float v = std::numeric_limits<float>::quiet_NaN();
  if (values && e < values->size()) v = (*values)[e];
  float x = a.opacity_missing;
  if (std::isfinite(v)) {
    float u = (v - a.opacity_domain[0]) / (a.opacity_domain[1] - a.opacity_domain[0]);
    // Kept NaN (equal domain ends) rather than clamped to an end.
    if (u < 0.0f) u = 0.0f;
    if (u > 1.0f) u = 1.0f;
    x = u * (a.opacity_range[1] - a.opacity_range[0]) + a.opacity_range[0];
  }
  if (!std::isfinite(x)) return 0;
  const float scaled = std::clamp(x, 0.0f, 1.0f) * 255.0f + 0.5f;
  const std::uint32_t b =
      (scaled > -1.0f && scaled < 256.0f) ? static_cast<std::uint32_t>(scaled) : 0;
  // Scales by the overall alpha, with 127 added to round to nearest. An opacity of 0.5 gives b =
  // 128, and an alpha of 200 turns that into 100.
  return static_cast<std::uint8_t>((b * a.alpha + 127) / 255);
}

}  // namespace

void recolor_ribbon_with_appearance(std::span<RibbonVertex> vertices, const core::AtomTable& atoms,
                                    std::span<const std::uint32_t> chain_residue_start,
                                    std::span<const SecondaryStructure> secondary,
                                    std::optional<std::span<const float>> color_values,
                                    std::optional<std::span<const float>> opacity_values,
                                    const RibbonAppearance& appearance) {
  for (RibbonVertex& vertex : vertices) {
    const std::uint32_t e = vertex.entity_id;
    // Vertices whose id is no valid atom row keep the colour they had.
    if (e >= kPickingRows || e >= atoms.colour.size()) continue;
    std::optional<std::uint32_t> residue;
    if (e < atoms.residue.size()) residue = atoms.residue.values[e];
    core::Rgba8 color = scheme_color(appearance.color_scheme, atoms.colour.values[e], e, residue,
                                     chain_residue_start, secondary, color_values);
    color.a =
        appearance.opacity_mapped ? mapped_alpha(appearance, e, opacity_values) : appearance.alpha;
    vertex.color = color;
  }
}

}  // namespace vexora::geometry
