/*
 * Builds a table that finds a segment's style by its label. Small, well-filled label ranges become
 * an array indexed by label; other sets become a hash table with linear probing. Both store the
 * same entry type, where present tells a style from a gap.
 */
#include "vexora/render/scene_gpu/segment_lookup.hpp"

#include <algorithm>
#include <limits>

namespace vexora::render {

namespace {

SegmentStyleGpu style_entry(const core::SegmentStyle& style) {
  return SegmentStyleGpu{style.label,
                         1,
                         style.opacity,
                         0,
                         {style.color.r / 255.0f, style.color.g / 255.0f, style.color.b / 255.0f,
                          style.color.a / 255.0f}};
}

// The smallest power of two at or above n (n >= 1): the hashed table's
// capacity for 2 x its style count, so it is at most half full.
std::uint64_t hashed_capacity(std::uint64_t n) {
  std::uint64_t c = 1;
  while (c < n) c <<= 1;
  return c;
}

}  // namespace

// Arithmetic wraps at 32 bits. Code that probes the table must compute the same hash, or it starts
// at the wrong entry.
std::uint32_t hash_label(std::uint32_t label) {
  std::uint32_t h = label * 747796405u + 2891336453u;
  h = ((h >> ((h >> 28u) + 4u)) ^ h) * 277803737u;
  return (h >> 22u) ^ h;
}

SegmentLookup SegmentLookup::build(std::span<const core::SegmentStyle> styles) {
  SegmentLookup lookup;
  for (const core::SegmentStyle& s : styles) {
    lookup.largest_label = std::max(lookup.largest_label, s.label);
  }
  const std::uint64_t n = styles.size();
  const std::uint32_t largest = lookup.largest_label;
  // Direct indexing needs at least one style per four labels: 10 styles suffice for a largest
  // label of 40 and give 41 entries.
  if (n > 0 && largest <= kDirectLabelLimit && 4 * n >= largest) {
    lookup.entries.assign(std::size_t{largest} + 1, SegmentStyleGpu{});
    for (const core::SegmentStyle& s : styles) lookup.entries[s.label] = style_entry(s);
    return lookup;
  }
  lookup.hashed = true;
  // Five styles ask for 10 entries and get 16; no styles still give one empty entry.
  const std::uint64_t capacity = hashed_capacity(std::max<std::uint64_t>(2 * n, 1));
  lookup.entries.assign(capacity, SegmentStyleGpu{});
  const std::uint64_t mask = capacity - 1;
  for (const core::SegmentStyle& s : styles) {
    std::uint64_t index = hash_label(s.label) & mask;
    // At most half full, so an empty or matching entry is always reached.
    for (std::uint64_t probe = 0; probe < capacity; ++probe) {
      SegmentStyleGpu& e = lookup.entries[index];
      // A repeated label overwrites its earlier entry, so the last style wins, as in the direct
      // table.
      if (e.present == 0 || e.label == s.label) {
        e = style_entry(s);
        break;
      }
      index = (index + 1) & mask;
    }
  }
  return lookup;
}

std::uint32_t SegmentLookup::entry_count() const {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(entries.size(), std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t SegmentLookup::buffer_bytes() const {
  // An empty table still reports 4 bytes, so the size is never zero.
  return std::max<std::uint64_t>(std::uint64_t{entries.size()} * sizeof(SegmentStyleGpu), 4);
}

}  // namespace vexora::render
