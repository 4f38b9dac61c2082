// Representation: the core store's resolved representation record. Only
// the fields the atom packing reads are here; the representation subsystem
// extends the record.
#pragma once

#include <cstdint>
#include <optional>

#include "vexora/core/representation/kind.hpp"

namespace vexora::core {

// The surface setting: a surface kind value with an optional sub-value.
struct SurfaceSetting {
  std::uint8_t kind = 0;
  std::optional<std::uint8_t> sub;

  friend bool operator==(const SurfaceSetting&, const SurfaceSetting&) = default;
};

struct Representation {
  RepresentationKind kind = RepresentationKind::Spacefill;
  float uniform_radius = 0.0f;  // every atom's radius for Licorice
  float radius_scale = 1.0f;    // multiplies each van der Waals radius
  SurfaceSetting surface;
  float probe_radius = 0.0f;  // added to atom radii for the probe surface setting

  // The one setting whose atom radii grow by the probe radius: kind 1
  // without a sub-value.
  bool adds_probe_radius() const {
    return kind == RepresentationKind::Surface && surface.kind == 1 && !surface.sub.has_value();
  }
};

}  // namespace vexora::core
