#include "vexora/render/passes/oit_pass.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/generic_instance_pass.hpp"
#include "vexora/render/passes/oit_draws.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = OitPass::Device;

constexpr ResourceId kFrameDepth = 0;
constexpr ResourceId kAccumulation = 9;
constexpr ResourceId kRevealage = 10;
constexpr ResourceId kComposited = 11;
constexpr ResourceId kSegmentSource = 19;
constexpr ResourceId kSegmentLabel = 20;

using oit::transparency_depth;
using oit::transparency_targets;

RenderResult<VisualPipelineSet<Device>> transparent_set(
    const PipelineMaker<Device>& maker, std::string label, const Device::ShaderModule& module,
    std::string vertex, std::string fragment, const Device::BindGroupLayout& per_frame,
    const Device::BindGroupLayout& inputs, const Device::BindGroupLayout& group2) {
  return VisualPipelineSet<Device>::build(maker,
                                          VisualPipelineDesc<Device>{std::move(label),
                                                                     &module,
                                                                     std::move(vertex),
                                                                     std::move(fragment),
                                                                     {&per_frame, &inputs, &group2},
                                                                     transparency_targets(),
                                                                     transparency_depth()});
}

wg::ColorAttachment loaded(const wg::WebGpuTextureView& view) {
  return wg::ColorAttachment{std::cref(view), wg::Load{}};
}

// A generic point batch the transparency pass draws.
bool translucent_point_draw(const GpuPointBatch<Device>& batch) {
  return batch.translucent && batch.render_group.has_value() && batch.cull_output.has_value();
}

// The translucent generic point batches in table order, each from its own
// cull output; the member follows the batch's pipeline flags and is set
// only when they differ from the previous batch's.
void record_translucent_points(wg::WebGpuRenderPass& pass, const OitPass& self,
                               const GpuScene<Device>& scene) {
  if (!self.generic_point_set) return;
  std::optional<std::uint8_t> flags;
  for (const GpuPointBatch<Device>& batch : scene.semantic.point_batches.batches) {
    if (!translucent_point_draw(batch)) continue;
    if (flags != batch.visual.pipeline_flags) {
      flags = batch.visual.pipeline_flags;
      const std::size_t member = *flags >= 48 ? 2 : *flags >= 16 ? 1 : 0;
      pass.set_pipeline(self.generic_point_set->pipelines[member]);
    }
    pass.set_bind_group(2, *batch.render_group);
    pass.draw_indirect(*batch.cull_output, 0);
  }
}

// Whether the kind has anything to draw this frame.
bool qualifies(const FrameContext& context, OitKind kind) {
  const GpuScene<Device>& scene = context.scene;
  if (kind == OitKind::Primitives) {
    if (any_translucent_instance_draw(scene)) return true;
    const auto groups = scene.semantic.primitives.groups();
    const auto entries = scene.semantic.ligand_poses.groups();
    return (scene.semantic.primitives.table_group.has_value() &&
            std::any_of(groups.begin(), groups.end(),
                        [](const PrimitiveDrawGroup& g) { return g.translucent != 0; })) ||
           (scene.semantic.ligand_poses.bind_group.has_value() &&
            std::any_of(entries.begin(), entries.end(),
                        [](const LigandPoseDrawGroup& g) { return g.translucent != 0; }));
  }
  if (kind == OitKind::Volumes) {
    return any_volume_draw<Device>(std::span<const VolumeSlot<Device>>(scene.volume_slots));
  }
  if (kind == OitKind::Points && context.registry.oit->generic_point_set) {
    const auto& batches = scene.semantic.point_batches.batches;
    if (std::any_of(batches.begin(), batches.end(), translucent_point_draw)) return true;
  }
  return any_oit_draw<Device>(kind, std::span<const GpuSlot<Device>>(scene.slots),
                              std::span<const MeshSlot<Device>>(scene.mesh_slots),
                              scene.indirect_args.buffer().has_value());
}

void record_if_qualifying(FrameContext& context, OitKind kind) {
  if (!context.registry.oit || !qualifies(context, kind)) return;
  oit::record(context, kind);
}

}  // namespace

