#include "vexora/render/scene_gpu/paged_batches.hpp"

#include <utility>

namespace vexora::render {

std::array<IndirectCommand, 2> paged_chunk_commands(std::uint32_t point_rows) {
  return {IndirectCommand{kPagedQuadVertices, 0, 0, 0},
          IndirectCommand{kPagedQuadVertices, 0, 0, point_rows}};
}

namespace {

// Groups of at most 65,535 and how many of them a count takes, by the
// two-dimensional rule: layers = ceil(n / 65,535), groups = ceil(n / layers).
std::pair<std::uint64_t, std::uint64_t> fold(std::uint64_t n) {
  const std::uint64_t layers = (n + kMaxWorkgroupsPerDimension - 1) / kMaxWorkgroupsPerDimension;
  if (layers <= 1) return {n, 1};
  const std::uint64_t groups = (n + layers - 1) / layers;
  // The program divides by the groups it sees, so the layers are counted
  // the same way.
  return {groups, (n + groups - 1) / groups};
}

}  // namespace

std::optional<PagedDispatch> fold_paged_dispatch(std::uint32_t columns, std::uint64_t rows) {
  if (rows == 0 || rows > UINT32_MAX) return std::nullopt;
  const auto [column_groups, column_layers] = fold(columns);
  const auto [row_groups, row_layers] = fold(rows);
  const std::uint64_t layers = column_layers * row_layers;
  if (layers > kMaxWorkgroupsPerDimension) return std::nullopt;
  return PagedDispatch{static_cast<std::uint32_t>(column_groups),
                       static_cast<std::uint32_t>(row_groups), static_cast<std::uint32_t>(layers)};
}

namespace paged_chunks::lowering {

RenderResult<std::uint64_t> bytes_for(std::uint64_t count) {
  constexpr std::uint64_t kWindowBytes = sizeof(TrajectoryWindowGpu);
  if (count > UINT64_MAX / kWindowBytes) {
    return trevanix::core::err(RenderError::residency("paged chunk buffer size overflow"));
  }
  return (count == 0 ? 1 : count) * kWindowBytes;
}

}  // namespace paged_chunks::lowering

}  // namespace vexora::render
