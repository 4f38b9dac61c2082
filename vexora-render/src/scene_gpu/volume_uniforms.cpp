/*
 * Fills the 608-byte uniform block for drawing a volume. from_parts does the work from a
 * voxel-to-world matrix, grid dimensions, cell counts and a value range; new_occupancy derives
 * these from an occupancy grid, and bytes gives the raw copy. Opacity, density and sampling step
 * are brought into range here, with defaults for non-finite input.
 */
#include "vexora/render/scene_gpu/volume_uniforms.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/scene_gpu/slot_uniform_rules.hpp"

namespace vexora::render {

namespace {

// Needed before std::clamp, which hands a NaN back because its comparisons fail.
float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

float column_length(const math::Mat4& m, std::size_t column) {
  const float x = m.c[column * 4];
  const float y = m.c[column * 4 + 1];
  const float z = m.c[column * 4 + 2];
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

std::uint32_t empty_space_cells(std::uint32_t n) {
  // (n + 7) / 8 would wrap for the top seven values.
  return n / kEmptySpaceCell + (n % kEmptySpaceCell != 0 ? 1u : 0u);
}

std::uint32_t occupancy_cells(std::uint32_t n) {
  // 0xFFFFFFF8 + 7 just fits in 32 bits. Above that, the constant is what a saturated sum would
  // give, 0xFFFFFFFF / 8, one less than empty_space_cells returns.
  return n > 0xFFFFFFF8u ? 0x1FFFFFFFu : (n + 7u) / kEmptySpaceCell;
}

VolumeUniforms VolumeUniforms::new_occupancy(const core::OccupancySource& grid,
                                             const core::PlacedStructure& structure,
                                             const core::Representation& representation) {
  const core::GridDimensions& d = grid.dims;
  // The right-hand matrix applies first: voxel to model, then the structure's placement. The value
  // range starts at 0.
  return from_parts(multiply(structure.placement, grid.voxel_to_model), {d.nx, d.ny, d.nz},
                    {occupancy_cells(d.nx), occupancy_cells(d.ny), occupancy_cells(d.nz)}, 0.0f,
                    grid.maximum, representation);
}

VolumeUniforms VolumeUniforms::from_parts(const math::Mat4& voxel_to_world,
                                          const std::array<std::uint32_t, 3>& dimensions,
                                          const std::array<std::uint32_t, 3>& cells,
                                          float range_min, float range_max,
                                          const core::Representation& representation) {
  const core::VolumeParameters& r = representation.volume;
  VolumeUniforms u;

  // 1.
  const std::uint32_t count =
      std::min<std::uint32_t>(r.transfer_count, static_cast<std::uint32_t>(core::kMaxTransferPoints));
  for (std::uint32_t i = 0; i < count; ++i) {
    const core::TransferPoint& p = r.transfer[i];
    u.transfer_values[i] = {p.value, p.opacity, 0.0f, 0.0f};
    u.transfer_colors[i] = {p.color.r / 255.0f, p.color.g / 255.0f, p.color.b / 255.0f,
                            p.color.a / 255.0f};
  }
  u.transfer_meta = {count, r.render_mode, 0, 0};

  // 2, 3.
  u.voxel_to_world = voxel_to_world.c;
  u.world_to_voxel = inverse(voxel_to_world).c;
  u.dimensions = {dimensions[0], dimensions[1], dimensions[2], kEmptySpaceCell};
  u.empty_space_dimensions = {cells[0], cells[1], cells[2], 0};

  // 4. A range that cannot be clamped against (NaN, or reversed) keeps the
  // level unclamped rather than let std::clamp's precondition fail.
  float level = std::isfinite(r.isovalue) ? r.isovalue : (range_min + range_max) * 0.5f;
  if (range_min <= range_max) level = std::clamp(level, range_min, range_max);
  const float opacity = std::clamp(finite_or(representation.opacity, 1.0f), 0.0f, 1.0f);
  u.scalar = {range_min, range_max, level, opacity};

  // 5.
  const float density = std::isfinite(r.density_scale) ? std::max(r.density_scale, 0.0f) : 2.0f;
  const float step = std::clamp(finite_or(r.sampling_step, 0.65f), 0.2f, 2.0f);
  // A column's length is the world size of a voxel along that axis; the smallest is taken, so a
  // stretched grid is measured by its finest axis.
  const float voxel =
      std::min({column_length(voxel_to_world, 0), column_length(voxel_to_world, 1),
                column_length(voxel_to_world, 2)});
  // Opacity scales the density here besides being stored in scalar: density 2 at opacity 0.5 gives
  // 1.
  u.sampling = {density * opacity, step, voxel, 0.0f};

  // 6.
  const ClipWords clip = ClipWords::of(representation.clipping);
  u.clip_planes = clip.planes;
  u.clip_meta = {clip.count, representation.clipping.enabled, 0, 0};

  // 7.
  if (r.crop) {
    u.crop_minimum = {r.crop->minimum[0], r.crop->minimum[1], r.crop->minimum[2], 0};
    u.crop_maximum = {r.crop->maximum[0], r.crop->maximum[1], r.crop->maximum[2], 0};
  } else {
    // Without a crop the upper corner is the full grid, and crop_minimum keeps its default.
    u.crop_maximum = {dimensions[0], dimensions[1], dimensions[2], 0};
  }

  // 8, 9.
  u.slice_plane = r.slice_plane.value_or(std::array<float, 4>{0.0f, 0.0f, 1.0f, 0.0f});
  u.material =
      material_words(representation.material, representation.roughness, representation.specular);
  return u;
}

std::array<std::byte, 608> VolumeUniforms::bytes() const {
  std::array<std::byte, 608> out{};
  // Copies the object's own memory, so field order and padding are part of the result; reordering
  // members changes the bytes.
  std::memcpy(out.data(), this, out.size());
  return out;
}

}  // namespace vexora::render
