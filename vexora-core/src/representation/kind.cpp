#include "vexora/core/representation/kind.hpp"

namespace vexora::core {

std::string_view debug_text(RepresentationKind kind) {
  switch (kind) {
    case RepresentationKind::Spacefill:
      return "Spacefill";
    case RepresentationKind::BallAndStick:
      return "BallAndStick";
    case RepresentationKind::Licorice:
      return "Licorice";
    case RepresentationKind::Lines:
      return "Lines";
    case RepresentationKind::Cartoon:
      return "Cartoon";
    case RepresentationKind::Trace:
      return "Trace";
    case RepresentationKind::Tube:
      return "Tube";
    case RepresentationKind::Surface:
      return "Surface";
    case RepresentationKind::Volume:
      return "Volume";
    case RepresentationKind::Segmentation:
      return "Segmentation";
    case RepresentationKind::Beads:
      return "Beads";
    case RepresentationKind::Rocket:
      return "Rocket";
    case RepresentationKind::Twister:
      return "Twister";
    case RepresentationKind::PaperChain:
      return "PaperChain";
    case RepresentationKind::Points:
      return "Points";
  }
  return "?";
}

}  // namespace vexora::core
