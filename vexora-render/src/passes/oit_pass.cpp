/*
 * Draws translucent geometry with weighted blending and then composites it over the opaque image.
 * Each kind of geometry has its own recording function that first checks whether there is anything
 * to draw, then opens a pass that loads the shared accumulation and revealage targets. Those
 * targets must be cleared before the first kind is drawn, and the composite must come after the
 * last. Creation builds the pipelines in independent pieces that may run in parallel, and gathers
 * their errors at the end. Segmentation volumes are recorded apart, because they also write two id
 * targets.
 */
#include "vexora/render/passes/oit_pass.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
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

// Depth, accumulation and revealage carry the same ids as in the glyph and label passes, so all of
// them blend into one pair of targets.
constexpr ResourceId kFrameDepth = 0;
constexpr ResourceId kAccumulation = 9;
constexpr ResourceId kRevealage = 10;
constexpr ResourceId kComposited = 11;
// These two targets are attached for segmentation draws only; the other kinds use pipelines with
// two color targets.
constexpr ResourceId kSegmentSource = 19;
constexpr ResourceId kSegmentLabel = 20;

using oit::transparency_depth;
using oit::transparency_targets;

// Fixes what the transparent sets have in common: group 0 per frame, group 1 the opaque-scene
// inputs, group 2 the kind's own data, and the shared targets and depth state.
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

// Each kind opens its own pass, so the targets must be loaded; clearing here would drop the kinds
// drawn before.
wg::ColorAttachment loaded(const wg::WebGpuTextureView& view) {
  return wg::ColorAttachment{std::cref(view), wg::Load{}};
}

// A generic point batch the transparency pass draws.
bool translucent_point_draw(const GpuPointBatch<Device>& batch) {
  // Both the group and the cull output are dereferenced by the draw loop, so a batch lacking
  // either is left out here. qualifies uses the same test, so it does not open a pass for batches
  // that would be skipped.
  return batch.translucent && batch.render_group.has_value() && batch.cull_output.has_value();
}

// The translucent generic point batches in table order, each from its own
// cull output; the member follows the batch's pipeline flags and is set
// only when they differ from the previous batch's.
void record_translucent_points(wg::WebGpuRenderPass& pass, const OitPass& self,
                               const GpuScene<Device>& scene) {
  // The set exists only if create was given a generic point layout.
  if (!self.generic_point_set) return;
  // Starts empty, which compares unequal to every flag value, so the first drawn batch sets a
  // pipeline even when its flags are 0.
  std::optional<std::uint8_t> flags;
  for (const GpuPointBatch<Device>& batch : scene.semantic.point_batches.batches) {
    if (!translucent_point_draw(batch)) continue;
    if (flags != batch.visual.pipeline_flags) {
      flags = batch.visual.pipeline_flags;
      // Maps the flags to one of three pipelines by range: 0 to 15 gives 0, 16 to 47 gives 1, and
      // 48 or more gives 2. Flags of 20 thus select member 1. The low four bits do not affect the
      // choice, so a change from 16 to 20 sets the same pipeline again.
      const std::size_t member = *flags >= 48 ? 2 : *flags >= 16 ? 1 : 0;
      pass.set_pipeline(self.generic_point_set->pipelines[member]);
    }
    // Bound for each batch even if the pipeline stays, because each has its own render group.
    pass.set_bind_group(2, *batch.render_group);
    pass.draw_indirect(*batch.cull_output, 0);
  }
}

