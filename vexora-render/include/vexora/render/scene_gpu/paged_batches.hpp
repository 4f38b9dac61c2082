// The paged chunk and bond batches of the GPU scene: the byte-exact records
// the chunk residency fills, the host lists that hold them, the buffers
// created once at the residency's capacities, the indirect commands and the
// bind groups of the two paged programs. Generic over the device type D.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"

namespace vexora::render {

// The host form of the WGSL PlacementRecord: one resolved chunk placement.
struct PlacementGpu {
  std::array<float, 16> model_to_world{};  // column-major
  std::uint32_t coordinate_base = 0;       // f32 index of the first coordinate
  std::uint32_t radius_base = 0;           // f32 index of the first radius
  std::uint32_t cluster_base = 0;          // vec4 index of the first cluster
  std::uint32_t cluster_count = 0;
  std::uint32_t local_rows = 0;
  std::uint32_t pick_page = 0;
  std::uint32_t color = 0;  // RGBA8 as unpack4x8unorm reads it
  std::uint32_t representation = 0;
  float size = 0.0f;
  float cluster_padding = 0.0f;
  std::uint32_t dynamic_coordinates = 0;
  std::uint32_t padding = 0;
};
static_assert(sizeof(PlacementGpu) == 112);

struct TrajectoryWindowGpu {
  std::uint32_t output_base = 0;
  std::uint32_t start_base = 0;
  std::uint32_t end_base = 0;
  std::uint32_t count = 0;
  float interpolation = 0.0f;
  std::array<std::uint32_t, 3> padding{};
};
static_assert(sizeof(TrajectoryWindowGpu) == 32);

// The host form of the WGSL PagedBondPlacement.
struct BondPlacementGpu {
  std::array<float, 16> model_to_world{};
  std::uint32_t bond_base = 0;  // index of the first 16-byte bond record
  std::uint32_t bond_count = 0;
  std::uint32_t pick_page = 0;
  std::uint32_t color = 0;
  float radius = 0.0f;
  std::array<std::uint32_t, 3> padding{};
};
static_assert(sizeof(BondPlacementGpu) == 96);

struct IndirectCommand {
  std::uint32_t vertex_count = 0;
  std::uint32_t instance_count = 0;
  std::uint32_t first_vertex = 0;
  std::uint32_t first_instance = 0;

  friend bool operator==(const IndirectCommand&, const IndirectCommand&) = default;
};
static_assert(sizeof(IndirectCommand) == 16);

inline constexpr std::uint64_t kVisibleRecordBytes = 8;
inline constexpr std::uint64_t kPagedChunkCommandBytes = 32;
inline constexpr std::uint64_t kPagedBondCommandBytes = 16;
inline constexpr std::uint32_t kPagedQuadVertices = 6;

// The two chunk commands: points draw visible rows from 0, spacefill from
// the points' row total, so both share one visible-row arena.
std::array<IndirectCommand, 2> paged_chunk_commands(std::uint32_t point_rows);

namespace paged_chunks::lowering {
// max(count, 1) x 32 bytes of trajectory windows; a count above
// 0x07FFFFFFFFFFFFFF fails with "paged chunk buffer size overflow".
RenderResult<std::uint64_t> bytes_for(std::uint64_t count);
}  // namespace paged_chunks::lowering

namespace paged_chunks {
template <class D>
RenderResult<typename D::Buffer> buffer(const D& device, std::string_view label,
                                        std::uint64_t size, std::uint32_t usage) {
  auto made = device.create_buffer(typename D::BufferDesc{std::string(label), size, usage});
  if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
  return std::move(made).value();
}
}  // namespace paged_chunks

namespace paged_bonds {
template <class D>
RenderResult<typename D::Buffer> buffer(const D& device) {
  using V = typename D::Values;
  return paged_chunks::buffer(device, "paged bond indirect command arena",
                              kPagedBondCommandBytes,
                              V::usage_storage | V::usage_indirect | V::usage_copy_dst);
}
}  // namespace paged_bonds

// A paged compute dispatch: workgroups (x, y, z).
struct PagedDispatch {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;

