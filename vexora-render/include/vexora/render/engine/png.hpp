// PNG encoding of a rendered image: tight RGBA rows (8 bits per channel,
// top row first) become a PNG of colour type 6 without interlacing, with
// one zlib stream at level 6 and no chunk besides IHDR, IDAT and IEND.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/render/error.hpp"

namespace vexora::render {

// The whole file in memory. Each row is filtered from the pixels with the
// filter of least absolute signed sum among Up, Sub, Average and Paeth,
// tried in that order: a sum of 0 is taken at once, and the later filter
// wins a tie. Rows filter in parallel into one buffer of filtered rows (the
// image's size plus a byte per row), which a large image deflates in
// parallel pieces of one stream. The zlib stream is split into IDAT chunks
// of at most 2^31 - 1 bytes.
//
// Fails with InvalidImageDimensions when width x height x 4 leaves 64 bits,
// and with ImageEncoding when `pixels` is not exactly that long or zlib
// fails.
trevanix::core::Result<std::vector<std::uint8_t>, RenderError> encode_png(
    std::span<const std::byte> pixels, std::uint32_t width, std::uint32_t height);

}  // namespace vexora::render
