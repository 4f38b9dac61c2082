// A map from owned names to values that iterates in first-insertion order.
// Entries live in their own allocations, so a reference to a value stays
// valid while the map lives, however many entries are added after it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trevanix::cif {

// Stores entries in a vector of separately allocated pairs and finds them by key, first by
// scanning and later through an open-addressed table of entry positions. Lookups and inserts both
// go through index_of, and get_or_insert is what adds a key, so keys stay unique. Nothing is ever
// removed, which lets an empty slot end a probe. The table exists once slots_ is non-empty, and
// from then on it must cover every entry.
template <class V>
class OrderedMap {
 public:
  struct Entry {
    std::string key;
    V value;
  };

  OrderedMap() = default;
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;
  // The slots hold positions rather than pointers, so they fit the copied entries as they are,
  // provided the hash key is copied with them.
  OrderedMap(const OrderedMap& other) : slots_(other.slots_), hash_key_(other.hash_key_) {
    entries_.reserve(other.entries_.size());
    for (const auto& e : other.entries_) entries_.push_back(std::make_unique<Entry>(*e));
  }
  // The copy is completed before it is moved in, so a throwing copy leaves this map unchanged.
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) *this = OrderedMap(other);
    return *this;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  V* find(std::string_view key) {
    const std::size_t i = index_of(key);
    return i == kNone ? nullptr : &entries_[i]->value;
  }
  const V* find(std::string_view key) const {
    const std::size_t i = index_of(key);
    return i == kNone ? nullptr : &entries_[i]->value;
  }

  // The value under `key`; when absent, `make()` is appended under it.
  template <class Make>
  V& get_or_insert(std::string_view key, Make&& make) {
    if (V* v = find(key)) return *v;
    entries_.push_back(std::make_unique<Entry>(Entry{std::string(key), make()}));
    const std::size_t index = entries_.size() - 1;
    if (!slots_.empty()) {
      // Keeps the table at most half full, so probes always meet an empty slot: with 32 slots, the
      // 17th entry doubles it to 64. The rebuild places the new entry too.
      if (entries_.size() * 2 > slots_.size()) {
        rebuild_index(slots_.size() * 2);
      } else {
        place(index);
      }
    } else if (entries_.size() > kLinearLimit) {
      std::random_device seed;
      // The key must be set before the rebuild, because every slot position depends on it.
      hash_key_ = (static_cast<std::uint64_t>(seed()) << 32) ^ seed();
      rebuild_index(32);
    }
    return entries_.back()->value;
  }

  // Entries in insertion order.
  const Entry& entry(std::size_t i) const { return *entries_[i]; }
  // The key must not be changed through this reference, since its slot was chosen from its hash.
  Entry& entry(std::size_t i) { return *entries_[i]; }

  // Steps over the vector of pointers and yields the entries. Unlike references to values,
  // iterators can be invalidated by an insertion, when that vector reallocates.
  template <class Ptr, class E>
  class Iter {
   public:
    using value_type = E;
    using difference_type = std::ptrdiff_t;
    Iter() = default;
    explicit Iter(Ptr p) : p_(p) {}
    E& operator*() const { return **p_; }
    E* operator->() const { return p_->get(); }
    Iter& operator++() {
      ++p_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++p_;
      return t;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.p_ == b.p_; }

   private:
    Ptr p_{};
  };
  using iterator = Iter<typename std::vector<std::unique_ptr<Entry>>::iterator, Entry>;
  using const_iterator = Iter<typename std::vector<std::unique_ptr<Entry>>::const_iterator, const Entry>;
  iterator begin() { return iterator(entries_.begin()); }
  iterator end() { return iterator(entries_.end()); }
  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Small maps are searched in order; names are short and few.
  static constexpr std::size_t kLinearLimit = 8;

  // Takes eight bytes at a time, then a zero-padded tail: 11 bytes make one word and a 3-byte
  // tail. Mixing in the length separates names that differ only by trailing zero bytes.
  std::uint64_t hash(std::string_view s) const {
    std::uint64_t h = hash_key_ ^ (s.size() * 0x9E3779B97F4A7C15ULL);
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = mix(h ^ w);
    }
    std::uint64_t tail = 0;
    if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
    return mix(h ^ tail);
  }
  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ULL;
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ULL;
    x ^= x >> 32;
    return x;
  }

  std::size_t index_of(std::string_view key) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i]->key == key) return i;
      }
      return kNone;
    }
    // Capacities start at 32 and only double, so this mask replaces a modulo, and probing wraps
    // from slot 31 to 0.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
      const std::uint32_t slot = slots_[s];
      if (slot == 0) return kNone;
      if (entries_[slot - 1]->key == key) return slot - 1;
    }
  }

  // Doesn't check for duplicates; the caller must have made sure the key is new and a slot is
  // free.
  void place(std::size_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(entries_[index]->key) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(index + 1);
  }

  // Positions depend on the capacity, so all entries are placed afresh.
  void rebuild_index(std::size_t capacity) {
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }

  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 is an empty slot
  std::uint64_t hash_key_ = 0;
};

}  // namespace trevanix::cif
