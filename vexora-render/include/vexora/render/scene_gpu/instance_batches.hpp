// Rigid instance batches on the GPU: one GPU batch per live, visible core
// instance batch (its transforms, timeline frames, cull output,
// configuration record and per-row visual state), the shared GPU copy of
// each template object, the instance region of the semantic-table driver
// and the draw list the opaque and transparent passes read.
// Generic over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/analytic_instances.hpp"
#include "vexora/render/scene_gpu/data_counts.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"
#include "vexora/render/scene_gpu/point_batches.hpp"

namespace vexora::render {

inline constexpr std::uint32_t kGenericInstanceSphere = 0;   // GENERIC_INSTANCE_SPHERE
inline constexpr std::uint32_t kGenericInstanceCapsule = 3;  // GENERIC_INSTANCE_CAPSULE

// What the instance region compares to skip a frame: the scene, its batch,
// frame and row-visual revisions, the picking pages' rebuild epoch and the
// three visual tables. The viewport is not in it: instances have no tiles.
struct GenericBatchKey {
  std::uint64_t scene = 0;
  std::array<std::uint64_t, 3> revisions{};
  std::uint64_t picking_epoch = 0;
  std::array<std::uint64_t, 3> visual_tables{};  // programs, parameters, properties

  friend bool operator==(const GenericBatchKey&, const GenericBatchKey&) = default;
};

inline GenericBatchKey generic_batch_key(const core::Scene& scene, std::uint64_t picking_epoch,
                                         std::array<std::uint64_t, 3> visual_tables) {
  const auto& r = scene.revisions();
  return {scene.identity(),
          {r[core::kGenericBatchesRevision], r[core::kGenericFramesRevision],
           r[core::kRowVisualsRevision]},
          picking_epoch,
          visual_tables};
}

// What the instance region needs of the GPU scene besides the table.
template <class D>
struct InstanceSyncContext {
  const PickPages* pages = nullptr;
  VisualResources<D> shared{};
  VisualResources<D> fallbacks{};
  // "group1: generic instance culling" and "group2: generic analytic
  // instances"; without them no bind group is built.
  const typename D::BindGroupLayout* cull_layout = nullptr;
  const typename D::BindGroupLayout* render_layout = nullptr;
  // "group0: generic instance timeline"; with the ledger, batches with
  // frames that it keeps within its budget get a materialisation.
  const typename D::BindGroupLayout* timeline_layout = nullptr;
  DerivedCache* ledger = nullptr;
  std::uint64_t frame = 0;
  float visual_time = 0.0f;
  GenericBatchKey key;
  GenericVisualTables<D> visual;
};

// The frames blended once per frame into a buffer of their own, which the
// batch then binds as its transforms.
template <class D>
struct InstanceMaterialization {
  typename D::Buffer output;         // "materialized generic instance timeline"
  typename D::Buffer configuration;  // "generic instance timeline configuration"
  typename D::BindGroup group;       // "group0: generic instance timeline"
};

// InstanceTimelineConfig: the factor, then (count, first start record, first
// end record, 0).
struct InstanceTimelineConfig {
  std::array<float, 4> values{};
  std::array<std::uint32_t, 4> counts{};
};
static_assert(sizeof(InstanceTimelineConfig) == 32);

inline DerivedCacheKey instance_timeline_key(core::InstanceBatchHandle handle) {
  return DerivedCacheKey{handle};
}

// One indirect draw of the draw list: all sphere parts (offset 0) or all
// capsule parts (offset 16) of one batch's visible instances.
template <class D>
struct GenericInstanceDraw {
  const typename D::BindGroup* render_group = nullptr;
  const typename D::Buffer* indirect = nullptr;
  std::uint64_t offset = 0;
  std::uint32_t shape = kGenericInstanceSphere;
  std::uint8_t pipeline_flags = 0;
};

// The bind groups of one instance batch, for scene and paged batches alike.
template <class D>
struct InstanceGroupResources {
  const GpuAnalyticTemplate<D>* templ = nullptr;
  const typename D::Buffer* transforms = nullptr;
  const typename D::Buffer* frame_start = nullptr;
  const typename D::Buffer* frame_end = nullptr;
  const typename D::Buffer* cull_output = nullptr;
  const typename D::Buffer* configuration = nullptr;
  VisualResources<D> visual{};
};

template <class D>
std::pair<typename D::BindGroup, typename D::BindGroup> instance_groups(
    const D& device, const typename D::BindGroupLayout& cull_layout,
    const typename D::BindGroupLayout& render_layout, const InstanceGroupResources<D>& r) {
  using Binding = typename D::BufferBinding;
  const VisualResources<D>& v = r.visual;
  auto cull = device.create_bind_group(typename D::BindGroupDesc{"group1: generic instance culling",
                                                                 cull_layout,
                                                                 {{0, Binding{*r.transforms}},
                                                                  {1, Binding{*r.cull_output}},
                                                                  {3, Binding{*r.configuration}},
                                                                  {4, Binding{*v[0]}},
                                                                  {5, Binding{*v[1]}},
                                                                  {6, Binding{*v[2]}},
                                                                  {7, Binding{*v[3]}},
                                                                  {8, Binding{*v[4]}},
                                                                  {9, Binding{*r.frame_start}},
                                                                  {10, Binding{*r.frame_end}}}});
  auto render =
      device.create_bind_group(typename D::BindGroupDesc{"group2: generic analytic instances",
                                                         render_layout,
                                                         {{5, Binding{r.templ->spheres}},
                                                          {6, Binding{r.templ->capsules}},
                                                          {7, Binding{*r.transforms}},
                                                          {8, Binding{*r.cull_output}},
                                                          {9, Binding{*r.configuration}},
                                                          {10, Binding{*v[2]}},
                                                          {11, Binding{*v[3]}},
                                                          {12, Binding{*v[4]}},
                                                          {13, Binding{*v[5]}},
                                                          {14, Binding{*r.frame_start}},
                                                          {15, Binding{*r.frame_end}}}});
  return {std::move(cull), std::move(render)};
}

template <class D>
struct GpuInstanceBatch {
  core::InstanceBatchHandle handle;
  std::uint32_t count = 0;
  std::uint32_t spheres = 0;
  std::uint32_t capsules = 0;
  std::shared_ptr<const GpuAnalyticTemplate<D>> templ;
  GenericVisualState<D> visual;
  // Mirrors visual.translucent; read by the scene predicates.
  bool translucent = false;
  std::optional<typename D::Buffer> transforms;     // "generic rigid instance transforms"
  std::optional<typename D::Buffer> cull_output;    // "generic instance cull output"
  std::optional<typename D::Buffer> configuration;  // "generic instance configuration"
  std::optional<typename D::Buffer> timeline_start;
  std::optional<typename D::Buffer> timeline_end;
  // The frame arrays last uploaded, compared by identity.
  std::shared_ptr<const std::vector<core::RigidTransform>> uploaded_start;
  std::shared_ptr<const std::vector<core::RigidTransform>> uploaded_end;
  GenericInstanceConfig config;
  std::optional<InstanceMaterialization<D>> materialization;
  std::optional<typename D::BindGroup> cull_group;    // "group1: generic instance culling"
  std::optional<typename D::BindGroup> render_group;  // "group2: generic analytic instances"

