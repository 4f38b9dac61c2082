// PassRegistry: the render passes of the frame, built once with the engine,
// and what the texture pool reads of them: the layouts of the frame-input
// bind groups, the sampler they share, and which optional passes exist.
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
#include "vexora/render/passes/ambient_occlusion_pass.hpp"
#include "vexora/render/passes/ao_denoise_pass.hpp"
#include "vexora/render/passes/bloom_pass.hpp"
#include "vexora/render/passes/cull_pass.hpp"
#include "vexora/render/passes/depth_of_field_pass.hpp"
#include "vexora/render/passes/frame_input_layout.hpp"
#include "vexora/render/passes/generic_instance_pass.hpp"
#include "vexora/render/passes/geometry_passes.hpp"
#include "vexora/render/passes/interaction_pass.hpp"
#include "vexora/render/passes/label_pass.hpp"
#include "vexora/render/passes/lighting_pass.hpp"
#include "vexora/render/passes/motion_blur_pass.hpp"
#include "vexora/render/passes/occupancy_pass.hpp"
#include "vexora/render/passes/oit_pass.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/render/passes/primitive_pass.hpp"
#include "vexora/render/passes/relation_resolve_pass.hpp"
#include "vexora/render/passes/ribbon_pose_pass.hpp"
#include "vexora/render/passes/shadow_pass.hpp"
#include "vexora/render/passes/specialization_base.hpp"
#include "vexora/render/passes/surface_passes.hpp"
#include "vexora/render/passes/temporal_pass.hpp"
#include "vexora/render/passes/tonemap_pass.hpp"
#include "vexora/render/passes/trajectory_pass.hpp"

namespace vexora::render {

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

// The pass objects of the frame and the frame-input layouts the texture
// pool binds its groups with. `realtime_passes` fills the slots of the
// passes that exist, in construction order; a slot still empty records
// nothing and has no frame-input group. `stand_in` makes only the layouts,
// from the plan, for code that needs the frame inputs without passes.
template <class D>
struct PassRegistry {
  using Layout = typename D::BindGroupLayout;
  using Device = webgpu::WebGpuDevice;

  // Stand-in frame-input layouts; a built pass owns its own instead.
  std::optional<Layout> ambient_occlusion;
  std::optional<Layout> occlusion_denoise;
  std::optional<Layout> deferred_lighting;
  std::optional<Layout> transparent_opaque_scene;
  std::optional<Layout> transparency_composite;
  std::optional<Layout> temporal;
  std::optional<Layout> tonemap;
  std::optional<Layout> depth_of_field_tile;
  std::optional<Layout> depth_of_field_gather;
  std::optional<Layout> bloom_source;
  std::optional<Layout> motion_blur;
  std::optional<typename D::Sampler> frame_sampler;
  // Whether the plan enables each optional pass: fixed at construction,
  // whether or not the pass object itself exists yet.
  bool depth_of_field_planned = false;
  bool bloom_planned = false;
  bool motion_blur_planned = false;

  // Built by realtime_passes, declared in construction order so that they
  // are released in reverse order.
  std::optional<EmptyGroup<Device>> empty;
  std::optional<SpherePass> spheres;
  std::optional<PointPass> points;
  std::optional<GenericInstancePass> generic_instances;
  std::optional<PrimitivePass> primitives;
  std::optional<SurfacePass> surfaces;
  std::optional<SurfaceFieldPass> surface_fields;
  std::optional<SurfaceComponentPass> surface_components;
  std::optional<BondPass> bonds;
  std::optional<CartoonPass> cartoons;
  std::optional<CullPass> cull;
  std::optional<DepthOfFieldPass> depth_of_field_pass;  // only when planned
  std::optional<AmbientOcclusionPass> ambient_occlusion_pass;
  std::optional<AoDenoisePass> ao_denoise_pass;
  std::optional<LightingPass> lighting;
  std::optional<ShadowPass> shadow;
  std::optional<OitPass> oit;
  std::optional<InteractionPass> interactions;
  std::optional<RelationResolvePass> relation_resolve;
  std::optional<LabelPass> labels;
  std::optional<OitCompositePass> oit_composite;
  std::optional<TemporalPass> temporal_pass;
  std::optional<BloomPass> bloom_pass;             // only when planned
  std::optional<MotionBlurPass> motion_blur_pass;  // only when planned
  std::optional<TonemapPass> tonemap_pass;
  std::optional<OverlayPass> overlays;
  std::optional<TrajectoryPass> trajectory;
  std::optional<OccupancyPass> occupancy;
  std::optional<ParticleMotionPass> particle_motion;
  std::optional<RibbonPosePass> ribbon_poses;

