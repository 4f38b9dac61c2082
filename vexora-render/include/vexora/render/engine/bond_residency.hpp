// BondGpuResidency: the part of the chunk residency that records which bond
// topology payloads are resident (byte offset of their 16-byte bond records
// in the bond arena, first row, bond count) and which bond placements the
// scene asks to draw. The chunk residency turns them into the paged bond
// batch. create_coordinate_buffer makes the small placeholder buffers that
// stand in for resident arenas that do not exist yet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexora/gpu/residency/paged_arena.hpp"
#include "vexora/gpu/residency/upload_ring.hpp"
#include "vexora/render/engine/config.hpp"
#include "vexora/render/engine/resident_payload_key.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"

namespace vexora::render {

inline constexpr std::uint64_t kPlaceholderBufferBytes = 256;
inline constexpr std::uint64_t kBondTrackingCapacity = 1024;

// The bond arena's byte offset as the index of a 16-byte bond record: a
// multiple of 16 whose quotient fits u32.
RenderResult<std::uint32_t> bond_record_index(std::uint64_t byte_offset);

// A 256-byte STORAGE | COPY_DST buffer; a GPU failure is the chunk
// residency error wrapping it.
template <class D>
RenderResult<typename D::Buffer> create_coordinate_buffer(const D& device,
                                                          std::string_view label) {
  using V = typename D::Values;
  auto made = device.create_buffer(typename D::BufferDesc{
      std::string(label), kPlaceholderBufferBytes, V::usage_storage | V::usage_copy_dst});
  if (!made.ok()) {
    return trevanix::core::err(
        RenderError::chunk_residency(ChunkResidencyError::gpu(std::move(made).error())));
  }
  return std::move(made).value();
}

struct ResidentBondPayload {
  std::uint64_t byte_offset = 0;  // in the bond arena
  std::uint64_t first_row = 0;
  std::uint32_t rows = 0;  // bonds
};

struct BondPlacement {
  ResidentPayloadKey key;  // the bond topology payload
  std::array<float, 16> model_to_world{};
  std::uint32_t color = 0xFFFFFFFFu;
  float radius = 0.1f;
};

struct ResidentBondPlacement {
  ResidentPayloadKey key;
  std::array<float, 16> model_to_world{};
  std::uint32_t color = 0;
  float radius = 0.0f;
  std::uint64_t byte_offset = 0;
  std::uint64_t first_row = 0;
  std::uint32_t rows = 0;
};

template <class D>
class BondGpuResidency {
 public:
  static RenderResult<BondGpuResidency> create(const D& device, const EngineConfig& config) {
    using trevanix::core::err;
    auto arena = gpu::PagedArena::create(config.arena_page_size, config.arena_page_count);
    if (!arena.ok()) {
      return err(RenderError::chunk_residency(ChunkResidencyError::arena(arena.error())));
    }
    const gpu::UploadRingConfig ring{config.upload_capacity, config.upload_tickets,
                                     config.upload_epoch_budget, config.upload_in_flight_budget,
                                     config.upload_alignment};
    if (!ring.valid()) {
      return err(RenderError::chunk_residency(
          ChunkResidencyError::upload(gpu::UploadError::InvalidConfig)));
    }
    auto placeholder = create_coordinate_buffer(device, "unused resident provider bonds");
    if (!placeholder.ok()) return err(std::move(placeholder).error());
    BondGpuResidency residency(std::move(arena).value(), ring, std::move(placeholder).value());
    residency.states_.reserve(kBondTrackingCapacity);
    residency.state_index_.reserve(kBondTrackingCapacity);
    residency.plan_.reserve(kBondTrackingCapacity);
    residency.plan_index_.reserve(kBondTrackingCapacity);
    residency.resolved_.reserve(kBondTrackingCapacity);
    return residency;
  }

  // Delivery: a bond payload becomes resident under its key, or stops being
  // resident; either raises the bond residency generation.
  void insert_bond_payload(const ResidentPayloadKey& key, const ResidentBondPayload& payload) {
    auto [at, fresh] = state_index_.try_emplace(key, static_cast<std::uint32_t>(states_.size()));
    if (fresh) {
      states_.push_back(State{key, true, payload});
    } else {
      states_[at->second] = State{key, true, payload};
    }
    ++generation_;
  }
  void evict(const ResidentPayloadKey& key) {
    auto at = state_index_.find(key);
    if (at == state_index_.end() || at->second >= states_.size()) return;
    states_[at->second].resident = false;
    ++generation_;
  }
  // A placement under its 64-bit key (replacing one under the same key).
  void add_placement(std::uint64_t placement_key, const BondPlacement& placement) {
    auto [at, fresh] = plan_index_.try_emplace(placement_key, plan_.size());
    if (fresh) {
      plan_.push_back(placement);
    } else {
      plan_[at->second] = placement;
    }
  }
  void clear_placements() {
    plan_.clear();
    plan_index_.clear();
  }
  void raise_plan_revision() { ++plan_revision_; }

  std::optional<ResidentBondPayload> resident_bonds(const ResidentPayloadKey& key) const {
    auto at = state_index_.find(key);
    if (at == state_index_.end() || at->second >= states_.size()) return std::nullopt;
    const State& state = states_[at->second];
    if (!state.resident || state.key != key) return std::nullopt;
    return state.payload;
  }

  // Once per plan revision: the placements whose bond payload is resident.
  void resolve() {
    if (resolved_revision_ == plan_revision_) return;
    resolved_.clear();
    for (const BondPlacement& placement : plan_) {
      if (auto payload = resident_bonds(placement.key)) {
        resolved_.push_back({placement.key, placement.model_to_world, placement.color,
                             placement.radius, payload->byte_offset, payload->first_row,
                             payload->rows});
      }
    }
    resolved_revision_ = plan_revision_;
  }

  std::span<const ResidentBondPlacement> resolved() const { return resolved_; }
  std::uint64_t resolved_revision() const { return resolved_revision_; }
  std::uint64_t generation() const { return generation_; }
  const gpu::PagedArena& arena() const { return arena_; }
  const gpu::UploadRingConfig& ring_config() const { return ring_config_; }
  const typename D::Buffer& placeholder() const { return placeholder_; }

 private:
  struct State {
    ResidentPayloadKey key;
    bool resident = false;
    ResidentBondPayload payload;
  };

  BondGpuResidency(gpu::PagedArena arena, gpu::UploadRingConfig ring,
                   typename D::Buffer placeholder)
      : arena_(std::move(arena)), ring_config_(ring), placeholder_(std::move(placeholder)) {}

  gpu::PagedArena arena_;
  // Kept validated; the ring itself is made by the first upload, and no
  // component uploads bond payloads yet.
  gpu::UploadRingConfig ring_config_;
  std::optional<gpu::UploadRing> ring_;
  typename D::Buffer placeholder_;
  std::vector<State> states_;
  std::unordered_map<ResidentPayloadKey, std::uint32_t, ResidentPayloadKeyHash> state_index_;
  std::vector<BondPlacement> plan_;
  std::unordered_map<std::uint64_t, std::size_t> plan_index_;
  std::vector<ResidentBondPlacement> resolved_;
  std::uint64_t generation_ = 1;
  std::uint64_t plan_revision_ = 1;
  std::uint64_t resolved_revision_ = 0;
};

}  // namespace vexora::render
