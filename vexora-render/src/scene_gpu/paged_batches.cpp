#include "vexora/render/scene_gpu/paged_batches.hpp"

namespace vexora::render {

std::array<IndirectCommand, 2> paged_chunk_commands(std::uint32_t point_rows) {
  return {IndirectCommand{kPagedQuadVertices, 0, 0, 0},
          IndirectCommand{kPagedQuadVertices, 0, 0, point_rows}};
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
