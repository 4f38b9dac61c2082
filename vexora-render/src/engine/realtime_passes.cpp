/*
 * Builds the set of render and compute passes a real-time frame uses and returns them together in
 * one registry. The work is first laid out as a list of steps, each of which makes one pass and
 * stores it in a slot of a registry owned by the building function. Without a seam the steps run
 * at once on several threads; if that attempt yields no registry but no device error either,
 * everything is built again in order so that the first failure can be reported. With a seam, or
 * when starting from a given step, the list runs in order on the calling thread. The steps point
 * into the registry and the scene, so both must stay in place until the last step has run.
 */
#include "vexora/render/engine/realtime_passes.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render {

using trevanix::core::err;
using Device = webgpu::WebGpuDevice;

namespace {

// Makes one pass into its registry slot; the error, if it failed.
using PassBuilder = std::function<std::optional<RenderError>(const PipelineMaker<Device>&)>;

// One pass still to be made. The list order is the registry's order, and a step's position in it
// is the index that the in-order build reports and accepts as a starting point.
struct PassStep {
  // Compiles enough to start first when passes are built at once, so that
  // no long one is left to run alone at the end.
  bool long_running;
  // Holds raw pointers to the scene and to the registry being filled, so it may be called only
  // while both are alive and the registry has not been moved.
  PassBuilder build;
};

// Shared tail of the steps: turns the result of a pass's create into the form a PassBuilder
// returns, where nullopt means success. The slot is written only on success, so a failed step
// leaves it as it was.
template <class Pass>
std::optional<RenderError> keep(std::optional<Pass>& slot, RenderResult<Pass> made) {
  // The error is moved out before the slot is touched; value() is reached only for a result that
  // is ok.
  if (!made.ok()) return std::move(made).error();
  slot.emplace(std::move(made).value());
  return std::nullopt;
}

// The registry's flags and its empty group, before any pass is made.
PassRegistry<Device> empty_registry(const Device& device, const ResolvedRenderPlan& plan) {
  PassRegistry<Device> registry;
  // These three flags decide which optional steps pass_steps adds, so they must be set before it
  // is called. A flag left false means that the matching slot stays empty in the finished
  // registry.
  registry.depth_of_field_planned = plan.depth_of_field.on();
  registry.bloom_planned = plan.bloom.enabled != 0;
  registry.motion_blur_planned = plan.motion_blur.enabled != 0;
  // Must be in place before pass_steps, which dereferences this optional to take the address of
  // the group's layout.
  registry.empty.emplace(EmptyGroup<Device>::create(device));
  return registry;
}

// Every pass of the frame, in the registry's order. Each step writes its own
// registry slot only, so steps may run on threads of their own.
std::vector<PassStep> pass_steps(std::uint8_t presentation_format, const GpuScene<Device>& scene,
                                 PassRegistry<Device>& registry) {
  // The steps outlive this call: they hold pointers, never references to
  // locals.
  const GpuScene<Device>* s = &scene;
  // Points at the caller's own registry. Moving that registry before the steps have run would
  // leave them writing into the moved-from object, which is why both builders move it out only at
  // the very end.
  PassRegistry<Device>* r = &registry;
  // The layouts several steps share are looked up once here; the address is into the scene, which
  // must outlive the steps.
  const Device::BindGroupLayout* per_frame = &scene.layout(kPerFrameLayout);
  const Device::BindGroupLayout* per_representation = &scene.layout(kPerRepresentationLayout);
  const Device::BindGroupLayout* cartoon = &scene.layout(kCartoonRepresentationLayout);
  const Device::BindGroupLayout* density_volume = &scene.layout(kDensityVolumeLayout);
  // Points inside the registry's optional empty group, so that group must not be emplaced again or
  // reset while steps are still to run.
  const Device::BindGroupLayout* empty = &registry.empty->layout;
  std::vector<PassStep> steps;

  // The opaque geometry passes come first.
  steps.push_back({true, [=](const PipelineMaker<Device>& m) {
                     // Layouts reached through s are looked up when the step runs, not when the
                     // list is made. In the concurrent build several threads may do this at once,
                     // so the scene must not change until all steps are done.
                     return keep(r->spheres,
                                 SpherePass::create(m, *per_frame, *per_representation, *empty,
                                                    &s->layout(kPagedChunkDrawingLayout)));
                   }});
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->points,
                                 PointPass::create(m, *per_frame, *per_representation, *empty,
                                                   &s->layout(kPagedChunkDrawingLayout),
                                                   &s->layout(kGenericPointRenderingLayout)));
                   }});
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(
                         r->generic_instances,
                         GenericInstancePass::create(m, *per_frame, *empty,
                                                     s->layout(kGenericAnalyticInstancesLayout)));
                   }});
  steps.push_back({true, [=](const PipelineMaker<Device>& m) {
                     return keep(r->surfaces,
                                 SurfacePass::create(m, *per_frame, *per_representation, *empty));
                   }});
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->surface_fields,
                                 SurfaceFieldPass::create(m, s->layout(kSurfaceFieldOutputLayout),
                                                          s->layout(kSurfaceFieldInputLayout),
                                                          s->layout(kSurfaceFieldErosionLayout),
                                                          s->layout(kSurfaceFieldNormalsLayout)));
                   }});
  steps.push_back(
      {false, [=](const PipelineMaker<Device>& m) {
         return keep(r->surface_components,
                     SurfaceComponentPass::create(m, s->layout(kSurfaceComponentWorkingSetLayout)));
       }});
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->bonds,
                                 BondPass::create(m, *per_frame, *per_representation, *empty,
                                                  &s->layout(kPagedBondDrawingLayout)));
                   }});
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->cartoons, CartoonPass::create(m, *per_frame, *cartoon, *empty));
                   }});
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->primitives,
                                 PrimitivePass::create(m, *per_frame, *empty,
                                                       s->layout(kPrimitiveTableLayout),
                                                       &s->layout(kCompactLigandPosesLayout)));
                   }});

  // Visibility culling: a long chain of compute pipelines made one after
  // another.
  steps.push_back(
      {true, [=](const PipelineMaker<Device>& m) {
         // Gets m.device instead of the maker, so neither the seam nor the build queue is handed
         // to this pass. The trajectory and particle motion steps do the same.
         return keep(
             r->cull,
             CullPass::create(
                 m.device,
                 CullLayouts{&s->layout(kAtomCullSlotLayout), &s->layout(kBondCullSlotLayout),
                             &s->layout(kVisualEvaluationLayout), per_frame,
                             &s->layout(kPagedChunksLayout), &s->layout(kPagedBondsLayout),
                             &s->layout(kGenericPointCullingLayout),
                             &s->layout(kGenericInstanceCullingLayout),
                             &s->layout(kRelationCullingLayout),
                             &s->layout(kGenericInstanceTimelineLayout),
                             &s->layout(kAttributeTimelineLayout)}));
       }});

  // Depth of field, only when planned.
  if (r->depth_of_field_planned) {
    // An optional step shifts the index of all later ones. Ambient occlusion is step 11 when depth
    // of field is planned and step 10 when it is not, so an index is meaningful only together with
    // the plan it came from.
    steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                       return keep(r->depth_of_field_pass,
                                   DepthOfFieldPass::create(m, *per_frame, *empty));
                     }});
  }

  // Ambient occlusion and its denoise.
  steps.push_back(
      {true, [=](const PipelineMaker<Device>& m) {
         return keep(r->ambient_occlusion_pass,
                     AmbientOcclusionPass::create(m, *per_frame, s->layout(kQualityTracingLayout)));
       }});
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->ao_denoise_pass, AoDenoisePass::create(m, *per_frame));
                   }});

  // Deferred lighting.
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->lighting, LightingPass::create(m, *per_frame));
                   }});

  // The scene-fit shadow map.
  steps.push_back({true, [=](const PipelineMaker<Device>& m) {
                     // Takes the layouts of several kinds of geometry at once, as the transparency
                     // step does. A change to the per-representation, cartoon or compact ligand
                     // pose layout therefore concerns these two passes as well as the passes that
                     // draw those kinds.
                     return keep(r->shadow, ShadowPass::create(
                                                m, *per_frame, *per_representation, *cartoon,
                                                *empty, &s->layout(kPrimitiveShadowCastersLayout),
                                                &s->layout(kCompactLigandPosesLayout)));
                   }});

  // Weighted blended transparency, the interaction glyphs and the labels,
  // then their composite.
  steps.push_back({true, [=](const PipelineMaker<Device>& m) {
                     return keep(r->oit,
                                 OitPass::create(m, *per_frame, *per_representation, *cartoon,
                                                 *density_volume,
                                                 s->layout(kCategoricalSegmentationLayout),
                                                 &s->layout(kPrimitiveTableLayout),
                                                 &s->layout(kCompactLigandPosesLayout),
                                                 &s->layout(kGenericPointRenderingLayout)));
                   }});
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->interactions,
                                 InteractionPass::create(m, *per_frame, *empty,
                                                         s->layout(kInteractionGlyphTableLayout)));
                   }});
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->relation_resolve,
                                 RelationResolvePass::create(
                                     m, s->layout(kDynamicRelationResolverLayout)));
                   }});
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->labels, LabelPass::create(m, *per_frame, *empty,
                                                              s->layout(kLabelDeclutterLayout),
                                                              s->layout(kVisibleLabelsLayout)));
                   }});
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->oit_composite, OitCompositePass::create(m));
                   }});

  // Temporal resolve.
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->temporal_pass, TemporalPass::create(m, *per_frame));
                   }});

  // Bloom and motion blur, only when planned.
  if (r->bloom_planned) {
    steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                       return keep(r->bloom_pass, BloomPass::create(m, *per_frame));
                     }});
  }
  if (r->motion_blur_planned) {
    steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                       return keep(r->motion_blur_pass, MotionBlurPass::create(m, *per_frame));
                     }});
  }

  // Tonemap.
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     // The format is copied into the closure by [=], so it remains valid after
                     // pass_steps returns. The overlays are given the same value because they draw
                     // over the tonemapped output.
                     return keep(r->tonemap_pass,
                                 TonemapPass::create(m, presentation_format, *per_frame));
                   }});

  // Screen overlays, over the tonemapped output.
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->overlays,
                                 OverlayPass::create(m, presentation_format, *per_frame, *empty,
                                                     s->layout(kScreenOverlaysLayout)));
                   }});

  // Structure trajectory interpolation, recorded by the frame prologue.
  steps.push_back(
      {false, [=](const PipelineMaker<Device>& m) {
         return keep(r->trajectory,
                     TrajectoryPass::create(m.device, s->layout(kTrajectoryInterpolationLayout)));
       }});

  // Temporal occupancy accumulation, recorded by the frame prologue.
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->occupancy,
                                 OccupancyPass::create(m, s->layout(kTemporalOccupancyLayout)));
                   }});

  // Particle advection, recorded by the frame prologue.
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->particle_motion,
                                 ParticleMotionPass::create(
                                     m.device, s->layout(kPrimitiveParticleMotionLayout)));
                   }});

  // Ribbon poses, recorded by the frame prologue once per image.
  steps.push_back({false, [=](const PipelineMaker<Device>& m) {
                     return keep(r->ribbon_poses,
                                 RibbonPosePass::create(m, *empty, s->layout(kRibbonPosesLayout)));
                   }});
  // Holds 26 steps when no optional effect is planned and 29 when depth of field, bloom and motion
  // blur all are.
  return steps;
}

