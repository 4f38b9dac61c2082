/*
 * Swaps the visual style of a configuration held by value, so the other settings carry over
 * unchanged.
 */
#include "vexora/core/representation/config.hpp"

#include <utility>

namespace vexora::core {

RepresentationConfig RepresentationConfig::visual(RepresentationConfig config,
                                                  visual::program::VisualStyle style) {
  config.visual_style.reset();
  config.visual_style.emplace(std::move(style));
  return config;
}

}  // namespace vexora::core
