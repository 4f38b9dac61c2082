// QualityTier: how many samples the renderer accumulates for an image.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexora::render {

// The order is part of the type's meaning (higher renders more samples).
enum class QualityTier : std::uint8_t {
  Minimal = 0,
  Reduced = 1,
  Standard = 2,
  High = 3,
};

// Samples accumulated per image: 4, 16, 32 or 64.
std::uint32_t sample_count(QualityTier tier);

// "Minimal", "Reduced", "Standard" or "High".
std::string_view debug_text(QualityTier tier);

}  // namespace vexora::render
