// GpuBrickAtlas: the resident bricks of one sparse density volume. Each brick
// occupies one slot of a 3-D atlas texture; a GPU hash table of
// SparseBrickPage entries maps a brick's logical origin and mip level to its
// slot. Copies into slots and evictions from them are recorded elsewhere as
// transitions; `complete_transitions` finishes those whose submissions the
// GPU has completed, and `rebuild_page_table` re-makes and uploads the table
// when the resident set changed. Generic over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/gpu/residency/brick_working_set.hpp"
#include "vexora/gpu/residency/upload_ring.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/sparse_brick_error.hpp"

namespace vexora::render {

// A brick as the atlas holds it: a working-set brick without its slot. An
// empty slot entry would carry state 0xFF; empty entries are absent here.
struct AtlasBrick {
  std::uint64_t address = 0;  // logical brick address
  std::uint64_t generation = 0;
  std::uint8_t state = 0;
  gpu::BrickDescriptor descriptor;

  friend bool operator==(const AtlasBrick&, const AtlasBrick&) = default;
};

struct BrickTransition {
  enum class Kind : std::uint8_t { Idle = 0, Uploading = 1, Evicting = 2 };
  Kind kind = Kind::Idle;
  std::uint64_t submission = 0;  // Uploading, Evicting
  AtlasBrick brick;              // Uploading: the brick being made resident
  std::uint64_t address = 0;     // Evicting

  static BrickTransition uploading(std::uint64_t submission, AtlasBrick brick) {
    return {Kind::Uploading, submission, brick, brick.address};
  }
  static BrickTransition evicting(std::uint64_t address, std::uint64_t submission) {
    return {Kind::Evicting, submission, {}, address};
  }
};

// The GPU page-table entry (WGSL `SparseBrickPage`, four vec4u).
struct SparseBrickPage {
  std::array<std::uint32_t, 4> origin_lo_mip{};    // origin x, y, z low words; mip
  std::array<std::uint32_t, 4> origin_hi_valid{};  // origin x, y, z high words; 1 = occupied
  std::array<std::uint32_t, 4> slot_shape{};       // slot; stored shape x, y, z
  std::array<std::uint32_t, 4> generation_kind{};  // generation lo, hi; halo; semantics + 1

  friend bool operator==(const SparseBrickPage&, const SparseBrickPage&) = default;
};
static_assert(sizeof(SparseBrickPage) == 64);

// FNV-1a 32 over the seven words origin x low, x high, y low, y high, z low,
// z high, mip; each word is XORed in whole, then multiplied by the prime.
std::uint32_t brick_page_hash(const std::array<std::uint64_t, 3>& origin, std::uint16_t mip);

struct BrickAtlasStats {
  std::uint64_t occupied_slots = 0;
  std::uint64_t uploading = 0;
  std::uint64_t evicting = 0;
  std::uint64_t stale_completions = 0;  // saturating
  std::uint64_t page_table_uploads = 0;  // saturating
};

namespace brick_atlas_detail {

// Fills `table` (all zero first) from the occupied slots; InvalidAtlas when a
// brick cannot be stored or found.
std::optional<SparseBrickError> fill_page_table(std::span<SparseBrickPage> table,
                                                std::span<const std::optional<AtlasBrick>> slots,
                                                std::uint8_t value_semantics);

// Steps 4-5 on host state: finishes the completed transitions; whether a
// brick was installed or evicted. `scratch` holds the pending evictions.
trevanix::core::Result<bool, RenderError> finish_transitions(
    std::uint64_t completed, gpu::BrickWorkingSet& working_set,
    std::vector<std::optional<AtlasBrick>>& slots, std::vector<BrickTransition>& transitions,
    std::vector<std::uint64_t>& scratch, std::uint64_t& stale_completions);

void recount(BrickAtlasStats& stats, std::span<const std::optional<AtlasBrick>> slots,
             std::span<const BrickTransition> transitions);

}  // namespace brick_atlas_detail

template <class D>
class GpuBrickAtlas {
 public:
  // `capacity` page-table entries (0 or a power of two), `slot_count` atlas
  // slots; `page_buffer` holds at least capacity x 64 bytes.
  GpuBrickAtlas(std::uint32_t capacity, std::size_t slot_count, std::uint8_t value_semantics,
                gpu::UploadRing upload_ring, typename D::Buffer page_buffer)
      : page_table_(capacity),
        mask_(capacity == 0 ? 0 : capacity - 1),
        slots_(slot_count),
        upload_ring_(std::move(upload_ring)),
        value_semantics_(value_semantics),
        page_buffer_(std::move(page_buffer)) {}

