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
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, const RecordKey& k) { return e.first < k; });
    if (it != entries_.end() && !(key < it->first)) {
      it->second = std::move(value);
      return;
    }
    entries_.insert(it, Entry{std::move(key), std::move(value)});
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
  typename std::vector<Entry>::const_iterator find(const RecordKey& key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& e, const RecordKey& k) { return e.first < k; });
    if (it == entries_.end() || key < it->first) return entries_.end();
    return it;
  }
  typename std::vector<Entry>::iterator find(const RecordKey& key) {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& e, const RecordKey& k) { return e.first < k; });
    if (it == entries_.end() || key < it->first) return entries_.end();
    return it;
  }

  std::vector<Entry> entries_;
};

}  // namespace vexora::render
