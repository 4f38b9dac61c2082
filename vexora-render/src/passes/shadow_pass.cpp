/*
 * Decides which parts of the scene cast shadows, builds the depth-only pipelines for them and
 * draws them into the shadow map. Each GpuSlot is first reduced to a ShadowSlotInput, and the
 * casts_ functions judge that summary, so recording and the sample-invariance test share the same
 * rules. Creation compiles the pipeline sets in pieces and gathers them once all are done.
 * Recording opens one render pass, binds groups 0 and 1 once, then draws spheres, bonds, ribbons,
 * meshes, primitives and ligand poses, changing group 2 as it goes.
 */
#include "vexora/render/passes/shadow_pass.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/visual_pipeline_choice.hpp"
#include "vexora/render/scene_gpu/buffers.hpp"
#include "vexora/render/scene_gpu/draw_lists.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = ShadowPass::Device;

// Must be the id under which the frame's resources hold the shadow map; record looks its view up
// by this number.
constexpr ResourceId kShadowMap = 21;
// Pipeline families of the casters (positions in kPipelineFamilies).
constexpr std::size_t kShadowSphereFamily = 8;
// Families 8, 9 and 10 are also the sphere, bond and ribbon shadow rows in
// specialization_base.cpp. The numbers index slot.specializations, so both places have to change
// together.
constexpr std::size_t kShadowBondFamily = 9;
constexpr std::size_t kShadowRibbonFamily = 10;

}  // namespace

// A true result also guarantees that the bind group and atom_draw exist, which record relies on
// when it dereferences both without another test.
bool casts_sphere_shadows(const ShadowSlotInput& slot, bool full_quality) {
  if (!slot.bind_group || !slot.atom_draw.has_value() || !slot.visible || slot.translucent) {
    return false;
  }
  // The limit is inclusive and applies below full quality only: a slot with exactly
  // kShadowSphereLimit atoms still casts, one atom more does not.
  if (slot.atom_count == 0 || (!full_quality && slot.atom_count > kShadowSphereLimit)) {
    return false;
  }
  // A slot of another kind still casts spheres when its flags ask for its atoms to be shown as
  // spheres.
  return draw_list_detail::is_sphere_kind(slot.kind) || slot.as_spheres;
}

// Same contract as the sphere test, but for bond_draw. The kind is not tested here: a bond draw
// and a nonzero bond count are what make a slot a bond caster.
bool casts_bond_shadows(const ShadowSlotInput& slot, bool full_quality) {
  if (!slot.bind_group || !slot.bond_draw.has_value() || !slot.visible || slot.translucent) {
    return false;
  }
  return slot.bond_count != 0 && (full_quality || slot.bond_count <= kShadowBondLimit);
}

// Ribbons have no size limit, so quality plays no part. Both the bind group and the draw arguments
// must be present, because a ribbon draws from its own argument buffer and not from the scene's.
bool casts_ribbon_shadows(const ShadowSlotInput& slot) {
  return slot.visible && !slot.translucent && is_ribbon_kind(slot.kind) &&
         slot.ribbon_index_count != 0 && slot.ribbon_bind_group && slot.ribbon_arguments;
}

// Tells whether the slots would give the same shadow map for every sample, so that one map could
// serve them all. One slot that may vary makes the answer false; an empty list gives true. Slots
// that cast nothing are ignored, even if they carry a visual program.
bool shadow_map_is_sample_invariant(std::span<const GpuSlot<Device>> slots, bool full_quality,
                                    bool culling_fixed) {
  // Shading bits 4 and 5: a visual program, one with a fragment stage.
  constexpr std::uint8_t kProgramBits = 16u | 32u;
  for (const GpuSlot<Device>& slot : slots) {
    const ShadowSlotInput input = shadow_slot_input(slot);
    // The mask is 16 + 32 = 48, so flags of 16, 32 or 48 count as programmed, while a flag value
    // of 8 gives 0.
    const bool programmed = (slot.flags & kProgramBits) != 0;
    if (casts_sphere_shadows(input, full_quality) || casts_bond_shadows(input, full_quality)) {
      // Only the plain frustum test keeps its verdicts: the screen-tile
      // levels of detail bin atoms by their jittered pixel, and a visual
      // program moves, grows or hides atoms where no bounds see it.
      const bool plain = slot.atom_count < kTileCullingAtoms && slot.visibility.has_value() &&
                         slot.visibility->lod == kCullFrustum && !slot.visibility->visual;
      // Sphere and bond draws depend on culling results, so three things must hold together:
      // culling stays fixed, the slot uses the plain frustum test, and no program can alter its
      // atoms.
      if (!culling_fixed || !plain || programmed) return false;
    }
    // Ribbons skip the culling condition, so only a visual program can make them vary between
    // samples.
    if (casts_ribbon_shadows(input) && programmed) return false;
  }
  return true;
}

