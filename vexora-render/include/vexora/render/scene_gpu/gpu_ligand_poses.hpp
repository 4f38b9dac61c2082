// GpuLigandPoses: the ligand pose table of the GPU scene. Each sampled
// batch uploads its topology once ("ligand pose atom topology", "ligand
// pose bond topology") and one transform and one style word per drawn pose
// ("ligand pose transforms", "ligand pose styles"); a 128-byte batch record
// ("ligand pose batches") tells the vertex program where its rows start,
// and one indirect draw per (batch, shape, class) carries the batch index
// in its first vertex ("ligand pose indirect arguments"). Rebuilt when the
// store's pose counters, a placement or the beauty flag change. Generic
// over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/ligand_pose_records.hpp"
#include "vexora/render/scene_gpu/placement_revision.hpp"

namespace vexora::render {

// Records a stream writer stages before writing them.
inline constexpr std::size_t kLigandPoseStreamChunk = 4096;
// A buffer this much larger than it needs is kept unless the excess also
// passes 8 MiB.
inline constexpr std::uint64_t kLigandPoseKeptExcess = 8u << 20;

// The size a ligand pose buffer must be remade at for `bytes`, or none when
// the one it has (`capacity`, 0 without one) may stay: at least need =
// max(bytes, 256), and either at most 4 x need or at most 8 MiB over it.
inline std::optional<std::uint64_t> ligand_pose_regrowth(bool exists, std::uint64_t capacity,
                                                         std::uint64_t bytes, std::uint64_t limit) {
  const std::uint64_t need = std::max<std::uint64_t>(bytes, 256);
  const bool within_four = need >= (~std::uint64_t{0} >> 2) || capacity <= 4 * need;
  if (exists && capacity >= need && (within_four || capacity - need <= kLigandPoseKeptExcess)) {
    return std::nullopt;
  }
  return std::min(limit, std::bit_ceil(need));
}

// Appends records through a staging vector of kLigandPoseStreamChunk
// entries, writing each full chunk at the running byte offset.
template <class Q, class B, class T>
class StreamWriter {
 public:
  StreamWriter(Q& queue, const B& buffer, std::vector<T>& staging)
      : queue_(queue), buffer_(buffer), staging_(staging) {
    staging_.clear();
    staging_.reserve(kLigandPoseStreamChunk);
  }
  void append(const T& record) {
    if (staging_.size() == kLigandPoseStreamChunk) flush();
    staging_.push_back(record);
  }
  void flush() {
    if (staging_.empty()) return;
    const auto* bytes = reinterpret_cast<const std::byte*>(staging_.data());
    const std::size_t size = staging_.size() * sizeof(T);
    queue_.write_buffer(buffer_, offset_, std::span<const std::byte>(bytes, size));
    offset_ += size;
    staging_.clear();
  }

 private:
  Q& queue_;
  const B& buffer_;
  std::vector<T>& staging_;
  std::uint64_t offset_ = 0;
};

struct LigandPoseStamp {
  std::uint8_t state = 2;  // 2: never built
  std::uint64_t poses = 0;
  std::uint64_t structures = 0;
  std::uint64_t placements = 0;
  bool beauty = false;
  friend bool operator==(const LigandPoseStamp&, const LigandPoseStamp&) = default;
};

template <class D>
struct GpuLigandPoses {
  // The six buffers in binding order, then the indirect arguments.
  enum Slot : std::size_t { Atoms, Bonds, Transforms, Styles, Batches, Indirect, kSlots };
  static constexpr std::array<const char*, kSlots> kLabels{
      "ligand pose atom topology", "ligand pose bond topology", "ligand pose transforms",
      "ligand pose styles",        "ligand pose batches",       "ligand pose indirect arguments"};

  LigandPoseStamp stamp;
  LigandPoseStaging staging;
  std::vector<std::array<float, 4>> atom_stream;
  std::vector<PoseBondGpu> bond_stream;
  std::vector<PoseBondGpu> transform_stream;
  std::vector<PoseStyleGpu> style_stream;
  std::array<std::optional<typename D::Buffer>, kSlots> buffers;
  std::array<std::uint64_t, kSlots> capacities{};
  std::optional<typename D::BindGroup> bind_group;
  bool translucent = false;

  std::span<const LigandPoseDrawGroup> groups() const { return staging.groups; }
  const std::optional<typename D::Buffer>& indirect() const { return buffers[Indirect]; }
  std::uint64_t shadow_instances() const { return staging.shadow_instances; }

