/*
 * Maps each quality tier to its sample count, from 4 to 64, and to a printable name, with a
 * fallback for values outside the named tiers.
 */
#include "vexora/render/engine/adaptive.hpp"

namespace vexora::render {

std::uint32_t sample_count(QualityTier tier) {
  switch (tier) {
    case QualityTier::Minimal:
      return 4;
    case QualityTier::Reduced:
      return 16;
    case QualityTier::Standard:
      return 32;
    case QualityTier::High:
      return 64;
  }
  // Reached only by a value that matches no case, which then counts as Standard.
  return 32;
}

std::string_view debug_text(QualityTier tier) {
  switch (tier) {
    case QualityTier::Minimal:
      return "Minimal";
    case QualityTier::Reduced:
      return "Reduced";
    case QualityTier::Standard:
      return "Standard";
    case QualityTier::High:
      return "High";
  }
  return "?";
}

}  // namespace vexora::render
