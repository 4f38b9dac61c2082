// GpuScene::sync_representation_slots: once per frame, after the record
// step, brings every planned slot up to date in slot order. A slot whose
// snapshot equals the one it was last synchronised from costs a few lookups
// and one comparison and makes no GPU call; a slot whose inputs are missing
// this frame is skipped and keeps its state; the first error ends the call
// and leaves the failing slot's snapshot as it was, so the next frame
// retries it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "vexora/core/scene/state.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/buffers.hpp"
#include "vexora/render/scene_gpu/cartoon_mesh.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/slot_bindings.hpp"
#include "vexora/render/scene_gpu/slot_snapshot.hpp"
#include "vexora/render/scene_gpu/slot_uniform_sync.hpp"
#include "vexora/render/scene_gpu/sync/properties.hpp"
#include "vexora/render/scene_gpu/sync/shared_caches.hpp"
#include "vexora/render/scene_gpu/sync/volume_sync.hpp"
#include "vexora/render/scene_gpu/visual_slot.hpp"

namespace vexora::render {

// Slot numbers from here on share the last parameter block.
inline constexpr std::uint64_t kParameterSlotLimit = std::uint64_t{1} << 28;
// Can't collide with a real block start: the largest slot number below the limit gives (2^28 - 1)
// * 16 = 4294967280, which is 15 short of this value.
inline constexpr std::uint32_t kNoParameterBase = 0xFFFFFFFFu;

// The culling buffers of a slot's visibility set and the byte offsets of
// its record key's three indirect draws, as the record step left them.
template <class D>
struct SlotCullResources {
  // The three buffer pointers are borrowed from the visibility cache entry and must not outlive
  // it.
  const typename D::Buffer* visible_atoms = nullptr;
  const typename D::Buffer* visible_bonds = nullptr;
  const typename D::Buffer* cull_counts = nullptr;
  // Byte offsets in the order atom draw, bond draw, third draw; empty when the record step wrote
  // no arguments for the record key.
  std::optional<std::array<std::uint64_t, 3>> argument_offsets;
};

namespace slot_sync_detail {

// Decides whether the snapshot's bond_record_revision carries the structure's record stamp or a
// constant 0.
inline bool draws_bonds(core::RepresentationKind kind) {
  using K = core::RepresentationKind;
  return kind == K::BallAndStick || kind == K::Licorice || kind == K::Lines;
}

// The parameter block of slot number `slot`.
inline std::uint32_t parameter_base(std::uint64_t slot) {
  // Blocks lie 16 apart, so slot 3 starts at 48. The limit test comes first because 2^28 * 16 is
  // 2^32, which the cast to 32 bits would wrap to 0, the block of slot 0.
  return slot >= kParameterSlotLimit ? kNoParameterBase : static_cast<std::uint32_t>(slot * 16);
}

// The program's attribute references that belong to this structure: an
// attribute column over its atoms, or an atom property it owns. Their
// revisions, 0 for the others.
inline std::array<std::uint64_t, 4> attribute_revisions(const core::Scene& scene,
                                                        const core::visual::VisualProgram* program,
                                                        const VisualDomain& domain) {
  // Entries keep the position of their reference, so a snapshot comparison notices when a
  // reference's revision changes. Without a program all four stay 0.
  std::array<std::uint64_t, 4> out{};
  if (program == nullptr) return out;
  const auto references = program->attributes();
  for (std::size_t i = 0; i < references.size() && i < out.size(); ++i) {
    const VisualReferenceKey key = visual_reference_key(references[i]);
    // Skipping leaves a 0 here, so edits to another structure's attributes don't make this slot
    // look changed through this array.
    if (!reference_matches_domain(scene, domain, key)) continue;
    const core::RawHandle raw{key.a, key.b};
    // Kind 2 looks the handle up among the atom properties, every other kind among the attributes.
    // A handle that no longer resolves also leaves 0.
    if (key.kind == 2) {
      if (const auto* p = scene.atom_properties.get(core::AtomPropertyHandle{raw})) {
        out[i] = p->revision;
      }
    } else if (const auto* a = scene.attributes.get(core::AttributeHandle{raw})) {
      out[i] = a->revision;
    }
  }
  return out;
}

template <class D>
std::uint32_t state_offset(const GpuScene<D>& gpu, core::StructureHandle structure) {
  // A linear scan in which the first column of the structure wins; a structure without a column
  // gets the kNoStateWords marker instead of an offset.
  for (const StateColumn& column : gpu.visual_properties.states) {
    if (column.structure == structure) return column.word_offset;
  }
  return core::visual::kNoStateWords;
}

inline std::array<float, 16> model_of(const core::PlacedStructure& placed) {
  // A copy by value: the snapshot keeps these sixteen floats and later compares them with the new
  // placement, so it must not point into the scene.
  return placed.placement.c;
}

}  // namespace slot_sync_detail

// The culling inputs of a visibility key, or nothing while the record step
// has not built them.
template <class D>
std::optional<SlotCullResources<D>> find_cull_resources(const GpuScene<D>& gpu,
                                                        const VisibilityKey& key) {
  // The key must equal the one wanted_visibility_keys built in the record step, field by field, or
  // the lookup finds nothing and the caller skips the slot.
  const VisibilitySet<D>* set = gpu.visibility_cache.find(key);
  if (set == nullptr) return std::nullopt;
  SlotCullResources<D> out{&set->visible_atoms, &set->visible_bonds, &set->cull_counts, {}};
  // Offsets are stored per record key, not per visibility key, so slots that share a record set
  // read the same three draws. A missing entry still returns the buffers.
  const auto offsets = gpu.indirect_offsets.find(key.record);
  if (offsets != gpu.indirect_offsets.end()) out.argument_offsets = offsets->second;
  return out;
}

// Whether the slot was never synchronised or any input of its per-slot
// state changed; false for a skipped slot.
template <class D, class Q>
RenderResult<bool> sync_representation_slot(GpuScene<D>& gpu, const D& device, Q& queue,
                                            const core::Scene& scene, std::size_t number,
                                            bool quality,
                                            const typename D::BindGroupLayout* ray_query) {
  using K = core::RepresentationKind;
  using trevanix::core::err;
  namespace d = slot_sync_detail;
  GpuSlot<D>& slot = gpu.slots[number];
  // Borrowed record buffers are valid for this frame only.
  slot.atom_records = nullptr;
  slot.bond_records = nullptr;
  // Step 8 sets these again, before the snapshot comparison, so even an unchanged slot gets this
  // frame's buffers. A slot skipped earlier is left with null pointers.
  slot.surface_data = nullptr;

  // 1.
  const core::PlacedStructure* placed = scene.structure(slot.key.structure);
  const core::StoredRepresentation* stored = scene.representations.get(slot.key.representation);
  // The position is range-checked here because it indexes gpu.structures just below, and the
  // selection is checked because it is dereferenced for the lookup after that.
  if (placed == nullptr || stored == nullptr || !stored->selection() ||
      slot.structure_position >= gpu.structures.size()) {
    return false;
  }
  const GpuStructure<D>& structure = gpu.structures[slot.structure_position];
  // The position alone proves nothing about which structure sits there; comparing handles keeps
  // the slot from binding another structure's buffers.
  if (structure.structure != slot.key.structure) return false;
  const core::AtomSelection* selection =
      scene.selection_for(*stored->selection(), slot.key.structure);
  if (selection == nullptr) return false;
  const core::Representation& representation = stored->representation;
  const core::visual::VisualProgram* program = stored->visual_program.get();

  // 2 to 4.
  const properties::ResolvedProperties resolved =
      properties::resolve(scene, *stored, slot.key.structure);
  // Carries the generation beside the index, so a structure that reuses a freed index is a
  // different domain.
  const VisualDomain domain{0, slot.key.structure.raw.index, slot.key.structure.raw.generation};
  const std::array<std::uint64_t, 4> attributes = d::attribute_revisions(scene, program, domain);
  const VisualPropertyBinding property_offsets =
      offsets_for_domain(gpu.visual_properties.columns, scene, domain, program);
  // 0 stands both for no program and for a program that has no base in the instruction buffer yet.
  const std::uint32_t instruction_base =
      program != nullptr ? gpu.visual_programs.instruction_base(*program).value_or(0) : 0;

  // 5. The scalar overlay: its volume's grid, GPU revision and density
  // view once the volume's resource holds textures; else no overlay, and
  // the placeholder field view is bound at 12.
  std::optional<OverlayGrid> overlay_grid;
  const typename D::TextureView* overlay_view = nullptr;
  std::uint64_t overlay_revision = 0;
  if (representation.scalar_overlay) {
    const core::SurfaceScalarOverlay& o = *representation.scalar_overlay;
    const core::VolumeHandle handle{core::RawHandle{o.index, o.generation}};
    // A null grid rejects every resource in the loop, so the overlay is left out even if textures
    // for the handle exist.
    const core::DenseVolume* grid = volume_detail::usable_grid(scene.volumes.get(handle));
    for (const VolumeResource<D>& resource : gpu.volume_resources) {
      // All three conditions must hold before the grid, view and revision are taken, which keeps
      // them from the same resource.
      if (grid == nullptr || resource.volume != handle || !resource.density_view) continue;
      overlay_grid = OverlayGrid{volume_detail::grid_to_world(scene, *grid),
                                 {grid->dims.nx, grid->dims.ny, grid->dims.nz}};
      overlay_view = &*resource.density_view;
      // Stored in the snapshot and compared in step 16, so re-uploaded overlay textures lead to
      // new bind groups. It stays 0 while there is no overlay.
      overlay_revision = resource.gpu_revision;
    }
  }

  // 6.
  const RecordKey record_key =
      record_key_of(scene, *stored, slot.key.structure, *placed, structure.asset.get(), resolved);
  // record_key_of is the function planning used, with the same resolved properties, so this finds
  // the set sync_records booked. Nothing is found when the ledger refused the set or a lookup
  // failed while building it.
  const RecordSet<D>* records = gpu.record_cache.get(record_key);
  // All three buffers are optional and are dereferenced without a further test below, so a set
  // lacking one is treated like a missing set.
  if (records == nullptr || !records->atom_buffer || !records->bond_buffer ||
      !records->index_buffer) {
    return false;
  }
  // May be null, as when the acceleration flag is off or the ledger refused the data; the bond
  // hierarchy and bottom-level structure are then passed on as null.
  const SharedAcceleration<D>* acceleration = gpu.acceleration_cache.get(record_key);

  // 7.
  const VisibilityKey visibility{
      record_key, culling_mode(records->atoms, records->bonds, representation.kind),
      program != nullptr, std::bit_cast<std::uint32_t>(placed->bond_break_length)};
  // Mode, program presence and bond break length are derived exactly as in wanted_visibility_keys.
  // Changing one side alone would make every lookup miss and skip the slots.
  const std::optional<SlotCullResources<D>> cull = find_cull_resources(gpu, visibility);
  if (!cull || cull->visible_atoms == nullptr || cull->visible_bonds == nullptr ||
      cull->cull_counts == nullptr) {
    return false;
  }
  slot.visibility = visibility;

  // 8.
  slot.visible = stored->visible;
  // Steps 7 and 8 write the slot before the comparison in step 9, so these fields are current even
  // when the rest of the work is skipped.
  slot.kind = representation.kind;
  slot.visual_program = stored->visual_program;
  // Without offsets the slot keeps the indirect offsets it had before.
  if (cull->argument_offsets) {
    for (std::size_t i = 0; i < 3; ++i) slot.indirect_slots[i] = (*cull->argument_offsets)[i];
  }
  slot.atom_records = &*records->atom_buffer;
  slot.bond_records = &*records->bond_buffer;
  // Surfaces read the same atom record buffer under a second pointer; for other kinds it stays
  // null from the reset at the top.
  if (representation.kind == K::Surface) slot.surface_data = &*records->atom_buffer;

  // 9.
  const core::visual::program::VisualStyle* style =
      representation.visual_style ? &*representation.visual_style : nullptr;
  // An empty span stands for a representation without a style, so the hash and the parameter sync
  // need no null case.
  const std::span<const core::visual::ParameterValue4> parameters =
      style != nullptr ? style->values() : std::span<const core::visual::ParameterValue4>();
  // Everything the per-slot state below is derived from has to be recorded here. An input left out
  // could change without the comparison noticing, and the slot would keep its old state.
  SlotSnapshot fresh;
  fresh.presentation = PresentationState::of(representation);
  fresh.record_key = record_key;
  fresh.record_state = record_sync_detail::record_state_of(*stored);
  fresh.representation_revision = stored->revision;
  // Sizes are compared beside the revisions: the provider's coordinate count, the atom count and
  // the structure's own bond count, or 0 when it has none.
  fresh.source_sizes = {placed->provider->coordinates().size(), placed->atom_count(),
                        placed->own_bonds ? placed->own_bonds->size() : 0};
  fresh.colour_property_revision = resolved.colour_revision;
  fresh.appearance_property_revision = resolved.secondary_revision;
  // Program-dependent fields fall back to 0 without a program, so setting or clearing one is seen
  // as a change unless its owner, hash and store revision are all 0 too.
  fresh.program_owner = program != nullptr ? program->owner() : 0;
  fresh.parameter_hash = program != nullptr ? visual_parameter_hash(parameters) : 0;
  fresh.attribute_revisions = attributes;
  fresh.property_generation = gpu.visual_properties.generation;
  fresh.instruction_generation = gpu.visual_programs.generation;
  fresh.parameter_generation = gpu.visual_parameters.generation;
  fresh.screen_tile_generation = gpu.screen_tile_generation;
  // This revision belongs to the whole scene, so it is recorded only for slots with a program; the
  // others would otherwise resynchronise on every attribute edit.
  fresh.program_store_value =
      program != nullptr ? scene.revisions()[core::kVisualAttributesRevision] : 0;
  fresh.structure_revision = placed->record_stamp;
  // Constant 0 for kinds that draw no bonds, so the equality test in step 18 passes for them
  // whenever the kind drew none before either.
  fresh.bond_record_revision = d::draws_bonds(representation.kind) ? placed->record_stamp : 0;
  fresh.gpu_structure_revision = structure.binding_counter;
  // The identity is needed beside the revision because two providers can stand at the same
  // revision number.
  fresh.source_coordinates = {placed->provider->coordinate_revision(),
                              placed->provider->identity()};
  // With a trajectory the revisions of its two frames take the place of the provider's stamp.
  // source_coordinates keeps the provider's, and step 15 compares that one, so new frames alone
  // don't rebuild a ribbon mesh.
  fresh.current_coordinates =
      placed->trajectory_segment
          ? CoordinateStamp{placed->trajectory_revisions[0], placed->trajectory_revisions[1]}
          : fresh.source_coordinates;
  fresh.model = d::model_of(*placed);
  fresh.ribbon = RibbonState::of(representation);
  fresh.quality = quality;
  fresh.overlay_revision = overlay_revision;
  // An equal snapshot ends the work before any GPU call; only the draw state still follows
  // visibility.
  if (slot.snapshot && *slot.snapshot == fresh) {
    slot.draw_state = slot.visible ? 1 : 0;
    return false;
  }
  // A reference, not a copy: it shows the previous snapshot until the last step overwrites it. On
  // a first synchronisation it is empty, so each later use of old-> has to sit behind a test of
  // synced.
  const std::optional<SlotSnapshot>& old = slot.snapshot;
  const bool synced = old.has_value();

  // 10.
  slot.atom_count = records->atoms;
  slot.bond_count = records->bonds;
  const auto make_uniform = [&](std::optional<typename D::Buffer>& buffer, std::string_view label,
                                std::uint64_t bytes) -> RenderResult<void> {
    // A buffer is made once and kept for the slot's life in the list. If the second creation
    // fails, the first buffer stays and is not made again.
    if (buffer) return {};
    auto made = device.create_buffer(typename D::BufferDesc{
        std::string(label), bytes, D::Values::usage_uniform | D::Values::usage_copy_dst});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    buffer.emplace(std::move(made).value());
    return {};
  };
  if (auto made = make_uniform(slot.representation_uniforms, "representation uniforms",
                               kRepresentationUniformBytes);
      !made.ok()) {
    return err(std::move(made).error());
  }
  if (auto made = make_uniform(slot.colour_uniforms, "colour scheme uniforms", kColourUniformBytes);
      !made.ok()) {
    return err(std::move(made).error());
  }

  // 11.
  const bool same_records = slot.last_record_key && *slot.last_record_key == record_key;
  const bool coordinates_moved = !synced || old->current_coordinates != fresh.current_coordinates;
  slot.last_record_key = record_key;

  // 12.
  SelectionBoundsRequest request;
  // has_margin keeps its default of false, so the box is not grown by a margin. The slot's own
  // cache answers when its key still matches.
  request.kind = representation.kind;
  request.surface_mode = representation.surface.kind;
  request.radius_factor = representation.radius_scale;
  request.target = representation.target;
  auto bounds =
      slot.selection_bounds.resolve(SelectionBoundsSource::of(*placed), request, *selection);
  if (!bounds.ok()) return err(std::move(bounds).error());

  // 13, 14.
  slot.translucent = representation.is_translucent() ? 1 : 0;
  slot.flags = slot_shading_bits(representation);
  // The first synchronisation counts as a change here and for the model, so work that hangs on
  // these flags runs at least once.
  const bool presentation_changed = !synced || old->presentation != fresh.presentation;
  const bool model_changed = !synced || old->model != fresh.model;
  // Unlike the two flags above, this one and structure_changed are false on a first
  // synchronisation. Conditions that use them need their own test for that case, such as !synced
  // or a missing bind group.
  const bool generations_changed =
      synced && (old->property_generation != fresh.property_generation ||
                 old->instruction_generation != fresh.instruction_generation ||
                 old->parameter_generation != fresh.parameter_generation ||
                 old->screen_tile_generation != fresh.screen_tile_generation);
  const bool structure_changed =
      synced && old->gpu_structure_revision != fresh.gpu_structure_revision;

  // Gathers borrowed pointers only; building it binds nothing. Steps 16, 18, 19 and 21 pass the
  // same context, so all groups of one pass are made from the same buffers.
  SlotBindContext<D> context{device};
  context.atom_records = &*records->atom_buffer;
  context.bond_records = &*records->bond_buffer;
  context.source_to_compact = &*records->index_buffer;
  context.structure = &structure;
  context.visible_atoms = cull->visible_atoms;
  context.visible_bonds = cull->visible_bonds;
  context.cull_counts = cull->cull_counts;
  context.per_representation = &gpu.layout(kPerRepresentationLayout);
  context.quality_tracing = &gpu.layout(kQualityTracingLayout);
  context.cartoon = &gpu.layout(kCartoonRepresentationLayout);
  context.ribbon_poses = &gpu.layout(kRibbonPosesLayout);
  context.atom_cull = &gpu.layout(kAtomCullSlotLayout);
  context.bond_cull = &gpu.layout(kBondCullSlotLayout);
  context.visual_cull = &gpu.layout(kVisualEvaluationLayout);
  context.frame_uniforms = &gpu.frame_uniforms;
  context.screen_tiles = &gpu.screen_tile_visibility;
  // The arena buffer may not exist yet, in which case null is passed on.
  context.indirect_arena = gpu.indirect_args.buffer() ? &*gpu.indirect_args.buffer() : nullptr;
  context.asset_arena = &gpu.asset_arena.buffer();
  // The slot's field and normals, prepared before this step; the
  // placeholders while it has none.
  context.surface_field = &gpu.surface.field_view;
  context.surface_normals = &gpu.surface.normals_view;
  if (const auto* field =
          slot.surface_field_key ? gpu.surface_fields.find(*slot.surface_field_key) : nullptr) {
    // Field and normals are replaced together or not at all, so a slot never mixes its own field
    // with the placeholder normals.
    if (field->field.final_view() != nullptr && field->field.normals_view) {
      context.surface_field = field->field.final_view();
      context.surface_normals = &*field->field.normals_view;
    }
  }
  context.overlay = overlay_view != nullptr ? overlay_view : &gpu.surface.field_view;
  context.bond_hierarchy =
      acceleration != nullptr && acceleration->hierarchy ? &*acceleration->hierarchy : nullptr;
  context.visual_properties =
      gpu.visual_properties.properties ? &*gpu.visual_properties.properties : nullptr;
  context.visual_instructions = gpu.visual_programs.buffer ? &*gpu.visual_programs.buffer : nullptr;
  context.visual_parameters =
      gpu.visual_parameters.parameters ? &*gpu.visual_parameters.parameters : nullptr;

  // 15, 16.
  bool mesh_changed = false;
  const bool ribbon = is_ribbon_kind(representation.kind);
  if (ribbon) {
    // Lists what the mesh geometry and its vertex data come from. Presentation, quality and
    // parameter changes are absent because they don't need a new mesh. The program's owner counts
    // only while a program is set; removing one is picked up by mesh_changed in the other branch.
    const bool inputs_changed =
        !synced || old->ribbon != fresh.ribbon ||
        old->colour_property_revision != fresh.colour_property_revision ||
        old->appearance_property_revision != fresh.appearance_property_revision ||
        old->structure_revision != fresh.structure_revision ||
        old->source_coordinates != fresh.source_coordinates ||
        old->record_key.structure != fresh.record_key.structure ||
        old->record_key.selection != fresh.record_key.selection ||
        old->record_state != fresh.record_state ||
        (program != nullptr && old->program_owner != fresh.program_owner);
    // Caps are cut in world space, so a capped cartoon follows its model,
    // and its planes: caps of other planes would close cuts no longer made.
    const bool capped = has_caps(representation);
    // Example: an uncapped cartoon whose clipping was enabled and is now switched off is rebuilt,
    // since the old mesh may hold caps. If clipping was off before and the cartoon still has no
    // caps, only the clipping state is updated below.
    const bool caps_stale = (capped && model_changed) ||
                            (synced && old->presentation.clipping != fresh.presentation.clipping &&
                             (capped || old->presentation.clipping.enabled != 0));
    if (inputs_changed || caps_stale) {
      CartoonSources sources{*placed, representation, *selection, resolved.colour,
                             resolved.secondary};
      // The scratch mesh is shared by all slots, so it holds this slot's geometry only until the
      // next ribbon is built; it has to be uploaded within this branch.
      auto built = build_cartoon_mesh(gpu.cartoon_scratch, sources);
      if (!built.ok()) return err(std::move(built).error());
      // Caps go into the scratch mesh before the upload, so the index count returned there covers
      // them. The new model is passed because the cut is made in world space.
      append_cartoon_caps(gpu.cartoon_scratch.mesh, representation, fresh.model);
      auto uploaded = upload_cartoon_mesh(device, queue, slot.ribbon, gpu.cartoon_scratch.mesh);
      if (!uploaded.ok()) return err(std::move(uploaded).error());
      slot.cartoon_index_count = uploaded.value();
      auto clipped = sync_ribbon_clipping(device, queue, slot.ribbon, representation);
      if (!clipped.ok()) return err(std::move(clipped).error());
      mesh_changed = true;
    } else {
      if (presentation_changed) {
        auto clipped = sync_ribbon_clipping(device, queue, slot.ribbon, representation);
        if (!clipped.ok()) return err(std::move(clipped).error());
      }
      // No new mesh is uploaded on this path; the flag only tells refresh_visual_bindings that the
      // program, its parameters, its attributes or the structure's buffers changed. Reading old->
      // is valid because a first synchronisation takes the rebuild branch.
      mesh_changed = old->program_owner != fresh.program_owner ||
                     old->parameter_hash != fresh.parameter_hash ||
                     old->attribute_revisions != fresh.attribute_revisions || structure_changed;
    }
  } else {
    // Another record key is another record set and visibility set: groups
    // over the old buffers would draw what the slot no longer holds.
    bool rebind = !synced || !slot.draw_bind_group || structure_changed || !same_records ||
                  old->overlay_revision != fresh.overlay_revision || generations_changed;
    // Surfaces also depend on presentation, quality and the provider's coordinates. The old->
    // reads are guarded by rebind, which is already true on a first synchronisation.
    if (representation.kind == K::Surface) {
      rebind = rebind || presentation_changed || old->quality != fresh.quality ||
               old->source_coordinates != fresh.source_coordinates;
    }
    if (rebind) slot.bind_representation(context);
  }

  // 17. Without ray queries, a bottom-level structure or the layout it
  // stays disabled.
  if (model_changed) {
    const QualityBlas<D>* blas =
        acceleration != nullptr && acceleration->blas ? &*acceleration->blas : nullptr;
    slot.placement_acceleration.sync(device, device.capabilities(), blas, ray_query,
                                     placed->placement);
  }

  // 18. A new coordinate source under the same records.
  if (synced && same_records && coordinates_moved &&
      old->bond_record_revision == fresh.bond_record_revision && !ribbon) {
    // Uses the same context as step 16; ribbons are excluded because their vertices come from the
    // mesh built above.
    slot.bind_representation(context);
  }

  // 19.
  if (!slot.atom_cull_group || !slot.bond_cull_group || !slot.visual_cull_group ||
      structure_changed || generations_changed || !same_records) {
    // The missing-group tests cover the first synchronisation, where the change flags are false.
    slot.bind_cull_input(context);
  }

  // 20.
  if (!gpu.visual_parameters.parameters) {
    // The shared arena must exist before any slot gets here, even one without a program, because
    // its address is part of the input.
    return err(RenderError::gpu(gpu::GpuError::resource_limit("visual parameter arena", 0)));
  }
  VisualSyncInput<D> input;
  input.parameter_arena = &*gpu.visual_parameters.parameters;
  input.program = program;
  input.parameters = parameters;
  input.property_offsets = property_offsets.offsets;
  input.attribute_layouts = property_offsets.layouts;
  // The two counts differ for a partial selection: 20 atom records from a structure of 5000 atoms
  // give an entity count of 20 and a row stride of 5000, since property rows span the whole
  // structure.
  input.entity_count = records->atoms;
  input.row_stride = placed->atom_count();
  input.base = VisualBase::representation(representation);
  input.instruction_base = instruction_base;
  // Derived from the slot's place in the list, so a slot that moves in the draw order gets another
  // block.
  input.parameter_base = d::parameter_base(number);
  input.state_offset = d::state_offset(gpu, slot.key.structure);
  auto visual = slot.visual.sync(device, queue, input);
  if (!visual.ok()) return err(std::move(visual).error());

  // 21.
  slot.refresh_visual_bindings(context, fresh, mesh_changed, visual.value() || !synced);
  // A rebind may have started or stopped binding the posed vertices; the
  // programs must be told before they read binding 4 either way.
  if (ribbon && slot.ribbon.clipping && slot.ribbon.poses_announced != slot.ribbon.poses_bound()) {
    // Runs after refresh_visual_bindings because only then is it settled whether the posed
    // vertices are bound.
    auto clipped = sync_ribbon_clipping(device, queue, slot.ribbon, representation);
    if (!clipped.ok()) return err(std::move(clipped).error());
  }
  if (!ribbon) {
    // The only consumer of the selection box; ribbons resolve the box as well but never write
    // these uniforms.
    auto uniforms = slot.sync_uniforms(queue, representation, bounds.value(), fresh,
                                       presentation_changed, overlay_grid);
    if (!uniforms.ok()) return err(std::move(uniforms).error());
  }
  // Kept last so that every error return above leaves the previous snapshot in place. From here on
  // fresh is moved from and old refers to the new values.
  slot.snapshot = std::move(fresh);
  // Hidden slots go through the whole synchronisation too; visibility only decides this value.
  slot.draw_state = slot.visible ? 1 : 0;
  return true;
}

// `ray_query` is the engine's ray-query layout, absent while devices open
// without ray queries.
template <class D, class Q>
RenderResult<bool> sync_representation_slots(GpuScene<D>& gpu, const D& device, Q& queue,
                                             const core::Scene& scene, bool quality,
                                             const typename D::BindGroupLayout* ray_query) {
  bool changed = false;
  // The index is passed as the slot number, which also selects the slot's parameter block.
  for (std::size_t number = 0; number < gpu.slots.size(); ++number) {
    auto synced = sync_representation_slot(gpu, device, queue, scene, number, quality, ray_query);
    // Slots already handled keep their new snapshots, and later ones are not visited in this call.
    // The error replaces the collected result, so the caller doesn't learn whether earlier slots
    // changed.
    if (!synced.ok()) return synced;
    changed |= synced.value();
  }
  return changed;
}

}  // namespace vexora::render