  bool has_depth_of_field() const { return depth_of_field_planned; }
  bool has_bloom() const { return bloom_planned; }
  bool has_motion_blur() const { return motion_blur_planned; }

  // The layout of each frame-input group, or null when its pass is absent.
  const Layout* ambient_occlusion_inputs() const {
    return ambient_occlusion_pass ? &ambient_occlusion_pass->inputs : of(ambient_occlusion);
  }
  const Layout* occlusion_denoise_inputs() const {
    return ao_denoise_pass ? &ao_denoise_pass->inputs : of(occlusion_denoise);
  }
  const Layout* deferred_lighting_inputs() const {
    return lighting ? &lighting->inputs : of(deferred_lighting);
  }
  const Layout* transparent_opaque_scene_inputs() const {
    return oit ? &oit->inputs : of(transparent_opaque_scene);
  }
  const Layout* transparency_composite_inputs() const {
    return oit_composite ? &oit_composite->inputs : of(transparency_composite);
  }
  const Layout* temporal_inputs() const {
    return temporal_pass ? &temporal_pass->inputs : of(temporal);
  }
  const Layout* tonemap_inputs() const {
    return tonemap_pass ? &tonemap_pass->inputs : of(tonemap);
  }
  const Layout* depth_of_field_tile_inputs() const {
    return depth_of_field_pass ? &depth_of_field_pass->tile_inputs : of(depth_of_field_tile);
  }
  const Layout* depth_of_field_gather_inputs() const {
    return depth_of_field_pass ? &depth_of_field_pass->gather_inputs : of(depth_of_field_gather);
  }
  const Layout* bloom_inputs() const { return bloom_pass ? &bloom_pass->inputs : of(bloom_source); }
  const Layout* motion_blur_inputs() const {
    return motion_blur_pass ? &motion_blur_pass->inputs : of(motion_blur);
  }
  // The sampler of the temporal and motion-blur groups.
  const typename D::Sampler* sampler() const {
    return temporal_pass ? &temporal_pass->sampler : of(frame_sampler);
  }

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
    PassRegistry registry;
    registry.ambient_occlusion = layout("ambient occlusion frame inputs", fi::kAmbientOcclusion);
    registry.occlusion_denoise = layout("occlusion denoise frame inputs", fi::kOcclusionDenoise);
    registry.deferred_lighting = layout("deferred lighting frame inputs", fi::kDeferredLighting);
    registry.transparent_opaque_scene =
        layout("transparent opaque-scene inputs", fi::kTransparentOpaqueScene);
    registry.transparency_composite =
        layout("weighted transparency composite inputs", fi::kTransparencyComposite);
    registry.temporal = layout("temporal frame inputs", fi::kTemporal);
    registry.tonemap = layout("tonemap temporal frame input", fi::kTonemap);
    registry.frame_sampler = device.create_filtering_sampler("shared frame sampler");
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
    registry.depth_of_field_planned = plan.depth_of_field.on();
    registry.bloom_planned = plan.bloom.enabled != 0;
    registry.motion_blur_planned = plan.motion_blur.enabled != 0;
    return registry;
  }

 private:
  template <class T>
  static const T* of(const std::optional<T>& value) {
    return value ? &*value : nullptr;
  }
};

}  // namespace vexora::render
