/*
 * Builds a trajectory segment from two frames after checking that they match in atom count, follow
 * each other in index and time, and enclose the sample time.
 */
#include "vexora/core/structure/trajectory.hpp"

#include <cmath>

namespace vexora::core {

trevanix::core::Result<TrajectorySegment, CoreError> TrajectorySegment::make(TrajectoryFrame start,
                                                                             TrajectoryFrame end,
                                                                             float sample_time) {
  using trevanix::core::err;
  if (start.size() != end.size()) {
    return err(
        CoreError::invalid_trajectory_segment("trajectory frames must have equal atom counts"));
  }
  if (!(start.index < end.index)) {
    return err(CoreError::invalid_trajectory_segment("trajectory frame indices must increase"));
  }
  if (start.time >= end.time) {
    return err(CoreError::invalid_trajectory_segment("trajectory frame times must increase"));
  }
  // Both ends of the interval are allowed, so a sample may fall exactly on a frame.
  if (!std::isfinite(sample_time) || start.time > sample_time || sample_time > end.time) {
    return err(CoreError::invalid_trajectory_segment(
        "sample time must lie within the resident frame interval"));
  }
  // The fraction of the way from start to end: times 2 and 6 with a sample at 3 give 0.25. The
  // strict time check above rules out equal times and so a zero divisor.
  const float alpha = (sample_time - start.time) / (end.time - start.time);
  return TrajectorySegment(std::move(start), std::move(end), sample_time, alpha);
}

}  // namespace vexora::core
