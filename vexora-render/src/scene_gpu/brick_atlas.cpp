/*
 * Keeps the lookup table and slots of a sparse brick atlas in step with finished GPU work.
 * finish_transitions installs uploaded bricks and frees evicted slots, fill_page_table rebuilds
 * the hash table from the occupied slots, and recount refreshes the statistics from the same
 * lists. The table is rebuilt whole, so removed bricks leave no markers behind in its probe
 * chains.
 */
#include "vexora/render/scene_gpu/brick_atlas.hpp"

#include <algorithm>
#include <limits>

namespace vexora::render {

// An FNV-1a style hash that mixes whole 32-bit words instead of bytes, low word before high word
// for each axis and the mip last. The multiplication wraps modulo 2^32, and changing the word
// order changes where pages land.
std::uint32_t brick_page_hash(const std::array<std::uint64_t, 3>& origin, std::uint16_t mip) {
  constexpr std::uint32_t kBasis = 2166136261u;
  constexpr std::uint32_t kPrime = 16777619u;
  const std::uint32_t words[7] = {
      static_cast<std::uint32_t>(origin[0]), static_cast<std::uint32_t>(origin[0] >> 32),
      static_cast<std::uint32_t>(origin[1]), static_cast<std::uint32_t>(origin[1] >> 32),
      static_cast<std::uint32_t>(origin[2]), static_cast<std::uint32_t>(origin[2] >> 32),
      mip,
  };
  std::uint32_t h = kBasis;
  for (std::uint32_t word : words) {
    h ^= word;
    h *= kPrime;
  }
  return h;
}

namespace brick_atlas_detail {

std::optional<SparseBrickError> fill_page_table(std::span<SparseBrickPage> table,
                                                std::span<const std::optional<AtlasBrick>> slots,
                                                std::uint8_t value_semantics) {
  std::fill(table.begin(), table.end(), SparseBrickPage{});
  const std::size_t capacity = table.size();
  // Masking replaces a modulo and reaches every entry only when the capacity is a power of two:
  // capacity 8 gives mask 7.
  const std::size_t mask = capacity == 0 ? 0 : capacity - 1;
  for (std::size_t s = 0; s < slots.size(); ++s) {
    if (!slots[s]) continue;
    const AtlasBrick& brick = *slots[s];
    const auto& origin = brick.descriptor.logical_origin;
    // The shaders address texels in 32 bits and probe with high words 0: a
    // brick beyond that would be stored but never found, so it is refused.
    const bool origin_fits = std::all_of(origin.begin(), origin.end(), [](std::uint64_t v) {
      return v <= std::numeric_limits<std::uint32_t>::max();
    });
    if (capacity == 0 || s > std::numeric_limits<std::uint32_t>::max() || !origin_fits) {
      return SparseBrickError::invalid_atlas();
    }
    // Linear probing: with capacity 4, a start at 3 and entries 3 and 0 taken, the page lands in
    // entry 1. Once all entries have been seen occupied the table is full and the fill stops with
    // an error, leaving the pages written so far.
    std::size_t index = brick_page_hash(origin, brick.descriptor.mip_level) & mask;
    std::size_t probes = 0;
    while (table[index].origin_hi_valid[3] != 0) {
      if (++probes == capacity) return SparseBrickError::invalid_atlas();
      index = (index + 1) & mask;
    }
    const auto& shape = brick.descriptor.stored_shape;
    SparseBrickPage& page = table[index];
    page.origin_lo_mip = {static_cast<std::uint32_t>(origin[0]),
                          static_cast<std::uint32_t>(origin[1]),
                          static_cast<std::uint32_t>(origin[2]), brick.descriptor.mip_level};
    // The last word marks the entry as used, which is what the probe loop above tests. The high
    // words are zero here, since larger origins were refused.
    page.origin_hi_valid = {static_cast<std::uint32_t>(origin[0] >> 32),
                            static_cast<std::uint32_t>(origin[1] >> 32),
                            static_cast<std::uint32_t>(origin[2] >> 32), 1};
    page.slot_shape = {static_cast<std::uint32_t>(s), shape[0], shape[1], shape[2]};
    // The 64-bit generation is split low word first. Adding 1 after widening keeps the last word
    // non-zero, and 255 becomes 256 instead of wrapping.
    page.generation_kind = {static_cast<std::uint32_t>(brick.generation),
                            static_cast<std::uint32_t>(brick.generation >> 32),
                            brick.descriptor.halo_width, std::uint32_t{value_semantics} + 1};
  }
  return std::nullopt;
}

// Handles the transitions whose submission has completed: with completed at 7, submissions 6 and 7
// are settled and 8 stays pending. Returns whether any slot was installed or freed; a stale upload
// alone does not count as a change.
trevanix::core::Result<bool, RenderError> finish_transitions(
    std::uint64_t completed, gpu::BrickWorkingSet& working_set,
    std::vector<std::optional<AtlasBrick>>& slots, std::vector<BrickTransition>& transitions,
    std::vector<std::uint64_t>& scratch, std::uint64_t& stale_completions) {
  using Kind = BrickTransition::Kind;
  // An upload must not be installed while an eviction of its address is
  // pending anywhere in the list. Collected once, so the walk stays
  // n log n; an eviction finished earlier in this walk has already removed
  // the address from the working set, which refuses the upload just the same.
  scratch.clear();
  for (const BrickTransition& t : transitions) {
    if (t.kind == Kind::Evicting) scratch.push_back(t.address);
  }
  std::sort(scratch.begin(), scratch.end());
  bool changed = false;
  for (BrickTransition& t : transitions) {
    if (t.kind == Kind::Idle || t.submission > completed) continue;
    if (t.kind == Kind::Uploading) {
      const gpu::ResidentBrick* entry = working_set.find(t.brick.address);
      // The working set may have moved on while the upload ran, so the address must still be
      // present with the same generation.
      const bool installable = entry != nullptr && entry->state != 0xFF &&
                               entry->generation == t.brick.generation &&
                               !std::binary_search(scratch.begin(), scratch.end(), t.brick.address);
      if (installable) {
        if (entry->slot < slots.size()) slots[entry->slot] = t.brick;
        changed = true;
      } else if (stale_completions != std::numeric_limits<std::uint64_t>::max()) {
        ++stale_completions;
      }
      // The transition becomes idle whether or not its brick was installed, so a stale upload is
      // counted once and not retried.
      t = BrickTransition{};
      continue;
    }
    auto evicted = working_set.evict(t.address);
    // An eviction error ends the walk at once: this transition stays in the list, and changes made
    // earlier in the walk remain.
    if (!evicted.ok()) {
      return trevanix::core::err(
          RenderError::sparse_brick(SparseBrickError::page_table(std::move(evicted).error())));
    }
    if (evicted.value().slot < slots.size()) slots[evicted.value().slot].reset();
    t = BrickTransition{};
    changed = true;
  }
  return changed;
}

// Recomputes three counters from scratch and leaves the other statistics alone. Idle transitions
// add nothing, as each comparison contributes 0 or 1.
void recount(BrickAtlasStats& stats, std::span<const std::optional<AtlasBrick>> slots,
             std::span<const BrickTransition> transitions) {
  stats.occupied_slots = static_cast<std::uint64_t>(
      std::count_if(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); }));
  stats.uploading = 0;
  stats.evicting = 0;
  for (const BrickTransition& t : transitions) {
    stats.uploading += t.kind == BrickTransition::Kind::Uploading;
    stats.evicting += t.kind == BrickTransition::Kind::Evicting;
  }
}

}  // namespace brick_atlas_detail
}  // namespace vexora::render
