#include "vexora/render/passes/frame_prologue.hpp"

#include <optional>
#include <span>

#include "vexora/render/scene_gpu/quality_hardware.hpp"

namespace vexora::render {

using Device = webgpu::WebGpuDevice;

FramePrologue record_frame_prologue(GpuScene<Device>& scene, const PassRegistry<Device>& registry,
                                    Device::CommandEncoder& encoder, bool high_quality) {
  FramePrologue done;
  // 1. Attribute timelines, materialised in place in the property arena.
  if (registry.cull && registry.cull->attribute_timeline) {
    done.attribute_timelines =
        !scene.visual_properties.timelines.empty() || !scene.paged_attribute_timelines.empty();
    CullPass::record_attribute_timelines(*registry.cull->attribute_timeline, scene, encoder);
  }
  // 2. Rigid instance timelines, materialised into their own outputs.
  if (registry.cull && registry.cull->instance_timeline) {
    done.instance_timelines =
        CullPass::record_instance_timelines(*registry.cull->instance_timeline, scene, encoder);
  }
  // 3. Point timelines, into each kept batch's own output.
  if (registry.cull && registry.cull->point_timeline) {
    done.point_timelines = CullPass::record_point_timelines(*registry.cull->point_timeline,
                                                            scene.semantic.point_batches, encoder);
  }
  // 4. Particle motion: one step per sample.
  if (registry.particle_motion) {
    done.particle_motion = scene.semantic.primitives.record_particle_motion(
        encoder, registry.particle_motion->pipeline);
  }
  // 5. Structure trajectories.
  if (registry.trajectory) {
    done.trajectories = scene.record_trajectories(encoder, registry.trajectory->pipeline,
                                                  std::optional<webgpu::TimestampWrites>{});
  }
  // The ribbons posed for the image, against the coordinates just
  // interpolated.
  if (registry.ribbon_poses && registry.empty) {
    done.ribbon_poses =
        scene.record_ribbon_poses(encoder, registry.ribbon_poses->pipeline, registry.empty->group);
  }
  // 6. Paged trajectory windows, interpolated into the chunk coordinates.
  if (registry.cull && registry.cull->paged) {
    done.paged_trajectories =
        CullPass::record_paged_trajectories(registry.cull->paged->interpolate, scene, encoder);
  }
  // 7. The dynamic relation endpoints, against the sources moved above.
  done.sources_moved = done.point_timelines || done.trajectories || done.paged_trajectories;
  if (registry.relation_resolve) {
    scene.record_dynamic_relations(
        encoder, std::span<const Device::Pipeline>(registry.relation_resolve->pipelines),
        done.sources_moved);
  }
  // 8. The occupancy grids whose structure's coordinates moved. Each
  // pending surface field is computed once; the hardware-quality builds
  // close the prologue.
  if (registry.occupancy) {
    done.occupancies = scene.record_occupancies(encoder, registry.occupancy->pipelines());
  }
  if (registry.surface_fields) {
    SurfaceFieldPipelines<Device::Pipeline> pipelines = registry.surface_fields->pipelines();
    if (registry.surface_components) {
      pipelines.components = registry.surface_components->pipelines();
    }
    done.surface_fields = record_surface_fields(scene, encoder, pipelines);
  }
  scene.record_quality_hardware(encoder, high_quality);
  return done;
}

}  // namespace vexora::render