RenderResult<OitPass> OitPass::create(const PipelineMaker<Device>& maker,
                                      const Device::BindGroupLayout& per_frame,
                                      const Device::BindGroupLayout& per_representation,
                                      const Device::BindGroupLayout& cartoon,
                                      const Device::BindGroupLayout& density_volume,
                                      const Device::BindGroupLayout& segmentation,
                                      const Device::BindGroupLayout* primitive_table,
                                      const Device::BindGroupLayout* ligand_poses,
                                      const Device::BindGroupLayout* generic_points) {
  Device::BindGroupLayout inputs =
      frame_input_layout(maker.device, "group1: transparent opaque-scene inputs",
                         frame_inputs::kTransparentOpaqueScene, realtime_resources());
  auto set = [&](const char* label, const Device::ShaderModule& module, const char* vertex,
                 const char* fragment, const Device::BindGroupLayout& group2) {
    return transparent_set(maker, label, module, vertex, fragment, per_frame, inputs, group2);
  };

  auto sphere_module = maker.module("geometry_sphere", "geometry_sphere.wgsl");
  if (!sphere_module.ok()) return err(std::move(sphere_module).error());
  auto spheres = set("transparent sphere impostors", sphere_module.value(), "vs_sphere_transparent",
                     "fs_sphere_transparent", per_representation);
  if (!spheres.ok()) return err(std::move(spheres).error());
  auto clipped = set("clipped transparent sphere impostors", sphere_module.value(),
                     "vs_sphere_transparent", "fs_sphere_transparent_clipped", per_representation);
  if (!clipped.ok()) return err(std::move(clipped).error());

  auto surface_module = maker.module("implicit molecular surfaces", "surface/implicit.wgsl");
  if (!surface_module.ok()) return err(std::move(surface_module).error());
  auto analytic = set("transparent analytic molecular surfaces", surface_module.value(),
                      "vs_surface", "fs_surface_union_transparent", per_representation);
  if (!analytic.ok()) return err(std::move(analytic).error());
  auto field = set("transparent field molecular surfaces", surface_module.value(), "vs_surface",
                   "fs_surface_grid_transparent", per_representation);
  if (!field.ok()) return err(std::move(field).error());

  auto point_module = maker.module("geometry_point", "geometry_point.wgsl");
  if (!point_module.ok()) return err(std::move(point_module).error());
  auto points = set("transparent atom points", point_module.value(), "vs_point_transparent",
                    "fs_point_transparent", per_representation);
  if (!points.ok()) return err(std::move(points).error());
  std::optional<VisualPipelineSet<Device>> generic_point_set;
  if (generic_points != nullptr) {
    auto module =
        maker.module("transparent generic analytic points", "generic_analytic_points.wgsl");
    if (!module.ok()) return err(std::move(module).error());
    auto made = set("transparent generic analytic points", module.value(), "vs_generic_point",
                    "fs_generic_point_transparent", *generic_points);
    if (!made.ok()) return err(std::move(made).error());
    generic_point_set.emplace(std::move(made).value());
  }

  auto bond_module = maker.module("geometry_bond", "geometry_bond.wgsl");
  if (!bond_module.ok()) return err(std::move(bond_module).error());
  auto capsules = set("transparent bond capsules", bond_module.value(), "vs_bond_capsule",
                      "fs_bond_capsule_transparent", per_representation);
  if (!capsules.ok()) return err(std::move(capsules).error());
  auto wires = set("transparent bond wires", bond_module.value(), "vs_bond_line",
                   "fs_bond_line_transparent", per_representation);
  if (!wires.ok()) return err(std::move(wires).error());

  auto cartoon_module = maker.module("geometry_cartoon", "ribbon/geometry_cartoon.wgsl");
  if (!cartoon_module.ok()) return err(std::move(cartoon_module).error());
  auto cartoons = set("transparent cartoon ribbons", cartoon_module.value(), "vs_cartoon",
                      "fs_cartoon_transparent", cartoon);
  if (!cartoons.ok()) return err(std::move(cartoons).error());

  auto volume_module = maker.module("density volumes", "volume/density_volume.wgsl");
  if (!volume_module.ok()) return err(std::move(volume_module).error());
  static constexpr std::array<const char*, 5> kVolumeLabels{
      "direct density volumes", "density isosurfaces", "participating density media",
      "density volume slices", "liquid density surfaces"};
  std::vector<Device::Pipeline> volumes;
  for (std::size_t mode = 0; mode < kVolumeLabels.size(); ++mode) {
    auto made = maker.render(Device::RenderPipelineDesc{
        kVolumeLabels[mode],
        {&per_frame, &inputs, &density_volume},
        std::cref(volume_module.value()),
        "vs_volume",
        transparency_targets(),
        {{"VOLUME_RENDER_MODE", static_cast<double>(mode)}},
        "fs_volume",
        transparency_depth()});
    if (!made.ok()) return err(std::move(made).error());
    volumes.push_back(std::move(made).value());
  }

  auto segmentation_module =
      maker.module("categorical segmentation volumes", "segmentation/segmentation.wgsl");
  if (!segmentation_module.ok()) return err(std::move(segmentation_module).error());
  static constexpr std::array<const char*, 4> kSegmentationLabels{
      "categorical segmentation volumes", "categorical segmentation slices",
      "sparse categorical segmentation volumes", "sparse categorical segmentation slices"};
  std::vector<wg::ColorTarget> segment_targets = transparency_targets();
  segment_targets.push_back(
      {static_cast<std::uint8_t>(wg::BlendMode::Replace), Device::Values::format_r32_uint});
  segment_targets.push_back(
      {static_cast<std::uint8_t>(wg::BlendMode::Replace), Device::Values::format_r32_uint});
  std::vector<Device::Pipeline> segmentations;
  for (std::size_t variant = 0; variant < kSegmentationLabels.size(); ++variant) {
    auto made = maker.render(Device::RenderPipelineDesc{
        kSegmentationLabels[variant],
        {&per_frame, &inputs, &segmentation},
        std::cref(segmentation_module.value()),
        "vs_segmentation",
        segment_targets,
        {{"SEGMENTATION_SLICE_MODE", static_cast<double>(variant & 1)},
         {"SEGMENTATION_HASH_LOOKUP", static_cast<double>(variant >> 1)}},
        "fs_segmentation",
        transparency_depth()});
    if (!made.ok()) return err(std::move(made).error());
    segmentations.push_back(std::move(made).value());
  }

  std::optional<PrimitivePipelineSet> primitive_set;
  if (primitive_table != nullptr) {
    auto made = PrimitivePipelineSet::build(
        maker, per_frame, &inputs, *primitive_table,
        {"fs_primitive_ellipsoid_transparent", "fs_primitive_box_transparent",
         "fs_primitive_polygon_transparent", "fs_primitive_particle_transparent"},
        transparency_targets(), transparency_depth());
    if (!made.ok()) return err(std::move(made).error());
    primitive_set.emplace(std::move(made).value());
  }
  std::optional<LigandPosePipelineSet> ligand_pose_set;
  if (ligand_poses != nullptr) {
    auto made = LigandPosePipelineSet::geometry(true, maker, per_frame, &inputs, *ligand_poses,
                                                transparency_targets(), transparency_depth());
    if (!made.ok()) return err(std::move(made).error());
    ligand_pose_set.emplace(std::move(made).value());
  }

  return OitPass{std::move(inputs),
                 std::move(spheres).value(),
                 std::move(clipped).value(),
                 std::move(analytic).value(),
                 std::move(field).value(),
                 std::move(points).value(),
                 std::move(capsules).value(),
                 std::move(wires).value(),
                 std::move(cartoons).value(),
                 {std::move(volumes[0]), std::move(volumes[1]), std::move(volumes[2]),
                  std::move(volumes[3]), std::move(volumes[4])},
                 {std::move(segmentations[0]), std::move(segmentations[1]),
                  std::move(segmentations[2]), std::move(segmentations[3])},
                 std::move(primitive_set),
                 std::move(ligand_pose_set),
                 std::move(generic_point_set)};
}

