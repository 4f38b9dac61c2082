// ChunkGpuResidency: the engine's record of which paged chunk payloads are
// GPU resident and of what the scene asks to draw from them. Once per frame
// sync_scene turns the requests whose payloads are resident into the GPU
// scene's paged chunk and bond batches, their picking pages and the ledger
// bookings of the paged instance batches. Nothing in the system delivers
// payloads yet: the insert_* and add_* operations are what a delivering
// component would call, and without them every table and plan stays empty.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vexora/core/scene/entity_kind.hpp"
#include "vexora/render/engine/attribute_materialization.hpp"
#include "vexora/render/engine/bond_residency.hpp"
#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/engine/paged_relation.hpp"
#include "vexora/render/engine/resident_payload_key.hpp"
#include "vexora/render/engine/spatial_anchor.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/paged_batches.hpp"
#include "vexora/render/scene_gpu/paged_interactions.hpp"
#include "vexora/render/scene_gpu/paged_relations.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render {

// Chunk-local u32 addressing of the paged arenas: a byte offset becomes a
// word (4-byte) or vector (16-byte) index after its alignment and then its
// range are checked.
RenderResult<std::uint32_t> chunk_word_index(std::uint64_t byte_offset);
RenderResult<std::uint32_t> chunk_vector_index(std::uint64_t byte_offset);

enum class PagedRepresentation : std::uint8_t { Points = 0, Spacefill = 1 };

// Where a resident structure chunk (or point batch) lives in the paged arenas.
struct ResidentRange {
  std::uint64_t coordinate_offset = 0;  // bytes
  std::uint64_t cluster_offset = 0;     // bytes
  std::uint32_t rows = 0;
  std::uint32_t cluster_count = 0;
  std::uint32_t radius_base = 0;  // f32 index of the first radius
  float largest_radius = 0.0f;
  std::uint64_t first_row = 0;  // dataset row of local row 0
  ResidentPayloadKey key;
};

struct ResidentFrame {
  std::uint64_t coordinate_offset = 0;  // bytes
  std::uint32_t rows = 0;
  ResidentPayloadKey key;
};

// One request to draw a chunk occurrence (or a point batch).
struct ChunkPlacement {
  ResidentPayloadKey key;
  std::array<float, 16> model_to_world{};
  PagedRepresentation representation = PagedRepresentation::Points;
  float size = 1.0f;
  std::uint32_t color = 0xFFFFFFFFu;
  std::uint64_t occurrence = 0;  // the ChunkOccurrenceId that anchors name
};

struct TrajectoryWindowPlan {
  ResidentPayloadKey output;
  ResidentPayloadKey start;
  ResidentPayloadKey end;
  float interpolation = 0.0f;
};

struct ResidentChunkPlacement {
  ResidentRange range;
  std::array<float, 16> model_to_world{};
  PagedRepresentation representation = PagedRepresentation::Points;
  float size = 0.0f;
  std::uint32_t color = 0;
  core::EntityKind kind = core::EntityKind::Atom;
};

struct ResidentTrajectoryWindow {
  ResidentPayloadKey output;
  std::uint64_t output_offset = 0;
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::uint32_t rows = 0;
  float interpolation = 0.0f;
};

// Where a resident instance batch's rows start and how many there are, and
// where its transforms (32 bytes per instance) sit in the instance arena.
struct ResidentInstanceSource {
  std::uint64_t first_row = 0;
  std::uint32_t rows = 0;
  ResidentPayloadKey key;
  std::uint64_t transform_offset = 0;  // bytes

  friend bool operator==(const ResidentInstanceSource&, const ResidentInstanceSource&) = default;
};

// What picking reads of an instance batch's shared analytic template: the
// rows one instance contributes are its sphere and capsule parts added.
struct AnalyticTemplateParts {
  std::uint64_t spheres = 0;
  std::uint64_t capsules = 0;
};

struct InstanceChunkPlacement {
  ResidentPayloadKey key;  // the InstanceBatch payload
  AnalyticTemplateParts parts;
  std::uint32_t instance_count = 0;
  std::uint64_t occurrence = 0;
  // Where template-part anchors find their local points; none: such anchors
  // do not resolve.
  std::shared_ptr<const AnalyticTemplateGeometry> geometry;
  // The paged attribute column the batch's visual state reads, if any.
  std::optional<ResidentPayloadKey> attribute;
  std::uint32_t color = 0xFFFFFFFFu;  // RGBA8, alpha in the top byte
};

// Instance transforms of one frame pair: the batch `output` is drawn with
// its transforms blended from the `start` and `end` frames, which are
// instance batch payloads of the same row count.
struct InstanceTimelinePlan {
  ResidentPayloadKey output;
  ResidentPayloadKey start;
  ResidentPayloadKey end;
  float weight = 0.0f;
};

struct ResidentInstanceTimeline {
  ResidentPayloadKey output;
  std::uint64_t start_offset = 0;  // bytes of the frames' transforms
  std::uint64_t end_offset = 0;
  std::uint32_t rows = 0;
  float weight = 0.0f;
};

struct ResidentInstanceChunkPlacement {
  ResidentInstanceSource source;
  AnalyticTemplateParts parts;
  std::uint32_t instance_count = 0;
};

inline constexpr std::uint32_t kInstancePageCapacity = 1024;
inline constexpr std::uint8_t kPagedInstanceEvictionClass = eviction_class::kTimeline;
inline constexpr std::uint64_t kPagedInstanceBytes = 32;
// The largest byte offset whose word index fits u32.
inline constexpr std::uint64_t kLastChunkWordOffset = 17'179'869'180;

// A planned paged instance batch that has GPU data, is still booked in the
// ledger and so is drawn this frame, with its TemplatePart picking page.
struct DrawnInstanceBatch {
  std::uint64_t identity = 0;
  ResidentInstanceSource source;
  std::uint32_t instance_count = 0;
  std::uint32_t pick_page = 0;
  std::uint32_t plan_index = 0;  // of its instance placement

  friend bool operator==(const DrawnInstanceBatch&, const DrawnInstanceBatch&) = default;
};

// The materialization arena's GPU side, made when a materialization is
// first resolved: the blended values, one record per materialization, and
// each materialization's output word offset.
template <class D>
struct MaterializationBuffers {
  typename D::Buffer values;
  typename D::Buffer configuration;
  typename D::Buffer offsets;
};

template <class D>
class ChunkGpuResidency {
 public:
  // The instance picking plan list holds at most `instance_pages` plans.
  // Construction cannot fail: a materialization arena geometry that the
  // arena refuses is replaced by the default one.
  explicit ChunkGpuResidency(BondGpuResidency<D> bonds,
                             std::uint32_t instance_pages = kInstancePageCapacity,
                             MaterializationLimits materialization = {})
      : bonds_(std::move(bonds)),
        instance_page_capacity_(instance_pages),
        materialization_arena_(make_materialization_arena(materialization)),
        materialization_capacity_(materialization.capacity) {}

  // Room in every lookup table, occurrence map and request list for
  // `capacity` entries (the engine's resident chunk capacity), so that a
  // residency within it never grows them during a frame. Fails with
  // TrackingCapacity when the host cannot hold that much; nothing else is
  // touched.
  RenderResult<void> reserve(std::uint64_t capacity);
  // The fewest entries any of them takes before it must grow.
  std::size_t reserved_entries() const;

  // Delivery: a payload becomes resident under its key (replacing an entry
  // under the same key) or stops being resident. Each raises the residency
  // generation, since the GPU content changed.
  void insert_structure_chunk(const ResidentRange& range) {
    insert(structures_, structure_index_, range.key, range);
  }
  void insert_point_batch(const ResidentRange& range) {
    insert(points_, point_index_, range.key, range);
  }
  void insert_trajectory_frame(const ResidentFrame& frame) {
    insert(frames_, frame_index_, frame.key, frame);
  }
  void insert_instance_batch(const ResidentInstanceSource& source) {
    insert(instances_, instance_index_, source.key, source);
  }
  void insert_relation_batch(const ResidentRelationBatch& batch) {
    insert(relations_, relation_index_, batch.key, batch);
  }
  void insert_attribute_column(const ResidentAttributeColumn& column) {
    insert(attributes_, attribute_index_, column.key, column);
  }
  // The entry stays in place, no longer resident: a lookup through a kept
  // index must not see it.
  void evict(const ResidentPayloadKey& key) {
    evict_from(structures_, structure_index_, key);
    evict_from(points_, point_index_, key);
    evict_from(frames_, frame_index_, key);
    evict_from(instances_, instance_index_, key);
    evict_from(relations_, relation_index_, key);
    evict_from(attributes_, attribute_index_, key);
  }