  // Brings the table up to date; true when it was rebuilt. On failure the
  // stamp is not stored, so the next call retries.
  template <class Q>
  RenderResult<bool> sync(const D& device, Q& queue, const core::Scene& scene,
                          std::span<const LigandPoseOwner> owners,
                          const typename D::BindGroupLayout& layout, bool beauty) {
    using trevanix::core::err;
    const LigandPoseStamp now{0, scene.revisions()[core::kLigandPosesRevision],
                              scene.revisions()[core::kStructuresRevision],
                              placement_revision(scene), beauty};
    if (stamp.state != 2 && now == stamp) return false;
    translucent = false;
    auto planned = plan_ligand_poses(scene, owners, beauty, staging);
    if (!planned.ok()) return err(std::move(planned).error());
    if (staging.plans.empty()) {
      for (auto& b : buffers) b.reset();
      capacities = {};
      bind_group.reset();
      staging.groups.clear();
      stamp = now;
      return true;
    }
    const std::array<std::uint64_t, kSlots> bytes{
        std::uint64_t{staging.atom_rows} * 16,
        std::uint64_t{staging.bond_rows} * 32,
        std::uint64_t{staging.selected_rows} * 32,
        std::uint64_t{staging.selected_rows} * 4,
        staging.batches.size() * sizeof(PoseBatchGpu),
        staging.indirect.size() * sizeof(DrawIndirectArgs)};
    bool recreated = false;
    for (std::size_t i = 0; i < kSlots; ++i) {
      const std::uint32_t usage = i == Indirect
                                      ? D::Values::usage_indirect | D::Values::usage_copy_dst
                                      : D::Values::usage_storage | D::Values::usage_copy_dst;
      auto made = ensure_buffer(device, kLabels[i], bytes[i], usage, buffers[i], capacities[i]);
      if (!made.ok()) return fail(std::move(made).error());
      recreated |= made.value();
    }
    write(queue, Batches, std::span<const PoseBatchGpu>(staging.batches));
    write(queue, Indirect, std::span<const DrawIndirectArgs>(staging.indirect));
    auto streamed = stream(queue, scene);
    if (!streamed.ok()) return fail(std::move(streamed).error());
    if (recreated || !bind_group) {
      using Binding = typename D::BufferBinding;
      bind_group.emplace(
          device.create_bind_group(typename D::BindGroupDesc{"group2: compact ligand poses",
                                                             layout,
                                                             {{7, Binding{*buffers[Atoms]}},
                                                              {8, Binding{*buffers[Bonds]}},
                                                              {9, Binding{*buffers[Transforms]}},
                                                              {10, Binding{*buffers[Styles]}},
                                                              {11, Binding{*buffers[Batches]}}}}));
    }
    translucent = staging.translucent;
    stamp = now;
    return true;
  }

  // The growth rule of every ligand pose buffer; true when it was remade.
  static RenderResult<bool> ensure_buffer(const D& device, std::string_view label,
                                          std::uint64_t bytes, std::uint32_t usage,
                                          std::optional<typename D::Buffer>& buffer,
                                          std::uint64_t& capacity) {
    using trevanix::core::err;
    const std::uint64_t limit = device.max_storage_buffer_binding_size();
    if (std::max<std::uint64_t>(bytes, 256) > limit) {
      return err(RenderError::gpu(gpu::GpuError::resource_limit(std::string(label), limit)));
    }
    const auto size = ligand_pose_regrowth(buffer.has_value(), capacity, bytes, limit);
    if (!size) return false;
    auto made = device.create_buffer(typename D::BufferDesc{std::string(label), *size, usage});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    buffer.emplace(std::move(made).value());
    capacity = *size;
    return true;
  }

 private:
  // A failed upload leaves nothing to draw, and no bind group that may name
  // a buffer an earlier step of this call replaced.
  RenderResult<bool> fail(RenderError error) {
    staging.groups.clear();
    bind_group.reset();
    return trevanix::core::err(std::move(error));
  }

  template <class Q, class T>
  void write(Q& queue, Slot slot, std::span<const T> records) {
    if (records.empty()) return;
    queue.write_buffer(
        *buffers[slot], 0,
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(records.data()),
                                   records.size_bytes()));
  }

  template <class Q>
  RenderResult<void> stream(Q& queue, const core::Scene& scene) {
    using trevanix::core::err;
    const auto guard = [](const char* what) {
      return err(RenderError::gpu(gpu::GpuError::resource_limit(what, 0xffffffffu)));
    };
    using B = typename D::Buffer;
    StreamWriter<Q, B, std::array<float, 4>> atoms(queue, *buffers[Atoms], atom_stream);
    StreamWriter<Q, B, PoseBondGpu> bonds(queue, *buffers[Bonds], bond_stream);
    StreamWriter<Q, B, PoseBondGpu> transforms(queue, *buffers[Transforms], transform_stream);
    StreamWriter<Q, B, PoseStyleGpu> styles(queue, *buffers[Styles], style_stream);
    std::vector<const core::LigandPoseBatch*> found;
    found.reserve(staging.plans.size());
    for (const BatchPlan& p : staging.plans) {
      const core::LigandPoseBatch* batch =
          scene.ligand_pose_batch(core::RawHandle{p.slot, p.generation});
      if (batch == nullptr) return guard("ligand pose batch handle");
      found.push_back(batch);
      for (const math::Vec3& a : batch->atoms) atoms.append({a.x, a.y, a.z, 0.0f});
      for (const core::LigandPoseBond& b : batch->bonds) {
        bonds.append({{b.centre.x, b.centre.y, b.centre.z, b.length}, b.orientation});
      }
    }
    for (const bool translucent_class : {false, true}) {
      for (std::size_t k = 0; k < staging.plans.size(); ++k) {
        const BatchPlan& p = staging.plans[k];
        const std::vector<std::uint32_t>& list =
            translucent_class ? staging.translucent_indices : staging.opaque_indices;
        const std::uint64_t start = translucent_class ? p.translucent_start : p.opaque_start;
        const std::uint32_t s = translucent_class ? p.translucent_source : p.opaque_source;
        const std::uint32_t n = translucent_class ? p.selected_translucent : p.selected_opaque;
        if (start + s > list.size()) return guard("ligand pose index range");
        for (std::uint32_t i = 0; i < n; ++i) {
          const std::uint32_t ordinal = ligand_pose_source_index(i, s, n);
          if (ordinal >= s) return guard("ligand pose sampled index");
          const std::uint32_t pose_index = list[start + ordinal];
          if (pose_index >= found[k]->poses.size()) return guard("ligand pose source index");
          const core::LigandPose& pose = found[k]->poses[pose_index];
          transforms.append(
              {{pose.translation.x, pose.translation.y, pose.translation.z, pose.opacity},
               pose.orientation});
          styles.append(pose.color);
        }
      }
    }
    atoms.flush();
    bonds.flush();
    transforms.flush();
    styles.flush();
    return {};
  }
};

}  // namespace vexora::render
