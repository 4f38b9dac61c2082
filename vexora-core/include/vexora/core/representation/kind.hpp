// RepresentationKind: how the renderer draws a representation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexora::core {

// The order is part of the type's meaning (it is the variant index).
enum class RepresentationKind : std::uint8_t {
  Spacefill = 0,
  BallAndStick = 1,
  Licorice = 2,
  Lines = 3,
  Cartoon = 4,
  Trace = 5,
  Tube = 6,
  Surface = 7,
  Volume = 8,
  Segmentation = 9,
  Beads = 10,
  Rocket = 11,
  Twister = 12,
  PaperChain = 13,
  Points = 14,
};

inline constexpr std::size_t kRepresentationKindCount = 15;

// The variant name, e.g. "BallAndStick" (the kind's debug text).
std::string_view debug_text(RepresentationKind kind);

// The visual-program outputs a kind can draw, one bit per output slot:
// atom-like kinds all eleven (0x7FF); ribbon-like kinds all but silhouette
// softness, radius scale and width scale (0x47F); surfaces the first seven
// (0x07F); volumes and segmentations none.
std::uint16_t visual_output_mask(RepresentationKind kind);

}  // namespace vexora::core
