// The surface field steps of the scene synchronisation and of the frame
// prologue: `prepare_surface_fields` gives every slot its field key (or
// none) and creates the field of each new key, `retain_surface_fields`
// drops the fields no slot holds and books the rest in the ledger, and
// `record_surface_fields` computes each pending field once on the frame's
// encoder. Generic over the device type D.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/slot_bindings.hpp"
#include "vexora/render/scene_gpu/surface_field_cache.hpp"
#include "vexora/render/scene_gpu/sync/properties.hpp"
#include "vexora/render/scene_gpu/sync/shared_caches.hpp"

namespace vexora::render {

// The five compute pipelines of the surface component pass.
template <class Pipeline>
struct SurfaceComponentPipelines {
  const Pipeline* initialize = nullptr;  // "initialize surface components"
  const Pipeline* unite = nullptr;       // "union surface components"
  const Pipeline* compress = nullptr;    // "compress surface components"
  const Pipeline* measure = nullptr;     // "measure surface components"
  const Pipeline* filter = nullptr;      // "filter surface components"

  bool complete() const {
    return initialize != nullptr && unite != nullptr && compress != nullptr && measure != nullptr &&
           filter != nullptr;
  }
};

// The four compute pipelines of the surface field pass, and the component
// pipelines that fields with a threshold need as well.
template <class Pipeline>
struct SurfaceFieldPipelines {
  const Pipeline* union_field = nullptr;  // "probe-inflated surface field"
  const Pipeline* gaussian = nullptr;     // "gaussian density field"
  const Pipeline* erosion = nullptr;      // "rolling-probe surface erosion"
  const Pipeline* normals = nullptr;      // "continuous surface field normals"
  SurfaceComponentPipelines<Pipeline> components{};
};

namespace surface_field_detail {

template <class D>
const SurfaceFieldEntry<D>* entry_of(const GpuScene<D>& gpu, const GpuSlot<D>& slot) {
  return slot.surface_field_key ? gpu.surface_fields.find(*slot.surface_field_key) : nullptr;
}

// The colour property column of a property-coloured slot: the word offset
// and stride of the visual property table's column of its atom property,
// when that property belongs to the slot's structure; (0, 1) otherwise.
template <class D>
std::array<std::uint32_t, 2> colour_property_column(const GpuScene<D>& gpu,
                                                    const core::Scene& scene,
                                                    const core::ColorScheme::Property& ramp,
                                                    core::StructureHandle structure) {
  const core::RawHandle raw = ramp.property.raw;
  const VisualReferenceKey key{2, 0, raw.index, raw.generation, 0};
  const VisualDomain domain{0, structure.raw.index, structure.raw.generation};
  if (!reference_matches_domain(scene, domain, key)) return {0, 1};
  for (const PropertyColumn& column : gpu.visual_properties.columns) {
    if (column.reference == key) return {column.value_offset, std::max(column.stride, 1u)};
  }
  return {0, 1};
}

template <class D>
RenderResult<typename D::Texture> field_texture(const D& device, std::string_view label,
                                                const std::array<std::uint32_t, 3>& grid,
                                                std::uint8_t format) {
  using V = typename D::Values;
  auto made = device.create_texture(typename D::TextureDesc{
      std::string(label), grid[0], grid[1], grid[2],
      V::texture_binding | V::texture_storage_binding, format, V::dimension_3d});
  if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
  return std::move(made).value();
}

template <class D>
RenderResult<typename D::Buffer> field_buffer(const D& device, std::string_view label,
                                              std::uint64_t bytes, std::uint32_t usage) {
  auto made = device.create_buffer(typename D::BufferDesc{std::string(label), bytes, usage});
  if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
  return std::move(made).value();
}

template <class T>
std::span<const std::byte> bytes_of(const T& value) {
  return std::span<const std::byte>(reinterpret_cast<const std::byte*>(&value), sizeof(T));
}

// The component state of a field with a threshold: its filtered texture,
// scratch, policy and working set. Every size is checked before anything
// is allocated for it.
template <class D, class Q>
RenderResult<void> build_components(GpuScene<D>& gpu, const D& device, Q& queue,
                                    SurfaceFieldEntry<D>& entry,
                                    const RepresentationUniforms& uniforms) {
  using trevanix::core::err;
  using V = typename D::Values;
  namespace b = slot_binding_detail;
  SharedField<D>& f = entry.field;
  entry.components = true;
  // 1.
  auto voxels = voxel_count(entry.grid);
  if (!voxels.ok()) return err(std::move(voxels).error());
  f.component_voxels = voxels.value();
  auto config =
      component_config(entry.grid, entry.gaussian, entry.key.threshold_kind,
                       entry.key.threshold_payload, uniforms.grid_cell[0], uniforms.surface[1]);
  if (!config.ok()) return err(std::move(config).error());
  // 2.
  auto filtered =
      field_texture(device, "component-filtered surface field", entry.grid, V::format_r32_float);
  if (!filtered.ok()) return err(std::move(filtered).error());
  f.filtered.emplace(std::move(filtered).value());
  f.filtered_view.emplace(device.create_texture_view(*f.filtered));
  // 3.
  if (voxels.value() > f.scratch_capacity || !f.parents || !f.statistics) {
    auto bytes = component_scratch_bytes(voxels.value(), device.max_storage_buffer_binding_size());
    if (!bytes.ok()) return err(std::move(bytes).error());
    // A binding cannot be empty.
    auto parents = field_buffer(device, "surface component parents",
                                std::max<std::uint64_t>(bytes.value()[0], 4), V::usage_storage);
    if (!parents.ok()) return err(std::move(parents).error());
    auto statistics = field_buffer(device, "surface component statistics",
                                   std::max<std::uint64_t>(bytes.value()[1], 8), V::usage_storage);
    if (!statistics.ok()) return err(std::move(statistics).error());
    f.parents.emplace(std::move(parents).value());
    f.statistics.emplace(std::move(statistics).value());
    f.scratch_capacity = voxels.value();
  }
  // 4.
  if (!f.policy) {
    auto policy = field_buffer(device, "surface component policy", sizeof(ComponentConfig),
                               V::usage_uniform | V::usage_copy_dst);
    if (!policy.ok()) return err(std::move(policy).error());
    f.policy.emplace(std::move(policy).value());
  }
  // 7., 8.
  const typename D::TextureView* source = f.eroded_view ? &*f.eroded_view : &*f.inflated_view;
  queue.write_buffer(*f.policy, 0, bytes_of(config.value()));
  f.working_set.emplace(device.create_bind_group(typename D::BindGroupDesc{
      "surface component working set",
      gpu.layout(kSurfaceComponentWorkingSetLayout),
      {b::view<D>(0, *source), b::view<D>(1, *f.filtered_view), b::whole<D>(2, *f.parents),
       b::whole<D>(3, *f.statistics), b::whole<D>(4, *f.policy)}}));
  return {};
}

// Everything a new field reads besides its own resources: the slot's
// records and index table, the structure's coordinates and hierarchy.
template <class D>
struct FieldInputs {
  const typename D::Buffer* atom_records = nullptr;
  const typename D::Buffer* source_to_compact = nullptr;
  slot_binding_detail::EntryOf<D> coordinates;
  slot_binding_detail::EntryOf<D> nodes;
  slot_binding_detail::EntryOf<D> indices;
};

// A new field: its textures, offsets, parameters and bind groups. Nothing
// is kept on failure.
template <class D, class Q>
RenderResult<SurfaceFieldEntry<D>> create_field(GpuScene<D>& gpu, const D& device, Q& queue,
                                                const SurfaceFieldKey& key,
                                                const RepresentationUniforms& uniforms,
                                                const FieldInputs<D>& inputs) {
  using trevanix::core::err;
  using V = typename D::Values;
  namespace b = slot_binding_detail;
  SurfaceFieldEntry<D> entry;
  entry.key = key;
  entry.grid = {uniforms.grid_size[0], uniforms.grid_size[1], uniforms.grid_size[2]};
  entry.gaussian = uniforms.options[0] == kSurfaceKindGaussian;
  entry.eroded = uniforms.options[0] == kSurfaceKindExcluded;
  SharedField<D>& f = entry.field;

  // 1.
  auto inflated =
      field_texture(device, "probe-inflated surface field", entry.grid, V::format_r32_float);
  if (!inflated.ok()) return err(std::move(inflated).error());
  f.inflated.emplace(std::move(inflated).value());
  f.inflated_view.emplace(device.create_texture_view(*f.inflated));
  if (entry.eroded) {
    auto eroded =
        field_texture(device, "solvent-excluded surface field", entry.grid, V::format_r32_float);
    if (!eroded.ok()) return err(std::move(eroded).error());
    f.eroded.emplace(std::move(eroded).value());
    f.eroded_view.emplace(device.create_texture_view(*f.eroded));
  }
  auto normals =
      field_texture(device, "continuous surface normals", entry.grid, V::format_rgba8_snorm);
  if (!normals.ok()) return err(std::move(normals).error());
  f.normals.emplace(std::move(normals).value());
  f.normals_view.emplace(device.create_texture_view(*f.normals));

  // 2.
  if (entry.eroded) {
    auto offsets = field_buffer(device, "surface erosion probe offsets", kErosionOffsetBytes,
                                V::usage_storage | V::usage_copy_dst);
    if (!offsets.ok()) return err(std::move(offsets).error());
    f.offsets.emplace(std::move(offsets).value());
    const ErosionOffsets points = erosion_probe_offsets(uniforms.surface[0]);
    queue.write_buffer(*f.offsets, 0, bytes_of(points));
  }

  // 3.
  auto parameters = field_buffer(device, "surface field parameters", kSurfaceFieldParameterBytes,
                                 V::usage_uniform | V::usage_copy_dst);
  if (!parameters.ok()) return err(std::move(parameters).error());
  f.parameters.emplace(std::move(parameters).value());
  queue.write_buffer(*f.parameters, 0, bytes_of(uniforms));

  // 4.
  using Desc = typename D::BindGroupDesc;
  if (key.threshold_kind != 0) {
    auto built = build_components(gpu, device, queue, entry, uniforms);
    if (!built.ok()) return err(std::move(built).error());
  }

  // 5.
  f.output_group.emplace(device.create_bind_group(Desc{"surface field output",
                                                       gpu.layout(kSurfaceFieldOutputLayout),
                                                       {b::view<D>(0, *f.inflated_view)}}));
  f.input_group.emplace(device.create_bind_group(
      Desc{"surface field input",
           gpu.layout(kSurfaceFieldInputLayout),
           {b::whole<D>(0, *inputs.atom_records), inputs.coordinates, inputs.nodes, inputs.indices,
            b::whole<D>(8, *inputs.source_to_compact), b::whole<D>(9, *f.parameters)}}));
  if (entry.eroded) {
    f.erosion_group.emplace(device.create_bind_group(
        Desc{"surface field erosion",
             gpu.layout(kSurfaceFieldErosionLayout),
             {b::view<D>(0, *f.inflated_view), b::view<D>(1, *f.eroded_view),
              b::whole<D>(2, *f.offsets)}}));
  }
  f.normals_group.emplace(device.create_bind_group(
      Desc{"surface field normals",
           gpu.layout(kSurfaceFieldNormalsLayout),
           {b::view<D>(0, *f.final_view()), b::view<D>(1, *f.normals_view)}}));

  // 6.
  entry.pending = true;
  return entry;
}

}  // namespace surface_field_detail

// For each slot in slot order: its key, stored in the slot, and the field of
// a key the cache does not hold yet. A slot that cannot be resolved, or
// whose record set is incomplete this frame, keeps the key it had. A bounds
// or creation error ends the step; fields inserted before it stay.
template <class D, class Q>
RenderResult<void> prepare_surface_fields(GpuScene<D>& gpu, const D& device, Q& queue,
                                          const core::Scene& scene, bool quality) {
  using trevanix::core::err;
  namespace d = surface_field_detail;
  namespace b = slot_binding_detail;
  for (GpuSlot<D>& slot : gpu.slots) {
    // 1.
    const core::PlacedStructure* placed = scene.structure(slot.key.structure);
    const core::StoredRepresentation* stored = scene.representations.get(slot.key.representation);
    if (placed == nullptr || stored == nullptr || !stored->selection() ||
        slot.structure_position >= gpu.structures.size()) {
      continue;
    }
    const GpuStructure<D>& structure = gpu.structures[slot.structure_position];
    if (structure.structure != slot.key.structure) continue;
    const core::AtomSelection* selection =
        scene.selection_for(*stored->selection(), slot.key.structure);
    if (selection == nullptr) continue;
    const core::Representation& representation = stored->representation;
    const properties::ResolvedProperties resolved =
        properties::resolve(scene, *stored, slot.key.structure);

    // 2.
    const RecordKey record_key =
        record_key_of(scene, *stored, slot.key.structure, *placed, structure.asset.get(), resolved);
    const RecordSet<D>* records = gpu.record_cache.get(record_key);
    if (records == nullptr || !records->atom_buffer || !records->index_buffer) continue;
    SlotBindContext<D> context{device};
    context.structure = &structure;
    context.asset_arena = &gpu.asset_arena.buffer();
    auto coordinates = b::coordinates(1, context, false);
    auto nodes = b::hierarchy(6, context, false);
    auto indices = b::hierarchy(7, context, true);
    if (!coordinates || !nodes || !indices) continue;

    // 3.
    SelectionBoundsRequest request;
    request.kind = representation.kind;
    request.surface_mode = representation.surface.kind;
    request.radius_factor = representation.radius_scale;
    request.target = representation.target;
    auto bounds =
        slot.selection_bounds.resolve(SelectionBoundsSource::of(*placed), request, *selection);
    if (!bounds.ok()) return err(std::move(bounds).error());

    // 4. The field reads only the grid words: the overlay is left out.
    const RepresentationUniforms uniforms =
        RepresentationUniforms::for_quality(representation, bounds.value(), std::nullopt, quality);

    // 5. Other schemes leave the column as it is.
    if (const auto* ramp = representation.color_scheme.property()) {
      slot.colour_property_column =
          d::colour_property_column(gpu, scene, *ramp, slot.key.structure);
    }

    // 6.
    const std::array<std::uint64_t, 2> played = placed->trajectory_segment
                                                    ? placed->trajectory_revisions
                                                    : std::array<std::uint64_t, 2>{0, 0};
    slot.surface_field_key =
        surface_field_key(record_key, representation, uniforms, records->atoms, played);

    // 7.
    if (!slot.surface_field_key || gpu.surface_fields.find(*slot.surface_field_key) != nullptr) {
      continue;
    }
    const d::FieldInputs<D> inputs{&*records->atom_buffer, &*records->index_buffer,
                                   std::move(*coordinates), std::move(*nodes), std::move(*indices)};
    auto created = d::create_field(gpu, device, queue, *slot.surface_field_key, uniforms, inputs);
    if (!created.ok()) return err(std::move(created).error());
    gpu.surface_fields.insert(std::move(created).value());
  }
  return {};
}

// The keys of all slots that hold one, in slot order.
template <class D>
std::vector<SurfaceFieldKey> held_surface_field_keys(const GpuScene<D>& gpu) {
  std::vector<SurfaceFieldKey> keys;
  for (const GpuSlot<D>& slot : gpu.slots) {
    if (slot.surface_field_key) keys.push_back(*slot.surface_field_key);
  }
  return keys;
}

// Drops the fields no slot holds (in the frame their last holder let go)
// and books the kept ones as one ledger entry under the first slot key.
template <class D>
void retain_surface_fields(GpuScene<D>& gpu, DerivedCache& ledger, std::uint64_t frame) {
  const std::vector<SurfaceFieldKey> keys = held_surface_field_keys(gpu);
  gpu.surface_fields.retain(keys);
  if (keys.empty()) return;
  ledger.retain(DerivedCacheKey{keys.front()}, eviction_class::kSurfaceField,
                gpu.surface_fields.bytes(), frame);
}

// The five component stages of a field with a working set, each a compute
// pass of its own; compression repeats as often as the longest parent
// chain of the grid needs. Adds the passes to `stages`.
template <class D, class E>
void record_surface_components(const SharedField<D>& f, const std::array<std::uint32_t, 3>& grid,
                               E& encoder, const SurfaceComponentPipelines<typename D::Pipeline>& c,
                               std::uint64_t& stages) {
  if (!f.working_set || !c.complete()) return;
  const auto stage = [&](const char* label, const typename D::Pipeline& pipeline) {
    auto pass = encoder.begin_compute_pass({label, std::nullopt});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(1, *f.working_set);
    pass.dispatch(surface_field_groups(grid[0]), surface_field_groups(grid[1]),
                  surface_field_groups(grid[2]));
    ++stages;
  };
  stage("initialize surface components", *c.initialize);
  stage("union surface components", *c.unite);
  const std::uint32_t passes = component_compress_passes(f.component_voxels);
  for (std::uint32_t i = 0; i < passes; ++i) stage("compress surface components", *c.compress);
  stage("measure surface components", *c.measure);
  stage("filter surface components", *c.filter);
}

// Computes one field: the union or Gaussian field, the erosion, the normals,
// each stage a compute pass of its own so that it sees the previous stage's
// writes; then the field is no longer pending. Adds the passes to `stages`.
template <class D, class E>
void record_surface_field(SurfaceFieldEntry<D>& entry, E& encoder,
                          const SurfaceFieldPipelines<typename D::Pipeline>& pipelines,
                          std::uint64_t& stages) {
  const SharedField<D>& f = entry.field;
  if (!f.output_group || !f.input_group || !f.normals_group) return;
  if (f.working_set && !pipelines.components.complete()) return;
  const std::uint32_t x = surface_field_groups(entry.grid[0]);
  const std::uint32_t y = surface_field_groups(entry.grid[1]);
  const std::uint32_t z = surface_field_groups(entry.grid[2]);
  const auto stage = [&](const char* label, const typename D::Pipeline& pipeline,
                         const typename D::BindGroup& group) {
    auto pass = encoder.begin_compute_pass({label, std::nullopt});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(1, group);
    pass.set_bind_group(2, *f.input_group);
    pass.dispatch(x, y, z);
    ++stages;
  };
  stage("probe-inflated surface field",
        entry.gaussian ? *pipelines.gaussian : *pipelines.union_field, *f.output_group);
  if (f.erosion_group) stage("rolling-probe surface erosion", *pipelines.erosion, *f.erosion_group);
  if (f.working_set)
    record_surface_components(f, entry.grid, encoder, pipelines.components, stages);
  stage("continuous surface field normals", *pipelines.normals, *f.normals_group);
  entry.pending = false;
}

// Computes every pending field that a slot holds, in slot order, each once
// however many slots hold it. Returns the number of fields recorded.
template <class D, class E>
std::uint32_t record_surface_fields(GpuScene<D>& gpu, E& encoder,
                                    const SurfaceFieldPipelines<typename D::Pipeline>& pipelines) {
  if (pipelines.union_field == nullptr || pipelines.gaussian == nullptr ||
      pipelines.erosion == nullptr || pipelines.normals == nullptr) {
    return 0;
  }
  std::uint32_t recorded = 0;
  for (const SurfaceFieldKey& key : held_surface_field_keys(gpu)) {
    SurfaceFieldEntry<D>* entry = gpu.surface_fields.find(key);
    if (entry == nullptr || !entry->pending) continue;
    record_surface_field(*entry, encoder, pipelines, gpu.surface_field_stages);
    if (!entry->pending) ++recorded;
  }
  return recorded;
}

}  // namespace vexora::render
