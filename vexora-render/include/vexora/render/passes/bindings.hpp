// FrameBindings: the per-frame bind groups through which the passes sample
// the transient textures, built from the texture pool after every rebuild.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexora/render/graph/pool.hpp"
#include "vexora/render/passes/registry.hpp"

namespace vexora::render {

// The two temporal histories.
inline constexpr ResourceId kHistoryA = 7;
inline constexpr ResourceId kHistoryB = 8;

template <class D>
struct FrameBindings {
  using Group = typename D::BindGroup;

  // A group whose pass does not exist yet is absent (or empty).
  std::optional<Group> ambient_occlusion;
  std::optional<Group> occlusion_denoise;
  std::optional<Group> deferred_lighting;
  std::optional<Group> transparent_opaque_scene;
  std::optional<Group> transparency_composite;
  // Built in the order (6, 8), (6, 7), (11, 8), (11, 7).
  std::vector<Group> temporal_groups;
  // One group for the latest effect image, or one per history (A, B).
  std::vector<Group> tonemap;
  std::optional<Group> depth_of_field_tile;
  std::vector<Group> depth_of_field_gather;  // A, B; empty without depth of field
  // The source groups (as the tonemap's), then 15, then 16; empty without bloom.
  std::vector<Group> bloom;
  std::vector<Group> motion_blur;  // 13, or A and B; empty without motion blur

