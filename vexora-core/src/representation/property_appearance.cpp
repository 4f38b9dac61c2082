/*
 * Tells whether an opacity under 1 or a softness over 0 is set, the missing-value settings
 * included.
 */
#include "vexora/core/representation/property_appearance.hpp"

namespace vexora::core {

bool PropertyAppearance::lowers_coverage() const {
  return opacity_low < 1.0f || opacity_high < 1.0f || missing_opacity < 1.0f ||
         softness_low > 0.0f || softness_high > 0.0f || missing_softness > 0.0f;
}

}  // namespace vexora::core