// Copies just the facts the casts_ functions need, turning optional GPU handles into booleans.
// Those rules can then be evaluated without a device.
ShadowSlotInput shadow_slot_input(const GpuSlot<Device>& slot) {
  ShadowSlotInput input;
  input.kind = slot.kind;
  // Both conditions are needed: a slot marked visible whose draw_state is not 1 casts nothing.
  input.visible = slot.visible && slot.draw_state == 1;
  // Only bit 0 is read: a value of 2 counts as opaque here, a value of 3 as translucent.
  input.translucent = (slot.translucent & 1u) != 0;
  input.as_spheres = (slot.flags & kAsSpheresFlag) != 0;
  input.bind_group = slot.draw_bind_group.has_value();
  input.atom_count = slot.atom_count;
  input.bond_count = slot.bond_count;
  // Entry 0 belongs to the atom draw and entry 1 to the bond draw. Either may be empty, and an
  // empty one rules out that kind of caster.
  input.atom_draw = slot.indirect_slots[0];
  input.bond_draw = slot.indirect_slots[1];
  input.ribbon_index_count = slot.cartoon_index_count;
  input.ribbon_bind_group = slot.ribbon.bind_group.has_value();
  input.ribbon_arguments = slot.ribbon.draw_arguments.has_value();
  return input;
}