  // current: 0 for "HDR lighting" (6), 1 for "composited HDR" (11); history:
  // 0 for B (8), 1 for A (7).
  const Group& temporal(std::uint32_t current, std::uint32_t history) const {
    return temporal_groups[current * 2 + history];
  }
};

namespace bindings_detail {

template <class D>
typename D::BindGroup group(const D& device, const std::string& label,
                            const typename D::BindGroupLayout& layout,
                            const TransientPool<D>& pool, const typename D::Sampler* sampler,
                            std::span<const ResourceId> entries) {
  typename D::BindGroupDesc desc{label, std::cref(layout), {}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto binding = static_cast<std::uint32_t>(i);
    if (entries[i] == kSamplerEntry) {
      // Callers bind a sampler entry only when the registry has one.
      desc.entries.push_back({binding, typename D::SamplerBinding{std::cref(*sampler)}});
    } else {
      desc.entries.push_back(
          {binding, typename D::TextureViewBinding{std::cref(*pool.view(entries[i]))}});
    }
  }
  return device.create_bind_group(desc);
}

}  // namespace bindings_detail

// The groups of the pool's views, or nothing when the table is short, a
// resource an always-built group binds has no slot, or the graph holds an
// optional effect the registry was not built for. A pass the registry has
// no object for yet gets no group. Creation errors surface at the device's
// next error check.
template <class D>
std::optional<FrameBindings<D>> build_frame_bindings(const D& device,
                                                     const TransientPool<D>& pool,
                                                     std::size_t resource_count,
                                                     const PassRegistry<D>& registry) {
  if (resource_count < 22) return std::nullopt;
  for (ResourceId id : {0u, 1u, 2u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 14u, 18u, 21u}) {
    if (!pool.has_slot(id)) return std::nullopt;
  }
  const bool dof = pool.has_slot(12);
  const bool bloom = pool.has_slot(17);
  const bool blur = pool.has_slot(22);
  if ((dof && !registry.has_depth_of_field()) || (bloom && !registry.has_bloom()) ||
      (blur && !registry.has_motion_blur())) {
    return std::nullopt;
  }
  if (bloom && !(pool.has_slot(15) && pool.has_slot(16))) return std::nullopt;

  // The latest effect image, when an effect wrote one: an effect whose pass
  // is not built yet writes nothing, and the stages after it read the
  // history written this sample instead.
  std::optional<ResourceId> latest;
  if (blur && registry.motion_blur_inputs() != nullptr) {
    latest = 22;
  } else if (pool.has_slot(13) && registry.depth_of_field_gather_inputs() != nullptr) {
    latest = 13;
  }
  std::vector<ResourceId> sources;
  if (latest) {
    sources = {*latest};
  } else {
    sources = {kHistoryA, kHistoryB};
  }

  auto make = [&](const char* label, const typename D::BindGroupLayout& layout,
                  std::initializer_list<ResourceId> entries) {
    return bindings_detail::group(device, label, layout, pool, registry.sampler(),
                                  std::span<const ResourceId>(entries.begin(), entries.size()));
  };
  auto maybe = [&](const char* label, const typename D::BindGroupLayout* layout,
                   std::initializer_list<ResourceId> entries) {
    std::optional<typename D::BindGroup> group;
    if (layout != nullptr) group = make(label, *layout, entries);
    return group;
  };
  const ResourceId tonemap_extra = bloom ? 17 : 1;
  FrameBindings<D> b{
      maybe("ambient occlusion frame inputs", registry.ambient_occlusion_inputs(), {0, 2}),
      maybe("occlusion denoise frame inputs", registry.occlusion_denoise_inputs(), {5, 0, 2}),
      maybe("deferred lighting frame inputs", registry.deferred_lighting_inputs(),
            {1, 2, 0, 18, 21}),
      maybe("transparent opaque-scene inputs", registry.transparent_opaque_scene_inputs(),
            {18, 0}),
      maybe("weighted transparency composite inputs", registry.transparency_composite_inputs(),
            {6, 9, 10}),
      {},
      {},
      std::nullopt,
      {},
      {},
      {},
  };
  // The temporal and motion-blur groups bind the sampler: without it (no
  // temporal pass, no stand-in) neither exists.
  const bool sampled = registry.sampler() != nullptr;
  if (const auto* layout = registry.temporal_inputs(); layout != nullptr && sampled) {
    for (ResourceId current : {6u, 11u}) {
      for (ResourceId history : {kHistoryB, kHistoryA}) {
        b.temporal_groups.push_back(
            make("temporal frame inputs", *layout, {current, 0, history, kSamplerEntry, 14}));
      }
    }
  }
  if (dof && registry.depth_of_field_tile_inputs() != nullptr &&
      registry.depth_of_field_gather_inputs() != nullptr) {
    b.depth_of_field_tile =
        make("depth-of-field tile classification input", *registry.depth_of_field_tile_inputs(),
             {0});
    for (ResourceId history : {kHistoryA, kHistoryB}) {
      b.depth_of_field_gather.push_back(
          make("depth-of-field gather inputs", *registry.depth_of_field_gather_inputs(),
               {history, 0, 12}));
    }
  }
  if (bloom && registry.bloom_inputs() != nullptr) {
    for (ResourceId source : sources) {
      b.bloom.push_back(make("bloom stage source", *registry.bloom_inputs(), {source}));
    }
    b.bloom.push_back(make("bloom stage source", *registry.bloom_inputs(), {15}));
    b.bloom.push_back(make("bloom stage source", *registry.bloom_inputs(), {16}));
  }
  if (blur && registry.motion_blur_inputs() != nullptr && sampled) {
    if (pool.has_slot(13) && registry.depth_of_field_gather_inputs() != nullptr) {
      b.motion_blur.push_back(make("motion blur source and vectors",
                                   *registry.motion_blur_inputs(), {13, 14, kSamplerEntry}));
    } else {
      for (ResourceId history : {kHistoryA, kHistoryB}) {
        b.motion_blur.push_back(make("motion blur source and vectors",
                                     *registry.motion_blur_inputs(),
                                     {history, 14, kSamplerEntry}));
      }
    }
  }
  if (const auto* layout = registry.tonemap_inputs(); layout != nullptr) {
    for (ResourceId source : sources) {
      b.tonemap.push_back(
          make("tonemap temporal frame input", *layout, {source, 0, 10, tonemap_extra}));
    }
  }
  return b;
}

}  // namespace vexora::render
