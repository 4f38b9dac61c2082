/*
 * Keeps the table that turns a pick token and a local row back into a dataset, chunk, row and
 * kind. Entity and chunk plans are collected first; a rebuild then frees the bound slots and makes
 * each plan resident in a slot whose index is its token. Every reuse of a slot raises its
 * generation, and a snapshot records the generations of its moment. Resolving a pick against that
 * snapshot therefore detects a token whose slot has since been given to another page.
 */
#include "vexora/render/scene_gpu/pick_pages.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

namespace vexora::render {
namespace {

using trevanix::core::Err;
using trevanix::core::err;
using Code = PickingError::Code;

// Storage reserved up front covers every page of a table this large, so its
// rebuilds allocate nothing but map growth; a larger table (the token space
// allows nearly 2^32 pages) grows its storage as pages are planned instead of
// claiming it all at construction.
constexpr std::uint32_t kEagerReserve = 65536;

Err<RenderError> picking(Code code) { return err(RenderError::picking(PickingError(code))); }
Err<RenderError> picking(PickingError error) { return err(RenderError::picking(error)); }

// Wraps to 1 rather than 0, so an advanced counter never reads 0.
std::uint64_t next_epoch(std::uint64_t epoch) {
  return epoch == std::numeric_limits<std::uint64_t>::max() ? 1 : epoch + 1;
}

std::uint32_t clamp_to_u32(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

}  // namespace

// The kind is shifted up one bit to leave the lowest for the chunk flag: kind 3 gives 7 for a
// chunk page and 6 for an entity page. The two can then hash apart for the same dataset and chunk.
std::size_t PickPages::PageKeyHash::operator()(const PageKey& key) const {
  std::size_t h = std::hash<std::uint64_t>{}(key.dataset);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(std::hash<std::uint64_t>{}(key.chunk));
  mix((static_cast<std::size_t>(key.kind) << 1) | (key.chunk_page ? 1u : 0u));
  return h;
}

trevanix::core::Result<PickPages, RenderError> PickPages::create(std::uint32_t capacity) {
  if (capacity == 0) return picking(Code::ZeroCapacity);
  if (capacity == kEmptyPickToken) return picking(Code::CapacityBeyondTokens);
  PickPages pages(capacity);
  // A capacity of 100 reserves 100 entries; one of a million reserves 65,536.
  const std::size_t reserve = std::min(capacity, kEagerReserve);
  try {
    pages.slots_.reserve(reserve);
    pages.bindings_.reserve(reserve);
    pages.releasing_.reserve(reserve);
    pages.page_map_.reserve(reserve);
    pages.entity_pages_.reserve(reserve);
    pages.chunk_pages_.reserve(reserve);
  } catch (const std::bad_alloc&) {
    return picking(Code::StorageAllocation);
  } catch (const std::length_error&) {
    return picking(Code::StorageAllocation);
  }
  return pages;
}

// The size test comes before any release, so plans that do not fit leave the current pages
// untouched. A later error returns midway, with the old bindings already taken and the epoch not
// advanced. Entity pages are placed before chunk pages and so get the first free slots.
trevanix::core::Result<void, RenderError> PickPages::rebuild_pages() {
  if (entity_pages_.size() + chunk_pages_.size() > capacity_) return picking(Code::WorkingSetFull);
  page_map_.clear();

  // The binding list is taken whole: it is empty from here on, whatever the
  // release meets.
  releasing_.clear();
  // Swapping hands the cleared storage to the binding list, so both vectors keep their capacity
  // from one rebuild to the next.
  std::swap(releasing_, bindings_);
  for (const PageBinding& binding : releasing_) {
    const std::uint32_t p = binding.page;
    // Dropped before the checks below, so the slot lets go of its remap even when the release
    // fails.
    if (p < slots_.size()) slots_[p].remap.reset();
    if (p >= capacity_) return picking(PickingError::page_outside_capacity(p));
    if (p >= slots_.size() || slots_[p].generation != binding.generation) {
      return picking(Code::StaleGeneration);
    }
    Slot& slot = slots_[p];
    const bool was_resident = slot.state == SlotState::Resident;
    // The generation stays in the freed slot, since the next page placed here must count on from
    // it.
    slot.state = SlotState::Free;
    if (was_resident) {
      if (resident_count_ == 0) return picking(Code::NotReady);
      --resident_count_;
    }
  }
  releasing_.clear();

  for (const PagePlan& plan : entity_pages_) {
    if (auto done = make_resident(plan, false); !done) return done;
  }
  for (const PagePlan& plan : chunk_pages_) {
    if (auto done = make_resident(plan, true); !done) return done;
  }
  // Advances only once every plan is resident.
  epoch_ = next_epoch(epoch_);
  return {};
}

trevanix::core::Result<void, RenderError> PickPages::make_resident(const PagePlan& plan,
                                                                   bool chunk_page) {
  // An entity page and a chunk page of one identity collide: the flag plays
  // no part here.
  std::size_t free = slots_.size();
  // The scan runs to the end even after a free slot turns up, because a duplicate may sit behind
  // it. The lowest free index wins, which keeps the table dense. Placing n pages this way takes on
  // the order of n squared steps.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (s.state == SlotState::Free) {
      free = std::min(free, i);
      continue;
    }
    if (s.dataset == plan.dataset && s.chunk == plan.chunk && s.kind == plan.kind) {
      return picking(Code::AlreadyRequested);
    }
  }
  // No freed slot is left, so the table grows by one, up to the capacity.
  if (free == slots_.size()) {
    if (slots_.size() >= capacity_) return picking(Code::WorkingSetFull);
    slots_.emplace_back();
  }
  Slot& slot = slots_[free];
  // A wrapped counter could repeat an old generation and let an outdated snapshot match again, so
  // a used-up slot is refused.
  if (slot.generation == std::numeric_limits<std::uint64_t>::max()) {
    return picking(Code::GenerationExhausted);
  }
  // A slot last used at generation 4 is filled again at 5, and a snapshot that recorded 4 no
  // longer matches it.
  const std::uint64_t generation = slot.generation + 1;
  if (free > std::numeric_limits<std::uint32_t>::max()) return picking(Code::CapacityBeyondTokens);
  const auto page = static_cast<std::uint32_t>(free);

