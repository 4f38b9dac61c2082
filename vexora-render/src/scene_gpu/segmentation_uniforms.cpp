/*
 * Gathers the grid placement, sampling settings, lookup description, clipping, crop and material
 * of a segmentation into one uniform block. The lookup must already be built, since its mode and
 * size are copied in. bytes then returns the block as raw memory.
 */
#include "vexora/render/scene_gpu/segmentation_uniforms.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/scene_gpu/slot_uniform_rules.hpp"

namespace vexora::render {

namespace {

// The length of a matrix column is the world distance covered by one voxel step along that axis.
float segment_axis_length(const math::Mat4& m, std::size_t column) {
  const float x = m.c[column * 4];
  const float y = m.c[column * 4 + 1];
  const float z = m.c[column * 4 + 2];
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

SegmentationUniforms SegmentationUniforms::from(const core::StoredSegmentation& segmentation,
                                                const core::Representation& representation,
                                                std::uint32_t source_id,
                                                const SegmentLookup& lookup) {
  const core::SegmentationParameters& r = representation.segmentation;
  const core::GridDimensions& d = segmentation.dims;
  const math::Mat4& placement = segmentation.voxel_to_world;
  SegmentationUniforms u;
  u.voxel_to_world = placement.c;
  u.world_to_voxel = inverse(placement).c;
  u.dimensions = {d.nx, d.ny, d.nz, 0};

  // A scale that is not finite becomes 1 and a negative one becomes 0.
  const float scale = std::isfinite(r.opacity_scale) ? std::max(r.opacity_scale, 0.0f) : 1.0f;
  const float step =
      std::clamp(std::isfinite(r.sampling_step) ? r.sampling_step : 0.65f, 0.2f, 2.0f);
  // The shortest voxel edge is taken, so a 1 x 1 x 3 voxel gives 1.
  const float voxel =
      std::min({segment_axis_length(placement, 0), segment_axis_length(placement, 1),
                segment_axis_length(placement, 2)});
  u.sampling = {scale, step, voxel, r.slice_plane ? 1.0f : 0.0f};
  u.lookup = {lookup.hashed ? 1u : 0u, lookup.entry_count(), lookup.largest_label, source_id};

  const ClipWords clip = ClipWords::of(representation.clipping);
  u.clip_planes = clip.planes;
  u.clip_meta = {clip.count, representation.clipping.enabled, 0, 0};
  if (r.crop) {
    u.crop_minimum = {r.crop->minimum[0], r.crop->minimum[1], r.crop->minimum[2], 0};
    u.crop_maximum = {r.crop->maximum[0], r.crop->maximum[1], r.crop->maximum[2], 0};
  } else {
    // Without a crop the upper limit is the full grid size, and crop_minimum keeps its default.
    u.crop_maximum = {d.nx, d.ny, d.nz, 0};
  }
  // The fallback plane looks like a real one; only the fourth sampling word tells whether slicing
  // was requested.
  u.slice_plane = r.slice_plane.value_or(std::array<float, 4>{0.0f, 0.0f, 1.0f, 0.0f});
  u.material =
      material_words(representation.material, representation.roughness, representation.specular);
  return u;
}

std::array<std::byte, 320> SegmentationUniforms::bytes() const {
  std::array<std::byte, 320> out{};
  // Member order and padding are the byte layout here, so a change to the struct changes the
  // output.
  std::memcpy(out.data(), this, out.size());
  return out;
}

}  // namespace vexora::render
