// IndirectArgsArena: one shared buffer of indirect draw arguments with a
// 256-byte slot per distinct draw, found by an IndirectSlotKey and written
// only when its arguments change, so an unchanged scene sends no queue
// traffic.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "vexora/gpu/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/record_key.hpp"
#include "vexora/render/scene_gpu/visibility_key.hpp"

namespace vexora::render {

// The identity of one indirect draw; compared, never hashed. The variant
// index is the tag: the atom draw and the bond draw of a visibility set, and
// the third draw of a record set.
struct AtomDrawKey {
  VisibilityKey visibility;
  friend bool operator==(const AtomDrawKey&, const AtomDrawKey&) = default;
};
struct BondDrawKey {
  VisibilityKey visibility;
  friend bool operator==(const BondDrawKey&, const BondDrawKey&) = default;
};
struct ThirdDrawKey {
  RecordKey record;
  friend bool operator==(const ThirdDrawKey&, const ThirdDrawKey&) = default;
};
using IndirectSlotKey = std::variant<AtomDrawKey, BondDrawKey, ThirdDrawKey>;

inline constexpr std::uint64_t kIndirectSlotBytes = 256;
inline constexpr std::uint64_t kIndirectArenaMinimum = 4096;
inline constexpr std::uint64_t kIndirectSlotLimit = 4294967295u;

template <class D>
class IndirectArgsArena {
 public:
  struct Slot {
    IndirectSlotKey key;
    std::uint32_t index = 0;
  };
  struct Written {
    IndirectSlotKey key;
    DrawIndirectArgs args;
    std::uint32_t index = 0;  // the key's slot, so a regrown buffer can be refilled
  };

  // Makes sure `key` has a slot holding (6, instance_count, 0, 0) and returns
  // the slot's byte offset.
  template <class Q>
  RenderResult<std::uint64_t> write(const D& device, Q& queue, const IndirectSlotKey& key,
                                    std::uint32_t instance_count) {
    auto found = std::find_if(slots_.begin(), slots_.end(),
                              [&](const Slot& slot) { return slot.key == key; });
    std::uint32_t index = 0;
    bool appended = false;
    if (found == slots_.end()) {
      if (slots_.size() > kIndirectSlotLimit) {
        return trevanix::core::err(RenderError::gpu(
            gpu::GpuError::resource_limit("indirect argument slots", kIndirectSlotLimit)));
      }
      index = lowest_free_index();
      slots_.push_back(Slot{key, index});
      appended = true;
    } else {
      index = found->index;
    }
    const std::uint64_t offset = std::uint64_t{index} * kIndirectSlotBytes;

    if (!buffer_ || capacity_ < offset + kIndirectSlotBytes) {
      const std::uint64_t size =
          std::max(kIndirectArenaMinimum, std::bit_ceil(offset + kIndirectSlotBytes));
      auto made = device.create_buffer(
          typename D::BufferDesc{"indirect draw arguments", size, argument_usage<D>()});
      if (!made.ok()) {
        if (appended) forget_last_slot();
        return trevanix::core::err(RenderError::gpu(std::move(made).error()));
      }
      buffer_.emplace(std::move(made).value());
      capacity_ = size;
      // The new buffer holds no arguments; refill it at once so that draws
      // recorded later in this synchronisation, whose keys were written
      // before the growth, still find their vertex count.
      for (const Written& entry : written_) {
        put(queue, std::uint64_t{entry.index} * kIndirectSlotBytes, entry.args);
      }
    }

    const DrawIndirectArgs args{kQuadVertices, instance_count, 0, 0};
    auto stored = std::find_if(written_.begin(), written_.end(),
                               [&](const Written& entry) { return entry.key == key; });
    if (stored != written_.end()) {
      if (stored->args == args && stored->index == index) return offset;
      stored->args = args;
      stored->index = index;
    } else {
      written_.push_back(Written{key, args, index});
    }
    put(queue, offset, args);
    return offset;
  }

  // Drops every key that `drop` selects from both lists; their slot indices
  // become free for later keys.
  template <class Pred>
  void remove_if(Pred drop) {
    for (const Slot& slot : slots_) {
      if (drop(slot.key)) {
        free_.push_back(slot.index);
        std::push_heap(free_.begin(), free_.end(), std::greater<>{});
      }
    }
    std::erase_if(slots_, [&](const Slot& slot) { return drop(slot.key); });
    std::erase_if(written_, [&](const Written& entry) { return drop(entry.key); });
  }

  const std::vector<Slot>& slots() const { return slots_; }
  const std::vector<Written>& written() const { return written_; }
  const std::optional<typename D::Buffer>& buffer() const { return buffer_; }
  std::uint64_t capacity() const { return capacity_; }
  // writeBuffer calls issued so far (saturating).
  std::uint64_t writes() const { return writes_; }

 private:
  // The lowest index no key holds: the smallest freed one, else the next
  // never-used one; keeps the argument buffer as small as it can be.
  std::uint32_t lowest_free_index() {
    if (!free_.empty()) {
      std::pop_heap(free_.begin(), free_.end(), std::greater<>{});
      const std::uint32_t index = free_.back();
      free_.pop_back();
      return index;
    }
    return static_cast<std::uint32_t>(next_index_++);
  }

  void forget_last_slot() {
    const std::uint32_t index = slots_.back().index;
    slots_.pop_back();
    free_.push_back(index);
    std::push_heap(free_.begin(), free_.end(), std::greater<>{});
  }

  template <class Q>
  void put(Q& queue, std::uint64_t offset, const DrawIndirectArgs& args) {
    queue.write_buffer(*buffer_, offset, grow_detail::bytes_of(&args, sizeof(args)));
    if (writes_ != UINT64_MAX) ++writes_;
  }

  std::vector<Slot> slots_;
  std::vector<Written> written_;
  // Min-heap of indices released by remove_if, all below next_index_.
  std::vector<std::uint32_t> free_;
  std::uint64_t next_index_ = 0;
  std::optional<typename D::Buffer> buffer_;
  std::uint64_t capacity_ = 0;
  std::uint64_t writes_ = 0;
};

}  // namespace vexora::render