  // Rebuilds both groups: the materialised output (else the transforms) as
  // transforms, the frames (or the transforms where a frame is missing) and
  // the visual resources.
  void rebind(const D& device, const InstanceSyncContext<D>& context) {
    if (!context.cull_layout || !context.render_layout || !transforms) return;
    InstanceGroupResources<D> r;
    r.templ = templ.get();
    r.transforms = materialization ? &materialization->output : &*transforms;
    r.frame_start = timeline_start ? &*timeline_start : &*transforms;
    r.frame_end = timeline_end ? &*timeline_end : &*transforms;
    r.cull_output = &*cull_output;
    r.configuration = &*configuration;
    r.visual = generic_visual_entries(visual, context.shared, context.fallbacks);
    auto [cull, render] = instance_groups(device, *context.cull_layout, *context.render_layout, r);
    cull_group.emplace(std::move(cull));
    render_group.emplace(std::move(render));
  }
};

// A paged instance batch, made by the chunk residency from a resident
// instance payload: counts, visual state, cull output and groups as a scene
// batch has them, but its transforms and frames are records of the resident
// instance arena, found through the offsets of its configuration.
// `identity` is its ledger key.
template <class D>
struct GpuPagedInstanceBatch {
  std::uint64_t identity = 0;
  std::shared_ptr<const GpuAnalyticTemplate<D>> templ;
  typename D::Buffer cull_output;
  typename D::Buffer configuration;
  GenericInstanceConfig config;
  std::uint32_t count = 0;
  // Mirrors visual.translucent; read by the scene predicates.
  bool translucent = false;
  std::uint32_t spheres = 0;
  std::uint32_t capsules = 0;
  GenericVisualState<D> visual;
  // The arena the groups were built over: a new arena buffer rebinds.
  const typename D::Buffer* bound_arena = nullptr;
  std::optional<typename D::BindGroup> cull_group;    // "group1: generic instance culling"
  std::optional<typename D::BindGroup> render_group;  // "group2: generic analytic instances"

