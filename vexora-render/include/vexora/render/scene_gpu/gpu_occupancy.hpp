// GpuOccupancy: the GPU side of a stored volume whose density is
// accumulated from atom positions (program "temporal occupancy
// accumulation"): the fixed-point grid, the selected rows, the uniforms,
// the resolved density and cell-bounds textures that the volume program
// samples like a caller grid, and the bind group over the structure's
// current coordinates. Built by the volume resource sync, refreshed when the
// structure's coordinates move, recorded by `record_occupancies` in the
// frame's compute prologue. Generic over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/passes/compute_dispatch.hpp"
#include "vexora/render/scene_gpu/slot_bindings.hpp"
#include "vexora/render/scene_gpu/structure.hpp"
#include "vexora/render/scene_gpu/volume_uniforms.hpp"

namespace vexora::render {

// One deposit weight unit in fixed-point steps.
inline constexpr float kOccupancyFixedPointScale = 4096.0f;

// WGSL `OccupancyUniforms`, 128 bytes.
struct OccupancyUniforms {
  std::array<float, 16> model_to_voxel{};
  std::array<std::uint32_t, 4> dimensions{};        // nx, ny, nz, 0
  std::array<std::uint32_t, 4> macro_dimensions{};  // cells x, y, z, 0
  std::array<float, 4> parameters{};      // decay, deposit x 4096, maximum x 4096, 1 / 4096
  std::array<std::uint32_t, 4> counts{};  // selected rows, voxels, cells, 8

  // From a source the build checks accepted (every count fits 32 bits).
  static OccupancyUniforms of(const core::OccupancySource& source) {
    const core::GridDimensions& d = source.dims;
    OccupancyUniforms u;
    u.model_to_voxel = inverse_matrix(source.voxel_to_model.c);
    u.dimensions = {d.nx, d.ny, d.nz, 0};
    const std::array<std::uint32_t, 3> cells{occupancy_cells(d.nx), occupancy_cells(d.ny),
                                             occupancy_cells(d.nz)};
    u.macro_dimensions = {cells[0], cells[1], cells[2], 0};
    // A decay above 1 would grow the grid past the cap on the next decay;
    // one that is not a number keeps nothing.
    const float decay = std::isnan(source.decay) ? 0.0f : std::clamp(source.decay, 0.0f, 1.0f);
    u.parameters = {decay, source.deposit_weight * kOccupancyFixedPointScale,
                    source.maximum * kOccupancyFixedPointScale, 1.0f / kOccupancyFixedPointScale};
    u.counts = {static_cast<std::uint32_t>(source.row_count()), d.nx * d.ny * d.nz,
                cells[0] * cells[1] * cells[2], kEmptySpaceCell};
    return u;
  }

  std::array<std::byte, 128> bytes() const {
    std::array<std::byte, 128> out{};
    std::memcpy(out.data(), this, out.size());
    return out;
  }
};
static_assert(sizeof(OccupancyUniforms) == 128);
static_assert(offsetof(OccupancyUniforms, dimensions) == 64);
static_assert(offsetof(OccupancyUniforms, macro_dimensions) == 80);
static_assert(offsetof(OccupancyUniforms, parameters) == 96);
static_assert(offsetof(OccupancyUniforms, counts) == 112);

// The two coordinate revisions of a placed structure: its provider's (the
// source of its coordinates) and its own (raised with every trajectory
// segment it installs). Either moving is one accumulation.
struct OccupancyCoordinateStamp {
  std::uint64_t source = 0;
  std::uint64_t structure = 0;
  friend bool operator==(const OccupancyCoordinateStamp&,
                         const OccupancyCoordinateStamp&) = default;
};

inline OccupancyCoordinateStamp occupancy_coordinate_stamp(const core::PlacedStructure& placed) {
  return {placed.provider->coordinate_revision(), placed.trajectory_revisions[1]};
}

// The five pipelines of the occupancy pass, by role.
template <class P>
struct OccupancyPipelines {
  const P* clear = nullptr;    // "clear temporal occupancy"
  const P* decay = nullptr;    // "decay temporal occupancy"
  const P* deposit = nullptr;  // "deposit temporal occupancy"
  const P* resolve = nullptr;  // "resolve temporal occupancy"
  const P* bounds = nullptr;   // "resolve temporal occupancy bounds"
};

template <class D>
struct GpuOccupancy {
  typename D::Buffer grid;      // "temporal occupancy fixed-point grid", one u32 a voxel
  typename D::Buffer rows;      // "temporal occupancy selected rows"
  typename D::Buffer uniforms;  // "temporal occupancy uniforms"
  typename D::Texture density;  // "temporal occupancy density", R32Float
  typename D::TextureView density_view;
  typename D::Texture bounds;  // "temporal occupancy bounds", Rg32Float, one texel a cell
  typename D::TextureView bounds_view;
  std::uint32_t voxel_count = 0;
  std::uint32_t row_count = 0;
  std::uint32_t cell_count = 0;
  std::optional<typename D::BindGroup> bind_group;  // "temporal occupancy accumulation"
  // The structure's binding counter at the last bind: a new value means its
  // coordinates now live in another buffer.
  std::uint64_t coordinate_binding = 0;
  std::optional<OccupancyCoordinateStamp> stamp;
  // The first recording clears the grid instead of decaying it.
  bool needs_clear = true;
  bool pending = false;
  // Accumulations recorded so far.
  std::uint64_t accumulations = 0;

