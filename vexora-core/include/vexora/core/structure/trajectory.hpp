// TrajectoryFrame and TrajectorySegment: two resident frames of atom
// positions and the factor that interpolates between them at a sample time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/storage/error.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::core {

struct TrajectoryFrame {
  std::shared_ptr<const std::vector<math::Vec3>> positions;  // one per atom, local frame
  std::shared_ptr<const std::string> provenance;
  std::uint64_t index = 0;
  float time = 0.0f;

  std::size_t size() const { return positions ? positions->size() : 0; }
};

class TrajectorySegment {
 public:
  // Checks, in this order: equal position counts, increasing indices,
  // increasing times (a NaN time passes), a finite sample time within
  // [start.time, end.time].
  static trevanix::core::Result<TrajectorySegment, CoreError> make(TrajectoryFrame start,
                                                                   TrajectoryFrame end,
                                                                   float sample_time);

  const TrajectoryFrame& start() const { return start_; }
  const TrajectoryFrame& end() const { return end_; }
  float sample_time() const { return sample_time_; }
  // (sample_time - start.time) / (end.time - start.time).
  float alpha() const { return alpha_; }

 private:
  TrajectorySegment(TrajectoryFrame start, TrajectoryFrame end, float sample_time, float alpha)
      : start_(std::move(start)), end_(std::move(end)), sample_time_(sample_time), alpha_(alpha) {}

  TrajectoryFrame start_;
  TrajectoryFrame end_;
  float sample_time_ = 0.0f;
  float alpha_ = 0.0f;
};

}  // namespace vexora::core