  // Both groups over `arena`: it is the transforms and both frames, since
  // the configuration's record offsets select the batch's own rows in it.
  void rebind(const D& device, const typename D::BindGroupLayout& cull_layout,
              const typename D::BindGroupLayout& render_layout, const typename D::Buffer& arena,
              const VisualResources<D>& shared, const VisualResources<D>& fallbacks) {
    InstanceGroupResources<D> r;
    r.templ = templ.get();
    r.transforms = &arena;
    r.frame_start = &arena;
    r.frame_end = &arena;
    r.cull_output = &cull_output;
    r.configuration = &configuration;
    r.visual = generic_visual_entries(visual, shared, fallbacks);
    auto [cull, render] = instance_groups(device, cull_layout, render_layout, r);
    cull_group.emplace(std::move(cull));
    render_group.emplace(std::move(render));
    bound_arena = &arena;
  }
  void unbind() {
    cull_group.reset();
    render_group.reset();
    bound_arena = nullptr;
  }
};

inline std::uint64_t handle_key(core::InstanceBatchHandle handle) {
  const core::RawHandle raw = core::raw_of(handle);
  return std::uint64_t{raw.generation} << 32 | raw.index;
}

template <class D>
struct InstanceBatchTable {
  using Batch = GpuInstanceBatch<D>;
  std::vector<Batch> batches;          // sorted by handle (index, then generation)
  std::optional<GenericBatchKey> key;  // stored only when a region completes

  // The instance region of the semantic-table driver. Skipped while the
  // key is unchanged; on failure the batches already updated keep their new
  // state, a batch being created is discarded and the key is not stored.
  template <class Q>
  RenderResult<bool> sync(const D& device, Q& queue, const core::Scene& scene,
                          const InstanceSyncContext<D>& context);

  // The scene batches' draws, then the paged batches' (those that have a
  // render group), keeping the batches whose translucency is `translucent`:
  // per batch its sphere draw when the template has spheres, then its
  // capsule draw when it has capsules.
  std::vector<GenericInstanceDraw<D>> draws(
      bool translucent, std::span<const GpuPagedInstanceBatch<D>> paged = {}) const {
    std::vector<GenericInstanceDraw<D>> out;
    const auto add = [&](const auto& batch, const typename D::Buffer& indirect) {
      if (batch.translucent != translucent || !batch.render_group) return;
      if (batch.spheres != 0) {
        out.push_back({&*batch.render_group, &indirect, 0, kGenericInstanceSphere,
                       batch.visual.pipeline_flags});
      }
      if (batch.capsules != 0) {
        out.push_back({&*batch.render_group, &indirect, 16, kGenericInstanceCapsule,
                       batch.visual.pipeline_flags});
      }
    };
    for (const Batch& batch : batches) {
      if (batch.cull_output) add(batch, *batch.cull_output);
    }
    for (const GpuPagedInstanceBatch<D>& batch : paged) add(batch, batch.cull_output);
    return out;
  }

 private:
  template <class Q>
  RenderResult<bool> update(const D& device, Q& queue, const core::Scene& scene, Batch& gpu,
                            const core::InstanceBatch& core_batch, std::uint32_t token,
                            const InstanceSyncContext<D>& context);
  template <class Q>
  RenderResult<void> create(const D& device, Q& queue, const core::Scene& scene,
                            core::InstanceBatchHandle handle, const core::InstanceBatch& core_batch,
                            std::uint32_t token, const InstanceSyncContext<D>& context,
                            std::size_t position);
};

namespace instance_batch_detail {

inline RenderError too_many_parts() {
  return RenderError::gpu(gpu::GpuError::resource_limit(std::string(kAnalyticInstances),
                                                        std::numeric_limits<std::uint32_t>::max()));
}

// A batch without a template draws no parts; all such batches share it.
inline const std::shared_ptr<const core::AnalyticTemplate>& no_template() {
  static const auto empty = std::make_shared<const core::AnalyticTemplate>();
  return empty;
}

inline const std::shared_ptr<const core::AnalyticTemplate>& template_of(
    const core::InstanceBatch& batch) {
  return batch.templ ? batch.templ : no_template();
}

// Sphere and capsule counts, each and their sum within 32 bits.
inline RenderResult<std::array<std::uint32_t, 2>> part_counts(const core::AnalyticTemplate& t) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t spheres = t.spheres.size();
  const std::uint64_t capsules = t.capsules.size();
  if (spheres > kMax || capsules > kMax || spheres + capsules > kMax) {
    return trevanix::core::err(too_many_parts());
  }
  return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(spheres),
                                      static_cast<std::uint32_t>(capsules)};
}

