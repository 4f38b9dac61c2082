// PropertyAppearance: a per-atom property mapped onto opacity and edge
// softness. The GPU receives the eight floats in declaration order; the
// mapping is on when `domain_low < domain_high`.
#pragma once

#include "vexora/core/storage/handle.hpp"

namespace vexora::core {

struct PropertyAppearance {
  AtomPropertyHandle property;
  float domain_low = 0.0f;
  float domain_high = 0.0f;
  float opacity_low = 1.0f;
  float opacity_high = 1.0f;
  float softness_low = 0.0f;   // pixels
  float softness_high = 0.0f;  // pixels
  float missing_opacity = 1.0f;   // an atom without a finite value
  float missing_softness = 0.0f;  // an atom without a finite value

  // Whether the mapping can lower an atom's opacity or soften its edge:
  // an opacity below 1 or a softness above 0 (comparisons with NaN fail).
  bool lowers_coverage() const;

  // The handle exactly, the floats as numbers (NaN equals nothing).
  friend bool operator==(const PropertyAppearance&, const PropertyAppearance&) = default;
};

}  // namespace vexora::core