  // Requests, kept in the scene's order until the next raise_plan_revision.
  // A placement's occurrence names it for anchors; a later placement of the
  // same occurrence takes the name over.
  void add_chunk_placement(const ChunkPlacement& placement) {
    chunk_occurrences_.insert_or_assign(placement.occurrence,
                                        static_cast<std::uint32_t>(chunk_plan_.size()));
    chunk_plan_.push_back(placement);
  }
  void add_point_placement(const ChunkPlacement& placement) {
    point_occurrences_.insert_or_assign(placement.occurrence,
                                        static_cast<std::uint32_t>(point_plan_.size()));
    point_plan_.push_back(placement);
  }
  void add_trajectory_window(const TrajectoryWindowPlan& window) {
    window_plan_.push_back(window);
  }
  void add_instance_placement(const InstanceChunkPlacement& placement) {
    instance_occurrences_.insert_or_assign(placement.occurrence,
                                           static_cast<std::uint32_t>(instance_plan_.size()));
    instance_plan_.push_back(placement);
  }
  void add_relation_placement(const RelationChunkPlacement& placement) {
    relation_plan_.push_back(placement);
  }
  void add_instance_timeline(const InstanceTimelinePlan& timeline) {
    timeline_plan_.push_back(timeline);
  }
  // Moves the weight of the planned timeline of `output` without a new
  // plan: what reads the weight is updated, nothing is re-resolved.
  void set_instance_timeline_weight(const ResidentPayloadKey& output, float weight) {
    for (InstanceTimelinePlan& plan : timeline_plan_) {
      if (plan.output == output) plan.weight = weight;
    }
    for (ResidentInstanceTimeline& timeline : timelines_) {
      if (timeline.output == output) timeline.weight = weight;
    }
    ++timeline_revision_;
  }
  void add_attribute_materialization(const AttributeMaterializationPlan& plan) {
    materialization_plan_index_.insert_or_assign(
        plan.column, static_cast<std::uint32_t>(materialization_plan_.size()));
    materialization_plan_.push_back(plan);
  }
  void clear_plans() {
    chunk_plan_.clear();
    point_plan_.clear();
    window_plan_.clear();
    instance_plan_.clear();
    relation_plan_.clear();
    timeline_plan_.clear();
    materialization_plan_.clear();
    chunk_occurrences_.clear();
    point_occurrences_.clear();
    instance_occurrences_.clear();
    materialization_plan_index_.clear();
  }
  void raise_plan_revision() { ++plan_revision_; }

  std::optional<ResidentRange> resident_range(const ResidentPayloadKey& key) const {
    return lookup(structures_, structure_index_, key);
  }
  std::optional<ResidentRange> resident_point_range(const ResidentPayloadKey& key) const {
    return lookup(points_, point_index_, key);
  }
  std::optional<ResidentFrame> resident_frame(const ResidentPayloadKey& key) const {
    return lookup(frames_, frame_index_, key);
  }
  std::optional<ResidentInstanceSource> resident_instance_source(
      const ResidentPayloadKey& key) const {
    return lookup(instances_, instance_index_, key);
  }
  std::optional<ResidentInstanceChunkPlacement> resident_instance_plan(
      const InstanceChunkPlacement& placement) const {
    auto source = resident_instance_source(placement.key);
    if (!source) return std::nullopt;
    return ResidentInstanceChunkPlacement{*source, placement.parts, placement.instance_count};
  }
  std::optional<ResidentRelationBatch> resident_relation_batch(
      const ResidentPayloadKey& key) const {
    return lookup(relations_, relation_index_, key);
  }
  // Only a column with a usable layout counts.
  std::optional<ResidentAttributeColumn> resident_attribute_column(
      const ResidentPayloadKey& key) const {
    auto column = lookup(attributes_, attribute_index_, key);
    if (!column || !column->valid()) return std::nullopt;
    return column;
  }
  std::optional<VisualAttributeColumn> resident_visual_attribute_column(
      const ResidentPayloadKey& key) const;
  // The resident columns of a planned materialization of `key`, present only
  // when the column and both frames are resident with one shape.
  std::optional<MaterializationSource> materialization_source(
      const ResidentPayloadKey& key) const;
  static const ResidentAttributeMaterialization* attribute_materialization(
      std::span<const ResidentAttributeMaterialization> list, const ResidentPayloadKey& key);

  std::optional<ResolvedAnchor> resolve_spatial_anchor(const SpatialAnchor& anchor) const;
  // An instance row of the instance placement `anchor.occurrence`, at
  // `local` in instance space.
  std::optional<ResidentInstanceLocation> resolve_instance_anchor(const RowAnchor& anchor,
                                                                  Vec3 local = {}) const;

  BondGpuResidency<D>& bonds() { return bonds_; }
  const BondGpuResidency<D>& bonds() const { return bonds_; }
  std::uint64_t residency_generation() const { return generation_; }
  std::span<const ResidentChunkPlacement> resolved_placements() const { return resolved_; }
  std::span<const ResidentTrajectoryWindow> resolved_windows() const { return windows_; }
  std::span<const ResidentInstanceChunkPlacement> resolved_instances() const {
    return instances_resolved_;
  }
  std::span<const DrawnInstanceBatch> drawn_instance_batches() const { return drawn_batches_; }
  // Raised whenever the drawn instance batches change.
  std::uint64_t instance_batch_revision() const { return instance_batch_revision_; }
  std::span<const ResidentRelationChunkPlacement> resolved_relations() const {
    return relations_resolved_;
  }
  std::span<const ResidentInstanceTimeline> resolved_instance_timelines() const {
    return timelines_;
  }
  // Sorted by key.
  std::span<const ResidentAttributeMaterialization> resolved_materializations() const {
    return materializations_;
  }
  const gpu::PagedArena& materialization_arena() const { return materialization_arena_; }
  const std::optional<MaterializationBuffers<D>>& materialization_buffers() const {
    return materialization_buffers_;
  }

  // The per-frame step: plan resolution, the paged structure chunks, and
  // last the paged bonds. The first failure ends it; nothing is rolled back.
  // `ledger` is the engine's derived-data ledger and `frame` its frame
  // counter, the stamp of this frame's bookings.
  template <class Q>
  RenderResult<void> sync_scene(GpuScene<D>& scene, const D& device, Q& queue,
                                DerivedCache& ledger, std::uint64_t frame,
                                const PagedSources<D>& sources) {
    if (auto done = resolve_plans(); !done.ok()) return done;
    if (auto done = sync_structure_chunks(scene, device, queue, sources); !done.ok()) return done;
    if (auto done = plan_instance_pages(scene.pick_pages); !done.ok()) return done;
    if (auto done = book_instance_batches(scene.pick_pages, ledger, frame); !done.ok()) {
      return done;
    }
    if (auto done = sync_instance_batches(scene, device, queue, sources); !done.ok()) {
      return done;
    }
    if (auto done = materialize_attributes(device, queue, ledger, frame); !done.ok()) return done;
    if (auto done = sync_relations(scene); !done.ok()) return done;
    auto done = sync_bonds_with_coordinates(generation_, scene, device, queue, sources);
    if (!done.ok()) return done;
    // The bond step may have rebuilt the pages after the relation rows took
    // their tokens; the rows must carry the tokens the frame ends with.
    if (auto again = sync_relations(scene); !again.ok()) return again;
    refresh_chunk_tokens(scene, queue);
    return sync_paged_interactions(scene, device, queue, sources);
  }

  template <class Q>
  RenderResult<void> sync_bonds_with_coordinates(std::uint64_t residency_generation,
                                                 GpuScene<D>& scene, const D& device, Q& queue,
                                                 const PagedSources<D>& sources);

 private:
  template <class Entry>
  struct Slot {
    ResidentPayloadKey key;
    bool resident = false;
    Entry entry;
  };
  template <class Entry>
  using Table = std::vector<Slot<Entry>>;
  using Index = std::unordered_map<ResidentPayloadKey, std::uint32_t, ResidentPayloadKeyHash>;

  template <class Entry>
  void insert(Table<Entry>& table, Index& index, const ResidentPayloadKey& key,
              const Entry& entry) {
    auto [at, fresh] = index.try_emplace(key, static_cast<std::uint32_t>(table.size()));
    if (fresh) {
      table.push_back(Slot<Entry>{key, true, entry});
    } else {
      table[at->second] = Slot<Entry>{key, true, entry};
    }
    ++generation_;
  }
  template <class Entry>
  void evict_from(Table<Entry>& table, const Index& index, const ResidentPayloadKey& key) {
    auto at = index.find(key);
    if (at == index.end() || at->second >= table.size()) return;
    table[at->second].resident = false;
    ++generation_;
  }
  template <class Entry>
  static std::optional<Entry> lookup(const Table<Entry>& table, const Index& index,
                                     const ResidentPayloadKey& key) {
    auto at = index.find(key);
    if (at == index.end() || at->second >= table.size()) return std::nullopt;
    const Slot<Entry>& slot = table[at->second];
    if (!slot.resident || slot.key != key) return std::nullopt;
    return slot.entry;
  }