void OitPass::clear(FrameContext& context) {
  const auto* accumulation = context.view(kAccumulation);
  const auto* revealage = context.view(kRevealage);
  if (accumulation == nullptr || revealage == nullptr || !context.scene.has_translucency()) {
    return;
  }
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "clear transparency accumulation",
      {wg::ColorAttachment{std::cref(*accumulation), wg::Clear<wg::Color>{{0, 0, 0, 0}}},
       wg::ColorAttachment{std::cref(*revealage), wg::Clear<wg::Color>{{1, 1, 1, 1}}}},
      std::nullopt,
      std::nullopt});
}

void OitPass::spheres(FrameContext& context) { record_if_qualifying(context, OitKind::Spheres); }
void OitPass::points(FrameContext& context) { record_if_qualifying(context, OitKind::Points); }
void OitPass::bonds(FrameContext& context) { record_if_qualifying(context, OitKind::Bonds); }
void OitPass::cartoons(FrameContext& context) { record_if_qualifying(context, OitKind::Cartoons); }
void OitPass::surfaces(FrameContext& context) { record_if_qualifying(context, OitKind::Surfaces); }
void OitPass::volumes(FrameContext& context) { record_if_qualifying(context, OitKind::Volumes); }
void OitPass::primitive(FrameContext& context) {
  record_if_qualifying(context, OitKind::Primitives);
}

