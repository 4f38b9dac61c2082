// PassRegistry: what the engine reads of the render passes: the layouts of
// the frame-input bind groups, the shared frame sampler, and which optional
// passes exist. This is the stand-in made from the plan alone; the registry
// built with the passes' shaders and pipelines takes its place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexora/render/engine/graph_setup.hpp"
#include "vexora/render/engine/profile.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/passes/specialization_base.hpp"

namespace vexora::render {

// An entry of a frame-input group that binds the shared sampler, not a
// texture.
inline constexpr ResourceId kSamplerEntry = 0xFFFFFFFEu;

// The entries of each frame-input layout, as resource ids whose formats give
// the binding kinds. Where a group binds one of several resources, the
// first stands for all; they share a format.
namespace frame_inputs {
inline constexpr std::array<ResourceId, 2> kAmbientOcclusion{0, 2};
inline constexpr std::array<ResourceId, 3> kOcclusionDenoise{5, 0, 2};
inline constexpr std::array<ResourceId, 5> kDeferredLighting{1, 2, 0, 18, 21};
inline constexpr std::array<ResourceId, 2> kTransparentOpaqueScene{18, 0};
inline constexpr std::array<ResourceId, 3> kTransparencyComposite{6, 9, 10};
inline constexpr std::array<ResourceId, 5> kTemporal{6, 0, 8, kSamplerEntry, 14};
inline constexpr std::array<ResourceId, 1> kDepthOfFieldTile{0};
inline constexpr std::array<ResourceId, 3> kDepthOfFieldGather{7, 0, 12};
inline constexpr std::array<ResourceId, 1> kBloomSource{15};
inline constexpr std::array<ResourceId, 3> kMotionBlur{13, 14, kSamplerEntry};
inline constexpr std::array<ResourceId, 4> kTonemap{7, 0, 10, 17};
}  // namespace frame_inputs

// One fragment-visible entry per bound resource: a Depth32Float texture
// binds as a depth texture, R32Uint as an unsigned texture, other formats as
// filterable float textures, and the sampler entry as a filtering sampler.
template <class D>
typename D::BindGroupLayout frame_input_layout(const D& device, std::string label,
                                               std::span<const ResourceId> entries,
                                               std::span<const TransientResourceDesc> resources) {
  using V = typename D::Values;
  typename D::BindGroupLayoutDesc desc;
  desc.label = std::move(label);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    typename decltype(desc.entries)::value_type entry{};
    entry.binding = static_cast<std::uint32_t>(i);
    entry.visibility = V::stage_fragment;
    if (entries[i] == kSamplerEntry) {
      entry.kind = V::kind_sampler;
      entry.param = V::param_filtering;
    } else if (resources[entries[i]].format == transient_format::Depth32Float) {
      entry.kind = V::kind_depth_texture_2d;
    } else if (resources[entries[i]].format == transient_format::R32Uint) {
      entry.kind = V::kind_texture_2d;
      entry.param = V::param_uint;
    } else {
      entry.kind = V::kind_texture_2d;
      entry.param = V::param_float;
    }
    desc.entries.push_back(entry);
  }
  return device.create_bind_group_layout(desc);
}

template <class D>
struct PassRegistry {
  using Layout = typename D::BindGroupLayout;

  Layout ambient_occlusion;
  Layout occlusion_denoise;
  Layout deferred_lighting;
  Layout transparent_opaque_scene;
  Layout transparency_composite;
  Layout temporal;
  Layout tonemap;
  // Present exactly when the pass object exists.
  std::optional<Layout> depth_of_field_tile;
  std::optional<Layout> depth_of_field_gather;
  std::optional<Layout> bloom_source;
  std::optional<Layout> motion_blur;
  typename D::Sampler frame_sampler;

  bool has_depth_of_field() const { return depth_of_field_tile.has_value(); }
  bool has_bloom() const { return bloom_source.has_value(); }
  bool has_motion_blur() const { return motion_blur.has_value(); }

  // The base pipelines that pipeline specialisation makes variants of, one
  // per family that has one.
  std::span<const SpecializationBase> specialization_bases() const {
    return stand_in_specialization_bases();
  }

  // The optional passes exist as the plan turns their effects on.
  static PassRegistry stand_in(const D& device, const ResolvedRenderPlan& plan) {
    const std::vector<TransientResourceDesc> table = realtime_resources();
    auto layout = [&](const char* label, std::span<const ResourceId> entries) {
      return frame_input_layout(device, std::string("group1: ") + label, entries, table);
    };
    namespace fi = frame_inputs;
    PassRegistry registry{
        layout("ambient occlusion frame inputs", fi::kAmbientOcclusion),
        layout("occlusion denoise frame inputs", fi::kOcclusionDenoise),
        layout("deferred lighting frame inputs", fi::kDeferredLighting),
        layout("transparent opaque-scene inputs", fi::kTransparentOpaqueScene),
        layout("weighted transparency composite inputs", fi::kTransparencyComposite),
        layout("temporal frame inputs", fi::kTemporal),
        layout("tonemap temporal frame input", fi::kTonemap),
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        device.create_filtering_sampler("shared frame sampler"),
    };
    if (plan.depth_of_field.on()) {
      registry.depth_of_field_tile =
          layout("depth-of-field tile classification input", fi::kDepthOfFieldTile);
      registry.depth_of_field_gather =
          layout("depth-of-field gather inputs", fi::kDepthOfFieldGather);
    }
    if (plan.bloom.enabled != 0) {
      registry.bloom_source = layout("bloom stage source", fi::kBloomSource);
    }
    if (plan.motion_blur.enabled != 0) {
      registry.motion_blur = layout("motion blur source and vectors", fi::kMotionBlur);
    }
    return registry;
  }
};

}  // namespace vexora::render