  static gpu::PagedArena make_materialization_arena(const MaterializationLimits& limits) {
    auto arena = gpu::PagedArena::create(limits.page_size, limits.page_count);
    if (arena.ok()) return std::move(arena).value();
    const MaterializationLimits defaults;
    return std::move(gpu::PagedArena::create(defaults.page_size, defaults.page_count)).value();
  }
  RenderResult<void> resolve_plans();
  RenderResult<void> resolve_instance_timelines();
  bool relation_resolvable(const RelationChunkPlacement& placement) const;
  std::optional<ResolvedAnchor> resolve_row_anchor(const RowAnchor& anchor) const;
  template <class Q>
  RenderResult<void> materialize_attributes(const D& device, Q& queue, DerivedCache& ledger,
                                            std::uint64_t frame);
  template <class Q>
  RenderResult<void> upload_materializations(const D& device, Q& queue);
  RenderResult<void> sync_relations(GpuScene<D>& scene) const;
  // The glyph rows, resolver streams and cull streams of the resolved
  // relations, behind the scene's own.
  template <class Q>
  RenderResult<void> sync_paged_interactions(GpuScene<D>& scene, const D& device, Q& queue,
                                             const PagedSources<D>& sources) const;
  template <class Q>
  RenderResult<void> sync_instance_batches(GpuScene<D>& scene, const D& device, Q& queue,
                                           const PagedSources<D>& sources);
  void sort_materializations() {
    std::sort(materializations_.begin(), materializations_.end(),
              [](const ResidentAttributeMaterialization& a,
                 const ResidentAttributeMaterialization& b) { return a.key < b.key; });
  }
  template <class Q>
  RenderResult<void> sync_structure_chunks(GpuScene<D>& scene, const D& device, Q& queue,
                                           const PagedSources<D>& sources);
  RenderResult<void> plan_chunk_pages(PickPages& pages) const;
  RenderResult<void> plan_instance_pages(PickPages& pages) const;
  RenderResult<void> book_instance_batches(const PickPages& pages, DerivedCache& ledger,
                                           std::uint64_t frame);
  template <class Q>
  void refresh_chunk_tokens(GpuScene<D>& scene, Q& queue) const;
  RenderResult<void> write_placements(PagedChunkBatch<D>& batch, const PickPages& pages) const;
  template <class Q>
  RenderResult<void> upload_chunks(GpuScene<D>& scene, const D& device, Q& queue,
                                   const PagedSources<D>& sources, bool generation_changed);

  BondGpuResidency<D> bonds_;
  Table<ResidentRange> structures_;
  Index structure_index_;
  Table<ResidentRange> points_;
  Index point_index_;
  Table<ResidentFrame> frames_;
  Index frame_index_;
  Table<ResidentInstanceSource> instances_;
  Index instance_index_;
  std::vector<InstanceChunkPlacement> instance_plan_;
  std::vector<ResidentInstanceChunkPlacement> instances_resolved_;
  std::uint32_t instance_page_capacity_;
  // The identities of the paged instance batches booked last frame, sorted;
  // a batch that leaves the plan gives its booking back.
  std::vector<std::uint64_t> booked_batches_;
  std::vector<std::uint64_t> planned_batches_;
  std::vector<DrawnInstanceBatch> drawn_batches_;
  std::vector<DrawnInstanceBatch> previous_drawn_;  // scratch of the change test
  std::vector<ChunkPlacement> chunk_plan_;
  std::vector<ChunkPlacement> point_plan_;
  std::vector<TrajectoryWindowPlan> window_plan_;
  std::uint64_t plan_revision_ = 1;
  std::optional<std::uint64_t> resolved_revision_;
  std::uint64_t generation_ = 1;
  std::vector<ResidentChunkPlacement> resolved_;
  std::vector<ResidentTrajectoryWindow> windows_;
  std::vector<ResidentPayloadKey> window_outputs_;  // sorted
  Table<ResidentRelationBatch> relations_;
  Index relation_index_;
  Table<ResidentAttributeColumn> attributes_;
  Index attribute_index_;
  using OccurrenceIndex = std::unordered_map<std::uint64_t, std::uint32_t>;
  OccurrenceIndex chunk_occurrences_;
  OccurrenceIndex point_occurrences_;
  OccurrenceIndex instance_occurrences_;
  std::vector<RelationChunkPlacement> relation_plan_;
  std::vector<ResidentRelationChunkPlacement> relations_resolved_;
  std::vector<InstanceTimelinePlan> timeline_plan_;
  std::vector<ResidentInstanceTimeline> timelines_;  // sorted by output
  std::vector<AttributeMaterializationPlan> materialization_plan_;
  Index materialization_plan_index_;
  std::vector<ResidentAttributeMaterialization> materializations_;  // sorted by key
  gpu::PagedArena materialization_arena_;
  std::uint32_t materialization_capacity_;
  std::optional<MaterializationBuffers<D>> materialization_buffers_;
  // The materializations the buffers were last written from.
  std::vector<AttributeMaterializationGpu> materialization_records_;
  std::uint64_t instance_batch_revision_ = 1;
  std::uint64_t timeline_revision_ = 1;                 // raised by weight changes alone
  std::vector<ResidentPayloadKey> referenced_columns_;  // scratch
  std::optional<std::array<std::uint64_t, 7>> instance_inputs_;
  std::vector<std::uint32_t> materialization_words_;
};

namespace chunk_residency_detail {

// Appends a page entry unless an equal one (first row, rows, dataset,
// chunk, kind) was added before: one hash lookup per entry.
class DistinctPages {
 public:
  void add(std::vector<ChunkPageEntry>& list, const ChunkPageEntry& entry) {
    const Key key{entry.base, entry.dataset, entry.chunk,
                  (std::uint64_t{entry.rows} << 8) | static_cast<std::uint8_t>(entry.kind)};
    if (seen_.insert(key).second) list.push_back(entry);
  }

