// PickPages: the picking page table. It gives out the 32-bit page tokens
// that pickable draws write beside a local row, and turns a picked (token,
// local row) back into the dataset, chunk, row and entity kind drawn there.
// Two producers plan pages: the GPU scene (entity pages) and the chunk
// residency (chunk pages); every rebuild re-makes both lists, and the i-th
// plan of (entity pages, then chunk pages) receives token i.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/scene/entity_kind.hpp"
#include "vexora/render/error.hpp"

namespace vexora::render {

// What the pick attachments hold where nothing pickable was drawn; no
// capacity makes it a valid token.
inline constexpr std::uint32_t kEmptyPickToken = 0xFFFFFFFFu;

// The chunk word of a batch page: the batch handle's index in the low and its
// generation in the high 32 bits. Entity pages use chunk 0.
constexpr std::uint64_t batch_chunk(std::uint32_t index, std::uint32_t generation) {
  return (std::uint64_t{generation} << 32) | index;
}

struct PagePlan {
  std::uint64_t dataset = 0;
  std::uint64_t chunk = 0;
  std::uint64_t base = 0;  // dataset row of local row 0
  std::uint32_t rows = 0;
  // When present, local row r stands for source row (*remap)[r]. Shared and
  // immutable: plans, slots and picks in progress may hold the same array.
  std::shared_ptr<const std::vector<std::uint64_t>> remap;
  core::EntityKind kind = core::EntityKind::Atom;
};

static_assert(sizeof(PagePlan) == 56);

// One planned chunk page as its producer gives it.
struct ChunkPageEntry {
  std::uint64_t base = 0;
  std::uint32_t rows = 0;
  std::uint64_t dataset = 0;
  std::uint64_t chunk = 0;
  core::EntityKind kind = core::EntityKind::Atom;
};

// A resident page, in the order pages were made resident.
struct PageBinding {
  std::uint64_t generation = 0;
  std::uint32_t page = 0;

  friend bool operator==(const PageBinding&, const PageBinding&) = default;
};

// One entry per token, filled by the pick just before it resolves.
struct PickSnapshotEntry {
  bool present = false;
  std::uint64_t generation = 0;
  std::uint32_t page = 0;
};

struct PickHit {
  std::uint64_t dataset = 0;
  std::uint64_t chunk = 0;
  std::uint64_t row = 0;  // the dataset row, or the remapped source row
  core::EntityKind kind = core::EntityKind::Atom;

  friend bool operator==(const PickHit&, const PickHit&) = default;
};

class PickPages {
 public:
  // The number of page kinds an entity token set covers: Atom..DynamicBond.
  static constexpr std::size_t kEntityTokenKinds = 9;
  using EntityTokens = std::array<std::uint32_t, kEntityTokenKinds>;
  using EntitySignature = std::array<std::uint64_t, 9>;

  // 1 <= capacity <= 0xFFFFFFFE. Picking code 0 for 0, 1 for 0xFFFFFFFF, 2
  // when the storage cannot be reserved.
  static trevanix::core::Result<PickPages, RenderError> create(std::uint32_t capacity);

  // Releases every resident page and makes every planned page resident
  // again, entity pages first. A failure stops where it is: pages assigned
  // so far stay resident and the epoch does not move.
  trevanix::core::Result<void, RenderError> rebuild_pages();

  // Replaces the chunk pages of one kind; false (nothing touched, no
  // rebuild) when the entries equal the planned pages of that kind in order.
  trevanix::core::Result<bool, RenderError> sync_chunk_kind(
      std::span<const ChunkPageEntry> entries, core::EntityKind kind);

  // The token of the chunk page (dataset, chunk, kind); never an entity page.
  std::optional<std::uint32_t> page_for_chunk(std::uint64_t dataset, std::uint64_t chunk,
                                              core::EntityKind kind) const;
  // The token of the entity page (dataset, chunk, kind); never a chunk page.
  std::optional<std::uint32_t> entity_page_for(std::uint64_t dataset, std::uint64_t chunk,
                                               core::EntityKind kind) const;
  // The tokens of the entity pages (dataset, chunk 0, kind) for kinds 0-8,
  // kEmptyPickToken where there is none; never a chunk page.
  EntityTokens entity_page_tokens(std::uint64_t dataset) const;

  // The entity page list, replaced as a whole by the GPU scene: cleared, then
  // appended to (picking code 3 beyond the capacity); its plans may be
  // widened in place while it is built.
  void clear_entity_pages() { entity_pages_.clear(); }
  trevanix::core::Result<void, RenderError> append_entity_page(PagePlan plan);
  std::span<PagePlan> entity_pages() { return entity_pages_; }
  std::span<const PagePlan> entity_pages() const { return entity_pages_; }
  std::span<const PagePlan> chunk_pages() const { return chunk_pages_; }

  // The signature of the entity pages last planned (absent at first) and the
  // number of entity re-plans, which wraps to 1, never to 0.
  const std::optional<EntitySignature>& entity_signature() const { return entity_signature_; }
  std::uint64_t entity_plan_generation() const { return entity_plan_generation_; }
  void record_entity_plan(const EntitySignature& signature);

  std::span<const PageBinding> bindings() const { return bindings_; }
  // Raised by every successful rebuild; wraps to 1, never to 0.
  std::uint64_t rebuild_epoch() const { return epoch_; }
  std::uint32_t resident_count() const { return resident_count_; }
  std::uint32_t capacity() const { return capacity_; }

  // Every entry absent, then one present entry per binding. Tokens at or
  // beyond the length resolve as absent ones do.
  std::vector<PickSnapshotEntry> snapshot() const;
  // Never changes the table.
  trevanix::core::Result<PickHit, RenderError> resolve(
      std::uint32_t token, std::uint32_t local_row,
      std::span<const PickSnapshotEntry> snapshot) const;

 private:
  enum class SlotState : std::uint8_t { Free, Requested, Resident };

  struct Slot {
    SlotState state = SlotState::Free;
    std::uint64_t dataset = 0;
    std::uint64_t chunk = 0;
    std::uint64_t base = 0;
    std::uint32_t rows = 0;
    core::EntityKind kind = core::EntityKind::Atom;
    std::uint64_t generation = 0;
    std::shared_ptr<const std::vector<std::uint64_t>> remap;
  };

  struct PageKey {
    std::uint64_t dataset;
    std::uint64_t chunk;
    core::EntityKind kind;
    bool chunk_page;

    friend bool operator==(const PageKey&, const PageKey&) = default;
  };
  struct PageKeyHash {
    std::size_t operator()(const PageKey& key) const;
  };

  explicit PickPages(std::uint32_t capacity) : capacity_(capacity) {}
  std::uint64_t generation_of(std::uint32_t page) const {
    return page < slots_.size() ? slots_[page].generation : 0;
  }
  trevanix::core::Result<void, RenderError> make_resident(const PagePlan& plan, bool chunk_page);

  std::uint32_t capacity_;
  // Slots beyond the end are Free with generation 0: a rebuild takes the
  // lowest Free slot, so slots are materialised in index order as the
  // table first needs them.
  std::vector<Slot> slots_;
  std::vector<PageBinding> bindings_;
  std::vector<PageBinding> releasing_;  // scratch of the release step
  std::unordered_map<PageKey, std::uint32_t, PageKeyHash> page_map_;
  std::vector<PagePlan> entity_pages_;
  std::vector<PagePlan> chunk_pages_;
  std::uint32_t resident_count_ = 0;
  std::uint64_t epoch_ = 0;
  std::optional<EntitySignature> entity_signature_;
  std::uint64_t entity_plan_generation_ = 0;
};

}  // namespace vexora::render
