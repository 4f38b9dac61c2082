// Data counts: the checks that a batch's declared count, a mesh's indices
// or a crop box stay within the data they address, made where that data
// enters the GPU. The shaders index by these counts without a bound of
// their own, so a count past its data would draw rows from neighbouring
// memory or zeros (phantom points at the origin that pick as rows).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "vexora/core/representation/volume_parameters.hpp"
#include "vexora/core/scene/records.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"

namespace vexora::render {

// A point batch's count against its positions (three f32 each) and, when
// it moves, against both of its frames.
inline RenderResult<void> check_point_count(std::uint32_t index, const core::PointBatch& batch,
                                            const core::TemporalPoints* frames) {
  using trevanix::core::err;
  const auto points = [](const std::shared_ptr<const std::vector<float>>& p) -> std::uint64_t {
    return p ? p->size() / 3 : 0;
  };
  if (batch.count > points(batch.positions)) {
    return err(RenderError::data_count("point batch", index, batch.count, "positions",
                                       points(batch.positions)));
  }
  if (frames != nullptr) {
    for (const auto* frame : {&frames->start, &frames->end}) {
      if (*frame && batch.count > points(*frame)) {
        return err(RenderError::data_count("point batch", index, batch.count, "frame positions",
                                           points(*frame)));
      }
    }
  }
  return {};
}

// An instance batch's count against its transforms and frames.
inline RenderResult<void> check_instance_count(std::uint32_t index,
                                               const core::InstanceBatch& batch,
                                               const core::TemporalInstances* frames) {
  using trevanix::core::err;
  const auto held = [](const std::shared_ptr<const std::vector<core::RigidTransform>>& t)
      -> std::uint64_t { return t ? t->size() : 0; };
  if (batch.count > held(batch.transforms)) {
    return err(RenderError::data_count("instance batch", index, batch.count, "transforms",
                                       held(batch.transforms)));
  }
  if (frames != nullptr) {
    for (const auto* frame : {&frames->start, &frames->end}) {
      if (*frame && batch.count > held(*frame)) {
        return err(RenderError::data_count("instance batch", index, batch.count,
                                           "frame transforms", held(*frame)));
      }
    }
  }
  return {};
}

// Every index of a mesh names one of its vertices: the largest index + 1
// vertices are needed. One pass over the indices.
inline RenderResult<void> check_mesh_indices(std::uint32_t index, const core::Mesh& mesh) {
  using trevanix::core::err;
  std::uint64_t needed = 0;
  for (const std::uint32_t i : mesh.indices) needed = i >= needed ? std::uint64_t{i} + 1 : needed;
  if (needed > mesh.vertices.size()) {
    return err(RenderError::data_count("mesh", index, needed, "vertices", mesh.vertices.size()));
  }
  return {};
}

// A crop box ends within its grid on every axis.
inline RenderResult<void> check_crop(std::string_view what, std::uint32_t index,
                                     const core::VolumeCrop& crop,
                                     const std::array<std::uint32_t, 3>& dims) {
  using trevanix::core::err;
  static constexpr std::array<std::string_view, 3> kAxes{"voxels along x", "voxels along y",
                                                         "voxels along z"};
  for (std::size_t a = 0; a < 3; ++a) {
    if (crop.maximum[a] > dims[a]) {
      return err(RenderError::data_count(what, index, crop.maximum[a], kAxes[a], dims[a]));
    }
  }
  return {};
}

}  // namespace vexora::render
