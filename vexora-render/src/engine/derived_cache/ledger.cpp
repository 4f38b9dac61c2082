#include "vexora/render/engine/derived_cache/ledger.hpp"

#include <algorithm>
#include <limits>

namespace vexora::render {
namespace {

using Entries = std::vector<DerivedCacheEntry>;

Entries::const_iterator lower_bound(const Entries& entries, const DerivedCacheKey& key) {
  return std::lower_bound(entries.begin(), entries.end(), key,
                          [](const DerivedCacheEntry& e, const DerivedCacheKey& k) {
                            return e.key < k;
                          });
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

}  // namespace

Entries::iterator DerivedCache::find(const DerivedCacheKey& key) {
  auto it = entries_.begin() + (lower_bound(entries_, key) - entries_.cbegin());
  return it != entries_.end() && it->key == key ? it : entries_.end();
}

void DerivedCache::erase(Entries::iterator it) {
  bytes_in_use_ -= it->bytes;
  entries_.erase(it);
}

bool DerivedCache::retain(const DerivedCacheKey& key, std::uint8_t eviction_class,
                          std::uint64_t bytes, std::uint64_t frame) {
  if (bytes > byte_budget_) return false;
  if (auto it = find(key); it != entries_.end()) {
    if (it->eviction_class == eviction_class && it->bytes == bytes) {
      // A product that did not change only needs its stamp: no budget test,
      // so it stays booked even when the ledger is full.
      it->last_frame = frame;
      return true;
    }
    // A resize frees the old size first, so a product that shrinks fits.
    erase(it);
  }
  while (saturating_add(bytes_in_use_, bytes) > byte_budget_) {
    const auto victim = eviction_index(entries_, frame);
    if (!victim) return false;
    erase(entries_.begin() + static_cast<std::ptrdiff_t>(*victim));
  }
  const auto at = entries_.begin() + (lower_bound(entries_, key) - entries_.cbegin());
  entries_.insert(at, DerivedCacheEntry{key, bytes, frame, eviction_class});
  bytes_in_use_ += bytes;
  return true;
}

bool DerivedCache::retain(const RecordKey& key, std::uint8_t eviction_class, std::uint64_t bytes,
                          std::uint64_t frame) {
  return retain(DerivedCacheKey{key}, eviction_class, bytes, frame);
}

void DerivedCache::release(const DerivedCacheKey& key) {
  if (auto it = find(key); it != entries_.end()) erase(it);
}

bool DerivedCache::contains(const DerivedCacheKey& key) const {
  auto it = lower_bound(entries_, key);
  return it != entries_.end() && it->key == key;
}

std::optional<std::size_t> DerivedCache::eviction_index(
    std::span<const DerivedCacheEntry> entries, std::uint64_t frame) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DerivedCacheEntry& e = entries[i];
    if (e.last_frame >= frame) continue;
    if (!best) {
      best = i;
      continue;
    }
    const DerivedCacheEntry& b = entries[*best];
    // Entries are visited in key order, so on equal class and stamp the
    // first one seen is the smaller key; the comparison keeps that rule true
    // also for a span that is not sorted.
    const bool better = e.eviction_class != b.eviction_class
                            ? e.eviction_class < b.eviction_class
                        : e.last_frame != b.last_frame ? e.last_frame < b.last_frame
                                                       : e.key < b.key;
    if (better) best = i;
  }
  return best;
}

}  // namespace vexora::render