// One after another, in the registry's order, from step `first` on; the
// first failure ends it.
RenderResult<PassRegistry<Device>> build_in_order(const Device& device,
                                                  std::uint8_t presentation_format,
                                                  const GpuScene<Device>& scene,
                                                  const ResolvedRenderPlan& plan,
                                                  const RenderPipelineSeam<Device>* seam,
                                                  std::size_t first = 0,
                                                  std::size_t* step_index = nullptr) {
  const PipelineMaker<Device> maker{device, seam};
  // A failure returns early: the registry local is dropped, which releases
  // the passes it holds.
  PassRegistry<Device> registry = empty_registry(device, plan);
  // Built after the registry has reached its final place in this function, because the steps keep
  // its address.
  const std::vector<PassStep> steps = pass_steps(presentation_format, scene, registry);
  // Steps before `first` are skipped and their slots stay empty. With no optional effect planned,
  // a `first` of 20 begins at tonemap. A `first` at or past the end runs nothing and still
  // succeeds, giving a registry with just its flags and empty group.
  for (std::size_t i = first; i < steps.size(); ++i) {
    // Written before the step runs, so after a failure it names the step that failed. After a
    // success it holds the last step, and it is left untouched when no step ran.
    if (step_index != nullptr) *step_index = i;
    if (auto failed = steps[i].build(maker)) return err(std::move(*failed));
  }
  return registry;
}

