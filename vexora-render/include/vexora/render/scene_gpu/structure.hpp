// GpuStructure: the GPU side of one placed structure. It keeps the 240-byte
// model record every structure shader reads (transform, inverse, previous
// transform, picking page tokens) and the buffers of two-frame trajectory
// interpolation; `sync` brings them up to date once per frame and
// `record_trajectories` records the interpolation dispatches into the frame's
// compute prologue. Generic over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/core/structure/trajectory.hpp"
#include "vexora/math/bounds/bvh.hpp"
#include "vexora/math/mat4.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/passes/compute_dispatch.hpp"
#include "vexora/render/scene_gpu/gpu_asset.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"

namespace vexora::render {

// WGSL `TrajectoryUniforms` of the "trajectory interpolation" program.
struct TrajectoryUniforms {
  float alpha = 0.0f;
  float previous_alpha = 0.0f;
  std::uint32_t count = 0;  // atoms, saturated to 32 bits
  std::uint32_t padding = 0;
};
static_assert(sizeof(TrajectoryUniforms) == 16);

// WGSL `ModelUniforms`, group 2 binding 2 of the structure shaders.
struct ModelUniforms {
  std::array<float, 16> model_to_world{};
  std::array<float, 16> world_to_model{};
  std::array<float, 16> previous_model_to_world{};
  std::array<std::uint32_t, 4> pick_pages_a{};  // kinds 0-3
  std::array<std::uint32_t, 4> pick_pages_b{};  // kinds 4-7
  std::array<std::uint32_t, 4> pick_pages_c{};  // kind 8, then three empty tokens
};
static_assert(sizeof(ModelUniforms) == 240);

// The interpolation program: one invocation per coordinate, so neighbouring
// lanes read neighbouring floats.
inline constexpr std::string_view kTrajectoryInterpolationWgsl = R"(
struct TrajectoryUniforms {
  alpha: f32,
  previous_alpha: f32,
  count: u32,
  padding: u32,
};

@group(0) @binding(0) var<storage, read> frame_start: array<f32>;
@group(0) @binding(1) var<storage, read> frame_end: array<f32>;
@group(0) @binding(2) var<storage, read_write> output_positions: array<f32>;
@group(0) @binding(3) var<storage, read_write> previous_positions: array<f32>;
@group(0) @binding(4) var<uniform> trajectory: TrajectoryUniforms;

@compute @workgroup_size(64)
fn interpolate_trajectory(@builtin(global_invocation_id) id: vec3u,
                          @builtin(num_workgroups) groups: vec3u) {
  let index = id.x + id.y * groups.x * 64u;
  // index / 3 rather than count * 3: the product wraps for counts above 2^32 / 3.
  if (index / 3u >= trajectory.count) {
    return;
  }
  let start = frame_start[index];
  let delta = frame_end[index] - start;
  output_positions[index] = fma(delta, trajectory.alpha, start);
  previous_positions[index] = fma(delta, trajectory.previous_alpha, start);
}
)";

struct TrajectoryDispatch {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
  friend bool operator==(const TrajectoryDispatch&, const TrajectoryDispatch&) = default;
};

// g = ceil(3 count / 64) workgroups, as y = ceil(g / 65535) rows of
// x = ceil(g / y), so that neither dimension passes the WebGPU maximum. A
// count of 0 dispatches nothing (x = y = 0).
inline TrajectoryDispatch trajectory_dispatch(std::uint32_t count) {
  const ComputeDispatch groups = compute_dispatch(std::uint64_t{count} * 3);
  return {groups.x, groups.y, groups.z};
}

// Frame buffers are sized by powers of two, at least 256 bytes.
inline std::uint64_t trajectory_buffer_size(std::uint64_t bytes) {
  if (bytes <= 256) return 256;
  if (bytes > (std::uint64_t{1} << 63)) return bytes;  // no power of two above; creation refuses it
  return std::bit_ceil(bytes);
}

// The full inverse through cofactors and the reciprocal of the determinant
// (column-major). A singular matrix gives non-finite entries, as the
// reciprocal does.
std::array<float, 16> inverse_matrix(const std::array<float, 16>& m);

// The record as the shaders read it.
ModelUniforms model_uniforms(const std::array<float, 16>& current,
                             const std::array<float, 16>& previous,
                             const PickPages::EntityTokens& tokens);

// What sync reads of a placed structure.
struct StructureSyncInputs {
  std::array<float, 16> model{};
  const core::TrajectorySegment* trajectory = nullptr;
  // Revision values of the start and end frames.
  std::array<std::uint64_t, 2> frame_revisions{0, 0};
  // The structure's own trajectory hierarchy and its revision; without one
  // the asset's hierarchy (built once, on first use) serves.
  const math::Bvh* hierarchy = nullptr;
  std::uint64_t hierarchy_revision = 0;
  const core::StructureAsset* asset = nullptr;
};

