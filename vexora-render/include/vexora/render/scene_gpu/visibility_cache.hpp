// VisibilitySet and VisibilityCache: the buffers the culling pass writes for
// one record set under one set of culling parameters (the visible atom and
// bond indices) with the uniform block that parameterises it, kept across
// frames under their VisibilityKey and shared by every slot with that key.
//
// Sets never resize: the key fixes the counts. Their cull counts are written
// only when an input changes, so an unchanged scene issues no write.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/buffers.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/record_key.hpp"
#include "vexora/render/scene_gpu/visibility_key.hpp"

namespace vexora::render {

inline constexpr std::uint64_t kVisibilityBufferMinimumBytes = 256;

// Two words per atom: the compacted list of visible records, then one word
// per atom that the pass keeps its flags and tile depth in. The byte count
// saturates at 4 x (2^32 - 1) before rounding, so 2^31 atoms or more still
// ask for a representable size.
inline std::uint64_t visible_atom_bytes(std::uint32_t atoms) {
  const std::uint64_t wanted = std::min<std::uint64_t>(
      std::uint64_t{8} * atoms, std::uint64_t{4} * std::numeric_limits<std::uint32_t>::max());
  return std::max(kVisibilityBufferMinimumBytes, std::bit_ceil(wanted));
}

inline std::uint64_t visible_bond_bytes(std::uint32_t bonds) {
  return std::max(kVisibilityBufferMinimumBytes, std::bit_ceil(std::uint64_t{4} * bonds));
}

template <class D>
struct VisibilitySet {
  typename D::Buffer visible_atoms;  // "visible atom indices"
  std::uint64_t visible_atom_capacity = 0;
  typename D::Buffer visible_bonds;  // "visible bond indices"
  std::uint64_t visible_bond_capacity = 0;
  typename D::Buffer cull_counts;  // "cull counts", kCullCountsBytes
  std::optional<CullCountInput> written;

  // The size the ledger books: both capacities plus the block, saturating.
  std::uint64_t bytes() const {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = kCullCountsBytes;
    for (std::uint64_t part : {visible_atom_capacity, visible_bond_capacity}) {
      total = part > kMax - total ? kMax : total + part;
    }
    return total;
  }
};

// What a wanted key needs: the record set's counts and the block's values.
struct WantedVisibility {
  std::uint32_t atoms = 0;
  std::uint32_t bonds = 0;
  CullCountInput input;
};
using WantedVisibilityKeys = std::map<VisibilityKey, WantedVisibility>;

// The byte offsets of a record key's three indirect draws in the shared
// argument arena: the atom draw and the bond draw of its first visibility
// set, and the record set's third draw.
using IndirectArgumentOffsets = std::map<RecordKey, std::array<std::uint64_t, 3>>;

template <class D>
class VisibilityCache {
 public:
  using Entry = std::pair<VisibilityKey, VisibilitySet<D>>;

  // Binary search by key order.
  const VisibilitySet<D>* find(const VisibilityKey& key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key, below);
    return it == entries_.end() || key < it->first ? nullptr : &it->second;
  }

  // Strictly ascending by key.
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Buffers created and cull-count writes issued so far (saturating).
  std::uint64_t buffers_created() const { return buffers_created_; }
  std::uint64_t writes() const { return writes_; }

  // Drops every set and its booking.
  void clear(DerivedCache& ledger) {
    for (const Entry& entry : entries_) ledger.release(DerivedCacheKey{entry.first});
    entries_.clear();
  }

  // Brings the cache to exactly the wanted keys: rewrites a set's block only
  // when its inputs changed, creates the sets of new keys, drops the sets of
  // keys no longer wanted (and their bookings) and books the rest at
  // `frame`. A creation failure ends the call with the sets made for earlier
  // keys kept and nothing dropped.
  template <class Q>
  RenderResult<void> sync(const D& device, Q& queue, const WantedVisibilityKeys& wanted,
                          DerivedCache& ledger, std::uint64_t frame) {
    for (const auto& [key, need] : wanted) {
      const auto at = std::lower_bound(entries_.begin(), entries_.end(), key, below);
      if (at != entries_.end() && !(key < at->first)) {
        VisibilitySet<D>& set = at->second;
        if (!set.written || !same_cull_input(*set.written, need.input)) {
          write_counts(queue, set, need.input);
        }
        continue;
      }
      auto made = create_set(device, need);
      if (!made.ok()) return trevanix::core::err(std::move(made).error());
      VisibilitySet<D>& set =
          entries_.insert(at, Entry{key, std::move(made).value()})->second;
      write_counts(queue, set, need.input);
    }
    std::erase_if(entries_, [&](const Entry& entry) {
      if (wanted.contains(entry.first)) return false;
      ledger.release(DerivedCacheKey{entry.first});
      return true;
    });
    for (const Entry& entry : entries_) {
      const std::uint64_t bytes = entry.second.bytes();
      // Booked when it fits; a refused booking leaves the set drawn, since
      // every slot of its key would otherwise draw nothing.
      if (bytes > ledger.byte_budget()) continue;
      (void)ledger.retain(DerivedCacheKey{entry.first}, eviction_class::kVisibility, bytes, frame);
    }
    return {};
  }

 private:
  static bool below(const Entry& e, const VisibilityKey& k) { return e.first < k; }

  RenderResult<typename D::Buffer> create(const D& device, std::string label, std::uint64_t bytes,
                                          std::uint32_t usage) {
    auto made = device.create_buffer(typename D::BufferDesc{std::move(label), bytes, usage});
    if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
    if (buffers_created_ != std::numeric_limits<std::uint64_t>::max()) ++buffers_created_;
    return std::move(made).value();
  }

  RenderResult<VisibilitySet<D>> create_set(const D& device, const WantedVisibility& need) {
    using trevanix::core::err;
    const std::uint64_t atom_bytes = visible_atom_bytes(need.atoms);
    const std::uint64_t bond_bytes = visible_bond_bytes(need.bonds);
    auto atoms = create(device, "visible atom indices", atom_bytes, D::Values::usage_storage);
    if (!atoms.ok()) return err(std::move(atoms).error());
    auto bonds = create(device, "visible bond indices", bond_bytes, D::Values::usage_storage);
    if (!bonds.ok()) return err(std::move(bonds).error());
    auto counts = create(device, "cull counts", kCullCountsBytes,
                         D::Values::usage_uniform | D::Values::usage_copy_dst);
    if (!counts.ok()) return err(std::move(counts).error());
    return VisibilitySet<D>{std::move(atoms).value(), atom_bytes, std::move(bonds).value(),
                            bond_bytes, std::move(counts).value(), std::nullopt};
  }

  template <class Q>
  void write_counts(Q& queue, VisibilitySet<D>& set, const CullCountInput& input) {
    const auto block = CullCounts::from(input).bytes();
    queue.write_buffer(set.cull_counts, 0, std::span<const std::byte>(block));
    set.written = input;
    if (writes_ != std::numeric_limits<std::uint64_t>::max()) ++writes_;
  }

  std::vector<Entry> entries_;
  std::uint64_t buffers_created_ = 0;
  std::uint64_t writes_ = 0;
};

}  // namespace vexora::render