// Transforms or a frame: 32 bytes a record, at least one record (a binding
// cannot be empty), uploaded when there is any.
template <class D, class Q>
RenderResult<typename D::Buffer> transform_buffer(
    const D& device, Q& queue, std::string_view label,
    const std::vector<core::RigidTransform>* records) {
  const std::size_t n = records ? records->size() : 0;
  auto made = point_batch_detail::make(
      device, label,
      std::max<std::uint64_t>(sizeof(core::RigidTransform) * n, sizeof(core::RigidTransform)),
      D::Values::usage_storage | D::Values::usage_copy_dst);
  if (!made.ok()) return made;
  if (n != 0) {
    queue.write_buffer(made.value(), 0,
                       std::as_bytes(std::span<const core::RigidTransform>(*records)));
  }
  return made;
}

// The materialisation of `count` instances between two frame buffers, its
// configuration written; none without both frames or the layout.
template <class D, class Q>
RenderResult<std::optional<InstanceMaterialization<D>>> create_materialization(
    const D& device, Q& queue, const typename D::BindGroupLayout* layout,
    const typename D::Buffer* start, const typename D::Buffer* end, std::uint32_t count,
    float alpha) {
  using Made = std::optional<InstanceMaterialization<D>>;
  if (layout == nullptr || start == nullptr || end == nullptr) return Made{};
  auto output = point_batch_detail::make(
      device, "materialized generic instance timeline",
      count == 0 ? 16 : sizeof(core::RigidTransform) * std::uint64_t{count},
      D::Values::usage_storage);
  if (!output.ok()) return trevanix::core::err(std::move(output).error());
  auto configuration = point_batch_detail::make(
      device, "generic instance timeline configuration", sizeof(InstanceTimelineConfig),
      D::Values::usage_uniform | D::Values::usage_copy_dst);
  if (!configuration.ok()) return trevanix::core::err(std::move(configuration).error());
  const InstanceTimelineConfig config{{alpha, 0, 0, 0}, {count, 0, 0, 0}};
  queue.write_buffer(configuration.value(), 0, point_batch_detail::bytes_of(config));
  using Binding = typename D::BufferBinding;
  auto group =
      device.create_bind_group(typename D::BindGroupDesc{"group0: generic instance timeline",
                                                         *layout,
                                                         {{0, Binding{*start}},
                                                          {1, Binding{*end}},
                                                          {2, Binding{output.value()}},
                                                          {3, Binding{configuration.value()}}}});
  return Made{InstanceMaterialization<D>{std::move(output).value(),
                                         std::move(configuration).value(), std::move(group)}};
}

inline bool handle_less(core::InstanceBatchHandle a, core::InstanceBatchHandle b) {
  const core::RawHandle x = core::raw_of(a);
  const core::RawHandle y = core::raw_of(b);
  return x.index != y.index ? x.index < y.index : x.generation < y.generation;
}

}  // namespace instance_batch_detail

