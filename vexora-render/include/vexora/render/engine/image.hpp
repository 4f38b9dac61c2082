// ImageLayout: the shape of a read-back buffer whose rows are padded to the
// 256-byte copy pitch, and its compaction into a tight RGBA image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/render/error.hpp"

namespace vexora::render {

struct ImageLayout {
  std::uint64_t row_bytes = 0;  // one tight row: width × 4
  std::uint64_t rows = 0;       // the image height
  // The row pitch of the read-back buffer: row_bytes rounded up to a
  // multiple of 256, so never below row_bytes.
  std::uint32_t padded_row_bytes = 0;

  // Moves the rows of the mapped bytes together and returns the same vector
  // (same storage), shortened to row_bytes × rows. Fails with
  // InvalidImageDimensions when a size leaves u64 or the pitch is below a
  // row, and with ImageEncoding when the vector is shorter than the layout;
  // no byte moves unless every check has passed.
  trevanix::core::Result<std::vector<std::uint8_t>, RenderError> unpack(
      std::vector<std::uint8_t> bytes) const;
  // The same over the bytes a blocking readback returns.
  trevanix::core::Result<std::vector<std::byte>, RenderError> unpack(
      std::vector<std::byte> bytes) const;
};

}  // namespace vexora::render
