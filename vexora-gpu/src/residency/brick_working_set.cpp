/*
 * Formats page table errors and implements lookup and eviction for the resident bricks. find and
 * evict share one binary search over entries, so whoever inserts must keep that vector sorted by
 * key. Eviction hands the brick's slot from entries to free_slots.
 */
#include "vexora/gpu/residency/brick_working_set.hpp"

#include <algorithm>

namespace vexora::gpu {

// The capacity is stored in brick_, so brick() returns it for this kind. Only the pointer to
// `what` is kept, so the text must outlive the error.
BrickPageTableError BrickPageTableError::capacity_exhausted(const char* what,
                                                            std::size_t capacity) {
  return BrickPageTableError(Kind::CapacityExhausted, what, capacity, 0, 0);
}
BrickPageTableError BrickPageTableError::stale_generation(std::uint64_t brick,
                                                          std::uint64_t stale,
                                                          std::uint64_t current) {
  return BrickPageTableError(Kind::StaleGeneration, "", brick, stale, current);
}
BrickPageTableError BrickPageTableError::conflicting_metadata(std::uint64_t brick) {
  return BrickPageTableError(Kind::ConflictingMetadata, "", brick, 0, 0);
}
BrickPageTableError BrickPageTableError::address_already_mapped(std::uint64_t brick) {
  return BrickPageTableError(Kind::AddressAlreadyMapped, "", brick, 0, 0);
}
BrickPageTableError BrickPageTableError::not_resident(std::uint64_t brick) {
  return BrickPageTableError(Kind::NotResident, "", brick, 0, 0);
}
BrickPageTableError BrickPageTableError::invalid_clipmap_levels() {
  return BrickPageTableError(Kind::InvalidClipmapLevels, "", 0, 0, 0);
}

std::string BrickPageTableError::text() const {
  const std::string brick = std::to_string(brick_);
  switch (kind_) {
    case Kind::CapacityExhausted:
      return std::string(what_) + " capacity " + brick + " is exhausted";
    case Kind::StaleGeneration:
      return "brick " + brick + " generation " + std::to_string(second_) +
             " is stale; current is " + std::to_string(third_);
    case Kind::ConflictingMetadata:
      return "brick " + brick + " reused a generation with conflicting metadata";
    case Kind::AddressAlreadyMapped:
      return "logical brick address is already mapped by " + brick;
    case Kind::NotResident:
      return "brick " + brick + " is not resident";
    case Kind::InvalidClipmapLevels:
      return "clipmap levels must have unique mips and nondecreasing radii";
  }
  return {};
}

namespace {

// Finds the first entry whose key is not below `key`, which may be a different brick: with keys 3,
// 8, 12, asking for 9 gives 12 and asking for 20 gives end. Callers must therefore check both end
// and the key.
auto lower_bound_key(const std::vector<ResidentBrick>& entries, std::uint64_t key) {
  return std::lower_bound(entries.begin(), entries.end(), key,
                          [](const ResidentBrick& e, std::uint64_t k) { return e.key < k; });
}

}  // namespace

// The pointer refers into entries, so an eviction or insertion can invalidate it; don't hold it
// across changes.
const ResidentBrick* BrickWorkingSet::find(std::uint64_t key) const {
  const auto at = lower_bound_key(entries, key);
  return at != entries.end() && at->key == key ? &*at : nullptr;
}

trevanix::core::Result<ResidentBrick, BrickPageTableError> BrickWorkingSet::evict(
    std::uint64_t key) {
  const auto at = lower_bound_key(entries, key);
  if (at == entries.end() || at->key != key) {
    // Returns before anything is modified, so a failed eviction leaves both vectors as they were.
    return trevanix::core::err(BrickPageTableError::not_resident(key));
  }
  // Copied before the erase, which shifts later entries down and invalidates `at`; the slot and
  // the return value are still needed.
  ResidentBrick removed = *at;
  entries.erase(at);
  free_slots.push_back(removed.slot);
  return removed;
}

}  // namespace vexora::gpu
