// KeyedCache: derived GPU products kept in a vector strictly ascending by
// RecordKey, found by binary search. Entries are few and change rarely, so
// insertion by shifting is cheaper than a tree.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "vexora/render/scene_gpu/record_key.hpp"

namespace vexora::render {

template <class V>
class KeyedCache {
 public:
  using Entry = std::pair<RecordKey, V>;

  const V* get(const RecordKey& key) const {
    const auto it = find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  V* get(const RecordKey& key) {
    const auto it = find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }

  // At its sorted position; replaces (releases) an entry of the same key.
  void insert(RecordKey key, V value) {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), key, below);
    if (at != entries_.end() && !(key < at->first)) {
      at->second = std::move(value);
      return;
    }
    entries_.insert(at, Entry{std::move(key), std::move(value)});
  }

  // Removes (releases) every entry for which drop(key, value) holds; the
  // order of the others is kept.
  template <class F>
  void erase_if(F&& drop) {
    std::erase_if(entries_, [&](Entry& e) { return drop(e.first, e.second); });
  }

  void clear() { entries_.clear(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  static bool below(const Entry& e, const RecordKey& k) { return e.first < k; }
  // The entry of `key` in `entries` (either constness), or its end.
  template <class Entries>
  static auto find_in(Entries& entries, const RecordKey& key) {
    const auto it = std::lower_bound(entries.begin(), entries.end(), key, below);
    return it == entries.end() || key < it->first ? entries.end() : it;
  }
  auto find(const RecordKey& key) const { return find_in(entries_, key); }
  auto find(const RecordKey& key) { return find_in(entries_, key); }

  std::vector<Entry> entries_;
};

}  // namespace vexora::render