// Whether the kind has anything to draw this frame.
bool qualifies(const FrameContext& context, OitKind kind) {
  // Decides from scene data alone, before any pass is opened, so a kind with nothing to draw costs
  // no load and store of the targets. A new draw source added to oit::record needs a matching test
  // here, or it will be skipped when it is the only one present.
  const GpuScene<Device>& scene = context.scene;
  if (kind == OitKind::Primitives) {
    // Three sources share this kind, and one of them is enough. The table and the poses count only
    // if their bind group exists and at least one group is marked translucent.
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
  // Reads the registry's pass without checking it, which relies on the caller having tested it. If
  // no generic batch qualifies, control falls through to the slot test below, since atom points
  // use this kind too.
  if (kind == OitKind::Points && context.registry.oit->generic_point_set) {
    const auto& batches = scene.semantic.point_batches.batches;
    if (std::any_of(batches.begin(), batches.end(), translucent_point_draw)) return true;
  }
  // Whether the indirect buffer exists is passed along, because slot draws may depend on it.
  return any_oit_draw<Device>(kind, std::span<const GpuSlot<Device>>(scene.slots),
                              std::span<const MeshSlot<Device>>(scene.mesh_slots),
                              scene.indirect_args.buffer().has_value());
}

void record_if_qualifying(FrameContext& context, OitKind kind) {
  // The order of the two tests matters: qualifies dereferences the registry's pass for points, so
  // its presence must be settled first.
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
  // One input layout serves all the pipelines below and is moved into the pass at the end. Until
  // then the pieces refer to it by address, so it must not be moved earlier.
  Device::BindGroupLayout inputs =
      frame_input_layout(maker.device, "group1: transparent opaque-scene inputs",
                         frame_inputs::kTransparentOpaqueScene, realtime_resources());
  // Binds the arguments that are the same for each set, so the pieces below name just a label, a
  // module, two entry points and the layout of group 2.
  auto set = [&](const char* label, const Device::ShaderModule& module, const char* vertex,
                 const char* fragment, const Device::BindGroupLayout& group2) {
    return transparent_set(maker, label, module, vertex, fragment, per_frame, inputs, group2);
  };

  using Set = VisualPipelineSet<Device>;
  using Pipeline = Device::Pipeline;
  // The pieces below make disjoint members from modules of their own, so
  // they compile at once; without a queue they run in this order.
  Piece<Set> spheres;
  // Each piece is a slot that starts empty and receives either a value or an error. Since no two
  // tasks write the same slot, they can run side by side without a lock.
  Piece<Set> clipped;
  Piece<Set> analytic;
  Piece<Set> field;
  Piece<Set> points;
  Piece<Set> generic_points_made;
  Piece<Set> capsules;
  Piece<Set> wires;
  Piece<Set> cartoons;
  std::array<Piece<Pipeline>, 5> volumes;
  std::array<Piece<Pipeline>, 4> segmentations;
  // These two stay empty when the caller passes no layout for them, which is different from
  // holding an error.
  Piece<PrimitivePipelineSet> primitive_set;
  Piece<LigandPosePipelineSet> ligand_pose_set;

  // Two sets over one module; a module that fails is the first set's
  // failure.
  const auto two_sets = [&](const char* module_label, std::string_view path, Piece<Set>& first,
                            Piece<Set>& second, auto&& make_first, auto&& make_second) {
    auto module = maker.module(module_label, path);
    // The error goes into the first slot and the second stays empty, so a broken module is
    // reported once instead of twice.
    if (!module.ok()) return keep_piece(first, err(std::move(module).error()));
    maker.together([&] { return keep_piece(first, make_first(module.value())); },
                   [&] { return keep_piece(second, make_second(module.value())); });
    // The second slot is tested for being filled before it is read, as a dereference of an empty
    // slot would be undefined.
    return first->ok() && second && second->ok();
  };
  // The same scheme for a module that serves a single set: a module failure and a set failure end
  // up in the same slot.
  const auto one_set = [&](const char* module_label, std::string_view path, Piece<Set>& piece,
                           auto&& make) {
    auto module = maker.module(module_label, path);
    if (!module.ok()) return keep_piece(piece, err(std::move(module).error()));
    return keep_piece(piece, make(module.value()));
  };

  const auto sphere_piece = [&] {
    // The two sphere sets share a vertex entry and differ in the fragment entry, where the clipped
    // one has its own. The order here, spheres then clipped, is the order used when slots are
    // recorded.
    return two_sets(
        "geometry_sphere", "geometry_sphere.wgsl", spheres, clipped,
        [&](const Device::ShaderModule& m) {
          return set("transparent sphere impostors", m, "vs_sphere_transparent",
                     "fs_sphere_transparent", per_representation);
        },
        [&](const Device::ShaderModule& m) {
          return set("clipped transparent sphere impostors", m, "vs_sphere_transparent",
                     "fs_sphere_transparent_clipped", per_representation);
        });
  };
  const auto surface_piece = [&] {
    // The analytic and the field surface also share their vertex entry; only the fragment stage
    // separates the union from the grid variant.
    return two_sets(
        "implicit molecular surfaces", "surface/implicit.wgsl", analytic, field,
        [&](const Device::ShaderModule& m) {
          return set("transparent analytic molecular surfaces", m, "vs_surface",
                     "fs_surface_union_transparent", per_representation);
        },
        [&](const Device::ShaderModule& m) {
          return set("transparent field molecular surfaces", m, "vs_surface",
                     "fs_surface_grid_transparent", per_representation);
        });
  };
  const auto point_piece = [&] {
    return one_set("geometry_point", "geometry_point.wgsl", points,
                   [&](const Device::ShaderModule& m) {
                     return set("transparent atom points", m, "vs_point_transparent",
                                "fs_point_transparent", per_representation);
                   });
  };
  const auto generic_point_piece = [&] {
    // Without a layout the piece counts as done and its slot stays empty, which later becomes an
    // absent optional in the pass.
    if (generic_points == nullptr) return true;
    return one_set("transparent generic analytic points", "generic_analytic_points.wgsl",
                   generic_points_made, [&](const Device::ShaderModule& m) {
                     return set("transparent generic analytic points", m, "vs_generic_point",
                                "fs_generic_point_transparent", *generic_points);
                   });
  };
  const auto bond_piece = [&] {
    // Capsules and wires differ in both stages, unlike the sphere and surface pairs.
    return two_sets(
        "geometry_bond", "geometry_bond.wgsl", capsules, wires,
        [&](const Device::ShaderModule& m) {
          return set("transparent bond capsules", m, "vs_bond_capsule",
                     "fs_bond_capsule_transparent", per_representation);
        },
        [&](const Device::ShaderModule& m) {
          return set("transparent bond wires", m, "vs_bond_line", "fs_bond_line_transparent",
                     per_representation);
        });
  };
  const auto cartoon_piece = [&] {
    return one_set("geometry_cartoon", "ribbon/geometry_cartoon.wgsl", cartoons,
                   [&](const Device::ShaderModule& m) {
                     return set("transparent cartoon ribbons", m, "vs_cartoon",
                                "fs_cartoon_transparent", cartoon);
                   });
  };
  // One module yields five pipelines that differ only in label and in one override constant.
  const auto volume_piece = [&] {
    auto module = maker.module("density volumes", "volume/density_volume.wgsl");
    // A module failure is stored in slot 0, standing for all five, as no pipeline is attempted
    // after it.
    if (!module.ok()) return keep_piece(volumes[0], err(std::move(module).error()));
    // The position in this list is also the value of VOLUME_RENDER_MODE and the index in the pass:
    // \"density volume slices\" stands at 3, so it is built with 3.0 and lands in volumes[3].
    // Reordering the labels alone would put wrong names on the pipelines.
    static constexpr std::array<const char*, 5> kVolumeLabels{
        "direct density volumes", "density isosurfaces", "participating density media",
        "density volume slices", "liquid density surfaces"};
    // The lambda uses the local module by reference, so the work has to be finished before this
    // piece returns.
    maker.together_each(kVolumeLabels.size(), [&](std::size_t mode) {
      return keep_piece(volumes[mode], maker.render(Device::RenderPipelineDesc{
                                           kVolumeLabels[mode],
                                           {&per_frame, &inputs, &density_volume},
                                           std::cref(module.value()),
                                           "vs_volume",
                                           transparency_targets(),
                                           {{"VOLUME_RENDER_MODE", static_cast<double>(mode)}},
                                           "fs_volume",
                                           transparency_depth()}));
    });
    // Checks that each slot is filled before looking at its result, because an earlier failure may
    // leave some of them empty.
    return std::all_of(volumes.begin(), volumes.end(), [](const auto& v) { return v && v->ok(); });
  };
  const auto segmentation_piece = [&] {
    auto module =
        maker.module("categorical segmentation volumes", "segmentation/segmentation.wgsl");
    if (!module.ok()) return keep_piece(segmentations[0], err(std::move(module).error()));
    static constexpr std::array<const char*, 4> kSegmentationLabels{
        "categorical segmentation volumes", "categorical segmentation slices",
        "sparse categorical segmentation volumes", "sparse categorical segmentation slices"};
    // Starts from the shared two targets so the blending stays equal to the other kinds, then adds
    // two integer targets. They match the four attachments that segmentations opens, in the same
    // order.
    std::vector<wg::ColorTarget> segment_targets = transparency_targets();
    // Ids cannot be blended, so the last fragment written replaces the former value.
    segment_targets.push_back(
        {static_cast<std::uint8_t>(wg::BlendMode::Replace), Device::Values::format_r32_uint});
    segment_targets.push_back(
        {static_cast<std::uint8_t>(wg::BlendMode::Replace), Device::Values::format_r32_uint});
    // The variant number holds two switches: the low bit selects slices and the next bit selects
    // hash lookup. Variant 2 gives slice mode 0 and lookup 1, a sparse volume; variant 3 gives 1
    // and 1, a sparse slice. The labels above follow this numbering.
    maker.together_each(kSegmentationLabels.size(), [&](std::size_t variant) {
      // The target list is copied into each description instead of moved, since four variants use
      // it.
      return keep_piece(segmentations[variant],
                        maker.render(Device::RenderPipelineDesc{
                            kSegmentationLabels[variant],
                            {&per_frame, &inputs, &segmentation},
                            std::cref(module.value()),
                            "vs_segmentation",
                            segment_targets,
                            {{"SEGMENTATION_SLICE_MODE", static_cast<double>(variant & 1)},
                             {"SEGMENTATION_HASH_LOOKUP", static_cast<double>(variant >> 1)}},
                            "fs_segmentation",
                            transparency_depth()}));
    });
    return std::all_of(segmentations.begin(), segmentations.end(),
                       [](const auto& v) { return v && v->ok(); });
  };
  const auto primitive_piece = [&] {
    if (primitive_table == nullptr) return true;
    // The fragment entries are listed by shape: ellipsoid, box, polygon, particle. Targets and
    // depth are the shared ones, so primitives can be drawn in the same pass as the other kinds.
    return keep_piece(primitive_set,
                      PrimitivePipelineSet::build(
                          maker, per_frame, &inputs, *primitive_table,
                          {"fs_primitive_ellipsoid_transparent", "fs_primitive_box_transparent",
                           "fs_primitive_polygon_transparent", "fs_primitive_particle_transparent"},
                          transparency_targets(), transparency_depth()));
  };
  const auto ligand_pose_piece = [&] {
    if (ligand_poses == nullptr) return true;
    return keep_piece(ligand_pose_set, LigandPosePipelineSet::geometry(
                                           true, maker, per_frame, &inputs, *ligand_poses,
                                           transparency_targets(), transparency_depth()));
  };
  // The result is not looked at here, because each piece has left its outcome in its own slot.
  maker.together(sphere_piece, surface_piece, point_piece, generic_point_piece, bond_piece,
                 cartoon_piece, volume_piece, segmentation_piece, primitive_piece,
                 ligand_pose_piece);

  // A slot missing from this list would let a failed pipeline reach the unchecked value() calls
  // below, so each new piece has to be added here too.
  if (auto failed = first_failure(
          spheres, clipped, analytic, field, points, generic_points_made, capsules, wires, cartoons,
          volumes[0], volumes[1], volumes[2], volumes[3], volumes[4], segmentations[0],
          segmentations[1], segmentations[2], segmentations[3], primitive_set, ligand_pose_set)) {
    return err(std::move(*failed));
  }
  // An empty slot becomes an empty optional, so recording can test for the set instead of needing
  // a flag.
  std::optional<Set> generic_point_set;
  if (generic_points_made) generic_point_set.emplace(std::move(*generic_points_made).value());
  std::optional<PrimitivePipelineSet> primitives;
  if (primitive_set) primitives.emplace(std::move(*primitive_set).value());
  std::optional<LigandPosePipelineSet> ligand_pose;
  if (ligand_pose_set) ligand_pose.emplace(std::move(*ligand_pose_set).value());
  // Unwraps without checking, which is valid only after the failure test above has passed.
  const auto take = [](auto& piece) { return std::move(*piece).value(); };
  // Initialized by position. The eight sets from spheres to cartoons have one type, so a swapped
  // pair would compile and draw with the wrong pipelines.
  return OitPass{
      std::move(inputs),
      take(spheres),
      take(clipped),
      take(analytic),
      take(field),
      take(points),
      take(capsules),
      take(wires),
      take(cartoons),
      {take(volumes[0]), take(volumes[1]), take(volumes[2]), take(volumes[3]), take(volumes[4])},
      {take(segmentations[0]), take(segmentations[1]), take(segmentations[2]),
       take(segmentations[3])},
      std::move(primitives),
      std::move(ligand_pose),
      std::move(generic_point_set)};
}

// Prepares the two targets that each kind later loads, so it has to be recorded before them.
void OitPass::clear(FrameContext& context) {
  const auto* accumulation = context.view(kAccumulation);
  const auto* revealage = context.view(kRevealage);
  // The composite tests has_translucency too, so a frame without translucency skips both ends.
  if (accumulation == nullptr || revealage == nullptr || !context.scene.has_translucency()) {
    return;
  }
  // The pass has no draws, as the load operations do the work. The clear values are neutral for
  // the blending: adding to 0 and multiplying by 1 change nothing, so an untouched pixel keeps a
  // revealage of 1.
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "clear transparency accumulation",
      {wg::ColorAttachment{std::cref(*accumulation), wg::Clear<wg::Color>{{0, 0, 0, 0}}},
       wg::ColorAttachment{std::cref(*revealage), wg::Clear<wg::Color>{{1, 1, 1, 1}}}},
      std::nullopt,
      std::nullopt});
}

