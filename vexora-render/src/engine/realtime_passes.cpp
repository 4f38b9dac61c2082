#include "vexora/render/engine/realtime_passes.hpp"

#include <utility>

#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render {

using trevanix::core::err;
using Device = webgpu::WebGpuDevice;

RenderResult<PassRegistry<Device>> realtime_passes(const Device& device,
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

  // The opaque geometry passes come first. The primitive and component
  // passes, which belong between the point and bond passes, keep empty
  // slots until their programs exist.
  const Device::BindGroupLayout& per_representation = scene.layout(kPerRepresentationLayout);
  const Device::BindGroupLayout& empty = registry.empty->layout;
  const Device::BindGroupLayout& paged_chunks = scene.layout(kPagedChunkDrawingLayout);
  auto spheres = SpherePass::create(maker, per_frame, per_representation, empty, &paged_chunks);
  if (!spheres.ok()) return err(std::move(spheres).error());
  registry.spheres.emplace(std::move(spheres).value());
  auto points = PointPass::create(maker, per_frame, per_representation, empty, &paged_chunks);
  if (!points.ok()) return err(std::move(points).error());
  registry.points.emplace(std::move(points).value());
  auto surfaces = SurfacePass::create(maker, per_frame, per_representation, empty);
  if (!surfaces.ok()) return err(std::move(surfaces).error());
  registry.surfaces.emplace(std::move(surfaces).value());
  auto fields = SurfaceFieldPass::create(
      maker, scene.layout(kSurfaceFieldOutputLayout), scene.layout(kSurfaceFieldInputLayout),
      scene.layout(kSurfaceFieldErosionLayout), scene.layout(kSurfaceFieldNormalsLayout));
  if (!fields.ok()) return err(std::move(fields).error());
  registry.surface_fields.emplace(std::move(fields).value());
  auto components =
      SurfaceComponentPass::create(maker, scene.layout(kSurfaceComponentWorkingSetLayout));
  if (!components.ok()) return err(std::move(components).error());
  registry.surface_components.emplace(std::move(components).value());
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

}  // namespace vexora::render
