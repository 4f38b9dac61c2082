#include "vexora/render/engine/adaptive.hpp"

namespace vexora::render {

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
