// SlotMap<T>: the container of every kind of entry of the core scene store.
// Entries are named by generational handles; a handle whose slot is vacant or
// whose generation differs finds nothing. Lookups allocate and copy nothing:
// the GPU synchronisation path calls them per structure and per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexora/core/storage/handle.hpp"

namespace vexora::core {

template <class T>
struct Slot {
  std::optional<T> value;  // absent: the slot is vacant
  std::uint32_t generation = 0;
};

template <class T>
struct SparseSlot {
  Slot<T> slot;
  std::uint32_t index = 0;
};

// H is RawHandle or one of the typed handles; a typed map hands out and
// accepts only its own kind.
template <class T, class H = RawHandle>
class SlotMap {
 public:
  SlotMap() = default;

  // A map from its four parts. The store itself never fills `sparse` or
  // `free`; this is how such maps are made (tests, and any future producer).
  // Returns nothing unless the sparse indices ascend strictly, since lookup
  // binary-searches them.
  static std::optional<SlotMap> from_parts(std::vector<Slot<T>> dense,
                                           std::vector<SparseSlot<T>> sparse,
                                           std::vector<std::uint32_t> free, std::uint64_t len) {
    for (std::size_t i = 1; i < sparse.size(); ++i) {
      if (sparse[i - 1].index >= sparse[i].index) return std::nullopt;
    }
    SlotMap map;
    map.dense_ = std::move(dense);
    map.sparse_ = std::move(sparse);
    map.free_ = std::move(free);
    map.len_ = len;
    return map;
  }

  // Places the value and returns its handle. Reuses the most recently freed
  // vacant slot (keeping its generation), else appends at the dense end
  // with generation 0 after pulling the sparse run that continues it.
  H insert(T value) {
    if (!free_.empty()) {
      const std::uint32_t index = free_.back();
      free_.pop_back();
      // A popped index whose slot is missing or occupied is dropped, and the
      // value goes to the dense end instead.
      Slot<T>* slot = find_slot(index);
      if (slot != nullptr && !slot->value.has_value()) {
        slot->value.emplace(std::move(value));
        count_insertion();
        return make_handle(RawHandle{index, slot->generation});
      }
    }
    migrate_sparse_run();
    const auto index = static_cast<std::uint32_t>(dense_.size());
    dense_.push_back(Slot<T>{std::optional<T>(std::move(value)), 0});
    count_insertion();
    return make_handle(RawHandle{index, 0});
  }

  const T* get(H handle) const { return const_cast<SlotMap*>(this)->get(handle); }
  T* get(H handle) {
    const RawHandle raw = raw_of(handle);
    Slot<T>* slot = find_slot(raw.index);
    if (slot == nullptr || !slot->value.has_value() || slot->generation != raw.generation) {
      return nullptr;
    }
    return &*slot->value;
  }

  // Number of insertions ever made, held at 2^64 - 1.
  std::uint64_t len() const { return len_; }

  std::span<const Slot<T>> dense() const { return dense_; }
  std::span<const SparseSlot<T>> sparse() const { return sparse_; }
  std::span<const std::uint32_t> free() const { return free_; }

  // Iteration over occupied entries in slot order: dense slots by ascending
  // index, then sparse slots in their (ascending) order.
  template <bool Const>
  class Cursor {
    using Map = std::conditional_t<Const, const SlotMap, SlotMap>;
    using Ref = std::conditional_t<Const, const T&, T&>;

   public:
    struct Entry {
      H handle;
      Ref value;
    };

    Cursor(Map* map, std::size_t pos) : map_(map), pos_(pos) { skip_vacant(); }

    Entry operator*() const {
      auto& s = map_->slot_at(pos_);
      return Entry{make_handle(RawHandle{map_->index_at(pos_), s.generation}), *s.value};
    }
    Cursor& operator++() {
      ++pos_;
      skip_vacant();
      return *this;
    }
    friend bool operator==(const Cursor& a, const Cursor& b) { return a.pos_ == b.pos_; }

   private:
    void skip_vacant() {
      while (pos_ < map_->slot_count() && !map_->slot_at(pos_).value.has_value()) ++pos_;
    }
    Map* map_;
    std::size_t pos_;
  };

  Cursor<true> begin() const { return Cursor<true>(this, 0); }
  Cursor<true> end() const { return Cursor<true>(this, slot_count()); }
  Cursor<false> begin() { return Cursor<false>(this, 0); }
  Cursor<false> end() { return Cursor<false>(this, slot_count()); }

 private:
  static H make_handle(RawHandle raw) {
    if constexpr (std::is_same_v<H, RawHandle>) {
      return raw;
    } else {
      return H{raw};
    }
  }

  // One bounds test for dense slots; a binary search only for overflow slots.
  Slot<T>* find_slot(std::uint32_t index) {
    if (index < dense_.size()) return &dense_[index];
    std::size_t lo = 0;
    std::size_t hi = sparse_.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (sparse_[mid].index < index) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo < sparse_.size() && sparse_[lo].index == index) return &sparse_[lo].slot;
    return nullptr;
  }

  // Moves the leading sparse entries whose indices continue the dense part
  // without a gap (dense length, +1, +2, ...) to the dense end, vacancies and
  // generations included, so no index can be handed out twice.
  void migrate_sparse_run() {
    std::size_t run = 0;
    while (run < sparse_.size() && std::uint64_t{sparse_[run].index} == dense_.size() + run) {
      ++run;
    }
    if (run == 0) return;
    dense_.reserve(dense_.size() + run);
    for (std::size_t i = 0; i < run; ++i) dense_.push_back(std::move(sparse_[i].slot));
    sparse_.erase(sparse_.begin(), sparse_.begin() + static_cast<std::ptrdiff_t>(run));
  }

  void count_insertion() {
    if (len_ != std::numeric_limits<std::uint64_t>::max()) ++len_;
  }

  std::size_t slot_count() const { return dense_.size() + sparse_.size(); }
  const Slot<T>& slot_at(std::size_t pos) const {
    return pos < dense_.size() ? dense_[pos] : sparse_[pos - dense_.size()].slot;
  }
  Slot<T>& slot_at(std::size_t pos) {
    return pos < dense_.size() ? dense_[pos] : sparse_[pos - dense_.size()].slot;
  }
  std::uint32_t index_at(std::size_t pos) const {
    return pos < dense_.size() ? static_cast<std::uint32_t>(pos)
                               : sparse_[pos - dense_.size()].index;
  }

  std::vector<Slot<T>> dense_;
  std::vector<SparseSlot<T>> sparse_;
  std::vector<std::uint32_t> free_;  // a stack: last in, first out
  std::uint64_t len_ = 0;
};

}  // namespace vexora::core
