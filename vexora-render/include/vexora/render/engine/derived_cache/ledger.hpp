// DerivedCache: the one ledger of derived GPU products (record sets, their
// acceleration data, visibility sets, surface fields, timeline
// materializations, paged instance batches). Owners book what they keep; the
// ledger holds the total under a byte budget by dropping bookings of
// products not used in the current frame. It frees nothing itself: an owner
// learns of a dropped booking through contains() or its next retain().
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexora/render/engine/derived_cache/model.hpp"

namespace vexora::render {

class DerivedCache {
 public:
  static constexpr std::uint64_t kDefaultByteBudget = 268435456;  // 256 MiB

  explicit DerivedCache(std::uint64_t byte_budget = kDefaultByteBudget)
      : byte_budget_(byte_budget) {}

  // Books or refreshes key. True when the key is booked afterwards with this
  // class, size and stamp; such a booking survives until the end of the
  // frame. False when the product does not fit; a booking of the key with
  // another class or size is gone then.
  bool retain(const DerivedCacheKey& key, std::uint8_t eviction_class, std::uint64_t bytes,
              std::uint64_t frame);
  // The same, for kind Records.
  bool retain(const RecordKey& key, std::uint8_t eviction_class, std::uint64_t bytes,
              std::uint64_t frame);
  void release(const DerivedCacheKey& key);
  bool contains(const DerivedCacheKey& key) const;

  // The entry to drop next at frame: among entries stamped before frame, the
  // lowest class, then the oldest stamp, then the smallest key. None when
  // every entry was retained at frame.
  static std::optional<std::size_t> eviction_index(std::span<const DerivedCacheEntry> entries,
                                                   std::uint64_t frame);

  // Strictly ascending by key.
  const std::vector<DerivedCacheEntry>& entries() const { return entries_; }
  std::uint64_t byte_budget() const { return byte_budget_; }
  std::uint64_t bytes_in_use() const { return bytes_in_use_; }

 private:
  std::vector<DerivedCacheEntry>::iterator find(const DerivedCacheKey& key);
  void erase(std::vector<DerivedCacheEntry>::iterator it);

  std::vector<DerivedCacheEntry> entries_;
  std::uint64_t byte_budget_;
  std::uint64_t bytes_in_use_ = 0;
};

}  // namespace vexora::render