  slot.state = SlotState::Requested;
  slot.dataset = plan.dataset;
  slot.chunk = plan.chunk;
  slot.base = plan.base;
  slot.rows = plan.rows;
  slot.kind = plan.kind;
  slot.generation = generation;

  // Completion: the slot must still be the one just requested.
  if (slot.generation != generation) return picking(Code::StaleGeneration);
  if (slot.state != SlotState::Requested) return picking(Code::NotAwaitingCompletion);
  slot.state = SlotState::Resident;
  ++resident_count_;
  bindings_.push_back(PageBinding{generation, page});

  slot.remap = plan.remap;
  page_map_.insert_or_assign(PageKey{plan.dataset, plan.chunk, plan.kind, chunk_page}, page);
  return {};
}

// Returns false when the plans of this kind already equal the entries, and true after a rebuild.
// The comparison goes by position, so the same entries in another order also cause a rebuild.
trevanix::core::Result<bool, RenderError> PickPages::sync_chunk_kind(
    std::span<const ChunkPageEntry> entries, core::EntityKind kind) {
  std::size_t matched = 0;
  bool same = true;
  for (const PagePlan& plan : chunk_pages_) {
    if (plan.kind != kind) continue;
    if (matched >= entries.size()) {
      same = false;
      break;
    }
    const ChunkPageEntry& e = entries[matched++];
    if (plan.dataset != e.dataset || plan.chunk != e.chunk || plan.rows != e.rows ||
        plan.base != e.base) {
      same = false;
      break;
    }
  }
  // The loop sees only existing plans, so extra entries show up here: two plans against three
  // entries end with matched at 2. An entry of another kind also counts as a difference.
  same = same && matched == entries.size() &&
         std::all_of(entries.begin(), entries.end(),
                     [kind](const ChunkPageEntry& e) { return e.kind == kind; });
  if (same) return false;

  // Erasing first means the old plans do not count against the capacity: in a full table of 10,
  // three pages can be replaced by three others. Plans of other kinds keep their order and the new
  // ones go last.
  std::erase_if(chunk_pages_, [kind](const PagePlan& plan) { return plan.kind == kind; });
  if (chunk_pages_.size() + entries.size() > capacity_) return picking(Code::WorkingSetFull);
  for (const ChunkPageEntry& e : entries) {
    chunk_pages_.push_back(PagePlan{e.dataset, e.chunk, e.base, e.rows, nullptr, e.kind});
  }
  if (auto done = rebuild_pages(); !done) return err(std::move(done).error());
  return true;
}