// Every pass on a thread of the device's concurrent creation. None when
// anything failed: building in order then says what, as it always did.
RenderResult<std::optional<PassRegistry<Device>>> build_concurrently(
    const Device& device, std::uint8_t presentation_format, const GpuScene<Device>& scene,
    const ResolvedRenderPlan& plan) {
  BuildQueue queue;
  // No seam here, since its calls would come from several threads; the queue lets a pass hand over
  // pieces of its own work.
  const PipelineMaker<Device> maker{device, nullptr, &queue};
  PassRegistry<Device> registry = empty_registry(device, plan);
  std::vector<PassStep> steps = pass_steps(presentation_format, scene, registry);
  // Moves the six long steps to the front: spheres, surfaces, culling, ambient occlusion, shadow,
  // transparency, then points and the rest in their old order. From here on an index no longer
  // matches the registry's order, so it must not be reported as a step index.
  std::stable_partition(steps.begin(), steps.end(),
                        [](const PassStep& step) { return step.long_running; });
  // Sized up front so that each task writes an element of its own and the vector never reallocates
  // while threads are using it.
  std::vector<std::optional<RenderError>> failures(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Captures i by value because the loop variable changes, and the rest by reference. Those
    // locals must therefore outlive every task.
    queue.push([&, i] { failures[i] = steps[i].build(maker); });
  }
  // Every thread takes pieces from the one queue: a pass that splits into
  // pieces hands them to whichever threads are free.
  const std::vector<std::function<void()>> workers(
      std::max(1u, std::thread::hardware_concurrency()), [&queue] { queue.work(); });
  // The registry and failures are read only after this call, once the workers have written them.
  auto clean = device.create_concurrently(workers);
  // A device error ends the build here and is passed on; it does not lead to the in-order attempt.
  if (!clean.ok()) return err(RenderError::gpu(std::move(clean).error()));
  const bool failed = std::any_of(failures.begin(), failures.end(),
                                  [](const auto& failure) { return failure.has_value(); });
  // The errors gathered in failures are dropped, together with the partly filled registry. The
  // empty optional inside a successful result tells realtime_passes to build again in order.
  if (!clean.value() || failed) return std::optional<PassRegistry<Device>>();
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
    // A null seam pointer and a seam that holds nothing are treated alike, and both take this
    // path.
    auto built = build_concurrently(device, presentation_format, scene, plan);
    if (!built.ok()) return err(std::move(built).error());
    // An empty optional falls through to the in-order build below, which starts with a fresh
    // registry and makes all passes again.
    if (built.value()) return std::move(*built.value());
  }
  return build_in_order(device, presentation_format, scene, plan, seam);
}

RenderResult<PassRegistry<Device>> realtime_passes_from(const Device& device,
                                                        std::uint8_t presentation_format,
                                                        const GpuScene<Device>& scene,
                                                        const ResolvedRenderPlan& plan,
                                                        const RenderPipelineSeam<Device>* seam,
                                                        std::size_t first,
                                                        std::size_t* step_index) {
  // Runs in order even without a seam, since `first` and the reported index have meaning only in
  // the registry's order.
  return build_in_order(device, presentation_format, scene, plan, seam, first, step_index);
}

}  // namespace vexora::render