  friend bool operator==(const PagedDispatch&, const PagedDispatch&) = default;
};

inline constexpr std::uint32_t kMaxWorkgroupsPerDimension = 65535;

// The paged programs run one workgroup per (column, row): per (cluster,
// placement), (bond group, placement) or (row group, window). Either count
// may pass the 65,535 workgroups a dimension takes, so each is folded:
// columns into x and column layers, rows into y and row layers, and z holds
// both layers, row layer fastest. A program recovers
//   row layers = ceil(rows / y groups)   (rows: its bound record count)
//   row        = y + y groups * (z mod row layers)
//   column     = x + x groups * (z / row layers)
// and returns beyond either count. Nothing when there are no rows, rows
// reach 2^32, or the layers do not fit z.
std::optional<PagedDispatch> fold_paged_dispatch(std::uint32_t columns, std::uint64_t rows);

// The arenas of the chunk residency that the paged programs read beside the
// batches' own buffers.
template <class D>
struct PagedSources {
  std::reference_wrapper<const typename D::Buffer> coordinates;
  std::reference_wrapper<const typename D::Buffer> clusters;
  std::reference_wrapper<const typename D::Buffer> trajectory_frames;
  std::reference_wrapper<const typename D::Buffer> bonds;
  // Instance transforms, 32 bytes each; none: no instance is resident.
  const typename D::Buffer* instance_transforms = nullptr;
  // The resident attribute arena the visual programs of paged relations
  // read their columns from; none: no column is resident.
  const typename D::Buffer* attributes = nullptr;
};

template <class D>
struct PagedChunkBuffers {
  typename D::Buffer placements;
  typename D::Buffer visible_rows;
  typename D::Buffer commands;
  typename D::Buffer windows;
};

// What the placement records were last built from; a frame whose inputs
// equal it rebuilds nothing.
struct PagedChunkState {
  std::uint64_t plan_revision = 0;
  std::uintptr_t coordinate_buffer = 0;
  std::uint64_t residency_generation = 0;
  std::uint64_t picking_epoch = 0;

  friend bool operator==(const PagedChunkState&, const PagedChunkState&) = default;
};

inline constexpr std::string_view kMissingChunkBuffers =
    "paged chunk buffers were not allocated for a non-empty plan";
inline constexpr std::string_view kMissingBondBuffers =
    "paged bond buffers were not allocated for a non-empty plan";

// The records a group binds of a buffer that holds `count` of them (at
// least one, since a binding cannot be empty): the programs read the count
// back as the array length, so records left beyond it by an earlier, longer
// plan are never read.
template <class D, class Record>
typename D::BufferRangeBinding record_range(const typename D::Buffer& buffer, std::size_t count) {
  const std::uint64_t records = count == 0 ? 1 : count;
  return typename D::BufferRangeBinding{std::cref(buffer), 0, records * sizeof(Record)};
}

template <class D>
struct PagedChunkBatch {
  std::vector<PlacementGpu> placements;
  std::vector<TrajectoryWindowGpu> windows;
  std::array<std::uint32_t, 2> representation_rows{};  // points, spacefill
  std::uint32_t largest_cluster_count = 0;
  std::uint32_t largest_window_rows = 0;
  std::uint32_t placement_capacity = 0;
  std::uint32_t visible_row_capacity = 0;
  std::uint32_t window_capacity = 0;
  std::optional<PagedChunkBuffers<D>> buffers;
  // "paged structure chunks": the resets, culls and interpolation.
  std::optional<typename D::BindGroup> bind_group;
  // "paged structure chunk drawing": the read-only bindings of the draws.
  std::optional<typename D::BindGroup> draw_group;
  std::optional<PagedChunkState> recorded;

  template <class Q>
  RenderResult<void> sync_commands(Q& queue) const {
    if (!buffers) return trevanix::core::err(RenderError::residency(kMissingChunkBuffers));
    const auto commands = paged_chunk_commands(representation_rows[0]);
    queue.write_buffer(buffers->commands, 0,
                       std::as_bytes(std::span<const IndirectCommand>(commands)));
    return {};
  }

  // Both groups over this frame's lists: the placements and windows are
  // bound as many records as the lists hold, so a change of either count
  // needs a new bind. The coordinate arena is written by interpolation
  // (compute binding 0) and read by the vertex stages (drawing binding 8).
  RenderResult<void> bind(const D& device, const typename D::BindGroupLayout& compute,
                          const typename D::BindGroupLayout& drawing,
                          const PagedSources<D>& sources) {
    if (!buffers) return trevanix::core::err(RenderError::residency(kMissingChunkBuffers));
    using Binding = typename D::BufferBinding;
    const auto placed = record_range<D, PlacementGpu>(buffers->placements, placements.size());
    bind_group = device.create_bind_group(typename D::BindGroupDesc{
        "paged structure chunks",
        std::cref(compute),
        {{0, Binding{sources.coordinates}},
         {1, Binding{sources.clusters}},
         {2, placed},
         {3, Binding{std::cref(buffers->visible_rows)}},
         {4, Binding{std::cref(buffers->commands)}},
         {6, Binding{sources.trajectory_frames}},
         {7, record_range<D, TrajectoryWindowGpu>(buffers->windows, windows.size())}}});
    draw_group = device.create_bind_group(
        typename D::BindGroupDesc{"paged structure chunk drawing",
                                  std::cref(drawing),
                                  {{2, placed},
                                   {5, Binding{std::cref(buffers->visible_rows)}},
                                   {8, Binding{sources.coordinates}}}});
    bound_records = {placements.size(), windows.size()};
    return {};
  }