  // Retires the upload ring up to `completed` and finishes the completed
  // transitions; whether a brick was installed or evicted.
  RenderResult<bool> complete_transitions(std::uint64_t completed) {
    upload_ring_.retire(completed);
    return brick_atlas_detail::finish_transitions(completed, working_set, slots_, transitions,
                                                  scratch_, stats_.stale_completions);
  }

  // Rebuilds the host table from the occupied slots and writes all of it.
  template <class Q>
  RenderResult<void> rebuild_page_table(Q& queue) {
    if (auto failed = brick_atlas_detail::fill_page_table(page_table_, slots_, value_semantics_)) {
      return trevanix::core::err(RenderError::sparse_brick(std::move(*failed)));
    }
    if (!page_table_.empty()) {
      queue.write_buffer(page_buffer_, 0, std::as_bytes(std::span(page_table_)));
    }
    if (stats_.page_table_uploads != ~std::uint64_t{0}) ++stats_.page_table_uploads;
    return {};
  }

  void recount() { brick_atlas_detail::recount(stats_, slots_, transitions); }

  gpu::BrickWorkingSet working_set;
  std::vector<BrickTransition> transitions;

  std::span<const SparseBrickPage> page_table() const { return page_table_; }
  std::uint32_t mask() const { return mask_; }
  std::span<const std::optional<AtlasBrick>> slots() const { return slots_; }
  const gpu::UploadRing& upload_ring() const { return upload_ring_; }
  gpu::UploadRing& upload_ring() { return upload_ring_; }
  std::uint8_t value_semantics() const { return value_semantics_; }
  const typename D::Buffer& page_buffer() const { return page_buffer_; }
  const BrickAtlasStats& stats() const { return stats_; }

 private:
  std::vector<SparseBrickPage> page_table_;
  std::uint32_t mask_;
  std::vector<std::optional<AtlasBrick>> slots_;
  gpu::UploadRing upload_ring_;
  std::uint8_t value_semantics_;
  typename D::Buffer page_buffer_;
  BrickAtlasStats stats_;
  std::vector<std::uint64_t> scratch_;
};

// The sparse-brick step of the scene synchronisation: per atlas, in order, a
// device check, a non-blocking poll and a second check, then the completed
// transitions and, when a brick came or went, the page table. Without atlases
// the device is not touched. True when any atlas installed or evicted a
// brick. Atlases before a failing one stay fully processed.
template <class Device, class Queue, class D>
RenderResult<bool> complete_brick_atlases(const Device& device, Queue& queue,
                                          std::span<GpuBrickAtlas<D>> atlases) {
  using trevanix::core::err;
  bool changed = false;
  for (GpuBrickAtlas<D>& atlas : atlases) {
    if (auto checked = device.errors()->check(); !checked.ok()) {
      return err(RenderError::sparse_brick(SparseBrickError::gpu(std::move(checked).error())));
    }
    if (!device.poll()) {
      return err(RenderError::sparse_brick(SparseBrickError::gpu(gpu::GpuError::device_lost())));
    }
    if (auto checked = device.errors()->check(); !checked.ok()) {
      return err(RenderError::sparse_brick(SparseBrickError::gpu(std::move(checked).error())));
    }
    auto finished = atlas.complete_transitions(queue.completed_submission());
    if (!finished.ok()) return err(std::move(finished).error());
    if (finished.value()) {
      auto rebuilt = atlas.rebuild_page_table(queue);
      if (!rebuilt.ok()) return err(std::move(rebuilt).error());
      changed = true;
    }
    atlas.recount();
  }
  return changed;
}

}  // namespace vexora::render
