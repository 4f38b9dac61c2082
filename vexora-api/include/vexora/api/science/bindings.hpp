// Science data bound to a live scene, keyed by the content hash of its
// source: density grids for volumes and the two resident frames of a
// trajectory. Arrays are shared, so copying the bindings copies no samples.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/source_record.hpp"
#include "vexora/core/storage/error.hpp"
#include "vexora/core/structure/trajectory.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::api {

struct CheckedDensity;  // density_check.hpp

struct DensityBinding {
  DataSource source;  // its content hash is the map key
  std::shared_ptr<const std::vector<float>> values;  // one per grid point, x fastest
  std::array<std::uint32_t, 3> dimensions{};
  std::array<float, 3> spacing{};
  std::array<float, 3> origin{};
  // What `check_density` established for these values, when the live scene
  // checked them as it bound the grid; the values are immutable and shared,
  // so it stays true for every copy. Empty: resolution checks the grid.
  std::shared_ptr<const CheckedDensity> checked;
};

// One decoded frame: one xyz triple per atom in the structure's atom order.
struct TrajectoryFrame {
  std::uint64_t index = 0;
  float time = 0;
  std::shared_ptr<const std::vector<math::Vec3>> positions;

  // The core store's frame sharing these positions, with the provenance
  // "vexora:trajectory"; fails (inside "invalid trajectory segment: {}") on
  // a time that is not finite, then on empty or non-finite positions.
  trevanix::core::Result<core::TrajectoryFrame, core::CoreError> native() const;
};

struct TrajectoryBinding {
  DataSource source;  // its content hash is the map key
  TrajectoryFrame start;
  TrajectoryFrame end;
  float sample_time = 0;  // between the two frames
};

struct ScienceBindings {
  std::map<std::string, DensityBinding> density_bindings;
  std::map<std::string, TrajectoryBinding> trajectory_bindings;
};

}  // namespace vexora::api