 private:
  using Key = std::array<std::uint64_t, 4>;
  struct Hash {
    std::size_t operator()(const Key& key) const {
      std::uint64_t h = 0xCBF29CE484222325ull;
      for (const std::uint64_t word : key) h = (h ^ word) * 0x100000001B3ull;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  std::unordered_set<Key, Hash> seen_;
};

// Both draws of a cull output start with six vertices and no instances.
template <class Q, class Buffer>
void write_cull_header(Q& queue, const Buffer& output) {
  const std::array<IndirectCommand, 2> header{IndirectCommand{kPagedQuadVertices, 0, 0, 0},
                                              IndirectCommand{kPagedQuadVertices, 0, 0, 0}};
  queue.write_buffer(output, 0, std::as_bytes(std::span<const IndirectCommand>(header)));
}

inline std::uintptr_t identity_of(const auto& buffer) {
  return reinterpret_cast<std::uintptr_t>(buffer.raw());
}

inline trevanix::core::Err<RenderError> residency(std::string_view reason) {
  return trevanix::core::err(RenderError::residency(reason));
}

}  // namespace chunk_residency_detail

template <class D>
RenderResult<void> ChunkGpuResidency<D>::reserve(std::uint64_t capacity) {
  const auto n = static_cast<std::size_t>(
      std::min<std::uint64_t>(capacity, std::numeric_limits<std::size_t>::max()));
  auto all = [n](auto&... containers) { (containers.reserve(n), ...); };
  try {
    all(structures_, structure_index_, points_, point_index_, frames_, frame_index_, instances_,
        instance_index_, relations_, relation_index_, attributes_, attribute_index_,
        chunk_occurrences_, point_occurrences_, instance_occurrences_, chunk_plan_, point_plan_,
        window_plan_, instance_plan_, relation_plan_, timeline_plan_, materialization_plan_,
        materialization_plan_index_);
  } catch (const std::bad_alloc&) {
    return trevanix::core::err(RenderError::chunk_residency(
        ChunkResidencyError(ChunkResidencyError::Kind::TrackingCapacity)));
  } catch (const std::length_error&) {
    return trevanix::core::err(RenderError::chunk_residency(
        ChunkResidencyError(ChunkResidencyError::Kind::TrackingCapacity)));
  }
  return {};
}

template <class D>
std::size_t ChunkGpuResidency<D>::reserved_entries() const {
  // A hash map takes entries without rehashing up to its buckets times its
  // largest load factor.
  auto room = [](const auto& container) -> std::size_t {
    if constexpr (requires { container.bucket_count(); }) {
      return static_cast<std::size_t>(static_cast<double>(container.bucket_count()) *
                                      static_cast<double>(container.max_load_factor()));
    } else {
      return container.capacity();
    }
  };
  return std::min({room(structures_), room(structure_index_), room(points_), room(point_index_),
                   room(frames_), room(frame_index_), room(instances_), room(instance_index_),
                   room(relations_), room(relation_index_), room(attributes_),
                   room(attribute_index_), room(chunk_occurrences_), room(point_occurrences_),
                   room(instance_occurrences_), room(chunk_plan_), room(point_plan_),
                   room(window_plan_), room(instance_plan_), room(relation_plan_),
                   room(timeline_plan_), room(materialization_plan_),
                   room(materialization_plan_index_)});
}

template <class D>
RenderResult<void> ChunkGpuResidency<D>::resolve_plans() {
  if (resolved_revision_ == plan_revision_) return {};
  resolved_.clear();
  windows_.clear();
  window_outputs_.clear();
  for (const ChunkPlacement& placement : chunk_plan_) {
    if (auto range = resident_range(placement.key)) {
      resolved_.push_back({*range, placement.model_to_world, placement.representation,
                           placement.size, placement.color, core::EntityKind::Atom});
    }
  }
  for (const ChunkPlacement& placement : point_plan_) {
    if (auto range = resident_point_range(placement.key)) {
      resolved_.push_back({*range, placement.model_to_world, placement.representation,
                           placement.size, placement.color, core::EntityKind::Point});
    }
  }
  relations_resolved_.clear();
  for (const RelationChunkPlacement& placement : relation_plan_) {
    auto batch = resident_relation_batch(placement.key);
    if (!batch || !relation_resolvable(placement)) continue;
    relations_resolved_.push_back(ResidentRelationChunkPlacement{
        placement.key.dataset, placement.key.chunk, placement.occurrence, batch->first_row,
        batch->rows, placement.relations, placement.style, placement.visual});
  }
  for (const TrajectoryWindowPlan& plan : window_plan_) {
    auto output = resident_range(plan.output);
    auto start = resident_frame(plan.start);
    auto end = resident_frame(plan.end);
    if (!output || !start || !end) continue;
    if (output->rows != start->rows || output->rows != end->rows) {
      return trevanix::core::err(RenderError::chunk_residency(
          ChunkResidencyError(ChunkResidencyError::Kind::TrajectoryWindowMisaligned)));
    }
    windows_.push_back({plan.output, output->coordinate_offset, start->coordinate_offset,
                        end->coordinate_offset, output->rows, plan.interpolation});
    window_outputs_.push_back(plan.output);
  }
  std::sort(window_outputs_.begin(), window_outputs_.end());
  instances_resolved_.clear();
  for (const InstanceChunkPlacement& placement : instance_plan_) {
    if (auto resolved = resident_instance_plan(placement)) instances_resolved_.push_back(*resolved);
  }
  if (auto done = resolve_instance_timelines(); !done.ok()) return done;
  resolved_revision_ = plan_revision_;
  return {};
}

// A timeline of a batch that is not resident is left out, like its batch.
// Of a resident batch, each frame must be resident with the batch's rows,
// and no batch may have two timelines.
template <class D>
RenderResult<void> ChunkGpuResidency<D>::resolve_instance_timelines() {
  auto inconsistent = [] {
    return trevanix::core::err(RenderError::chunk_residency(
        ChunkResidencyError(ChunkResidencyError::Kind::InstanceTimelineWindow)));
  };
  timelines_.clear();
  for (const InstanceTimelinePlan& plan : timeline_plan_) {
    auto output = resident_instance_source(plan.output);
    if (!output) continue;
    auto start = resident_instance_source(plan.start);
    auto end = resident_instance_source(plan.end);
    if (!start || !end) return inconsistent();
    if (start->rows != output->rows || end->rows != output->rows) return inconsistent();
    timelines_.push_back(ResidentInstanceTimeline{plan.output, start->transform_offset,
                                                  end->transform_offset, output->rows,
                                                  plan.weight});
  }
  std::sort(timelines_.begin(), timelines_.end(),
            [](const ResidentInstanceTimeline& a, const ResidentInstanceTimeline& b) {
              return a.output < b.output;
            });
  for (std::size_t i = 1; i < timelines_.size(); ++i) {
    if (timelines_[i - 1].output == timelines_[i].output) return inconsistent();
  }
  return {};
}

// Every anchor resolves and every column the visual descriptor names is
// resident with the width it expects.
template <class D>
bool ChunkGpuResidency<D>::relation_resolvable(const RelationChunkPlacement& placement) const {
  if (placement.relations) {
    for (const PagedRelation& relation : *placement.relations) {
      if (!resolve_spatial_anchor(relation.start) || !resolve_spatial_anchor(relation.end)) {
        return false;
      }
    }
  }
  if (placement.visual) {
    for (const VisualColumnRef& ref : placement.visual->columns) {
      auto column = resident_visual_attribute_column(ref.key);
      if (!column || column->key != ref.key || column->value_width != ref.value_width) {
        return false;
      }
    }
  }
  return true;
}

template <class D>
std::optional<VisualAttributeColumn> ChunkGpuResidency<D>::resident_visual_attribute_column(
    const ResidentPayloadKey& key) const {
  auto column = resident_attribute_column(key);
  if (!column) return std::nullopt;
  VisualAttributeColumn visual{key, column->offset, column->bytes, column->value_width,
                               column->rows, false};
  if (const ResidentAttributeMaterialization* made =
          attribute_materialization(materializations_, key)) {
    visual.offset = std::uint64_t{made->word_offset} * 4;
    visual.bytes = made->allocation.bytes;
    visual.materialized = true;
  }
  return visual;
}

template <class D>
std::optional<MaterializationSource> ChunkGpuResidency<D>::materialization_source(
    const ResidentPayloadKey& key) const {
  auto planned = materialization_plan_index_.find(key);
  if (planned == materialization_plan_index_.end()) return std::nullopt;
  const AttributeMaterializationPlan& plan = materialization_plan_[planned->second];
  auto column = resident_attribute_column(plan.column);
  auto start = resident_attribute_column(plan.start);
  auto end = resident_attribute_column(plan.end);
  if (!column || !start || !end) return std::nullopt;
  if (!column->same_shape(*start) || !column->same_shape(*end)) return std::nullopt;
  return MaterializationSource{*column, *start, *end};
}

template <class D>
const ResidentAttributeMaterialization* ChunkGpuResidency<D>::attribute_materialization(
    std::span<const ResidentAttributeMaterialization> list, const ResidentPayloadKey& key) {
  auto at = std::lower_bound(
      list.begin(), list.end(), key,
      [](const ResidentAttributeMaterialization& m, const ResidentPayloadKey& k) {
        return m.key < k;
      });
  if (at == list.end() || at->key != key) return nullptr;
  return &*at;
}

template <class D>
std::optional<ResolvedAnchor> ChunkGpuResidency<D>::resolve_spatial_anchor(
    const SpatialAnchor& anchor) const {
  if (const Vec3* point = std::get_if<Vec3>(&anchor)) return ResolvedAnchor{*point};
  if (const RowAnchor* row = std::get_if<RowAnchor>(&anchor)) return resolve_row_anchor(*row);
  const TemplatePartAnchor& part = std::get<TemplatePartAnchor>(anchor);
  auto at = instance_occurrences_.find(part.occurrence);
  if (at == instance_occurrences_.end()) return std::nullopt;
  const InstanceChunkPlacement& placement = instance_plan_[at->second];
  if (!placement.geometry) return std::nullopt;
  const AnalyticTemplateGeometry& geometry = *placement.geometry;
  Vec3 local{};
  if (part.part < geometry.spheres.size()) {
    local = geometry.spheres[part.part].centre;
  } else if (part.part - geometry.spheres.size() < geometry.capsules.size()) {
    const TemplateCapsule& capsule = geometry.capsules[part.part - geometry.spheres.size()];
    for (std::size_t axis = 0; axis < 3; ++axis) {
      local[axis] = (capsule.start[axis] + capsule.end[axis]) * 0.5f;
    }
  } else {
    return std::nullopt;
  }
  auto instance = resolve_instance_anchor(
      RowAnchor{part.dataset, part.chunk, part.occurrence, part.row, AnchorTarget::InstanceRow},
      local);
  if (!instance) return std::nullopt;
  return ResolvedAnchor{*instance};
}

template <class D>
std::optional<ResolvedAnchor> ChunkGpuResidency<D>::resolve_row_anchor(
    const RowAnchor& anchor) const {
  if (anchor.target == AnchorTarget::InstanceRow) {
    auto instance = resolve_instance_anchor(anchor);
    if (!instance) return std::nullopt;
    return ResolvedAnchor{*instance};
  }
  const bool points = anchor.target == AnchorTarget::PointRow;
  const OccurrenceIndex& occurrences = points ? point_occurrences_ : chunk_occurrences_;
  auto at = occurrences.find(anchor.occurrence);
  if (at == occurrences.end()) return std::nullopt;
  const ChunkPlacement& placement = (points ? point_plan_ : chunk_plan_)[at->second];
  if (placement.key.dataset != anchor.dataset || placement.key.chunk != anchor.chunk) {
    return std::nullopt;
  }
  auto range = points ? resident_point_range(placement.key) : resident_range(placement.key);
  if (!range || anchor.row < range->first_row || anchor.row - range->first_row >= range->rows) {
    return std::nullopt;
  }
  return ResolvedAnchor{ResidentRowLocation{
      points ? ResidentRowKind::Points : ResidentRowKind::StructureAtoms,
      static_cast<std::uint32_t>(anchor.row - range->first_row), range->coordinate_offset,
      std::uint64_t{range->rows} * 12, placement.model_to_world}};
}

template <class D>
std::optional<ResidentInstanceLocation> ChunkGpuResidency<D>::resolve_instance_anchor(
    const RowAnchor& anchor, Vec3 local) const {
  auto at = instance_occurrences_.find(anchor.occurrence);
  if (at == instance_occurrences_.end()) return std::nullopt;
  const InstanceChunkPlacement& placement = instance_plan_[at->second];
  if (placement.key.dataset != anchor.dataset || placement.key.chunk != anchor.chunk) {
    return std::nullopt;
  }
  auto source = resident_instance_source(placement.key);
  if (!source || anchor.row < source->first_row || anchor.row - source->first_row >= source->rows) {
    return std::nullopt;
  }
  ResidentInstanceLocation location;
  location.instance_row = static_cast<std::uint32_t>(anchor.row - source->first_row);
  location.local_offset = local;
  location.start_offset = source->transform_offset;
  location.end_offset = source->transform_offset;
  location.byte_size = std::uint64_t{source->rows} * kPagedInstanceBytes;
  auto timeline = std::lower_bound(
      timelines_.begin(), timelines_.end(), placement.key,
      [](const ResidentInstanceTimeline& t, const ResidentPayloadKey& k) { return t.output < k; });
  if (timeline != timelines_.end() && timeline->output == placement.key) {
    location.start_offset = timeline->start_offset;
    location.end_offset = timeline->end_offset;
    location.weight = timeline->weight;
  }
  return location;
}

template <class D>
RenderResult<void> ChunkGpuResidency<D>::plan_chunk_pages(PickPages& pages) const {
  std::vector<ChunkPageEntry> atoms;
  std::vector<ChunkPageEntry> points;
  // Placements of one payload share a page; pages keep first-seen order.
  chunk_residency_detail::DistinctPages distinct;
  for (const ResidentChunkPlacement& placement : resolved_) {
    const ChunkPageEntry entry{placement.range.first_row, placement.range.rows,
                               placement.range.key.dataset, placement.range.key.chunk,
                               placement.kind};
    distinct.add(placement.kind == core::EntityKind::Atom ? atoms : points, entry);
  }
  std::size_t kept = pages.entity_pages().size();
  for (const PagePlan& plan : pages.chunk_pages()) {
    if (plan.kind != core::EntityKind::Atom && plan.kind != core::EntityKind::Point) ++kept;
  }
  if (kept + atoms.size() + points.size() > pages.capacity()) {
    return trevanix::core::err(
        RenderError::picking(PickingError(PickingError::Code::WorkingSetFull)));
  }
  auto atoms_changed = pages.sync_chunk_kind(atoms, core::EntityKind::Atom);
  if (!atoms_changed.ok()) return trevanix::core::err(std::move(atoms_changed).error());
  auto points_changed = pages.sync_chunk_kind(points, core::EntityKind::Point);
  if (!points_changed.ok()) return trevanix::core::err(std::move(points_changed).error());
  // A changed kind rebuilt the pages already; rebuild once otherwise.
  if (!atoms_changed.value() && !points_changed.value()) return pages.rebuild_pages();
  return {};
}

template <class D>
RenderResult<void> ChunkGpuResidency<D>::plan_instance_pages(PickPages& pages) const {
  using trevanix::core::err;
  if (instance_page_capacity_ == 0 || instances_resolved_.size() > instance_page_capacity_) {
    return err(RenderError::picking(PickingError(PickingError::Code::WorkingSetFull)));
  }
  std::vector<ChunkPageEntry> entries;
  entries.reserve(instances_resolved_.size());
  for (const ResidentInstanceChunkPlacement& placement : instances_resolved_) {
    const AnalyticTemplateParts& parts = placement.parts;
    if (parts.spheres > UINT32_MAX || parts.capsules > UINT32_MAX - parts.spheres) {
      return err(RenderError::picking(PickingError(PickingError::Code::CapacityBeyondTokens)));
    }
    const std::uint64_t rows = (parts.spheres + parts.capsules) * placement.instance_count;
    if (rows > UINT32_MAX) {
      return err(RenderError::picking(PickingError(PickingError::Code::CapacityBeyondTokens)));
    }
    if (rows == 0) return err(RenderError::dataset(core::DatasetError::empty_row_span()));
    entries.push_back(ChunkPageEntry{placement.source.first_row, static_cast<std::uint32_t>(rows),
                                     placement.source.key.dataset, placement.source.key.chunk,
                                     core::EntityKind::TemplatePart});
  }
  auto synced = pages.sync_chunk_kind(entries, core::EntityKind::TemplatePart);
  if (!synced.ok()) return err(std::move(synced).error());
  return {};
}

// The identity of a paged instance batch is its instance payload's id.
template <class D>
RenderResult<void> ChunkGpuResidency<D>::book_instance_batches(const PickPages& pages,
                                                               DerivedCache& ledger,
                                                               std::uint64_t frame) {
  auto key_of = [](std::uint64_t identity) {
    return DerivedCacheKey{PagedInstanceBatchKey{identity}};
  };
  planned_batches_.clear();
  for (const InstanceChunkPlacement& placement : instance_plan_) {
    planned_batches_.push_back(placement.key.payload);
  }
  std::sort(planned_batches_.begin(), planned_batches_.end());
  for (const std::uint64_t identity : booked_batches_) {
    if (!std::binary_search(planned_batches_.begin(), planned_batches_.end(), identity)) {
      ledger.release(key_of(identity));
    }
  }
  previous_drawn_.swap(drawn_batches_);
  drawn_batches_.clear();
  for (const InstanceChunkPlacement& placement : instance_plan_) {
    const DerivedCacheKey key = key_of(placement.key.payload);
    auto source = resident_instance_source(placement.key);
    if (!source) {
      ledger.release(key);
      continue;
    }
    ledger.retain(key, kPagedInstanceEvictionClass,
                  std::uint64_t{placement.instance_count} * kPagedInstanceBytes, frame);
    if (!ledger.contains(key)) continue;
    auto page = pages.page_for_chunk(placement.key.dataset, placement.key.chunk,
                                     core::EntityKind::TemplatePart);
    if (!page) return trevanix::core::err(RenderError::picking_owner_not_resident());
    drawn_batches_.push_back(DrawnInstanceBatch{
        placement.key.payload, *source, placement.instance_count, *page,
        static_cast<std::uint32_t>(&placement - instance_plan_.data())});
  }
  booked_batches_.swap(planned_batches_);
  if (drawn_batches_ != previous_drawn_) ++instance_batch_revision_;
  return {};
}

template <class D>
template <class Q>
RenderResult<void> ChunkGpuResidency<D>::materialize_attributes(const D& device, Q& queue,
                                                                DerivedCache& ledger,
                                                                std::uint64_t frame) {
  using trevanix::core::err;
  auto key_of = [](const ResidentPayloadKey& key) {
    return DerivedCacheKey{PagedAttributeKey{key.dataset, key.chunk,
                                             static_cast<std::uint8_t>(key.kind), key.payload}};
  };
  // The columns the planned instance batches read, sorted, so that sharing
  // is counted by one search per plan.
  std::vector<ResidentPayloadKey>& referenced = referenced_columns_;
  referenced.clear();
  for (const InstanceChunkPlacement& placement : instance_plan_) {
    if (placement.attribute) referenced.push_back(*placement.attribute);
  }
  std::sort(referenced.begin(), referenced.end());

  // A column read by two or more batches is worth one shared materialization.
  for (const AttributeMaterializationPlan& plan : materialization_plan_) {
    auto column = resident_attribute_column(plan.column);
    if (!column) {
      ledger.release(key_of(plan.column));
      continue;
    }
    auto readers = std::equal_range(referenced.begin(), referenced.end(), plan.column);
    if (readers.second - readers.first >= 2) {
      ledger.retain(key_of(plan.column), eviction_class::kTimeline, column->bytes, frame);
    }
  }

  bool changed = false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < materializations_.size(); ++i) {
    ResidentAttributeMaterialization& made = materializations_[i];
    const bool sourced = materialization_source(made.key).has_value();
    if (sourced && ledger.contains(key_of(made.key))) {
      if (kept != i) materializations_[kept] = made;
      ++kept;
      continue;
    }
    if (auto released = materialization_arena_.release(made.allocation); !released.ok()) {
      return err(RenderError::chunk_residency(ChunkResidencyError::arena(released.error())));
    }
    if (!resident_attribute_column(made.key)) ledger.release(key_of(made.key));
    changed = true;
  }
  materializations_.resize(kept);