// Counts entity pages alone; the total with chunk pages is checked at the rebuild. Nothing becomes
// pickable until then.
trevanix::core::Result<void, RenderError> PickPages::append_entity_page(PagePlan plan) {
  if (entity_pages_.size() >= capacity_) return picking(Code::WorkingSetFull);
  entity_pages_.push_back(std::move(plan));
  return {};
}

void PickPages::record_entity_plan(const EntitySignature& signature) {
  entity_signature_ = signature;
  entity_plan_generation_ = next_epoch(entity_plan_generation_);
}

// Looks only among chunk pages, since the flag is part of the key.
std::optional<std::uint32_t> PickPages::page_for_chunk(std::uint64_t dataset, std::uint64_t chunk,
                                                       core::EntityKind kind) const {
  auto it = page_map_.find(PageKey{dataset, chunk, kind, true});
  if (it == page_map_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> PickPages::entity_page_for(std::uint64_t dataset, std::uint64_t chunk,
                                                        core::EntityKind kind) const {
  auto it = page_map_.find(PageKey{dataset, chunk, kind, false});
  if (it == page_map_.end()) return std::nullopt;
  return it->second;
}

// Covers pages planned under chunk 0, with the array position as the kind. Kinds without such a
// page keep the empty token.
PickPages::EntityTokens PickPages::entity_page_tokens(std::uint64_t dataset) const {
  EntityTokens tokens;
  tokens.fill(kEmptyPickToken);
  for (std::size_t k = 0; k < kEntityTokenKinds; ++k) {
    auto it = page_map_.find(PageKey{dataset, 0, static_cast<core::EntityKind>(k), false});
    if (it != page_map_.end()) tokens[k] = it->second;
  }
  return tokens;
}

// The result is indexed by page and has an entry for every slot. Slots without a binding stay at
// the default.
std::vector<PickSnapshotEntry> PickPages::snapshot() const {
  std::vector<PickSnapshotEntry> out(slots_.size());
  for (const PageBinding& b : bindings_) {
    if (b.page < out.size()) out[b.page] = PickSnapshotEntry{true, b.generation, b.page};
  }
  return out;
}

// The snapshot must be the one that was current when the token was drawn. Its generation is
// compared before the slot is read, so a reused slot reports a stale generation instead of
// returning the new page's row.
trevanix::core::Result<PickHit, RenderError> PickPages::resolve(
    std::uint32_t token, std::uint32_t local_row,
    std::span<const PickSnapshotEntry> snapshot) const {
  if (token == kEmptyPickToken) return picking(Code::EmptyToken);
  if (token >= snapshot.size() || !snapshot[token].present) return picking(Code::NotReady);
  if (token >= capacity_) return picking(PickingError::page_outside_capacity(token));
  if (generation_of(token) != snapshot[token].generation) return picking(Code::StaleGeneration);
  if (token >= slots_.size() || slots_[token].state != SlotState::Resident) {
    return picking(Code::NotReady);
  }
  const Slot& slot = slots_[token];
  if (local_row >= slot.rows) {
    return picking(PickingError::row_outside_page(token, local_row, slot.rows));
  }
  std::uint64_t row = 0;
  // With a remap, the local row is an index into it and the base is ignored: a remap of {9, 4, 6}
  // turns row 1 into 4. Without one, base 100 and row 7 give 107. The remap may be shorter than
  // the page's row count, hence its own bounds check.
  if (slot.remap) {
    if (local_row >= slot.remap->size()) {
      return picking(
          PickingError::row_outside_page(token, local_row, clamp_to_u32(slot.remap->size())));
    }
    row = (*slot.remap)[local_row];
  } else {
    row = slot.base + local_row;
  }
  return PickHit{slot.dataset, slot.chunk, row, slot.kind};
}

}  // namespace vexora::render