// The kinds from spheres to primitives share one path: test for draws, then oit::record with the
// kind. Each opens a pass of its own, so they can be scheduled separately.
void OitPass::spheres(FrameContext& context) { record_if_qualifying(context, OitKind::Spheres); }
void OitPass::points(FrameContext& context) { record_if_qualifying(context, OitKind::Points); }
void OitPass::bonds(FrameContext& context) { record_if_qualifying(context, OitKind::Bonds); }
void OitPass::cartoons(FrameContext& context) { record_if_qualifying(context, OitKind::Cartoons); }
void OitPass::surfaces(FrameContext& context) { record_if_qualifying(context, OitKind::Surfaces); }
void OitPass::volumes(FrameContext& context) { record_if_qualifying(context, OitKind::Volumes); }
void OitPass::primitive(FrameContext& context) {
  record_if_qualifying(context, OitKind::Primitives);
}

// Does not go through oit::record, because its pipelines have four color targets and would not fit
// a pass with two.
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
  // The id views are required here as well, so a frame without them draws no segmentation at all,
  // not even its color.
  if (depth == nullptr || accumulation == nullptr || revealage == nullptr || source == nullptr ||
      label == nullptr || context.bindings == nullptr ||
      !context.bindings->transparent_opaque_scene) {
    return;
  }
  // The list follows segment_targets: accumulation, revealage, source, label. Depth is read-only,
  // as in the shared pass, since group 1 holds the opaque-scene inputs.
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