  // Whether the groups bind as many placements and windows as the lists hold.
  bool bound_as_listed() const {
    return bound_records == std::array<std::size_t, 2>{placements.size(), windows.size()};
  }

  void unbind() {
    bind_group.reset();
    draw_group.reset();
  }

  std::array<std::size_t, 2> bound_records{};
};

template <class D>
struct PagedBondBuffers {
  typename D::Buffer placements;
  typename D::Buffer visible_bonds;
  typename D::Buffer command;
};

struct PagedBondState {
  std::uint64_t resolved_revision = 0;
  std::uintptr_t coordinate_buffer = 0;
  std::uint64_t chunk_generation = 0;
  std::uint64_t bond_generation = 0;
  std::uint64_t picking_epoch = 0;

  friend bool operator==(const PagedBondState&, const PagedBondState&) = default;
};

template <class D>
struct PagedBondBatch {
  std::vector<BondPlacementGpu> placements;
  std::uint32_t bond_total = 0;
  std::uint32_t largest_bond_count = 0;
  std::uint32_t placement_capacity = 0;
  std::uint32_t visible_bond_capacity = 0;
  std::optional<PagedBondBuffers<D>> buffers;
  // "paged provider bonds" (reset and cull) and "paged provider bond
  // drawing" (the capsule draw).
  std::optional<typename D::BindGroup> bind_group;
  std::optional<typename D::BindGroup> draw_group;
  std::optional<PagedBondState> recorded;

  // Both groups over this frame's placements, bound as many records as the
  // list holds.
  RenderResult<void> bind(const D& device, const typename D::BindGroupLayout& compute,
                          const typename D::BindGroupLayout& drawing,
                          const PagedSources<D>& sources) {
    if (!buffers) return trevanix::core::err(RenderError::residency(kMissingBondBuffers));
    using Binding = typename D::BufferBinding;
    const auto placed = record_range<D, BondPlacementGpu>(buffers->placements, placements.size());
    bind_group = device.create_bind_group(
        typename D::BindGroupDesc{"paged provider bonds",
                                  std::cref(compute),
                                  {{0, Binding{sources.coordinates}},
                                   {1, Binding{sources.bonds}},
                                   {2, placed},
                                   {3, Binding{std::cref(buffers->visible_bonds)}},
                                   {4, Binding{std::cref(buffers->command)}}}});
    draw_group = device.create_bind_group(
        typename D::BindGroupDesc{"paged provider bond drawing",
                                  std::cref(drawing),
                                  {{0, Binding{sources.coordinates}},
                                   {1, Binding{sources.bonds}},
                                   {2, placed},
                                   {5, Binding{std::cref(buffers->visible_bonds)}}}});
    return {};
  }

  void unbind() {
    bind_group.reset();
    draw_group.reset();
  }
};

// Workgroups of 64 lanes over `rows`.
inline std::uint32_t row_groups(std::uint32_t rows) {
  return static_cast<std::uint32_t>((std::uint64_t{rows} + 63) / 64);
}

// What the frame records of the batches. The culls run with a compute group
// and between 1 and 2^32 - 1 placements; the draws only when their rows or
// bonds are non-zero and the buffers and drawing group exist.
template <class D>
std::optional<PagedDispatch> paged_chunk_cull_dispatch(const PagedChunkBatch<D>& batch) {
  if (!batch.bind_group) return std::nullopt;
  return fold_paged_dispatch(batch.largest_cluster_count, batch.placements.size());
}

// Trajectory windows: between 1 and 2^32 - 1 windows, one workgroup per 64
// rows of the longest window.
template <class D>
std::optional<PagedDispatch> paged_window_dispatch(const PagedChunkBatch<D>& batch) {
  if (!batch.bind_group) return std::nullopt;
  return fold_paged_dispatch(row_groups(batch.largest_window_rows), batch.windows.size());
}

template <class D>
std::optional<PagedDispatch> paged_bond_cull_dispatch(const PagedBondBatch<D>& batch) {
  if (!batch.bind_group) return std::nullopt;
  return fold_paged_dispatch(row_groups(batch.largest_bond_count), batch.placements.size());
}

// `representation` 0 points, 1 spacefill.
template <class D>
bool paged_chunks_drawn(const PagedChunkBatch<D>& batch, std::size_t representation) {
  return representation < 2 && batch.representation_rows[representation] != 0 &&
         batch.buffers.has_value() && batch.draw_group.has_value();
}

template <class D>
bool paged_bonds_drawn(const PagedBondBatch<D>& batch) {
  return batch.bond_total != 0 && batch.buffers.has_value() && batch.draw_group.has_value();
}

}  // namespace vexora::render