inline StructureSyncInputs sync_inputs(const core::PlacedStructure& placed) {
  StructureSyncInputs inputs;
  inputs.model = placed.placement.c;
  if (placed.trajectory_segment) inputs.trajectory = &*placed.trajectory_segment;
  inputs.frame_revisions = placed.trajectory_revisions;
  if (placed.trajectory_bvh) inputs.hierarchy = &*placed.trajectory_bvh;
  // The store installs segment and hierarchy together and raises both frame
  // revisions then; the end frame's revision names the hierarchy.
  inputs.hierarchy_revision = placed.trajectory_revisions[1];
  inputs.asset = &placed.asset;
  return inputs;
}

template <class D>
struct GpuStructure {
  core::StructureHandle structure{};
  std::uint64_t binding_counter = 1;
  // The immutable upload it draws, shared with the GPU scene's asset list.
  std::shared_ptr<const GpuAsset> asset;

  // Trajectory interpolation.
  bool has_trajectory = false;
  bool interpolation_pending = false;
  std::optional<typename D::Buffer> frame_start;
  std::optional<typename D::Buffer> frame_end;
  std::optional<typename D::Buffer> interpolated;
  std::optional<typename D::Buffer> previous_interpolated;
  std::uint64_t frame_capacity = 0;
  std::optional<typename D::Buffer> trajectory_uniforms;
  std::optional<typename D::BindGroup> trajectory_bind_group;
  struct FrameIdentity {
    std::array<std::uint64_t, 2> revisions{0, 0};
    std::array<const void*, 2> data{nullptr, nullptr};
    friend bool operator==(const FrameIdentity&, const FrameIdentity&) = default;
  };
  std::optional<FrameIdentity> uploaded_frames;
  std::optional<float> cached_alpha;
  std::uint32_t interpolated_count = 0;
  bool previous_pending = false;

  // Placement hierarchy: only while the acceleration flag is set and a
  // trajectory plays. The host vector holds the two index arrays (primitive
  // table, then escape links) one after the other.
  std::optional<std::uint64_t> placement_bvh;  // the hierarchy revision built from
  std::optional<typename D::Buffer> bvh_nodes;
  std::uint64_t bvh_nodes_capacity = 0;
  GrowBuffer<D> bvh_indices;
  std::vector<std::uint32_t> host_indices;

  // Model transform.
  std::optional<typename D::Buffer> model_transform;
  std::optional<std::array<float, 16>> cached_model;  // cleared to force a write
  PickPages::EntityTokens page_tokens = filled_tokens();
  bool transform_changed = false;

  static PickPages::EntityTokens filled_tokens() {
    PickPages::EntityTokens tokens;
    tokens.fill(kEmptyPickToken);
    return tokens;
  }

  // Sets new page tokens; a change forces the model record to be rewritten
  // (it carries them). True when they changed.
  bool set_page_tokens(const PickPages::EntityTokens& tokens) {
    if (tokens == page_tokens) return false;
    page_tokens = tokens;
    cached_model.reset();
    return true;
  }

  // True when anything GPU-visible changed. Buffers replaced before a
  // failure stay replaced.
  template <class Q>
  RenderResult<bool> sync(const D& device, Q& queue, const StructureSyncInputs& inputs,
                          const typename D::BindGroupLayout& trajectory_layout,
                          bool acceleration) {
    auto trajectory = sync_trajectory(device, queue, inputs, trajectory_layout);
    if (!trajectory.ok()) return trevanix::core::err(std::move(trajectory).error());
    auto hierarchy = sync_hierarchy(device, queue, inputs, acceleration);
    if (!hierarchy.ok()) return trevanix::core::err(std::move(hierarchy).error());
    auto model = sync_model(device, queue, inputs.model);
    if (!model.ok()) return trevanix::core::err(std::move(model).error());
    return trajectory.value() || hierarchy.value() || model.value();
  }

 private:
  static RenderResult<typename D::Buffer> make_buffer(const D& device, std::string_view label,
                                                      std::uint64_t size, std::uint32_t usage) {
    auto made = device.create_buffer(typename D::BufferDesc{std::string(label), size, usage});
    if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
    return std::move(made).value();
  }

  static std::span<const std::byte> frame_bytes(const core::TrajectoryFrame& frame) {
    if (!frame.positions) return {};
    return std::as_bytes(std::span(*frame.positions));
  }

