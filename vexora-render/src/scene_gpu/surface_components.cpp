/*
 * Prepares the numbers for labelling surface components on the GPU: voxel count, configuration
 * record, scratch sizes and pass count. Values are checked as they go from wide host types to
 * 32-bit ones. One that does not fit yields an error or, for an integer threshold, the keep-none
 * mode. component_config relies on finite_f32; the other functions stand alone.
 */
#include "vexora/render/scene_gpu/surface_components.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vexora::render {

namespace {

using trevanix::core::err;

RenderError failure(const char* reason) { return RenderError::surface_components(reason); }

}  // namespace

ComponentResult<std::uint32_t> voxel_count(const std::array<std::uint32_t, 3>& grid) {
  std::uint64_t count = std::uint64_t{grid[0]} * grid[1];  // fits: both below 2^32
  // Dividing first tests the product without computing it, and the zero test keeps the divisor
  // valid; a zero side gives a count of 0.
  if (grid[2] != 0 && count > std::numeric_limits<std::uint64_t>::max() / grid[2]) {
    return err(failure("surface component working set overflows address space"));
  }
  count *= grid[2];
  // 2048 x 2048 x 1024 = 2^32 is one too many and is refused.
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    return err(failure("surface component working set exceeds local u32 labels"));
  }
  return static_cast<std::uint32_t>(count);
}

// Narrows through the shortest decimal text that reads back as the same double, so the float is
// the one nearest to that decimal, which a direct cast need not give.
ComponentResult<float> finite_f32(double value) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof(text), value);
  if (written.ec != std::errc{}) {
    return err(failure("surface component threshold cannot be lowered to GPU precision"));
  }
  float parsed = 0.0f;
  const auto read = std::from_chars(text, written.ptr, parsed);
  if (read.ec == std::errc::result_out_of_range) {
    // Out of range one way or the other: only the large side leaves f32;
    // a value below its smallest step rounds to (signed) zero or the
    // nearest subnormal, which the cast gives.
    if (std::fabs(value) >= 1.0) {
      return err(failure("surface component threshold exceeds GPU numeric range"));
    }
    parsed = static_cast<float>(value);
  } else if (read.ec != std::errc{} || read.ptr != written.ptr) {
    return err(failure("surface component threshold cannot be lowered to GPU precision"));
  }
  // Infinity and NaN pass through the text as words, so they are caught here.
  if (!std::isfinite(parsed)) {
    return err(failure("surface component threshold exceeds GPU numeric range"));
  }
  return parsed;
}

ComponentResult<ComponentConfig> component_config(const std::array<std::uint32_t, 3>& grid,
                                                  bool gaussian, std::uint64_t kind,
                                                  std::uint64_t payload, float cell,
                                                  float isolevel) {
  ComponentConfig config;
  config.dimensions = {grid[0], grid[1], grid[2], 0};
  config.metric[1] = gaussian ? 1 : 0;
  float threshold = 0.0f;
  // Kinds 1 and 2 carry the bits of a double in payload, kind 3 a plain integer. Another kind
  // leaves metric[0] at its default and the threshold at 0.
  if (kind == 1 || kind == 2) {
    auto lowered = finite_f32(std::bit_cast<double>(payload));
    if (!lowered.ok()) return err(std::move(lowered).error());
    threshold = lowered.value();
    config.metric[0] = static_cast<std::uint32_t>(kind);
  } else if (kind == 3) {
    if (payload <= std::numeric_limits<std::uint32_t>::max()) {
      config.metric[0] = 3;
      config.metric[2] = static_cast<std::uint32_t>(payload);
    } else {
      // No component of a u32-labelled grid can reach it.
      config.metric[0] = kComponentMetricKeepNone;
    }
  }
  config.values = {isolevel, cell, threshold, 0.0f};
  return config;
}

ComponentResult<std::array<std::uint64_t, 2>> component_scratch_bytes(std::uint64_t voxels,
                                                                      std::uint64_t limit) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Testing the larger factor covers both products below.
  if (voxels > kMax / 8) return err(failure("surface component scratch size overflows"));
  const std::array<std::uint64_t, 2> bytes{voxels * 4, voxels * 8};
  if (bytes[0] > limit || bytes[1] > limit) {
    return err(failure("surface component scratch exceeds the device storage-buffer limit"));
  }
  return bytes;
}

std::uint32_t component_compress_passes(std::uint32_t voxels) {
  // 1 gives 1, 1000 gives 10 and 1024 gives 11. The max makes 0 count as 1, so the result is at
  // least one pass.
  return static_cast<std::uint32_t>(std::bit_width(std::max<std::uint32_t>(voxels, 1)));
}

}  // namespace vexora::render
