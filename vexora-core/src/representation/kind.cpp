/*
 * Maps each representation kind to two fixed facts: its name as text and a bit mask of visual
 * outputs. Both are pure switches without a default label, so a compiler that warns about
 * unhandled enumerators can point at a newly added kind. Until it gets a case, such a kind falls
 * through to "?" and to an empty mask.
 */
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

std::uint16_t visual_output_mask(RepresentationKind kind) {
  switch (kind) {
    case RepresentationKind::Spacefill:
    case RepresentationKind::BallAndStick:
    case RepresentationKind::Licorice:
    case RepresentationKind::Lines:
    case RepresentationKind::Beads:
    case RepresentationKind::Points:
      // The masks nest: 0x7FF sets bits 0 to 10, 0x47F lacks bits 7, 8 and 9, and 0x07F lacks bit
      // 10 as well.
      return 0x7FF;
    case RepresentationKind::Cartoon:
    case RepresentationKind::Trace:
    case RepresentationKind::Tube:
    case RepresentationKind::Rocket:
    case RepresentationKind::Twister:
    case RepresentationKind::PaperChain:
      return 0x47F;
    case RepresentationKind::Surface:
      return 0x07F;
    case RepresentationKind::Volume:
    case RepresentationKind::Segmentation:
      // No bit is set, so these kinds offer no visual output at all.
      return 0;
  }
  return 0;
}

}  // namespace vexora::core