  template <class Q>
  RenderResult<bool> sync_trajectory(const D& device, Q& queue, const StructureSyncInputs& inputs,
                                     const typename D::BindGroupLayout& layout) {
    using trevanix::core::err;
    using V = typename D::Values;
    if (inputs.trajectory == nullptr) {
      const bool had = has_trajectory;
      has_trajectory = false;
      interpolation_pending = false;
      previous_pending = false;
      if (had) ++binding_counter;
      return had;
    }
    const core::TrajectorySegment& segment = *inputs.trajectory;
    static_assert(sizeof(math::Vec3) == 12);
    const std::uint64_t atoms = segment.start().size();
    const std::uint64_t bytes = atoms * 12;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(atoms, 0xFFFFFFFFu));
    const bool is_new = !has_trajectory;
    bool created = false;
    if (!frame_start || frame_capacity < bytes) {
      const std::uint64_t size = trajectory_buffer_size(bytes);
      const std::uint32_t frame_usage = V::usage_storage | V::usage_copy_dst;
      const std::pair<std::string_view, std::uint32_t> specs[] = {
          {"trajectory frame start", frame_usage},
          {"trajectory frame end", frame_usage},
          {"interpolated trajectory coordinates", V::usage_storage},
          {"previous interpolated trajectory coordinates", V::usage_storage},
      };
      std::optional<typename D::Buffer>* targets[] = {&frame_start, &frame_end, &interpolated,
                                                      &previous_interpolated};
      trajectory_bind_group.reset();
      uploaded_frames.reset();
      for (std::size_t i = 0; i < 4; ++i) {
        auto made = make_buffer(device, specs[i].first, size, specs[i].second);
        if (!made.ok()) return err(std::move(made).error());
        targets[i]->emplace(std::move(made).value());
      }
      frame_capacity = size;
      created = true;
    }
    if (!trajectory_uniforms) {
      auto made = make_buffer(device, "trajectory interpolation uniforms",
                              sizeof(TrajectoryUniforms), V::usage_uniform | V::usage_copy_dst);
      if (!made.ok()) return err(std::move(made).error());
      trajectory_uniforms.emplace(std::move(made).value());
      trajectory_bind_group.reset();
      created = true;
    }

    const FrameIdentity identity{
        inputs.frame_revisions,
        {segment.start().positions.get(), segment.end().positions.get()}};
    const bool frames_uploaded = uploaded_frames != identity;
    if (frames_uploaded) {
      const auto start = frame_bytes(segment.start());
      const auto end = frame_bytes(segment.end());
      if (!start.empty()) queue.write_buffer(*frame_start, 0, start);
      if (!end.empty()) queue.write_buffer(*frame_end, 0, end.first(std::min(end.size(), bytes)));
      uploaded_frames = identity;
    }

    const float alpha = segment.alpha();
    // Bit-wise, so that a NaN or a change of sign of zero also counts.
    const bool alpha_changed = cached_alpha && std::bit_cast<std::uint32_t>(*cached_alpha) !=
                                                   std::bit_cast<std::uint32_t>(alpha);
    const bool count_changed = cached_alpha && interpolated_count != count;
    const bool write =
        !cached_alpha || alpha_changed || count_changed || frames_uploaded || previous_pending;
    if (write) {
      const bool catch_up =
          previous_pending && !alpha_changed && !count_changed && !frames_uploaded;
      const float previous =
          (!cached_alpha || frames_uploaded || catch_up) ? alpha : *cached_alpha;
      const TrajectoryUniforms record{alpha, previous, count, 0};
      queue.write_buffer(*trajectory_uniforms, 0,
                         std::as_bytes(std::span<const TrajectoryUniforms, 1>(&record, 1)));
      previous_pending = cached_alpha && !frames_uploaded && (alpha_changed || count_changed);
      cached_alpha = alpha;
      interpolated_count = count;
    }

    if (!trajectory_bind_group) {
      using Binding = typename D::BufferBinding;
      trajectory_bind_group.emplace(device.create_bind_group(typename D::BindGroupDesc{
          "trajectory interpolation",
          layout,
          {{0, Binding{*frame_start}},
           {1, Binding{*frame_end}},
           {2, Binding{*interpolated}},
           {3, Binding{*previous_interpolated}},
           {4, Binding{*trajectory_uniforms}}}}));
    }

