// GpuPrimitives: the analytic primitive table of the GPU scene. The store's
// primitives become one table of 112-byte records ("primitive records")
// sorted into draw groups, one pipeline per group; particles with live
// motion also get "primitive previous centers" and "primitive particle
// motion table", which the advection program advances by one step per
// rendered sample (`record_particle_motion`). The table is rebuilt only
// when the store's primitive counters or a placement change; between
// rebuilds only the GPU moves particles. Generic over the device type D.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/passes/compute_dispatch.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/placement_revision.hpp"
#include "vexora/render/scene_gpu/primitive_records.hpp"

namespace vexora::render {

// The change key of the table.
struct PrimitiveStamp {
  std::uint64_t primitives = 0;
  std::uint64_t structures = 0;
  std::uint64_t placements = 0;
  friend bool operator==(const PrimitiveStamp&, const PrimitiveStamp&) = default;
};

// The three group-2 layouts the table binds its buffers with.
template <class D>
struct PrimitiveLayouts {
  const typename D::BindGroupLayout& table;
  const typename D::BindGroupLayout& shadow_casters;
  const typename D::BindGroupLayout& particle_motion;
};

template <class D>
struct GpuPrimitives {
  bool built = false;
  PrimitiveStamp stamp;
  PrimitiveStaging staging;
  // "primitive records", "primitive previous centers", "primitive particle
  // motion table", with their byte capacities.
  std::optional<typename D::Buffer> primitives;
  std::uint64_t records_capacity = 0;
  std::optional<typename D::Buffer> previous_centers;
  std::uint64_t previous_capacity = 0;
  std::optional<typename D::Buffer> motion;
  std::uint64_t motion_capacity = 0;
  std::optional<typename D::BindGroup> table_group;
  std::optional<typename D::BindGroup> shadow_group;
  std::optional<typename D::BindGroup> motion_group;
  std::uint32_t primitive_count = 0;  // records, saturating
  std::uint32_t opaque_count = 0;
  std::uint32_t moving_count = 0;
  bool translucent = false;

  std::span<const PrimitiveDrawGroup> groups() const { return staging.groups; }

  // Brings the table up to date with the store; true when it was rebuilt.
  // On failure the stamp is not stored, so the next call retries.
  template <class Q>
  RenderResult<bool> sync(const D& device, Q& queue, const core::Scene& scene,
                          std::span<const PrimitiveOwner> owners,
                          const PrimitiveLayouts<D>& layouts) {
    using trevanix::core::err;
    const PrimitiveStamp now{scene.revisions()[core::kPrimitivesRevision],
                             scene.revisions()[core::kStructuresRevision],
                             placement_revision(scene)};
    if (built && now == stamp) return false;
    primitive_count = 0;
    opaque_count = 0;
    moving_count = 0;
    translucent = false;
    auto staged = stage_primitives(scene, owners, staging);
    if (!staged.ok()) return err(std::move(staged).error());
    bool recreated = false;
    auto records = GrowBuffer<D>::upload_bytes(
        device, queue, "primitive records", bytes(std::span<const PrimitiveGpu>(staging.records)),
        primitives, records_capacity);
    if (!records.ok()) return fail(std::move(records).error());
    recreated |= records.value();
    auto motion_tables = upload_motion(device, queue);
    if (!motion_tables.ok()) return fail(std::move(motion_tables).error());
    recreated |= motion_tables.value();
    if (recreated || !table_group || !shadow_group || !motion_group) bind(device, layouts);
    primitive_count = staging.record_count;
    opaque_count = staging.opaque_count;
    moving_count = staging.moving;
    translucent = staging.translucent;
    stamp = now;
    built = true;
    staging.release_large();
    return true;
  }

  // Records "fixed-step particle advection" when particles move: one
  // invocation per record, by the two-dimensional dispatch rule (a single
  // row would pass the device's 65,535 workgroups above 4,194,240 records).
  template <class E>
  bool record_particle_motion(E& encoder, const typename D::Pipeline& pipeline) const {
    if (!motion_group || moving_count == 0) return false;
    const ComputeDispatch groups = compute_dispatch(primitive_count);
    if (groups.empty()) return false;
    auto pass = encoder.begin_compute_pass(
        typename D::ComputePassDesc{"fixed-step particle advection", {}});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(2, *motion_group);
    pass.dispatch(groups.x, groups.y, groups.z);
    return true;
  }

 private:
  // A failed upload leaves nothing to draw, and no bind group that may name
  // a buffer an earlier step of this call replaced.
  RenderResult<bool> fail(RenderError error) {
    staging.groups.clear();
    table_group.reset();
    shadow_group.reset();
    motion_group.reset();
    return trevanix::core::err(std::move(error));
  }

  template <class T>
  static std::span<const std::byte> bytes(std::span<const T> values) {
    return {reinterpret_cast<const std::byte*>(values.data()), values.size_bytes()};
  }

  // Without moving particles each table holds one zero record, and a
  // larger one left from an earlier rebuild is given back first.
  template <class Q>
  RenderResult<bool> upload_motion(const D& device, Q& queue) {
    using trevanix::core::err;
    static constexpr std::array<std::byte, sizeof(ParticleMotionGpu)> kZero{};
    const bool still = staging.moving == 0;
    if (still) {
      if (previous_capacity > 256) previous_centers.reset(), previous_capacity = 0;
      if (motion_capacity > 256) motion.reset(), motion_capacity = 0;
    }
    const auto previous_bytes =
        still ? std::span<const std::byte>(kZero.data(), sizeof(PreviousCentre))
              : bytes(std::span<const PreviousCentre>(staging.previous));
    const auto motion_bytes = still ? std::span<const std::byte>(kZero)
                                    : bytes(std::span<const ParticleMotionGpu>(staging.motion));
    auto previous =
        GrowBuffer<D>::upload_bytes(device, queue, "primitive previous centers", previous_bytes,
                                    previous_centers, previous_capacity);
    if (!previous.ok()) return err(std::move(previous).error());
    auto moved = GrowBuffer<D>::upload_bytes(device, queue, "primitive particle motion table",
                                             motion_bytes, motion, motion_capacity);
    if (!moved.ok()) return err(std::move(moved).error());
    return previous.value() || moved.value();
  }

  void bind(const D& device, const PrimitiveLayouts<D>& layouts) {
    using Binding = typename D::BufferBinding;
    table_group.emplace(device.create_bind_group(typename D::BindGroupDesc{
        "group2: primitive table",
        layouts.table,
        {{0, Binding{*primitives}}, {1, Binding{*previous_centers}}, {2, Binding{*motion}}}}));
    motion_group.emplace(device.create_bind_group(typename D::BindGroupDesc{
        "group2: primitive particle motion",
        layouts.particle_motion,
        {{0, Binding{*primitives}}, {1, Binding{*previous_centers}}, {2, Binding{*motion}}}}));
    shadow_group.emplace(device.create_bind_group(typename D::BindGroupDesc{
        "group2: primitive shadow casters", layouts.shadow_casters, {{6, Binding{*primitives}}}}));
  }
};

}  // namespace vexora::render
