// RecordSet and RecordCache: the atom and bond records of one representation
// of one structure on the GPU, with the table from structure atom index to
// record, built once per RecordKey and shared by every slot of that key.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexora/gpu/error.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/keyed_cache.hpp"
#include "vexora/render/scene_gpu/upload_scratch.hpp"

namespace vexora::render {

inline constexpr std::uint64_t kRecordBufferMinimumBytes = 256;

template <class D>
struct RecordSet {
  std::optional<typename D::Buffer> atom_buffer;  // "atom instances"
  std::uint64_t atom_capacity = 0;
  std::optional<typename D::Buffer> bond_buffer;  // "bond instances"
  std::uint64_t bond_capacity = 0;
  // "source-to-compacted atom indices"
  std::optional<typename D::Buffer> index_buffer;
  std::uint64_t index_capacity = 0;
  std::uint32_t atoms = 0;  // record counts, saturated
  std::uint32_t bonds = 0;

  // The size the ledger books: the three capacities, saturating.
  std::uint64_t bytes() const {
    std::uint64_t total = 0;
    for (std::uint64_t part : {atom_capacity, bond_capacity, index_capacity}) {
      total = part > std::numeric_limits<std::uint64_t>::max() - total
                  ? std::numeric_limits<std::uint64_t>::max()
                  : total + part;
    }
    return total;
  }
};

template <class D>
using RecordCache = KeyedCache<RecordSet<D>>;

namespace record_detail {

inline std::uint32_t saturated(std::size_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Creates a storage buffer of at least 256 bytes (a power of two, capped by
// the storage limit) and writes `bytes` at offset 0.
template <class D, class Q>
RenderResult<void> upload_records(const D& device, Q& queue, std::string_view label,
                                  std::span<const std::byte> bytes,
                                  std::optional<typename D::Buffer>& buffer,
                                  std::uint64_t& capacity) {
  using trevanix::core::err;
  const std::uint64_t limit = device.max_storage_buffer_binding_size();
  if (limit == 0 || limit < bytes.size()) {
    return err(RenderError::gpu(gpu::GpuError::resource_limit(std::string(label), limit)));
  }
  const std::uint64_t wanted = std::max<std::uint64_t>(kRecordBufferMinimumBytes, bytes.size());
  const std::uint64_t size = std::min(limit, std::bit_ceil(wanted));
  auto made = device.create_buffer(typename D::BufferDesc{
      std::string(label), size, D::Values::usage_storage | D::Values::usage_copy_dst});
  if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
  buffer.emplace(std::move(made).value());
  capacity = size;
  if (!bytes.empty()) queue.write_buffer(*buffer, 0, bytes);
  return {};
}

}  // namespace record_detail

// Uploads the records and index table held in the scratch as a new set.
template <class D, class Q>
RenderResult<RecordSet<D>> upload_record_set(const D& device, Q& queue,
                                             const UploadScratch& scratch) {
  using trevanix::core::err;
  RecordSet<D> set;
  auto atoms = record_detail::upload_records(device, queue, "atom instances",
                                             std::as_bytes(std::span(scratch.atom_records)),
                                             set.atom_buffer, set.atom_capacity);
  if (!atoms.ok()) return err(std::move(atoms).error());
  auto bonds = record_detail::upload_records(device, queue, "bond instances",
                                             std::as_bytes(std::span(scratch.bond_records)),
                                             set.bond_buffer, set.bond_capacity);
  if (!bonds.ok()) return err(std::move(bonds).error());
  auto indices = upload_grow(device, queue, "source-to-compacted atom indices",
                             std::span<const std::uint32_t>(scratch.indices), set.index_buffer,
                             set.index_capacity);
  if (!indices.ok()) return err(std::move(indices).error());
  set.atoms = record_detail::saturated(scratch.atom_records.size());
  set.bonds = record_detail::saturated(scratch.bond_records.size());
  return set;
}

}  // namespace vexora::render
