#include "vexora/render/engine/image.hpp"

#include <cstring>
#include <utility>

namespace vexora::render {
namespace {

template <class Byte>
trevanix::core::Result<std::vector<Byte>, RenderError> unpack_rows(const ImageLayout& layout,
                                                                   std::vector<Byte> bytes) {
  using trevanix::core::err;
  const std::uint64_t row_bytes = layout.row_bytes;
  const std::uint64_t rows = layout.rows;
  const std::uint32_t padded_row_bytes = layout.padded_row_bytes;
  std::uint64_t needed = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(padded_row_bytes), rows, &needed)) {
    return err(RenderError::invalid_image_dimensions());
  }
  if (bytes.size() < needed) {
    return err(
        RenderError::image_encoding("mapped image buffer is shorter than its declared layout"));
  }
  std::uint64_t packed = 0;
  if (__builtin_mul_overflow(row_bytes, rows, &packed)) {
    return err(RenderError::invalid_image_dimensions());
  }
  // A pitch below a row would read the last row past the checked length.
  if (row_bytes > padded_row_bytes) return err(RenderError::invalid_image_dimensions());

  if (row_bytes != padded_row_bytes && rows >= 2) {
    Byte* data = bytes.data();
    // The destination never lies after the source, so ascending order moves
    // every row before anything overwrites it; memmove handles the overlap
    // within one row.
    for (std::uint64_t r = 1; r < rows; ++r) {
      std::memmove(data + r * row_bytes, data + r * padded_row_bytes, row_bytes);
    }
  }
  if (bytes.size() >= packed) bytes.resize(packed);
  return bytes;
}

}  // namespace

trevanix::core::Result<std::vector<std::uint8_t>, RenderError> ImageLayout::unpack(
    std::vector<std::uint8_t> bytes) const {
  return unpack_rows(*this, std::move(bytes));
}

trevanix::core::Result<std::vector<std::byte>, RenderError> ImageLayout::unpack(
    std::vector<std::byte> bytes) const {
  return unpack_rows(*this, std::move(bytes));
}

}  // namespace vexora::render