    if (write || created || is_new) interpolation_pending = true;
    has_trajectory = true;
    if (is_new || created) ++binding_counter;
    return write || created || frames_uploaded || is_new;
  }

  template <class Q>
  RenderResult<bool> sync_hierarchy(const D& device, Q& queue, const StructureSyncInputs& inputs,
                                    bool acceleration) {
    using trevanix::core::err;
    if (!acceleration || inputs.trajectory == nullptr) {
      if (!placement_bvh) return false;
      placement_bvh.reset();
      bvh_nodes.reset();
      bvh_nodes_capacity = 0;
      bvh_indices = GrowBuffer<D>{};
      ++binding_counter;
      return true;
    }
    if (placement_bvh == inputs.hierarchy_revision) return false;
    const math::Bvh* bvh = inputs.hierarchy;
    if (bvh == nullptr && inputs.asset != nullptr) {
      const math::BvhResult& built = inputs.asset->spatial_bvh();
      if (!built.ok()) {
        const math::BvhBuildError failure = built.error.value_or(math::BvhBuildError{});
        return err(RenderError::gpu_limit(failure.what, failure.index, failure.limit));
      }
      bvh = &*built.bvh;
    }
    static const math::Bvh kEmpty;
    if (bvh == nullptr) bvh = &kEmpty;
    host_indices.assign(bvh->indices.begin(), bvh->indices.end());
    host_indices.insert(host_indices.end(), bvh->escapes.begin(), bvh->escapes.end());
    static_assert(sizeof(math::BvhNode) == 32);
    const std::uint64_t node_bytes = bvh->nodes.size() * sizeof(math::BvhNode);
    if (!bvh_nodes || bvh_nodes_capacity < node_bytes) {
      constexpr std::string_view kLabel = "placement trajectory BVH nodes";
      const std::uint64_t limit = device.max_storage_buffer_binding_size();
      const auto size = grown_size(node_bytes, limit);
      if (!size) {
        return err(RenderError::gpu(gpu::GpuError::resource_limit(std::string(kLabel), limit)));
      }
      auto made = make_buffer(device, kLabel, *size,
                              D::Values::usage_storage | D::Values::usage_copy_dst);
      if (!made.ok()) return err(std::move(made).error());
      bvh_nodes.emplace(std::move(made).value());
      bvh_nodes_capacity = *size;
    }
    if (node_bytes != 0) queue.write_buffer(*bvh_nodes, 0, std::as_bytes(std::span(bvh->nodes)));
    auto uploaded = bvh_indices.upload(device, queue, "placement trajectory BVH indices",
                                       std::span<const std::uint32_t>(host_indices));
    if (!uploaded.ok()) return err(std::move(uploaded).error());
    ++binding_counter;
    placement_bvh = inputs.hierarchy_revision;
    return true;
  }

  template <class Q>
  RenderResult<bool> sync_model(const D& device, Q& queue, const std::array<float, 16>& current) {
    using V = typename D::Values;
    bool changed = false;
    if (!model_transform) {
      auto made = make_buffer(device, "model transform", sizeof(ModelUniforms),
                              V::usage_uniform | V::usage_copy_dst);
      if (!made.ok()) return trevanix::core::err(std::move(made).error());
      model_transform.emplace(std::move(made).value());
      cached_model.reset();
      ++binding_counter;
      changed = true;
    }
    // Compared as floats: a NaN never equals, so it is always rewritten.
    const bool equal = cached_model && std::equal(current.begin(), current.end(),
                                                  cached_model->begin());
    if (equal && !transform_changed) return changed;
    std::array<float, 16> previous = current;
    if (cached_model && !equal) {
      previous = *cached_model;
      transform_changed = true;
    } else {
      transform_changed = false;
    }
    const ModelUniforms record = model_uniforms(current, previous, page_tokens);
    queue.write_buffer(*model_transform, 0,
                       std::as_bytes(std::span<const ModelUniforms, 1>(&record, 1)));
    cached_model = current;
    return true;
  }
};

// One compute pass "trajectory interpolation" over every structure with a
// pending interpolation; false (nothing recorded) when none is pending.
template <class D, class Encoder, class Structures, class Timestamps>
bool record_trajectories(Structures& structures, Encoder& encoder,
                         const typename D::Pipeline& pipeline, const Timestamps& timestamps) {
  const bool any = std::any_of(structures.begin(), structures.end(), [](const auto& s) {
    return s.has_trajectory && s.interpolation_pending;
  });
  if (!any) return false;
  auto pass = encoder.begin_compute_pass(
      typename D::ComputePassDesc{"trajectory interpolation", timestamps});
  for (auto& s : structures) {
    if (!s.has_trajectory || !s.interpolation_pending || !s.trajectory_bind_group) continue;
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, *s.trajectory_bind_group);
    const TrajectoryDispatch groups = trajectory_dispatch(s.interpolated_count);
    pass.dispatch(groups.x, groups.y, groups.z);
    s.interpolation_pending = false;
  }
  return true;
}

}  // namespace vexora::render