  const std::size_t before = materializations_.size();
  for (const AttributeMaterializationPlan& plan : materialization_plan_) {
    if (!ledger.contains(key_of(plan.column))) continue;
    auto source = materialization_source(plan.column);
    if (!source) continue;
    // Only the resolved ones kept above can be found: the list is sorted up
    // to `before` and the new ones are appended behind it.
    auto resolved = std::lower_bound(
        materializations_.begin(), materializations_.begin() + before, plan.column,
        [](const ResidentAttributeMaterialization& m, const ResidentPayloadKey& k) {
          return m.key < k;
        });
    if (resolved != materializations_.begin() + before && resolved->key == plan.column) {
      changed = changed || resolved->source.column.offset != source->column.offset ||
                resolved->source.start.offset != source->start.offset ||
                resolved->source.end.offset != source->end.offset ||
                resolved->weight != plan.weight;
      resolved->source = *source;
      resolved->weight = plan.weight;
      continue;
    }
    if (materializations_.size() >= materialization_capacity_) {
      ledger.release(key_of(plan.column));
      continue;
    }
    auto allocation = materialization_arena_.allocate(source->column.bytes);
    if (!allocation.ok()) {
      ledger.release(key_of(plan.column));
      continue;
    }
    const gpu::ArenaAllocation placed = allocation.value();
    if (placed.offset > kLastChunkWordOffset) {
      // A fresh allocation always releases; the list stays sorted for the
      // next frame's searches.
      (void)materialization_arena_.release(placed);
      sort_materializations();
      return err(RenderError::chunk_residency(
          ChunkResidencyError(ChunkResidencyError::Kind::GpuRangeOverflow)));
    }
    materializations_.push_back(ResidentAttributeMaterialization{
        plan.column, placed, static_cast<std::uint32_t>(placed.offset / 4), *source,
        plan.weight});
    changed = true;
  }
  sort_materializations();
  if (!changed) return {};
  return upload_materializations(device, queue);
}

// The records are rewritten whole whenever the resolved list changed; the
// buffers are made once, at the arena's and the list's capacities.
template <class D>
template <class Q>
RenderResult<void> ChunkGpuResidency<D>::upload_materializations(const D& device, Q& queue) {
  using V = typename D::Values;
  materialization_records_.clear();
  materialization_words_.clear();
  for (const ResidentAttributeMaterialization& made : materializations_) {
    AttributeMaterializationGpu record;
    record.output_base = made.word_offset;
    // Column offsets were checked to be whole words when the entry was made
    // resident; their range is checked here.
    auto start = chunk_word_index(made.source.start.offset);
    if (!start.ok()) return trevanix::core::err(std::move(start).error());
    auto end = chunk_word_index(made.source.end.offset);
    if (!end.ok()) return trevanix::core::err(std::move(end).error());
    record.start_base = start.value();
    record.end_base = end.value();
    record.rows = made.source.column.rows;
    record.value_words = made.source.column.value_width / 4;
    record.weight = made.weight;
    materialization_records_.push_back(record);
    materialization_words_.push_back(made.word_offset);
  }
  if (materialization_records_.empty()) return {};
  if (!materialization_buffers_) {
    const std::uint64_t count = std::max<std::uint32_t>(materialization_capacity_, 1);
    const std::uint32_t copy = V::usage_storage | V::usage_copy_dst;
    auto values = paged_chunks::buffer(
        device, "paged attribute timeline materialization",
        materialization_arena_.page_size() * materialization_arena_.page_count(),
        V::usage_storage);
    if (!values.ok()) return trevanix::core::err(std::move(values).error());
    auto configuration =
        paged_chunks::buffer(device, "paged attribute timeline materialization configuration",
                             count * sizeof(AttributeMaterializationGpu), copy);
    if (!configuration.ok()) return trevanix::core::err(std::move(configuration).error());
    auto offsets = paged_chunks::buffer(device, "paged attribute timeline offset",
                                        count * sizeof(std::uint32_t), copy);
    if (!offsets.ok()) return trevanix::core::err(std::move(offsets).error());
    materialization_buffers_.emplace(MaterializationBuffers<D>{
        std::move(values).value(), std::move(configuration).value(), std::move(offsets).value()});
  }
  queue.write_buffer(
      materialization_buffers_->configuration, 0,
      std::as_bytes(std::span<const AttributeMaterializationGpu>(materialization_records_)));
  queue.write_buffer(materialization_buffers_->offsets, 0,
                     std::as_bytes(std::span<const std::uint32_t>(materialization_words_)));
  return {};
}

// The scene's paged instance batches follow the drawn ones: a batch of the
// same identity is kept (its cull output remade when its count changed, its
// configuration rewritten when it changed), a new one shares the GPU template
// of an existing batch of the same template object, the rest are dropped.
// Each batch's uniform visual state follows its colour, and its groups are
// built over the resident instance arena; without that arena a batch keeps
// no groups and is neither culled nor drawn.
template <class D>
template <class Q>
RenderResult<void> ChunkGpuResidency<D>::sync_instance_batches(GpuScene<D>& scene, const D& device,
                                                               Q& queue,
                                                               const PagedSources<D>& sources) {
  using trevanix::core::err;
  using V = typename D::Values;
  using Template = std::shared_ptr<const GpuAnalyticTemplate<D>>;
  static const auto kNoParts = std::make_shared<const AnalyticTemplateGeometry>();
  // The drawn list (pages, sources and counts included), the resolved
  // timelines, the arena the groups bind and the visual tables whose
  // buffers they bind are all a batch is made from.
  const std::array<std::uint64_t, 7> inputs{
      instance_batch_revision_,
      resolved_revision_.value_or(0),
      timeline_revision_,
      reinterpret_cast<std::uintptr_t>(sources.instance_transforms),
      scene.visual_programs.generation,
      scene.visual_parameters.generation,
      scene.visual_properties.generation};
  if (instance_inputs_ == inputs) return {};
  const bool tables_changed = !instance_inputs_ || (*instance_inputs_)[4] != inputs[4] ||
                              (*instance_inputs_)[5] != inputs[5] ||
                              (*instance_inputs_)[6] != inputs[6];
  const VisualResources<D> shared = shared_visual_resources(scene);
  const VisualResources<D> fallbacks = fallback_visual_resources(scene);
  const typename D::BindGroupLayout& cull_layout = scene.layout(kGenericInstanceCullingLayout);
  const typename D::BindGroupLayout& render_layout = scene.layout(kGenericAnalyticInstancesLayout);

  std::vector<GpuPagedInstanceBatch<D>>& batches = scene.paged_instances;
  std::unordered_map<std::uint64_t, std::size_t> existing;
  std::unordered_map<const AnalyticTemplateGeometry*, Template> templates;
  existing.reserve(batches.size());
  for (std::size_t i = 0; i < batches.size(); ++i) {
    existing.emplace(batches[i].identity, i);
    templates.emplace(batches[i].templ->geometry.get(), batches[i].templ);
  }
  std::vector<GpuPagedInstanceBatch<D>> next;
  next.reserve(drawn_batches_.size());
  bool replaced = batches.size() != drawn_batches_.size();
  // Kept batches have moved out of the old list: a failure keeps the ones
  // completed so far, so that no moved-from batch stays behind.
  auto fail = [&](RenderError error) {
    batches.swap(next);
    ++scene.paged_instance_revision;
    return err(std::move(error));
  };
  // The colour alone decides the uniform state; a new slot buffer or a new
  // arena needs new groups.
  auto finish = [&](GpuPagedInstanceBatch<D>& batch, std::uint32_t color,
                    bool regroup) -> RenderResult<void> {
    auto visual = batch.visual.sync_uniform(device, queue, shared[1] != nullptr, batch.count, color,
                                            static_cast<float>(color >> 24) / 255.0f, 0.0f);
    if (!visual.ok()) return err(std::move(visual).error());
    batch.translucent = batch.visual.translucent;
    if (sources.instance_transforms == nullptr) {
      batch.unbind();
    } else if (regroup || visual.value() || !batch.render_group ||
               batch.bound_arena != sources.instance_transforms) {
      batch.rebind(device, cull_layout, render_layout, *sources.instance_transforms, shared,
                   fallbacks);
    }
    return {};
  };
  for (const DrawnInstanceBatch& drawn : drawn_batches_) {
    const InstanceChunkPlacement& placement = instance_plan_[drawn.plan_index];
    const auto& geometry = placement.geometry ? placement.geometry : kNoParts;
    PagedInstancePlan plan;
    plan.geometry = geometry.get();
    plan.transforms_offset = drawn.source.transform_offset;
    plan.count = drawn.instance_count;
    plan.color = placement.color;
    auto timeline = std::lower_bound(
        timelines_.begin(), timelines_.end(), placement.key,
        [](const ResidentInstanceTimeline& t, const ResidentPayloadKey& k) {
          return t.output < k;
        });
    if (timeline != timelines_.end() && timeline->output == placement.key) {
      plan.timeline = true;
      plan.start_offset = timeline->start_offset;
      plan.end_offset = timeline->end_offset;
      plan.alpha = timeline->weight;
    }
    // No instance timeline is materialised: the shaders blend the frames.
    auto config = paged_instance_config(drawn.pick_page, plan, false);
    if (!config.ok()) return fail(std::move(config).error());

    auto old = existing.find(drawn.identity);
    const bool reuse = old != existing.end() && batches[old->second].templ->geometry == geometry;
    if (reuse) {
      const std::size_t at = old->second;
      existing.erase(old);  // a batch moves into the new list once
      GpuPagedInstanceBatch<D>& batch = batches[at];
      bool regroup = tables_changed;
      if (batch.count != drawn.instance_count) {
        auto output = paged_chunks::buffer(
            device, "generic instance cull output",
            instance_cull_output_bytes(drawn.instance_count),
            V::usage_storage | V::usage_indirect | V::usage_copy_dst);
        if (!output.ok()) return fail(std::move(output).error());
        batch.cull_output = std::move(output).value();
        chunk_residency_detail::write_cull_header(queue, batch.cull_output);
        batch.count = drawn.instance_count;
        replaced = true;
        regroup = true;
      }
      if (!(batch.config == config.value())) {
        // The record was checked above: writing it cannot fail.
        (void)write_paged_instance_config(queue, batch.configuration, drawn.pick_page, plan,
                                          false);
        batch.config = config.value();
      }
      replaced = replaced || at != next.size();
      next.push_back(std::move(batch));
      if (auto done = finish(next.back(), placement.color, regroup); !done.ok()) {
        return fail(std::move(done).error());
      }
      continue;
    }
    replaced = true;
    Template& shared_template = templates[geometry.get()];
    if (!shared_template) {
      auto made = GpuAnalyticTemplate<D>::create(device, queue, geometry);
      if (!made.ok()) return fail(std::move(made).error());
      shared_template = std::move(made).value();
    }
    auto output = paged_chunks::buffer(device, "generic instance cull output",
                                       instance_cull_output_bytes(drawn.instance_count),
                                       V::usage_storage | V::usage_indirect | V::usage_copy_dst);
    if (!output.ok()) return fail(std::move(output).error());
    auto configuration = paged_chunks::buffer(device, "paged instance configuration",
                                              sizeof(GenericInstanceConfig),
                                              V::usage_uniform | V::usage_copy_dst);
    if (!configuration.ok()) return fail(std::move(configuration).error());
    GpuPagedInstanceBatch<D> batch{drawn.identity,
                                   shared_template,
                                   std::move(output).value(),
                                   std::move(configuration).value(),
                                   config.value(),
                                   drawn.instance_count};
    // The configuration check above bounds both counts to u32.
    batch.spheres = config.value().counts[1];
    batch.capsules = config.value().counts[2];
    chunk_residency_detail::write_cull_header(queue, batch.cull_output);
    (void)write_paged_instance_config(queue, batch.configuration, drawn.pick_page, plan, false);
    // A batch whose visual state cannot be made is not kept.
    if (auto done = finish(batch, placement.color, true); !done.ok()) {
      return fail(std::move(done).error());
    }
    next.push_back(std::move(batch));
  }
  batches.swap(next);
  if (replaced) ++scene.paged_instance_revision;
  instance_inputs_ = inputs;
  return {};
}

template <class D>
RenderResult<void> ChunkGpuResidency<D>::sync_relations(GpuScene<D>& scene) const {
  const PagedRelationKey key{resolved_revision_.value_or(0), generation_, 0,
                             instance_batch_revision_};
  return sync_paged_relations(
      scene.paged_relations, scene.pick_pages, relations_resolved_, key,
      [this](const SpatialAnchor& anchor) { return resolve_spatial_anchor(anchor); });
}

template <class D>
template <class Q>
RenderResult<void> ChunkGpuResidency<D>::sync_paged_interactions(
    GpuScene<D>& scene, const D& device, Q& queue, const PagedSources<D>& sources) const {
  const PagedRelationTable& table = scene.paged_relations;
  // A failed resolution left no key: the rows below would be stale.
  if (!table.recorded) return {};
  std::vector<PagedTimelineWeight> weights;
  weights.reserve(timelines_.size());
  for (const ResidentInstanceTimeline& t : timelines_) {
    weights.push_back({t.start_offset, t.end_offset, t.weight});
  }
  const VisualTableRevisions visual{scene.visual_programs.generation,
                                    scene.visual_parameters.generation,
                                    scene.visual_properties.generation};
  // Where the materialized columns lie moves what the chunks' visual
  // states address.
  std::uint64_t materialization_hash = 0xCBF29CE484222325ull;
  for (const ResidentAttributeMaterialization& made : materializations_) {
    materialization_hash = (materialization_hash * 0x100000001B3ull) ^
                           ResidentPayloadKeyHash{}(made.key) ^ made.word_offset;
  }
  const VisualFallback<D>& f = scene.fallback;
  PagedInteractionInputs<D> inputs{
      relations_resolved_,
      table.rows,
      weights,
      &sources.coordinates.get(),
      sources.instance_transforms,
      {table.recorded->resolved_revision, table.recorded->residency_generation,
       table.recorded->picking_epoch, scene.paged_instance_revision},
      {table.recorded->resolved_revision, generation_,
       visual.programs * 0x100000001B3ull ^ visual.parameters * 31 ^ visual.properties ^
           materialization_hash},
      timeline_revision_,
      visual,
      RelationVisualBindings<D>{&f.instructions, &f.parameters, &f.properties, &f.results,
                                &f.configuration},
      shared_visual_resources(scene),
      scene.layout(kInteractionGlyphTableLayout),
      scene.layout(kRelationCullingLayout),
      &scene.layout(kDynamicRelationResolverLayout)};
  const std::vector<RelationAtomSource<D>> atoms = relation_atom_sources(scene);
  inputs.atoms = atoms;
  inputs.points = &scene.semantic.point_batches;
  inputs.instances = &scene.semantic.instance_batches;
  inputs.column = [this](const ResidentPayloadKey& key) {
    return resident_visual_attribute_column(key);
  };
  inputs.attributes = sources.attributes;
  inputs.materialized = materialization_buffers_ ? &materialization_buffers_->values : nullptr;
  auto done = scene.semantic.interactions.sync_paged(device, queue, inputs);
  if (!done.ok()) return trevanix::core::err(std::move(done).error());
  return {};
}

// A later page producer of this frame may have rebuilt the pages after the
// placements were written, moving their tokens; the records must carry the
// tokens the frame ends with.
template <class D>
template <class Q>
void ChunkGpuResidency<D>::refresh_chunk_tokens(GpuScene<D>& scene, Q& queue) const {
  PagedChunkBatch<D>& batch = scene.paged_chunks;
  const std::uint64_t epoch = scene.pick_pages.rebuild_epoch();
  if (!batch.recorded || batch.recorded->picking_epoch == epoch) return;
  bool moved = false;
  for (std::size_t i = 0; i < batch.placements.size() && i < resolved_.size(); ++i) {
    const ResidentRange& range = resolved_[i].range;
    // Every written placement had a page; a later producer only renumbers.
    auto page = scene.pick_pages.page_for_chunk(range.key.dataset, range.key.chunk,
                                                resolved_[i].kind);
    const std::uint32_t token = page.value_or(kEmptyPickToken);
    moved = moved || batch.placements[i].pick_page != token;
    batch.placements[i].pick_page = token;
  }
  if (moved && batch.buffers) {
    queue.write_buffer(batch.buffers->placements, 0,
                       std::as_bytes(std::span<const PlacementGpu>(batch.placements)));
  }
  batch.recorded->picking_epoch = epoch;
}

template <class D>
RenderResult<void> ChunkGpuResidency<D>::write_placements(PagedChunkBatch<D>& batch,
                                                          const PickPages& pages) const {
  using chunk_residency_detail::residency;
  batch.placements.clear();
  batch.windows.clear();
  batch.representation_rows = {0, 0};
  batch.largest_cluster_count = 0;
  batch.largest_window_rows = 0;
  for (const ResidentChunkPlacement& placement : resolved_) {
    const ResidentRange& range = placement.range;
    const auto representation = static_cast<std::uint32_t>(placement.representation);
    std::uint32_t& rows = batch.representation_rows[representation];
    if (rows > UINT32_MAX - range.rows) {
      return residency("paged representation row count exceeds local u32 addressing");
    }
    rows += range.rows;
    const std::uint32_t points = batch.representation_rows[0];
    const std::uint32_t spacefill = batch.representation_rows[1];
    if (points > UINT32_MAX - spacefill) {
      return residency("paged visible row count exceeds local u32 addressing");
    }
    if (points + spacefill > batch.visible_row_capacity) {
      return residency("paged placements exceed the bounded visible-row arena");
    }
    auto page = pages.page_for_chunk(range.key.dataset, range.key.chunk, placement.kind);
    if (!page) {
      return trevanix::core::err(
          RenderError::picking_page_missing(range.key.dataset, placement.kind));
    }
    const bool dynamic =
        std::binary_search(window_outputs_.begin(), window_outputs_.end(), range.key);
    auto coordinate_base = chunk_word_index(range.coordinate_offset);
    if (!coordinate_base.ok()) return trevanix::core::err(std::move(coordinate_base).error());
    auto cluster_base = chunk_vector_index(range.cluster_offset);
    if (!cluster_base.ok()) return trevanix::core::err(std::move(cluster_base).error());
    float padding = 0.0f;
    if (placement.representation == PagedRepresentation::Spacefill) {
      padding = range.largest_radius * placement.size;
      if (!std::isfinite(padding)) {
        return residency("paged spacefill radius exceeds finite GPU geometry");
      }
    }
    PlacementGpu record;
    record.model_to_world = placement.model_to_world;
    record.coordinate_base = coordinate_base.value();
    record.radius_base = range.radius_base;
    record.cluster_base = cluster_base.value();
    record.cluster_count = range.cluster_count;
    record.local_rows = range.rows;
    record.pick_page = *page;
    record.color = placement.color;
    record.representation = representation;
    record.size = placement.size;
    record.cluster_padding = padding;
    record.dynamic_coordinates = dynamic ? 1u : 0u;
    batch.placements.push_back(record);
    batch.largest_cluster_count = std::max(batch.largest_cluster_count, range.cluster_count);
  }
  for (const ResidentTrajectoryWindow& window : windows_) {
    auto output = chunk_word_index(window.output_offset);
    if (!output.ok()) return trevanix::core::err(std::move(output).error());
    auto start = chunk_word_index(window.start_offset);
    if (!start.ok()) return trevanix::core::err(std::move(start).error());
    auto end = chunk_word_index(window.end_offset);
    if (!end.ok()) return trevanix::core::err(std::move(end).error());
    TrajectoryWindowGpu record;
    record.output_base = output.value();
    record.start_base = start.value();
    record.end_base = end.value();
    record.count = window.rows;
    record.interpolation = window.interpolation;
    batch.windows.push_back(record);
    batch.largest_window_rows = std::max(batch.largest_window_rows, window.rows);
  }
  return {};
}

template <class D>
template <class Q>
RenderResult<void> ChunkGpuResidency<D>::upload_chunks(GpuScene<D>& scene, const D& device,
                                                       Q& queue, const PagedSources<D>& sources,
                                                       bool generation_changed) {
  using chunk_residency_detail::residency;
  using V = typename D::Values;
  PagedChunkBatch<D>& batch = scene.paged_chunks;
  if (batch.placements.empty() && batch.windows.empty()) {
    batch.unbind();
    return {};
  }
  bool created = false;
  if (!batch.buffers) {
    const std::uint64_t placement_count = std::max<std::uint64_t>(batch.placement_capacity, 1);
    if (placement_count > UINT64_MAX / sizeof(PlacementGpu)) {
      return residency("paged chunk buffer size overflow");
    }
    auto window_bytes = paged_chunks::lowering::bytes_for(batch.window_capacity);
    if (!window_bytes.ok()) return trevanix::core::err(std::move(window_bytes).error());
    const std::uint32_t copy = V::usage_storage | V::usage_copy_dst;
    auto placements = paged_chunks::buffer(device, "paged chunk placements",
                                           placement_count * sizeof(PlacementGpu), copy);
    if (!placements.ok()) return trevanix::core::err(std::move(placements).error());
    auto visible = paged_chunks::buffer(
        device, "paged visible rows",
        std::max<std::uint64_t>(kVisibleRecordBytes * batch.visible_row_capacity,
                                kVisibleRecordBytes),
        V::usage_storage);
    if (!visible.ok()) return trevanix::core::err(std::move(visible).error());
    auto commands =
        paged_chunks::buffer(device, "paged indirect command arena", kPagedChunkCommandBytes,
                             V::usage_storage | V::usage_indirect | V::usage_copy_dst);
    if (!commands.ok()) return trevanix::core::err(std::move(commands).error());
    auto windows =
        paged_chunks::buffer(device, "paged trajectory windows", window_bytes.value(), copy);
    if (!windows.ok()) return trevanix::core::err(std::move(windows).error());
    batch.buffers.emplace(PagedChunkBuffers<D>{std::move(placements).value(),
                                               std::move(visible).value(),
                                               std::move(commands).value(),
                                               std::move(windows).value()});
    created = true;
  }
  if (!batch.placements.empty()) {
    queue.write_buffer(batch.buffers->placements, 0,
                       std::as_bytes(std::span<const PlacementGpu>(batch.placements)));
  }
  if (!batch.windows.empty()) {
    queue.write_buffer(batch.buffers->windows, 0,
                       std::as_bytes(std::span<const TrajectoryWindowGpu>(batch.windows)));
  }
  if (auto done = batch.sync_commands(queue); !done.ok()) return done;
  if (created || !batch.bind_group || generation_changed || !batch.bound_as_listed()) {
    return batch.bind(device, scene.layout(kPagedChunksLayout),
                      scene.layout(kPagedChunkDrawingLayout), sources);
  }
  return {};
}

template <class D>
template <class Q>
RenderResult<void> ChunkGpuResidency<D>::sync_structure_chunks(GpuScene<D>& scene,
                                                               const D& device, Q& queue,
                                                               const PagedSources<D>& sources) {
  PagedChunkBatch<D>& batch = scene.paged_chunks;
  PagedChunkState current{plan_revision_,
                          chunk_residency_detail::identity_of(sources.coordinates.get()),
                          generation_, scene.pick_pages.rebuild_epoch()};
  if (batch.recorded == current) return {};
  const bool generation_changed =
      !batch.recorded || batch.recorded->residency_generation != generation_;
  if (auto done = plan_chunk_pages(scene.pick_pages); !done.ok()) return done;
  if (auto done = write_placements(batch, scene.pick_pages); !done.ok()) return done;
  if (auto done = upload_chunks(scene, device, queue, sources, generation_changed); !done.ok()) {
    return done;
  }
  current.picking_epoch = scene.pick_pages.rebuild_epoch();
  batch.recorded = current;
  return {};
}

template <class D>
template <class Q>
RenderResult<void> ChunkGpuResidency<D>::sync_bonds_with_coordinates(
    std::uint64_t residency_generation, GpuScene<D>& scene, const D& device, Q& queue,
    const PagedSources<D>& sources) {
  using chunk_residency_detail::residency;
  using V = typename D::Values;
  bonds_.resolve();
  PagedBondBatch<D>& batch = scene.paged_bonds;
  PagedBondState current{bonds_.resolved_revision(),
                         chunk_residency_detail::identity_of(sources.coordinates.get()),
                         residency_generation, bonds_.generation(),
                         scene.pick_pages.rebuild_epoch()};
  if (batch.recorded == current) return {};

  std::vector<ChunkPageEntry> entries;
  chunk_residency_detail::DistinctPages distinct;
  for (const ResidentBondPlacement& placement : bonds_.resolved()) {
    distinct.add(entries, ChunkPageEntry{placement.first_row, placement.rows,
                                         placement.key.dataset, placement.key.chunk,
                                         core::EntityKind::Bond});
  }
  std::size_t kept = scene.pick_pages.entity_pages().size();
  for (const PagePlan& plan : scene.pick_pages.chunk_pages()) {
    if (plan.kind != core::EntityKind::Bond) ++kept;
  }
  if (kept + entries.size() > scene.pick_pages.capacity()) {
    return trevanix::core::err(
        RenderError::picking(PickingError(PickingError::Code::WorkingSetFull)));
  }
  auto synced = scene.pick_pages.sync_chunk_kind(entries, core::EntityKind::Bond);
  if (!synced.ok()) return trevanix::core::err(std::move(synced).error());

  batch.placements.clear();
  batch.bond_total = 0;
  batch.largest_bond_count = 0;
  if (bonds_.resolved().empty()) {
    batch.unbind();
    current.picking_epoch = scene.pick_pages.rebuild_epoch();
    batch.recorded = current;
    return {};
  }
  for (const ResidentBondPlacement& placement : bonds_.resolved()) {
    if (batch.bond_total > UINT32_MAX - placement.rows) {
      return residency("paged bond row count exceeds local u32 addressing");
    }
    batch.bond_total += placement.rows;
    if (batch.bond_total > batch.visible_bond_capacity) {
      return residency("paged bonds exceed the bounded visible-row arena");
    }
    auto page = scene.pick_pages.page_for_chunk(placement.key.dataset, placement.key.chunk,
                                                core::EntityKind::Bond);
    if (!page) {
      return trevanix::core::err(
          RenderError::picking_page_missing(placement.key.dataset, core::EntityKind::Bond));
    }
    auto bond_base = bond_record_index(placement.byte_offset);
    if (!bond_base.ok()) return trevanix::core::err(std::move(bond_base).error());
    BondPlacementGpu record;
    record.model_to_world = placement.model_to_world;
    record.bond_base = bond_base.value();
    record.bond_count = placement.rows;
    record.pick_page = *page;
    record.color = placement.color;
    record.radius = placement.radius;
    batch.placements.push_back(record);
    batch.largest_bond_count = std::max(batch.largest_bond_count, placement.rows);
  }
  if (!batch.buffers) {
    const std::uint64_t placement_count = std::max<std::uint64_t>(batch.placement_capacity, 1);
    if (placement_count > UINT64_MAX / sizeof(BondPlacementGpu)) {
      return residency("paged bond buffer size overflow");
    }
    auto placements =
        paged_chunks::buffer(device, "paged bond placements",
                             placement_count * sizeof(BondPlacementGpu),
                             V::usage_storage | V::usage_copy_dst);
    if (!placements.ok()) return trevanix::core::err(std::move(placements).error());
    auto visible = paged_chunks::buffer(
        device, "paged visible bonds",
        std::max<std::uint64_t>(kVisibleRecordBytes * batch.visible_bond_capacity,
                                kVisibleRecordBytes),
        V::usage_storage);
    if (!visible.ok()) return trevanix::core::err(std::move(visible).error());
    auto command = paged_bonds::buffer(device);
    if (!command.ok()) return trevanix::core::err(std::move(command).error());
    batch.buffers.emplace(PagedBondBuffers<D>{std::move(placements).value(),
                                              std::move(visible).value(),
                                              std::move(command).value()});
  }
  queue.write_buffer(batch.buffers->placements, 0,
                     std::as_bytes(std::span<const BondPlacementGpu>(batch.placements)));
  const IndirectCommand command{kPagedQuadVertices, 0, 0, 0};
  queue.write_buffer(batch.buffers->command, 0,
                     std::as_bytes(std::span<const IndirectCommand, 1>(&command, 1)));
  if (auto done = batch.bind(device, scene.layout(kPagedBondsLayout),
                             scene.layout(kPagedBondDrawingLayout), sources);
      !done.ok()) {
    return done;
  }
  current.picking_epoch = scene.pick_pages.rebuild_epoch();
  batch.recorded = current;
  return {};
}

}  // namespace vexora::render