// Null primitive_casters or ligand_poses is allowed and leaves that pipeline set out; the other
// layouts are required. Any failed piece makes the whole creation fail with its error.
RenderResult<ShadowPass> ShadowPass::create(const PipelineMaker<Device>& maker,
                                            const Device::BindGroupLayout& per_frame,
                                            const Device::BindGroupLayout& per_representation,
                                            const Device::BindGroupLayout& cartoon,
                                            const Device::BindGroupLayout& empty,
                                            const Device::BindGroupLayout* primitive_casters,
                                            const Device::BindGroupLayout* ligand_poses) {
  auto module = maker.module("analytic molecular shadows", "shadow/analytic.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // No colour target and no hardware bias: the lighting biases its lookup.
  auto set = [&](const char* label, const char* vertex, const char* fragment) {
    // The layout order fixes the group numbers that record binds: 0 for the frame, 1 for the empty
    // group, 2 for the representation. The module is passed by address, so it must live until the
    // build returns.
    return VisualPipelineSet<Device>::build(
        maker, VisualPipelineDesc<Device>{label,
                                          &module.value(),
                                          vertex,
                                          fragment,
                                          {&per_frame, &empty, &per_representation},
                                          {},
                                          gbuffer_depth<Device>()});
  };
  using Set = VisualPipelineSet<Device>;
  using Pipeline = Device::Pipeline;
  // The pieces below make disjoint members and compile at once; without a
  // queue they run in this order.
  Piece<Set> spheres;
  Piece<Set> bonds;
  // Order of the members: base, visual program without its fragment stage, visual program with it.
  std::array<Piece<Pipeline>, 3> ribbon_members;
  Piece<PrimitiveShadowPipelineSet> primitive_set;
  Piece<LigandPosePipelineSet> pose_set;
  // The lambdas capture locals by reference and write to them, so maker.together has to finish its
  // work before it returns.
  const auto analytic_piece = [&] {
    maker.together(
        [&] {
          return keep_piece(spheres,
                            set("sphere shadow map", "vs_shadow_sphere", "fs_shadow_sphere"));
        },
        [&] {
          return keep_piece(bonds, set("bond shadow map", "vs_shadow_bond", "fs_shadow_bond"));
        });
    // This result only reports success to the outer call. The error itself stays in the piece,
    // where first_failure picks it up.
    return spheres && spheres->ok() && bonds && bonds->ok();
  };
  const auto ribbon_piece = [&] {
    auto ribbon_module = maker.module("cartoon ribbon shadows", "shadow/ribbon.wgsl");
    if (!ribbon_module.ok()) {
      // With no module there is nothing to compile, so the error goes into the first member and
      // the other two stay unset.
      return keep_piece(ribbon_members[0], err(std::move(ribbon_module).error()));
    }
    // The base member writes the rasterised depth with no fragment stage;
    // only a visual program has fragments to discard.
    auto ribbon = [&](std::vector<ConstantOf<Device>> constants,
                      std::optional<std::string> fragment) {
      return maker.render(Device::RenderPipelineDesc{"ribbon shadow map",
                                                     {&per_frame, &empty, &cartoon},
                                                     std::cref(ribbon_module.value()),
                                                     "vs_shadow_ribbon",
                                                     {},
                                                     std::move(constants),
                                                     std::move(fragment),
                                                     gbuffer_depth<Device>()});
    };
    maker.together([&] { return keep_piece(ribbon_members[0], ribbon({}, std::nullopt)); },
                   [&] {
                     // Both program members use the same fragment entry point and differ only in
                     // the VISUAL_FRAGMENT_ENABLED constant, 0 here and 1 in the next one.
                     return keep_piece(ribbon_members[1], ribbon({{"VISUAL_PROGRAM_ENABLED", 1.0},
                                                                  {"VISUAL_FRAGMENT_ENABLED", 0.0}},
                                                                 "fs_shadow_ribbon"));
                   },
                   [&] {
                     return keep_piece(ribbon_members[2], ribbon({{"VISUAL_PROGRAM_ENABLED", 1.0},
                                                                  {"VISUAL_FRAGMENT_ENABLED", 1.0}},
                                                                 "fs_shadow_ribbon"));
                   });
    return std::all_of(ribbon_members.begin(), ribbon_members.end(),
                       [](const auto& m) { return m && m->ok(); });
  };
  const auto primitive_piece = [&] {
    // A missing layout counts as success, with the piece left unset.
    if (primitive_casters == nullptr) return true;
    return keep_piece(primitive_set,
                      PrimitiveShadowPipelineSet::create(
                          maker, per_frame, empty, *primitive_casters, gbuffer_depth<Device>()));
  };
  const auto pose_piece = [&] {
    if (ligand_poses == nullptr) return true;
    return keep_piece(pose_set,
                      LigandPosePipelineSet::shadow(maker, per_frame, empty, *ligand_poses,
                                                    gbuffer_depth<Device>()));
  };
  maker.together(analytic_piece, ribbon_piece, primitive_piece, pose_piece);
  // Must come before the value() calls below, which are valid only on pieces that succeeded. The
  // arguments also fix which error is reported when several pieces fail.
  if (auto failed = first_failure(spheres, bonds, ribbon_members[0], ribbon_members[1],
                                  ribbon_members[2], primitive_set, pose_set)) {
    return err(std::move(*failed));
  }
  // Position decides the variant, so the base pipeline has to stay first; all three have the same
  // type, and the compiler would not notice a swap.
  Set ribbons{{std::move(*ribbon_members[0]).value(), std::move(*ribbon_members[1]).value(),
               std::move(*ribbon_members[2]).value()}};
  std::optional<PrimitiveShadowPipelineSet> primitives;
  // Unset when the caller gave no layout. The optional then stays empty, and record skips the
  // primitives.
  if (primitive_set) primitives.emplace(std::move(*primitive_set).value());
  std::optional<LigandPosePipelineSet> poses;
  if (pose_set) poses.emplace(std::move(*pose_set).value());
  return ShadowPass{std::move(*spheres).value(), std::move(*bonds).value(), std::move(ribbons),
                    std::move(primitives), std::move(poses)};
}

void ShadowPass::record(FrameContext& context) {
  // These returns come before the render pass begins, and the clear belongs to that pass, so the
  // map is not touched at all in these cases.
  if (context.scene.is_massive_points_only() || !context.registry.shadow ||
      !context.registry.empty) {
    return;
  }
  const auto* map = context.view(kShadowMap);
  if (map == nullptr) return;
  // Cleared to 0.0, the far end of reversed depth: where nothing casts,
  // every receiver is lit.
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(
      wg::RenderPassDesc{"scene-fit analytic shadows",
                         {},
                         wg::DepthAttachment{std::cref(*map), wg::Clear<float>{0.0f}, false},
                         std::nullopt});
  // Groups 0 and 1 stay bound for the whole pass. The loops below replace only group 2, so every
  // pipeline used here must agree on the first two layouts.
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, context.registry.empty->group);
  const GpuScene<Device>& scene = context.scene;
  const ShadowPass& self = *context.registry.shadow;
  const bool full = context.high_quality;
  // Casters ignore clip planes: no clipped family, whatever the slot's bit.
  const Device::Pipeline* bound = nullptr;
  // Skips setting a pipeline that is already bound. It compares addresses, so the pipelines must
  // not move while the pass is being recorded.
  auto use = [&](const Device::Pipeline& pipeline) {
    if (&pipeline != bound) pass.set_pipeline(pipeline);
    bound = &pipeline;
  };
  // Atom and bond draws live in the scene's argument buffer; ribbons and
  // meshes carry their own.
  if (const std::optional<Device::Buffer>& arguments = scene.indirect_args.buffer(); arguments) {
    for (const GpuSlot<Device>& slot : scene.slots) {
      const ShadowSlotInput input = shadow_slot_input(slot);
      if (!casts_sphere_shadows(input, full)) continue;
      // The slot's flags and its specialization for this family select the pipeline, so
      // neighbouring slots may need different ones.
      use(choose_visual_pipeline(self.spheres.pipelines, slot.flags,
                                 slot.specializations[kShadowSphereFamily], scene.pipelines));
      pass.set_bind_group(2, *slot.draw_bind_group);
      pass.draw_indirect(*arguments, *input.atom_draw);
    }
    // A second walk over the slots keeps all sphere draws ahead of the bond draws. A slot that
    // passes both tests is drawn once in each loop.
    for (const GpuSlot<Device>& slot : scene.slots) {
      const ShadowSlotInput input = shadow_slot_input(slot);
      if (!casts_bond_shadows(input, full)) continue;
      use(choose_visual_pipeline(self.bonds.pipelines, slot.flags,
                                 slot.specializations[kShadowBondFamily], scene.pipelines));
      pass.set_bind_group(2, *slot.draw_bind_group);
      pass.draw_indirect(*arguments, *input.bond_draw);
    }
  }
  for (const GpuSlot<Device>& slot : scene.slots) {
    if (!casts_ribbon_shadows(shadow_slot_input(slot))) continue;
    use(choose_visual_pipeline(self.ribbons.pipelines, slot.flags,
                               slot.specializations[kShadowRibbonFamily], scene.pipelines));
    slot.ribbon.for_each_part([&pass](const RibbonSlot<Device>& part) {
      // The test above looked only at the slot's own ribbon, so each part is checked again. This
      // return leaves the lambda and skips one part, not the rest.
      if (!part.bind_group || !part.draw_arguments) return;
      pass.set_bind_group(2, *part.bind_group);
      pass.draw_indirect(*part.draw_arguments, 0);
    });
  }
  // Caller meshes carry no visual program: the base member.
  for (const MeshSlot<Device>& mesh : scene.mesh_slots) {
    // The two dereferences below need both the bind group and the draw arguments, so this test has
    // to rule out meshes that lack either.
    if (!casts_mesh_shadows(mesh)) continue;
    use(self.ribbons[VisualVariant::Base]);
    pass.set_bind_group(2, *mesh.bind_group);
    pass.draw_indirect(*mesh.draw_arguments, 0);
  }
  // Opaque primitive groups, each by its caster kind; a large table casts
  // only at the full-quality levels.
  const GpuPrimitives<Device>& table = scene.semantic.primitives;
  if (self.primitives && table.primitive_count != 0 && table.shadow_group &&
      (full || table.primitive_count <= kShadowPrimitiveLimit)) {
    // One bind group serves the whole table; the groups differ only in pipeline and instance
    // range.
    pass.set_bind_group(2, *table.shadow_group);
    for (const PrimitiveDrawGroup& group : table.groups()) {
      const std::optional<std::uint32_t> kind = shadow_caster_kind(group);
      // Translucent groups, groups without a caster kind and kinds without a built pipeline are
      // passed over one by one.
      if (group.translucent != 0 || !kind || !self.primitives->casters[*kind]) continue;
      // Set directly and not through use(), so bound is out of date from here on. A use() call
      // added after this point could wrongly skip its pipeline.
      pass.set_pipeline(*self.primitives->casters[*kind]);
      // The last two arguments are start and end, not start and count: a group with first 10 and
      // count 5 passes 10 and 15, which covers instances 10 to 14.
      pass.draw(kQuadVertices, group.first, group.first + group.count);
    }
  }
  // Opaque ligand poses; the table casts none at the low tiers once its
  // opaque instances pass the limit.
  const GpuLigandPoses<Device>& poses = scene.semantic.ligand_poses;
  if (self.ligand_poses && poses.shadow_instances() != 0 && poses.bind_group && poses.indirect()) {
    pass.set_bind_group(2, *poses.bind_group);
    for (const LigandPoseDrawGroup& entry : poses.groups()) {
      // The lookup may return null for a shape without a shadow pipeline, and that group is then
      // skipped.
      const Device::Pipeline* pipeline = self.ligand_poses->of(entry.shape);
      if (entry.translucent != 0 || pipeline == nullptr) continue;
      pass.set_pipeline(*pipeline);
      // All groups share one argument buffer, and the offset selects this group's arguments within
      // it.
      pass.draw_indirect(*poses.indirect(), entry.offset);
    }
  }
}

}  // namespace vexora::render