// Accumulation is added and revealage multiplied, so both results are independent of draw order
// and the geometry needs no sorting.
std::vector<wg::ColorTarget> transparency_targets() {
  return {{static_cast<std::uint8_t>(wg::BlendMode::Additive), Device::Values::format_rgba16_float},
          {static_cast<std::uint8_t>(wg::BlendMode::Revealage), Device::Values::format_r8_unorm}};
}

// Translucent fragments are tested against the opaque depth but do not write it; a written depth
// would make near fragments reject those behind them, which must also contribute.
wg::DepthState transparency_depth() {
  return {false, kDepthGreaterEqual, Device::Values::format_depth32_float};
}

// Draws one kind into the shared targets. It does not ask whether there is anything to draw, so a
// direct call may open an empty pass.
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
  // Groups 0 and 1 stay bound for the whole pass; the draws below change only group 2 and the
  // pipeline.
  pass.set_bind_group(0, scene.per_frame);
  pass.set_bind_group(1, *context.bindings->transparent_opaque_scene);

  const std::span<const GpuSlot<Device>> slots(scene.slots);
  const std::optional<Device::Buffer>& arguments = scene.indirect_args.buffer();
  // A missing buffer becomes a null pointer, which the slot functions receive in its place.
  const Device::Buffer* args = arguments ? &*arguments : nullptr;
  // Starts empty for each pass, because no pipeline is set in a new pass.
  std::optional<std::uint8_t> shading;
  switch (kind) {
    case OitKind::Spheres:
      record_oit_slot_draws<Device>(
          pass, kind, slots, args, {&self.sphere_set.pipelines, &self.clipped_sphere_set.pipelines},
          shading);
      break;
    case OitKind::Points:
      // Atom points need one set, so the second entry is null. The generic batches follow in the
      // same pass and set their own pipeline and group 2.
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
      // Cartoons are given no indirect buffer, unlike the other slot kinds. The mesh draws after
      // them use the same pipeline set and the same shading variable.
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
      // The table is one bind group shared by its draw groups, so it is bound once before the loop
      // and only the pipeline changes.
      if (self.primitive_set && scene.semantic.primitives.table_group) {
        pass.set_bind_group(2, *scene.semantic.primitives.table_group);
        for (const PrimitiveDrawGroup& group : scene.semantic.primitives.groups()) {
          const Device::Pipeline* pipeline = self.primitive_set->of(group);
          // Opaque groups sit in the same list and are passed over, as are groups for which the
          // set has no pipeline.
          if (group.translucent == 0 || pipeline == nullptr) continue;
          pass.set_pipeline(*pipeline);
          // The last two arguments are the start and the end of the instance range, not a count:
          // first 4 with count 3 draws instances 4 up to but not including 7.
          pass.draw(kQuadVertices, group.first, group.first + group.count);
        }
      }
      // The poses need a pipeline set, a bind group and an indirect buffer; with one of them
      // absent the block is skipped while the draws above remain.
      if (const GpuLigandPoses<Device>& poses = scene.semantic.ligand_poses;
          self.ligand_pose_set && poses.bind_group && poses.indirect()) {
        pass.set_bind_group(2, *poses.bind_group);
        for (const LigandPoseDrawGroup& entry : poses.groups()) {
          const Device::Pipeline* pipeline = self.ligand_pose_set->of(entry.shape);
          if (entry.translucent == 0 || pipeline == nullptr) continue;
          pass.set_pipeline(*pipeline);
          // The groups share one argument buffer, and the offset selects the record that belongs
          // to this entry.
          pass.draw_indirect(*poses.indirect(), entry.offset);
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace oit

// The null first layout leaves group 0 open while keeping the inputs at index 1, where record
// binds them.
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
  // Returns with the target untouched if there is no translucency, so a reader of the composited
  // image must not expect fresh contents in such a frame.
  const auto* target = context.view(kComposited);
  if (target == nullptr || context.bindings == nullptr || !context.registry.oit_composite ||
      !context.bindings->transparency_composite || !context.scene.has_translucency()) {
    return;
  }
  // Clearing is enough because the triangle covers the target; earlier contents are not blended
  // in, and what the composite needs comes through group 1.
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "weighted transparency composite",
      {wg::ColorAttachment{std::cref(*target), wg::Clear<wg::Color>{{0, 0, 0, 1}}}},
      std::nullopt,
      std::nullopt});
  pass.set_pipeline(context.registry.oit_composite->pipeline);
  // Group 0 reads nothing and is left unset.
  pass.set_bind_group(1, *context.bindings->transparency_composite);
  // One triangle of three vertices, drawn as the single instance 0.
  pass.draw(3, 0, 1);
}

}  // namespace vexora::render