  // (Re)creates the bind group over the structure's current coordinates: its
  // own buffer while a trajectory plays, else its asset's range of the
  // arena. Without coordinates the old group is dropped and nothing is
  // recorded until a later bind succeeds.
  void bind(const D& device, const typename D::BindGroupLayout& layout,
            const GpuStructure<D>& structure, const typename D::Buffer& asset_arena) {
    namespace b = slot_binding_detail;
    SlotBindContext<D> context{device};
    context.structure = &structure;
    context.asset_arena = &asset_arena;
    b::EntryList<D> entries;
    entries.add(0, &grid);
    entries.add(1, &rows);
    entries.add(b::coordinates(2, context, false));
    entries.add(3, &uniforms);
    entries.add_view(4, &density_view);
    entries.add_view(5, &bounds_view);
    bind_group = b::make_group(device, "temporal occupancy accumulation", &layout, entries);
    coordinate_binding = structure.binding_counter;
  }
};

// The checks of an occupancy build, in order; the first that fails names
// its resource and limit.
inline std::optional<gpu::GpuError> occupancy_limits(const core::OccupancySource& source,
                                                     std::uint32_t max_dimension_3d) {
  constexpr std::uint64_t kWord = 0xFFFFFFFFu;
  const core::GridDimensions& d = source.dims;
  if (d.nx > max_dimension_3d || d.ny > max_dimension_3d || d.nz > max_dimension_3d) {
    return gpu::GpuError::resource_limit("occupancy 3-D texture", max_dimension_3d);
  }
  if (d.nx > 0xFFFFFFF8u || d.ny > 0xFFFFFFF8u || d.nz >= 0xFFFFFFF9u) {
    return gpu::GpuError::resource_limit("occupancy macro dimensions", kWord);
  }
  if (source.row_count() > kWord) {
    return gpu::GpuError::resource_limit("occupancy selected rows", kWord);
  }
  const std::uint64_t voxels = std::uint64_t{d.nx} * d.ny * d.nz;
  const std::uint64_t cells =
      std::uint64_t{occupancy_cells(d.nx)} * occupancy_cells(d.ny) * occupancy_cells(d.nz);
  if (voxels > kWord || cells > kWord) {
    return gpu::GpuError::resource_limit("occupancy voxel count", kWord);
  }
  return std::nullopt;
}

// Checks the source, then makes the buffers and textures, uploads the rows
// and the uniforms and binds; the result starts pending and needing a clear.
template <class D, class Q>
RenderResult<GpuOccupancy<D>> build_occupancy(const D& device, Q& queue,
                                              const core::OccupancySource& source,
                                              const typename D::BindGroupLayout& layout,
                                              const GpuStructure<D>& structure,
                                              const typename D::Buffer& asset_arena,
                                              OccupancyCoordinateStamp coordinates) {
  using trevanix::core::err;
  using V = typename D::Values;
  if (auto refused = occupancy_limits(source, device.max_texture_dimension_3d())) {
    return err(RenderError::gpu(std::move(*refused)));
  }
  const OccupancyUniforms u = OccupancyUniforms::of(source);
  const auto buffer = [&](const char* label, std::uint64_t bytes,
                          std::uint32_t usage) -> RenderResult<typename D::Buffer> {
    auto made = device.create_buffer(typename D::BufferDesc{label, bytes, usage});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    return std::move(made).value();
  };
  const auto texture = [&](const char* label, const std::array<std::uint32_t, 3>& size,
                           std::uint8_t format) -> RenderResult<typename D::Texture> {
    auto made = device.create_texture(typename D::TextureDesc{
        label, size[0], size[1], size[2], V::texture_binding | V::texture_storage_binding, format,
        V::dimension_3d});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    return std::move(made).value();
  };
  const std::uint32_t voxels = u.counts[1];
  const std::uint32_t rows = u.counts[0];
  auto grid =
      buffer("temporal occupancy fixed-point grid", std::uint64_t{voxels} * 4, V::usage_storage);
  if (!grid.ok()) return err(std::move(grid).error());
  auto row_buffer = buffer("temporal occupancy selected rows",
                           std::max<std::uint64_t>(std::uint64_t{rows} * 4, 4),
                           V::usage_storage | V::usage_copy_dst);
  if (!row_buffer.ok()) return err(std::move(row_buffer).error());
  auto uniforms = buffer("temporal occupancy uniforms", 128, V::usage_uniform | V::usage_copy_dst);
  if (!uniforms.ok()) return err(std::move(uniforms).error());
  auto density = texture("temporal occupancy density",
                         {u.dimensions[0], u.dimensions[1], u.dimensions[2]}, V::format_r32_float);
  if (!density.ok()) return err(std::move(density).error());
  auto bounds = texture("temporal occupancy bounds",
                        {u.macro_dimensions[0], u.macro_dimensions[1], u.macro_dimensions[2]},
                        V::format_rg32_float);
  if (!bounds.ok()) return err(std::move(bounds).error());
  auto density_view = device.create_texture_view(density.value());
  auto bounds_view = device.create_texture_view(bounds.value());

  if (rows != 0) {
    queue.write_buffer(row_buffer.value(), 0, std::as_bytes(std::span(*source.rows)));
  }
  const std::array<std::byte, 128> bytes = u.bytes();
  queue.write_buffer(uniforms.value(), 0, std::span<const std::byte>(bytes));

  GpuOccupancy<D> occupancy{std::move(grid).value(),     std::move(row_buffer).value(),
                            std::move(uniforms).value(), std::move(density).value(),
                            std::move(density_view),     std::move(bounds).value(),
                            std::move(bounds_view)};
  occupancy.voxel_count = voxels;
  occupancy.row_count = rows;
  occupancy.cell_count = u.counts[2];
  occupancy.bind(device, layout, structure, asset_arena);
  occupancy.stamp = coordinates;
  occupancy.needs_clear = true;
  occupancy.pending = true;
  return occupancy;
}

// A new coordinate binding rebinds; new coordinate revisions make the grid
// pending. Reports no change: the textures stay the same objects.
template <class D>
void refresh_occupancy(GpuOccupancy<D>& occupancy, const D& device,
                       const typename D::BindGroupLayout& layout, const GpuStructure<D>& structure,
                       const typename D::Buffer& asset_arena,
                       OccupancyCoordinateStamp coordinates) {
  if (occupancy.coordinate_binding != structure.binding_counter) {
    occupancy.bind(device, layout, structure, asset_arena);
  }
  if (occupancy.stamp != coordinates) {
    occupancy.stamp = coordinates;
    occupancy.pending = true;
  }
}

// One compute pass "temporal occupancy accumulation" over every pending
// occupancy that has a bind group, in the order given: clear or decay,
// deposit (when rows are selected), resolve, resolve bounds. `occupancy_of`
// gives an item's occupancy or null. False (nothing recorded) when none
// qualifies.
template <class D, class Encoder, class Items, class OccupancyOf>
bool record_occupancies(Items& items, Encoder& encoder,
                        const OccupancyPipelines<typename D::Pipeline>& pipelines,
                        OccupancyOf occupancy_of) {
  const auto qualifies = [](const GpuOccupancy<D>* o) {
    return o != nullptr && o->pending && o->bind_group;
  };
  const bool any = std::any_of(items.begin(), items.end(),
                               [&](auto& item) { return qualifies(occupancy_of(item)); });
  if (!any) return false;
  auto pass = encoder.begin_compute_pass(
      typename D::ComputePassDesc{"temporal occupancy accumulation", std::nullopt});
  const auto run = [&](const typename D::Pipeline& pipeline, std::uint64_t items_to_cover) {
    const ComputeDispatch groups = compute_dispatch(items_to_cover);
    pass.set_pipeline(pipeline);
    pass.dispatch(groups.x, groups.y, groups.z);
  };
  for (auto& item : items) {
    GpuOccupancy<D>* o = occupancy_of(item);
    if (!qualifies(o)) continue;
    pass.set_bind_group(0, *o->bind_group);
    run(o->needs_clear ? *pipelines.clear : *pipelines.decay, o->voxel_count);
    if (o->row_count != 0) run(*pipelines.deposit, o->row_count);
    run(*pipelines.resolve, o->voxel_count);
    run(*pipelines.bounds, o->cell_count);
    o->needs_clear = false;
    o->pending = false;
    ++o->accumulations;
  }
  return true;
}

}  // namespace vexora::render