void OitPass::segmentations(FrameContext& context) {
  if (!context.registry.oit) return;
  const GpuScene<Device>& scene = context.scene;
  const std::span<const SegmentationSlot<Device>> slots(scene.segmentation_slots);
  if (!any_segmentation_draw<Device>(slots)) return;
  const auto* depth = context.view(kFrameDepth);
  const auto* accumulation = context.view(kAccumulation);
  const auto* revealage = context.view(kRevealage);
  const auto* source = context.view(kSegmentSource);
  const auto* label = context.view(kSegmentLabel);
  if (depth == nullptr || accumulation == nullptr || revealage == nullptr || source == nullptr ||
      label == nullptr || context.bindings == nullptr ||
      !context.bindings->transparent_opaque_scene) {
    return;
  }
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "categorical segmentation volumes",
      {loaded(*accumulation), loaded(*revealage), loaded(*source), loaded(*label)},
      wg::DepthAttachment{std::cref(*depth), wg::Load{}, true},
      std::nullopt});
  pass.set_bind_group(0, scene.per_frame);
  pass.set_bind_group(1, *context.bindings->transparent_opaque_scene);
  record_segmentation_draws<Device>(pass, slots, context.registry.oit->segmentation_pipelines);
}

namespace oit {

std::vector<wg::ColorTarget> transparency_targets() {
  return {{static_cast<std::uint8_t>(wg::BlendMode::Additive), Device::Values::format_rgba16_float},
          {static_cast<std::uint8_t>(wg::BlendMode::Revealage), Device::Values::format_r8_unorm}};
}

wg::DepthState transparency_depth() {
  return {false, kDepthGreaterEqual, Device::Values::format_depth32_float};
}

void record(FrameContext& context, OitKind kind) {
  if (!context.registry.oit) return;
  const OitPass& self = *context.registry.oit;
  const auto* depth = context.view(kFrameDepth);
  const auto* accumulation = context.view(kAccumulation);
  const auto* revealage = context.view(kRevealage);
  if (depth == nullptr || accumulation == nullptr || revealage == nullptr ||
      context.bindings == nullptr || !context.bindings->transparent_opaque_scene) {
    return;
  }
  const GpuScene<Device>& scene = context.scene;
  // The depth attachment is read-only so that group 1 may sample the same
  // texture within the pass.
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(
      wg::RenderPassDesc{"weighted blended transparent geometry",
                         {loaded(*accumulation), loaded(*revealage)},
                         wg::DepthAttachment{std::cref(*depth), wg::Load{}, true},
                         std::nullopt});
  pass.set_bind_group(0, scene.per_frame);
  pass.set_bind_group(1, *context.bindings->transparent_opaque_scene);

  const std::span<const GpuSlot<Device>> slots(scene.slots);
  const std::optional<Device::Buffer>& arguments = scene.indirect_args.buffer();
  const Device::Buffer* args = arguments ? &*arguments : nullptr;
  std::optional<std::uint8_t> shading;
  switch (kind) {
    case OitKind::Spheres:
      record_oit_slot_draws<Device>(
          pass, kind, slots, args, {&self.sphere_set.pipelines, &self.clipped_sphere_set.pipelines},
          shading);
      break;
    case OitKind::Points:
      record_oit_slot_draws<Device>(pass, kind, slots, args, {&self.point_set.pipelines, nullptr},
                                    shading);
      record_translucent_points(pass, self, scene);
      break;
    case OitKind::Bonds:
      record_oit_slot_draws<Device>(pass, kind, slots, args,
                                    {&self.capsule_set.pipelines, &self.wire_set.pipelines},
                                    shading);
      break;
    case OitKind::Cartoons:
      record_oit_slot_draws<Device>(pass, kind, slots, nullptr,
                                    {&self.cartoon_set.pipelines, nullptr}, shading);
      record_oit_mesh_draws<Device>(pass, std::span<const MeshSlot<Device>>(scene.mesh_slots),
                                    self.cartoon_set.pipelines, shading);
      break;
    case OitKind::Surfaces:
      record_oit_slot_draws<Device>(
          pass, kind, slots, args,
          {&self.analytic_surface_set.pipelines, &self.field_surface_set.pipelines}, shading);
      break;
    case OitKind::Volumes:
      record_volume_draws<Device>(pass, std::span<const VolumeSlot<Device>>(scene.volume_slots),
                                  self.volume_pipelines);
      break;
    case OitKind::Primitives:
      // The rigid instance batches first, then the primitive table, then
      // the ligand poses.
      record_translucent_instances(pass, context);
      if (self.primitive_set && scene.semantic.primitives.table_group) {
        pass.set_bind_group(2, *scene.semantic.primitives.table_group);
        for (const PrimitiveDrawGroup& group : scene.semantic.primitives.groups()) {
          const Device::Pipeline* pipeline = self.primitive_set->of(group);
          if (group.translucent == 0 || pipeline == nullptr) continue;
          pass.set_pipeline(*pipeline);
          pass.draw(kQuadVertices, group.first, group.first + group.count);
        }
      }
      if (const GpuLigandPoses<Device>& poses = scene.semantic.ligand_poses;
          self.ligand_pose_set && poses.bind_group && poses.indirect()) {
        pass.set_bind_group(2, *poses.bind_group);
        for (const LigandPoseDrawGroup& entry : poses.groups()) {
          const Device::Pipeline* pipeline = self.ligand_pose_set->of(entry.shape);
          if (entry.translucent == 0 || pipeline == nullptr) continue;
          pass.set_pipeline(*pipeline);
          pass.draw_indirect(*poses.indirect(), entry.offset);
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace oit

RenderResult<OitCompositePass> OitCompositePass::create(const PipelineMaker<Device>& maker) {
  Device::BindGroupLayout inputs =
      frame_input_layout(maker.device, "group1: transparency composite inputs",
                         frame_inputs::kTransparencyComposite, realtime_resources());
  auto module = maker.module("weighted transparency composite", "transparency_composite.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  auto pipeline =
      fullscreen_pipeline(maker, "weighted transparency composite", {nullptr, &inputs},
                          module.value(), "fs_oit_composite", Device::Values::format_rgba16_float);
  if (!pipeline.ok()) return err(std::move(pipeline).error());
  return OitCompositePass{std::move(inputs), std::move(pipeline).value()};
}

void OitCompositePass::record(FrameContext& context) {
  const auto* target = context.view(kComposited);
  if (target == nullptr || context.bindings == nullptr || !context.registry.oit_composite ||
      !context.bindings->transparency_composite || !context.scene.has_translucency()) {
    return;
  }
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "weighted transparency composite",
      {wg::ColorAttachment{std::cref(*target), wg::Clear<wg::Color>{{0, 0, 0, 1}}}},
      std::nullopt,
      std::nullopt});
  pass.set_pipeline(context.registry.oit_composite->pipeline);
  // Group 0 reads nothing and is left unset.
  pass.set_bind_group(1, *context.bindings->transparency_composite);
  pass.draw(3, 0, 1);
}

}  // namespace vexora::render