template <class D>
template <class Q>
RenderResult<bool> InstanceBatchTable<D>::update(const D& device, Q& queue,
                                                 const core::Scene& scene, Batch& gpu,
                                                 const core::InstanceBatch& core_batch,
                                                 std::uint32_t token,
                                                 const InstanceSyncContext<D>& context) {
  using trevanix::core::err;
  bool changed = false;
  const core::TemporalInstances* frames = scene.instance_frames(gpu.handle);
  if (frames != nullptr) {
    if (frames->start != gpu.uploaded_start || frames->end != gpu.uploaded_end) {
      auto start = instance_batch_detail::transform_buffer(
          device, queue, "generic instance timeline start", frames->start.get());
      if (!start.ok()) return err(std::move(start).error());
      auto end = instance_batch_detail::transform_buffer(
          device, queue, "generic instance timeline end", frames->end.get());
      if (!end.ok()) return err(std::move(end).error());
      gpu.timeline_start.emplace(std::move(start).value());
      gpu.timeline_end.emplace(std::move(end).value());
      gpu.uploaded_start = frames->start;
      gpu.uploaded_end = frames->end;
      changed = true;
    }
  } else if (gpu.timeline_start || gpu.timeline_end) {
    gpu.timeline_start.reset();
    gpu.timeline_end.reset();
    gpu.uploaded_start.reset();
    gpu.uploaded_end.reset();
    changed = true;
  }
  const bool new_frames = changed;

  // Materialised only while the ledger keeps the key; new frames need a
  // new group over their buffers.
  const bool kept = frames != nullptr && context.ledger != nullptr &&
                    context.ledger->contains(instance_timeline_key(gpu.handle));
  if (kept && gpu.materialization && !new_frames) {
    const InstanceTimelineConfig config{{frames->alpha, 0, 0, 0}, {gpu.count, 0, 0, 0}};
    queue.write_buffer(gpu.materialization->configuration, 0, point_batch_detail::bytes_of(config));
  } else if (kept) {
    auto made = instance_batch_detail::create_materialization(
        device, queue, context.timeline_layout, gpu.timeline_start ? &*gpu.timeline_start : nullptr,
        gpu.timeline_end ? &*gpu.timeline_end : nullptr, gpu.count, frames->alpha);
    if (!made.ok()) return err(std::move(made).error());
    changed |= made.value().has_value() || gpu.materialization.has_value();
    gpu.materialization = std::move(made).value();
  } else if (gpu.materialization) {
    gpu.materialization.reset();
    changed = true;
  }

  // The template was fixed at creation; its counts were checked then.
  GenericInstanceConfig config;
  config.counts = {gpu.count, gpu.spheres, gpu.capsules, gpu.spheres + gpu.capsules};
  config.picking_style = {token, core_batch.color, 0, 0};
  // Without a materialised output the shaders blend the two frames; with
  // one they read it as the transforms.
  config.bounds = {gpu.templ->geometry->bound_radius, frames ? frames->alpha : 0.0f,
                   frames && !gpu.materialization ? 1.0f : 0.0f};
  config.end_frame = 0;
  queue.write_buffer(*gpu.configuration, 0, point_batch_detail::bytes_of(config));
  gpu.config = config;

  GenericVisualTables<D> tables = context.visual;
  tables.parameter_arena = context.shared[1];
  const GenericVisualInput input{gpu.count, core_batch.color,
                                 static_cast<float>(core_batch.color >> 24) / 255.0f,
                                 core::RowDomain::instances(gpu.handle)};
  auto visual = gpu.visual.sync(device, queue, scene, input, tables, context.visual_time);
  if (!visual.ok()) return err(std::move(visual).error());
  gpu.translucent = gpu.visual.translucent;
  changed |= visual.value();
  if (changed) gpu.rebind(device, context);
  return changed;
}

template <class D>
template <class Q>
RenderResult<void> InstanceBatchTable<D>::create(
    const D& device, Q& queue, const core::Scene& scene, core::InstanceBatchHandle handle,
    const core::InstanceBatch& core_batch, std::uint32_t token,
    const InstanceSyncContext<D>& context, std::size_t position) {
  using trevanix::core::err;
  const auto& geometry = instance_batch_detail::template_of(core_batch);
  Batch gpu;
  gpu.handle = handle;
  gpu.count = core_batch.count;
  // One GPU copy per template object: the first batch that has it lends it.
  const auto shared = std::find_if(batches.begin(), batches.end(), [&](const Batch& other) {
    return other.templ && other.templ->geometry == geometry;
  });
  if (shared != batches.end()) {
    gpu.templ = shared->templ;
  } else {
    auto made = GpuAnalyticTemplate<D>::create(device, queue, geometry);
    if (!made.ok()) return err(std::move(made).error());
    gpu.templ = std::move(made).value();
  }
  auto counts = instance_batch_detail::part_counts(*geometry);
  if (!counts.ok()) return err(std::move(counts).error());
  gpu.spheres = counts.value()[0];
  gpu.capsules = counts.value()[1];

  auto transforms = instance_batch_detail::transform_buffer(
      device, queue, "generic rigid instance transforms", core_batch.transforms.get());
  if (!transforms.ok()) return err(std::move(transforms).error());
  gpu.transforms.emplace(std::move(transforms).value());
  auto cull =
      point_batch_detail::make(device, "generic instance cull output",
                               instance_cull_output_bytes(core_batch.count), argument_usage<D>());
  if (!cull.ok()) return err(std::move(cull).error());
  gpu.cull_output.emplace(std::move(cull).value());
  const std::array<DrawIndirectArgs, 2> args{DrawIndirectArgs{kQuadVertices, 0, 0, 0},
                                             DrawIndirectArgs{kQuadVertices, 0, 0, 0}};
  queue.write_buffer(*gpu.cull_output, 0, point_batch_detail::bytes_of(args));
  auto config = point_batch_detail::make(device, "generic instance configuration",
                                         sizeof(GenericInstanceConfig),
                                         D::Values::usage_uniform | D::Values::usage_copy_dst);
  if (!config.ok()) return err(std::move(config).error());
  gpu.configuration.emplace(std::move(config).value());
  // Frames, configuration and visual state as an update of the new batch.
  auto updated = update(device, queue, scene, gpu, core_batch, token, context);
  if (!updated.ok()) return err(std::move(updated).error());
  if (!gpu.render_group) gpu.rebind(device, context);
  batches.insert(batches.begin() + static_cast<std::ptrdiff_t>(position), std::move(gpu));
  return {};
}

