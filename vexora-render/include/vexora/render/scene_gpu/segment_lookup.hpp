// SegmentLookup: the style table of one categorical segmentation
// representation, as the program reads it (group 2, binding 2). Dense label
// sets get a direct table indexed by label; sparse or huge label ranges a
// hash table at most half full, probed linearly from hash_label. Which of
// the two is a pipeline constant, so the program never branches on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vexora/core/representation/segmentation_parameters.hpp"

namespace vexora::render {

// Byte-exact with the WGSL struct of "segmentation/segmentation.wgsl".
struct SegmentStyleGpu {
  std::uint32_t label = 0;
  std::uint32_t present = 0;  // 1 for a filled entry
  float opacity = 0.0f;
  std::uint32_t padding = 0;
  std::array<float, 4> color{};  // RGBA8 / 255

  friend bool operator==(const SegmentStyleGpu&, const SegmentStyleGpu&) = default;
};
static_assert(sizeof(SegmentStyleGpu) == 32);

// Labels up to this bound may get a direct table.
inline constexpr std::uint32_t kDirectLabelLimit = 0x100000;

// PCG-RXS-M-XS of the label, all arithmetic wrapping in 32 bits; the
// program computes the same.
std::uint32_t hash_label(std::uint32_t label);

struct SegmentLookup {
  std::vector<SegmentStyleGpu> entries;
  std::uint32_t largest_label = 0;
  bool hashed = false;

  // Every style is kept: L is the largest label of the list, whatever its
  // order, and a later style of a label replaces an earlier one in either
  // table.
  static SegmentLookup build(std::span<const core::SegmentStyle> styles);

  // The entry count as the uniforms carry it.
  std::uint32_t entry_count() const;
  // max(entries x 32, 4) bytes: a buffer binding may not be empty.
  std::uint64_t buffer_bytes() const;
};

}  // namespace vexora::render
