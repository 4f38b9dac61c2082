/*
 * Converts byte offsets in paged arenas to u32 element indices, counted in 4-byte words or 16-byte
 * units. The public functions differ only in unit and error text; index_of does the checks for
 * them and returns a residency error for an offset that does not fit.
 */
#include "vexora/render/engine/chunk_residency.hpp"

namespace vexora::render {

namespace {

// The largest byte offset whose `unit`-sized index still fits u32.
RenderResult<std::uint32_t> index_of(std::uint64_t byte_offset, std::uint64_t unit,
                                     std::string_view misaligned, std::string_view beyond) {
  if (byte_offset % unit != 0) return trevanix::core::err(RenderError::residency(misaligned));
  // The limit applies to the index, not the offset, so 16-byte units reach offsets up to 16 *
  // UINT32_MAX. It has to be tested before the cast, which would drop the high bits.
  if (byte_offset / unit > UINT32_MAX) {
    return trevanix::core::err(RenderError::residency(beyond));
  }
  return static_cast<std::uint32_t>(byte_offset / unit);
}

constexpr std::string_view kChunkMisaligned = "paged chunk arena offset is misaligned";
constexpr std::string_view kChunkBeyond = "paged chunk arena offset exceeds local u32 addressing";

}  // namespace

RenderResult<std::uint32_t> chunk_word_index(std::uint64_t byte_offset) {
  return index_of(byte_offset, 4, kChunkMisaligned, kChunkBeyond);
}

RenderResult<std::uint32_t> chunk_vector_index(std::uint64_t byte_offset) {
  return index_of(byte_offset, 16, kChunkMisaligned, kChunkBeyond);
}

RenderResult<std::uint32_t> bond_record_index(std::uint64_t byte_offset) {
  return index_of(byte_offset, 16, "paged bond arena offset is misaligned",
                  "paged bond arena offset exceeds local u32 addressing");
}

}  // namespace vexora::render
