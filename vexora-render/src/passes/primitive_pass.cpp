/*
 * Builds the GPU pipelines for shapes that are drawn analytically and for ligand poses, both for
 * the G-buffer and for shadows, and records the opaque draws of a frame. Each builder loads its
 * shader module first, then makes the pipelines that differ only in constants or entry points,
 * keeping every result in its own slot and returning an error if one failed. Recording filters the
 * scene's draw groups, opens a G-buffer pass only if a group qualifies, and looks up a pipeline
 * per group, where a null lookup means the group is skipped. Shadow casters use a separate
 * numbering, to which draw groups are mapped. A compute pipeline for particle advection is created
 * here as well.
 */
#include "vexora/render/passes/primitive_pass.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/geometry_passes.hpp"

namespace vexora::render {
namespace {

using trevanix::core::err;
using Device = PrimitivePass::Device;

// Shadow caster kind of each particle shape; none for shapes without one.
constexpr std::array<int, kParticleShapes> kParticleCasters{2, -1, 3, 4, -1, 7, 8, 9};

// Indexed by shadow caster kind, so the order must match the numbers that shadow_caster_kind
// returns. For example, particle shape 3 maps to caster 4, whose label is the spherocylinder one.
constexpr std::array<const char*, kShadowPrimitiveKinds> kCasterLabels{
    "ellipsoid primitive shadows",      "box primitive shadows",
    "sphere primitive shadows",         "cylinder primitive shadows",
    "spherocylinder primitive shadows", "pentagon primitive shadows",
    "hexagon primitive shadows",        "circle primitive shadows",
    "square primitive shadows",         "superquadric primitive shadows"};

}  // namespace

// The fragment entry points and colour targets come from the caller, so the same module and vertex
// stage can serve different passes. A failed module or pipeline makes the whole build fail; no
// partly filled set is returned.
RenderResult<PrimitivePipelineSet> PrimitivePipelineSet::build(
    const PipelineMaker<Device>& maker, const Device::BindGroupLayout& per_frame,
    const Device::BindGroupLayout* group1, const Device::BindGroupLayout& table,
    const PrimitiveFragments& fragments, const std::vector<ColorTargetOf<Device>>& targets,
    const DepthStateOf<Device>& depth) {
  auto module = maker.module("geometry_primitive", "primitive/geometry_primitive.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // Captures the module by reference and hands it on through std::cref, so the module has to
  // outlive every call. It does, because it is a local declared before the pipelines are made.
  auto make = [&](const char* label, const std::string& fragment,
                  std::vector<ConstantOf<Device>> constants) {
    // The position in the layout list is the bind group number: per-frame data is group 0 and the
    // table is group 2, the index that record binds.
    return maker.render(Device::RenderPipelineDesc{label,
                                                   {&per_frame, group1, &table},
                                                   std::cref(module.value()),
                                                   "vs_primitive",
                                                   targets,
                                                   std::move(constants),
                                                   fragment,
                                                   depth});
  };
  // The particle shapes (shape 1 has none), then ellipsoids, boxes and
  // polygons: independent pipelines, made at once.
  constexpr std::size_t kOthers = 3;
  // One slot per pipeline, with the particle shapes first and the three other kinds after them.
  // Each callback writes only its own slot, which keeps the pipelines independent of one another.
  std::array<Piece<Device::Pipeline>, kParticleShapes + kOthers> made;
  maker.together_each(made.size(), [&](std::size_t i) {
    // Returning true counts as success while the slot stays empty, so the later loops must accept
    // an empty slot.
    if (i == 1) return true;
    if (i < kParticleShapes) {
      // The slot index doubles as the shader's shape constant: slot 3 is built with
      // PARTICLE_SHAPE_KIND 3.0. Reordering the particle slots would therefore change which shape
      // each pipeline draws.
      return keep_piece(made[i], make("analytic particles", fragments.particle,
                                      {{"PARTICLE_SHAPE_KIND", static_cast<double>(i)}}));
    }
    static constexpr std::array<const char*, kOthers> kLabels{
        "analytic ellipsoids", "analytic boxes", "analytic polygons"};
    // Must keep the same order as kLabels and as the final return. Slot kParticleShapes + 1, for
    // instance, gives index 1 in both arrays, which is the box, and is returned as the box
    // pipeline.
    const std::array<const std::string*, kOthers> entries{&fragments.ellipsoid, &fragments.box,
                                                          &fragments.polygon};
    return keep_piece(made[i],
                      make(kLabels[i - kParticleShapes], *entries[i - kParticleShapes], {}));
  });
  // Looks at every slot before any value is moved out, so an error is returned ahead of the
  // unconditional dereferences in the return statement. Empty slots are passed over, not treated
  // as failures.
  for (Piece<Device::Pipeline>& piece : made) {
    if (piece && !piece->ok()) return err(std::move(*piece).error());
  }
  std::array<std::optional<Device::Pipeline>, kParticleShapes> particles;
  for (std::uint32_t shape = 0; shape < kParticleShapes; ++shape) {
    if (made[shape]) particles[shape].emplace(std::move(*made[shape]).value());
  }
  return PrimitivePipelineSet{std::move(particles), std::move(*made[kParticleShapes]).value(),
                              std::move(*made[kParticleShapes + 1]).value(),
                              std::move(*made[kParticleShapes + 2]).value()};
}

// The result points into this set, so it is valid only while the set stays alive and in place.
// Null means there is no pipeline for the group, and callers skip it.
const Device::Pipeline* PrimitivePipelineSet::of(const PrimitiveDrawGroup& group) const {
  switch (group.kind) {
    case kPrimitiveEllipsoid:
      return &ellipsoids;
    case kPrimitivePolygon:
      return &polygons;
    case kPrimitiveBox:
      return &boxes;
    case kPrimitiveParticle:
      // The range test has to come first, since sub_kind is then used as an index. Shape 1 passes
      // the range test but has an empty entry, so it also yields null.
      if (group.sub_kind >= kParticleShapes || !particles[group.sub_kind]) return nullptr;
      return &*particles[group.sub_kind];
    default:
      return nullptr;
  }
}

// Builds the sphere and capsule pipelines for one of two modes. The translucent flag selects both
// the fragment entry point and the matching shader constant, so the two always agree.
RenderResult<LigandPosePipelineSet> LigandPosePipelineSet::geometry(
    bool translucent, const PipelineMaker<Device>& maker, const Device::BindGroupLayout& per_frame,
    const Device::BindGroupLayout* group1, const Device::BindGroupLayout& poses,
    const std::vector<ColorTargetOf<Device>>& targets, const DepthStateOf<Device>& depth) {
  auto module = maker.module("compact ligand pose geometry", "ligand_pose/geometry.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // The shape value feeds two constants, LIGAND_POSE_SHAPE and PARTICLE_SHAPE_KIND, so the ligand
  // pose shape numbers also have to be meaningful as particle shape numbers.
  auto make = [&](const char* label, std::uint32_t shape) {
    return maker.render(
        Device::RenderPipelineDesc{label,
                                   {&per_frame, group1, &poses},
                                   std::cref(module.value()),
                                   "vs_ligand_pose",
                                   targets,
                                   {{"LIGAND_POSE_SHAPE", static_cast<double>(shape)},
                                    {"PARTICLE_SHAPE_KIND", static_cast<double>(shape)},
                                    {"LIGAND_POSE_TRANSLUCENT", translucent ? 1.0 : 0.0}},
                                   translucent ? "fs_ligand_pose_transparent" : "fs_ligand_pose",
                                   depth});
  };
  Piece<Device::Pipeline> spheres;
  Piece<Device::Pipeline> capsules;
  maker.together(
      [&] { return keep_piece(spheres, make("compact ligand pose spheres", kLigandPoseSphere)); },
      [&] {
        return keep_piece(capsules, make("compact ligand pose capsules", kLigandPoseCapsule));
      });
  if (auto failed = first_failure(spheres, capsules)) return err(std::move(*failed));
  return LigandPosePipelineSet{std::move(*spheres).value(), std::move(*capsules).value()};
}

// Depth-only counterpart of geometry: the target list is empty, so the pipelines write no colour
// and their effect is on the depth attachment.
RenderResult<LigandPosePipelineSet> LigandPosePipelineSet::shadow(
    const PipelineMaker<Device>& maker, const Device::BindGroupLayout& per_frame,
    const Device::BindGroupLayout& empty, const Device::BindGroupLayout& poses,
    const DepthStateOf<Device>& depth) {
  auto module = maker.module("compact ligand pose shadows", "ligand_pose/shadows.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // Spheres cast as particle spheres (kind 2), capsules as spherocylinders
  // (kind 4).
  auto make = [&](const char* label, std::uint32_t shape, std::uint32_t caster) {
    // SHADOW_PRIMITIVE_KIND takes the same caster numbers as the primitive shadows, which is why
    // spheres pass 2 and capsules 4, the values kParticleCasters holds for shapes 0 and 3.
    return maker.render(
        Device::RenderPipelineDesc{label,
                                   {&per_frame, &empty, &poses},
                                   std::cref(module.value()),
                                   "vs_shadow_ligand_pose",
                                   {},
                                   {{"LIGAND_POSE_SHAPE", static_cast<double>(shape)},
                                    {"SHADOW_PRIMITIVE_KIND", static_cast<double>(caster)},
                                    {"LIGAND_POSE_TRANSLUCENT", 0.0}},
                                   "fs_shadow_primitive",
                                   depth});
  };
  Piece<Device::Pipeline> spheres;
  Piece<Device::Pipeline> capsules;
  maker.together(
      [&] {
        return keep_piece(spheres, make("compact ligand sphere shadows", kLigandPoseSphere, 2));
      },
      [&] {
        return keep_piece(capsules, make("compact ligand capsule shadows", kLigandPoseCapsule, 4));
      });
  if (auto failed = first_failure(spheres, capsules)) return err(std::move(*failed));
  return LigandPosePipelineSet{std::move(*spheres).value(), std::move(*capsules).value()};
}

// An unknown shape gives null, which record takes as a reason to skip the entry.
const Device::Pipeline* LigandPosePipelineSet::of(std::uint32_t shape) const {
  if (shape == kLigandPoseSphere) return &spheres;
  if (shape == kLigandPoseCapsule) return &capsules;
  return nullptr;
}

// Makes the opaque G-buffer pipelines for primitives and, if a layout is given, for ligand poses.
// A null ligand_poses is a valid input and produces a pass without pose pipelines.
RenderResult<PrimitivePass> PrimitivePass::create(const PipelineMaker<Device>& maker,
                                                  const Device::BindGroupLayout& per_frame,
                                                  const Device::BindGroupLayout& empty,
                                                  const Device::BindGroupLayout& primitive_table,
                                                  const Device::BindGroupLayout* ligand_poses) {
  Piece<PrimitivePipelineSet> set;
  Piece<LigandPosePipelineSet> made_poses;
  maker.together(
      [&] {
        return keep_piece(
            set, PrimitivePipelineSet::build(maker, per_frame, &empty, primitive_table,
                                             {"fs_primitive_ellipsoid", "fs_primitive_box",
                                              "fs_primitive_polygon", "fs_primitive_particle"},
                                             gbuffer_targets<Device>(), gbuffer_depth<Device>()));
      },
      [&] {
        // Leaves made_poses empty but reports success, so the missing layout does not count as a
        // failure below.
        if (ligand_poses == nullptr) return true;
        return keep_piece(made_poses, LigandPosePipelineSet::geometry(
                                          false, maker, per_frame, &empty, *ligand_poses,
                                          gbuffer_targets<Device>(), gbuffer_depth<Device>()));
      });
  if (auto failed = first_failure(set, made_poses)) return err(std::move(*failed));
  // Stays empty if no layout was given; record tests this optional before it touches any pose
  // data.
  std::optional<LigandPosePipelineSet> poses;
  if (made_poses) poses.emplace(std::move(*made_poses).value());
  return PrimitivePass{std::move(*set).value(), std::move(poses)};
}

void PrimitivePass::record(FrameContext& context) {
  if (!context.registry.primitives || !context.registry.empty) return;
  const PrimitivePass& self = *context.registry.primitives;
  const GpuPrimitives<Device>& table = context.scene.semantic.primitives;
  const GpuLigandPoses<Device>& poses = context.scene.semantic.ligand_poses;
  // Used both to decide whether a pass is needed and to pick the groups to draw, so the two
  // decisions cannot disagree. Translucent groups, empty groups and groups without a pipeline are
  // left out.
  const auto drawn = [&](const PrimitiveDrawGroup& g) {
    return g.translucent == 0 && g.count != 0 && self.primitives.of(g) != nullptr;
  };
  const std::span<const PrimitiveDrawGroup> groups = table.groups();
  const bool any_primitive = table.table_group && std::any_of(groups.begin(), groups.end(), drawn);
  const std::span<const LigandPoseDrawGroup> entries = poses.groups();
  // There is no instance count test here, unlike for the primitives, because an indirect draw
  // takes its counts from the buffer when the GPU executes it.
  const bool any_pose =
      self.ligand_poses && poses.bind_group && poses.indirect() &&
      std::any_of(entries.begin(), entries.end(),
                  [](const LigandPoseDrawGroup& g) { return g.translucent == 0; });
  // Leaves before the views are fetched and the pass is begun, so a frame with nothing opaque to
  // draw here opens no pass.
  if (!any_primitive && !any_pose) return;
  const std::optional<GbufferViews> views = gbuffer_views(context);
  if (!views) return;
  webgpu::WebGpuRenderPass pass = begin_gbuffer_pass(context, *views, "analytic primitives");
  if (any_primitive) {
    pass.set_bind_group(2, *table.table_group);
    for (const PrimitiveDrawGroup& group : groups) {
      if (!drawn(group)) continue;
      // The dereference relies on drawn having just confirmed that the lookup is not null.
      pass.set_pipeline(*self.primitives.of(group));
      // The last two arguments are a half-open instance range, not a start and a count. A group
      // with first 10 and count 4 passes 10 and 14 and draws instances 10 to 13.
      pass.draw(kQuadVertices, group.first, group.first + group.count);
    }
  }
  if (any_pose) {
    // Replaces the primitive table at group 2, because the pose pipelines expect the pose layout
    // there. The primitive draws must therefore be recorded before this call.
    pass.set_bind_group(2, *poses.bind_group);
    for (const LigandPoseDrawGroup& entry : entries) {
      const Device::Pipeline* pipeline = self.ligand_poses->of(entry.shape);
      if (entry.translucent != 0 || pipeline == nullptr) continue;
      pass.set_pipeline(*pipeline);
      // All pose draws share one indirect buffer, and the entry's offset selects the arguments for
      // this draw.
      pass.draw_indirect(*poses.indirect(), entry.offset);
    }
  }
}

// Translates a draw group into the index used for the shadow pipelines and their labels. An empty
// result means the group casts no shadow through them, which covers unknown kinds, polygons other
// than 5 and 6, and particle shapes marked -1.
std::optional<std::uint32_t> shadow_caster_kind(const PrimitiveDrawGroup& group) {
  switch (group.kind) {
    case kPrimitiveEllipsoid:
      return 0u;
    case kPrimitiveBox:
      return 1u;
    case kPrimitivePolygon:
      // For these two polygons the sub-kind already equals the caster number: 5 is the pentagon
      // and 6 the hexagon, so no table is needed.
      if (group.sub_kind == 5 || group.sub_kind == 6) return group.sub_kind;
      return std::nullopt;
    case kPrimitiveParticle:
      // The bound is checked before the table is read, and negative entries are rejected before
      // the cast below, which would turn -1 into 4294967295. Shape 5 gives 7, the circle caster,
      // while shape 4 gives no caster.
      if (group.sub_kind >= kParticleShapes || kParticleCasters[group.sub_kind] < 0) {
        return std::nullopt;
      }
      return static_cast<std::uint32_t>(kParticleCasters[group.sub_kind]);
    default:
      return std::nullopt;
  }
}

// Builds one depth-only pipeline for each caster kind from a shared module; only the label and the
// SHADOW_PRIMITIVE_KIND constant differ. On success every kind has an entry, so no caster number
// needs a special case.
RenderResult<PrimitiveShadowPipelineSet> PrimitiveShadowPipelineSet::create(
    const PipelineMaker<Device>& maker, const Device::BindGroupLayout& per_frame,
    const Device::BindGroupLayout& empty, const Device::BindGroupLayout& casters,
    const DepthStateOf<Device>& depth) {
  auto module = maker.module("heterogeneous analytic primitive shadows", "shadow/analytic.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  std::array<Piece<Device::Pipeline>, kShadowPrimitiveKinds> made;
  maker.together_each(made.size(), [&](std::size_t kind) {
    return keep_piece(made[kind], maker.render(Device::RenderPipelineDesc{
                                      kCasterLabels[kind],
                                      {&per_frame, &empty, &casters},
                                      std::cref(module.value()),
                                      "vs_shadow_primitive",
                                      {},
                                      {{"SHADOW_PRIMITIVE_KIND", static_cast<double>(kind)}},
                                      "fs_shadow_primitive",
                                      depth}));
  });
  PrimitiveShadowPipelineSet set;
  for (std::size_t kind = 0; kind < made.size(); ++kind) {
    if (made[kind] && !made[kind]->ok()) return err(std::move(*made[kind]).error());
    set.casters[kind].emplace(std::move(*made[kind]).value());
  }
  return set;
}

// Works directly on the device instead of through a PipelineMaker, so each step's error is wrapped
// into a RenderError here. The steps depend on each other: composed source, then module, then
// pipeline.
RenderResult<ParticleMotionPass> ParticleMotionPass::create(const Device& device,
                                                            const Device::BindGroupLayout& motion) {
  auto text = shaders::compose_file("particle/advection.wgsl");
  if (!text.ok()) {
    // A failure to compose the source is reported as a shader compilation error under the module's
    // label, so callers see the same error type as for a module the device rejects.
    return err(RenderError::gpu(
        gpu::GpuError::shader_compilation("fixed-step particle advection", text.error().text())));
  }
  auto module =
      device.create_shader_module({"fixed-step particle advection", std::move(text).value()});
  if (!module.ok()) return err(RenderError::gpu(std::move(module).error()));
  // The two null entries hold the places of groups 0 and 1, which puts the motion layout at group
  // 2.
  auto pipeline = device.create_compute_pipeline({"fixed-step particle advection",
                                                  {nullptr, nullptr, &motion},
                                                  module.value(),
                                                  "advect_particles"});
  if (!pipeline.ok()) return err(RenderError::gpu(std::move(pipeline).error()));
  return ParticleMotionPass{std::move(pipeline).value()};
}

}  // namespace vexora::render
