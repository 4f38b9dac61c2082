#include "vexora/render/engine/realtime_passes.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render {

using trevanix::core::err;
using Device = webgpu::WebGpuDevice;

namespace {

// One after another, in the registry's order; the first failure ends it.
RenderResult<PassRegistry<Device>> build_in_order(const Device& device,
                                                  std::uint8_t presentation_format,
                                                  const GpuScene<Device>& scene,
                                                  const ResolvedRenderPlan& plan,
                                                  const RenderPipelineSeam<Device>* seam) {
  const PipelineMaker<Device> maker{device, seam};
  const Device::BindGroupLayout& per_frame = scene.layout(kPerFrameLayout);
  // A failure returns early: the registry local is dropped, which releases
  // its passes in reverse order of their construction.
  PassRegistry<Device> registry;
  registry.depth_of_field_planned = plan.depth_of_field.on();
  registry.bloom_planned = plan.bloom.enabled != 0;
  registry.motion_blur_planned = plan.motion_blur.enabled != 0;
  registry.empty.emplace(EmptyGroup<Device>::create(device));

  // The opaque geometry passes come first. The primitive, surface, surface
  // field and component passes, which belong between the point and bond
  // passes, keep empty slots until their programs exist.
  const Device::BindGroupLayout& per_representation = scene.layout(kPerRepresentationLayout);
  const Device::BindGroupLayout& empty = registry.empty->layout;
  const Device::BindGroupLayout& paged_chunks = scene.layout(kPagedChunkDrawingLayout);
  auto spheres = SpherePass::create(maker, per_frame, per_representation, empty, &paged_chunks);
  if (!spheres.ok()) return err(std::move(spheres).error());
  registry.spheres.emplace(std::move(spheres).value());
  auto points = PointPass::create(maker, per_frame, per_representation, empty, &paged_chunks);
  if (!points.ok()) return err(std::move(points).error());
  registry.points.emplace(std::move(points).value());
  auto bonds = BondPass::create(maker, per_frame, per_representation, empty,
                                &scene.layout(kPagedBondDrawingLayout));
  if (!bonds.ok()) return err(std::move(bonds).error());
  registry.bonds.emplace(std::move(bonds).value());
  auto cartoons =
      CartoonPass::create(maker, per_frame, scene.layout(kCartoonRepresentationLayout), empty);
  if (!cartoons.ok()) return err(std::move(cartoons).error());
  registry.cartoons.emplace(std::move(cartoons).value());

  // Visibility culling.
  auto cull = CullPass::create(
      device,
      CullLayouts{&scene.layout(kAtomCullSlotLayout), &scene.layout(kBondCullSlotLayout),
                  &scene.layout(kVisualEvaluationLayout), &per_frame,
                  &scene.layout(kPagedChunksLayout), &scene.layout(kPagedBondsLayout), nullptr,
                  nullptr, nullptr, nullptr, &scene.layout(kAttributeTimelineLayout)});
  if (!cull.ok()) return err(std::move(cull).error());
  registry.cull.emplace(std::move(cull).value());

  // Depth of field, only when planned.
  if (registry.depth_of_field_planned) {
    auto depth_of_field = DepthOfFieldPass::create(maker, per_frame, empty);
    if (!depth_of_field.ok()) return err(std::move(depth_of_field).error());
    registry.depth_of_field_pass.emplace(std::move(depth_of_field).value());
  }

  // Ambient occlusion and its denoise.
  auto occlusion =
      AmbientOcclusionPass::create(maker, per_frame, scene.layout(kQualityTracingLayout));
  if (!occlusion.ok()) return err(std::move(occlusion).error());
  registry.ambient_occlusion_pass.emplace(std::move(occlusion).value());
  auto denoise = AoDenoisePass::create(maker, per_frame);
  if (!denoise.ok()) return err(std::move(denoise).error());
  registry.ao_denoise_pass.emplace(std::move(denoise).value());

  // Deferred lighting.
  auto lighting = LightingPass::create(maker, per_frame);
  if (!lighting.ok()) return err(std::move(lighting).error());
  registry.lighting.emplace(std::move(lighting).value());

  // The scene-fit shadow map.
  auto shadow = ShadowPass::create(maker, per_frame, per_representation,
                                   scene.layout(kCartoonRepresentationLayout), empty);
  if (!shadow.ok()) return err(std::move(shadow).error());
  registry.shadow.emplace(std::move(shadow).value());

  // Weighted blended transparency; the glyph, relation and label passes
  // between it and its composite keep empty slots.
  auto oit = OitPass::create(maker, per_frame, per_representation,
                             scene.layout(kCartoonRepresentationLayout));
  if (!oit.ok()) return err(std::move(oit).error());
  registry.oit.emplace(std::move(oit).value());
  auto composite = OitCompositePass::create(maker);
  if (!composite.ok()) return err(std::move(composite).error());
  registry.oit_composite.emplace(std::move(composite).value());

  // Temporal resolve.
  auto temporal = TemporalPass::create(maker, per_frame);
  if (!temporal.ok()) return err(std::move(temporal).error());
  registry.temporal_pass.emplace(std::move(temporal).value());

  // Bloom and motion blur, only when planned.
  if (registry.bloom_planned) {
    auto bloom = BloomPass::create(maker, per_frame);
    if (!bloom.ok()) return err(std::move(bloom).error());
    registry.bloom_pass.emplace(std::move(bloom).value());
  }
  if (registry.motion_blur_planned) {
    auto motion_blur = MotionBlurPass::create(maker, per_frame);
    if (!motion_blur.ok()) return err(std::move(motion_blur).error());
    registry.motion_blur_pass.emplace(std::move(motion_blur).value());
  }

  // Tonemap.
  auto tonemap = TonemapPass::create(maker, presentation_format, per_frame);
  if (!tonemap.ok()) return err(std::move(tonemap).error());
  registry.tonemap_pass.emplace(std::move(tonemap).value());

  // Overlays: an empty slot.

  // Structure trajectory interpolation, recorded by the frame prologue.
  auto trajectory = TrajectoryPass::create(device, scene.layout(kTrajectoryInterpolationLayout));
  if (!trajectory.ok()) return err(std::move(trajectory).error());
  registry.trajectory.emplace(std::move(trajectory).value());

  // Occupancy and particles: empty slots.
  return registry;
}

// Every pass on a thread of the device's concurrent creation. None when
// anything failed: building in order then says what, as it always did.
RenderResult<std::optional<PassRegistry<Device>>> build_concurrently(
    const Device& device, std::uint8_t presentation_format, const GpuScene<Device>& scene,
    const ResolvedRenderPlan& plan) {
  const PipelineMaker<Device> maker{device, nullptr, true};
  const Device::BindGroupLayout& per_frame = scene.layout(kPerFrameLayout);
  const Device::BindGroupLayout& per_representation = scene.layout(kPerRepresentationLayout);
  const Device::BindGroupLayout& cartoon = scene.layout(kCartoonRepresentationLayout);
  PassRegistry<Device> registry;
  registry.depth_of_field_planned = plan.depth_of_field.on();
  registry.bloom_planned = plan.bloom.enabled != 0;
  registry.motion_blur_planned = plan.motion_blur.enabled != 0;
  registry.empty.emplace(EmptyGroup<Device>::create(device));
  const Device::BindGroupLayout& empty = registry.empty->layout;

  std::optional<RenderResult<SpherePass>> spheres;
  std::optional<RenderResult<PointPass>> points;
  std::optional<RenderResult<BondPass>> bonds;
  std::optional<RenderResult<CartoonPass>> cartoons;
  std::optional<RenderResult<CullPass>> cull;
  std::optional<RenderResult<AmbientOcclusionPass>> occlusion;
  std::optional<RenderResult<AoDenoisePass>> denoise;
  std::optional<RenderResult<LightingPass>> lighting;
  std::optional<RenderResult<ShadowPass>> shadow;
  std::optional<RenderResult<OitPass>> oit;
  std::optional<RenderResult<OitCompositePass>> composite;
  std::optional<RenderResult<TemporalPass>> temporal;
  std::optional<RenderResult<TonemapPass>> tonemap;
  std::optional<RenderResult<TrajectoryPass>> trajectory;
  // The longest first, so that no long one is left to run alone at the end.
  const std::function<void()> tasks[] = {
      [&] { oit.emplace(OitPass::create(maker, per_frame, per_representation, cartoon)); },
      [&] {
        occlusion.emplace(
            AmbientOcclusionPass::create(maker, per_frame, scene.layout(kQualityTracingLayout)));
      },
      [&] { spheres.emplace(SpherePass::create(maker, per_frame, per_representation, empty)); },
      [&] {
        shadow.emplace(ShadowPass::create(maker, per_frame, per_representation, cartoon, empty));
      },
      [&] { bonds.emplace(BondPass::create(maker, per_frame, per_representation, empty)); },
      [&] { cartoons.emplace(CartoonPass::create(maker, per_frame, cartoon, empty)); },
      [&] { points.emplace(PointPass::create(maker, per_frame, per_representation, empty)); },
      [&] { tonemap.emplace(TonemapPass::create(maker, presentation_format, per_frame)); },
      [&] { lighting.emplace(LightingPass::create(maker, per_frame)); },
      [&] { denoise.emplace(AoDenoisePass::create(maker, per_frame)); },
      [&] { temporal.emplace(TemporalPass::create(maker, per_frame)); },
      [&] { composite.emplace(OitCompositePass::create(maker)); },
      [&] {
        cull.emplace(CullPass::create(
            device,
            CullLayouts{&scene.layout(kAtomCullSlotLayout), &scene.layout(kBondCullSlotLayout),
                        &scene.layout(kVisualEvaluationLayout), &per_frame,
                        &scene.layout(kPagedChunksLayout), &scene.layout(kPagedBondsLayout),
                        nullptr, nullptr, nullptr, nullptr,
                        &scene.layout(kAttributeTimelineLayout)}));
      },
      [&] {
        trajectory.emplace(
            TrajectoryPass::create(device, scene.layout(kTrajectoryInterpolationLayout)));
      },
  };
  auto clean = device.create_concurrently(tasks);
  if (!clean.ok()) return err(RenderError::gpu(std::move(clean).error()));
  const auto ok = [](const auto& slot) { return slot && slot->ok(); };
  if (!clean.value() || !ok(spheres) || !ok(points) || !ok(bonds) || !ok(cartoons) || !ok(cull) ||
      !ok(occlusion) || !ok(denoise) || !ok(lighting) || !ok(shadow) || !ok(oit) ||
      !ok(composite) || !ok(temporal) || !ok(tonemap) || !ok(trajectory)) {
    return std::optional<PassRegistry<Device>>();
  }
  registry.spheres.emplace(std::move(*spheres).value());
  registry.points.emplace(std::move(*points).value());
  registry.bonds.emplace(std::move(*bonds).value());
  registry.cartoons.emplace(std::move(*cartoons).value());
  registry.cull.emplace(std::move(*cull).value());
  registry.ambient_occlusion_pass.emplace(std::move(*occlusion).value());
  registry.ao_denoise_pass.emplace(std::move(*denoise).value());
  registry.lighting.emplace(std::move(*lighting).value());
  registry.shadow.emplace(std::move(*shadow).value());
  registry.oit.emplace(std::move(*oit).value());
  registry.oit_composite.emplace(std::move(*composite).value());
  registry.temporal_pass.emplace(std::move(*temporal).value());
  registry.tonemap_pass.emplace(std::move(*tonemap).value());
  registry.trajectory.emplace(std::move(*trajectory).value());
  return std::optional<PassRegistry<Device>>(std::move(registry));
}

}  // namespace

RenderResult<PassRegistry<Device>> realtime_passes(const Device& device,
                                                   std::uint8_t presentation_format,
                                                   const GpuScene<Device>& scene,
                                                   const ResolvedRenderPlan& plan,
                                                   const RenderPipelineSeam<Device>* seam) {
  // A seam sees each descriptor in turn, on the calling thread.
  if (seam == nullptr || !*seam) {
    auto built = build_concurrently(device, presentation_format, scene, plan);
    if (!built.ok()) return err(std::move(built).error());
    if (built.value()) return std::move(*built.value());
  }
  return build_in_order(device, presentation_format, scene, plan, seam);
}

}  // namespace vexora::render
