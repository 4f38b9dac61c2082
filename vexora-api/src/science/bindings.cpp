/*
 * Turns an API trajectory frame into a core one after checking that its time and every coordinate
 * are finite, so a core frame built here has at least one position.
 */
#include "vexora/api/science/bindings.hpp"

#include <cmath>

namespace vexora::api {

trevanix::core::Result<core::TrajectoryFrame, core::CoreError> TrajectoryFrame::native() const {
  using trevanix::core::err;
  if (!std::isfinite(time)) {
    return err(core::CoreError::invalid_trajectory_segment("frame time must be finite"));
  }
  // The pointer is tested before the emptiness, and a null or empty list skips the loop below,
  // which dereferences it.
  bool usable = positions && !positions->empty();
  if (usable) {
    for (const math::Vec3& p : *positions) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        usable = false;
        break;
      }
    }
  }
  if (!usable) {
    return err(core::CoreError::invalid_trajectory_segment(
        "frame positions must be non-empty and finite"));
  }
  core::TrajectoryFrame frame;
  frame.positions = positions;  // shared, never copied
  frame.provenance = std::make_shared<const std::string>("vexora:trajectory");
  frame.index = index;
  frame.time = time;
  return frame;
}

}  // namespace vexora::api