template <class D>
template <class Q>
RenderResult<bool> InstanceBatchTable<D>::sync(const D& device, Q& queue, const core::Scene& scene,
                                               const InstanceSyncContext<D>& context) {
  using trevanix::core::err;
  if (key && *key == context.key) return false;

  // The ledger books the materialisation of every live, visible batch with
  // frames and forgets the others.
  if (context.ledger != nullptr) {
    for (const Batch& gpu : batches) {
      const core::InstanceBatch* live = scene.instance_batches.get(gpu.handle);
      if (live == nullptr || !live->enabled || scene.instance_frames(gpu.handle) == nullptr) {
        context.ledger->release(instance_timeline_key(gpu.handle));
      }
    }
    for (const auto& entry : scene.instance_batches) {
      const DerivedCacheKey timeline = instance_timeline_key(entry.handle);
      if (entry.value.enabled && scene.instance_frames(entry.handle) != nullptr) {
        context.ledger->retain(timeline, eviction_class::kTimeline,
                               sizeof(core::RigidTransform) * std::uint64_t{entry.value.count},
                               context.frame);
      } else {
        context.ledger->release(timeline);
      }
    }
  }

  // Retain: a batch lives exactly while its core batch is live and visible
  // (generation included); dropping it releases its template reference.
  const auto before = batches.size();
  std::erase_if(batches, [&](const Batch& gpu) {
    const core::InstanceBatch* live = scene.instance_batches.get(gpu.handle);
    return live == nullptr || !live->enabled;
  });
  bool changed = batches.size() != before;

  for (const auto& entry : scene.instance_batches) {
    const core::InstanceBatch& core_batch = entry.value;
    if (!core_batch.enabled) continue;
    if (auto counted = check_instance_count(entry.handle.raw.index, core_batch,
                                            scene.instance_frames(entry.handle));
        !counted.ok()) {
      return err(std::move(counted).error());
    }
    const auto& geometry = instance_batch_detail::template_of(core_batch);
    // A batch of no parts has no page (nothing to pick) and draws nothing.
    auto token = context.pages->entity_page_for(geometry->dataset, handle_key(entry.handle),
                                                core::EntityKind::TemplatePart);
    const bool no_parts =
        core_batch.count == 0 || (geometry->spheres.empty() && geometry->capsules.empty());
    if (!token && no_parts) token = kEmptyPickToken;
    if (!token) return err(RenderError::picking_owner_not_resident());
    const auto at = std::lower_bound(batches.begin(), batches.end(), entry.handle,
                                     [](const Batch& gpu, core::InstanceBatchHandle h) {
                                       return instance_batch_detail::handle_less(gpu.handle, h);
                                     });
    if (at != batches.end() && at->handle == entry.handle) {
      auto updated = update(device, queue, scene, *at, core_batch, *token, context);
      if (!updated.ok()) return err(std::move(updated).error());
      changed |= updated.value();
    } else {
      auto created = create(device, queue, scene, entry.handle, core_batch, *token, context,
                            static_cast<std::size_t>(at - batches.begin()));
      if (!created.ok()) return err(std::move(created).error());
      changed = true;
    }
  }
  key = context.key;
  return changed;
}

}  // namespace vexora::render
