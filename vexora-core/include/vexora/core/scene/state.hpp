// Scene: the core scene store, the resolved renderer-facing form of one
// scene. Every item lives in a slot map and is named by a handle. Readers
// track changes by comparing the store's identity and per-category revision
// counters with the values they saw last, not by events.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <roaring/roaring.hh>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/dataset/asset.hpp"
#include "vexora/core/scene/records.hpp"
#include "vexora/core/scene/rows.hpp"
#include "vexora/core/selection/atom_selection.hpp"
#include "vexora/core/storage/column.hpp"
#include "vexora/core/storage/error.hpp"
#include "vexora/core/storage/handle.hpp"
#include "vexora/core/storage/slot_map.hpp"
#include "vexora/core/structure/source.hpp"
#include "vexora/core/structure/trajectory.hpp"
#include "vexora/math/bounds/bvh.hpp"
#include "vexora/math/mat4.hpp"

namespace vexora::core {

// Revision counter positions this store's operations raise.
inline constexpr std::size_t kStructuresRevision = 1;
inline constexpr std::size_t kInteractionStatesRevision = 2;
inline constexpr std::size_t kRepresentationsRevision = 3;
// The planned set of representations: which ones exist, their targets and
// their order. Visibility alone (`hide`) does not raise it.
inline constexpr std::size_t kRepresentationPlanRevision = 4;
inline constexpr std::size_t kVolumesRevision = 5;
inline constexpr std::size_t kSegmentationsRevision = 6;
// Caller meshes and their instances: raised by whoever adds or changes them
// (no operation of this store does).
inline constexpr std::size_t kMeshesRevision = 7;
inline constexpr std::size_t kInteractionEdgesRevision = 9;
inline constexpr std::size_t kLabelsRevision = 11;
inline constexpr std::size_t kAtomPropertiesRevision = 12;
// Attributes and their timelines: raised by whoever adds, removes or
// retypes them (no operation of this store does).
inline constexpr std::size_t kVisualAttributesRevision = 13;
// Screen overlays: raised by whoever changes them (no operation of this
// store does).
inline constexpr std::size_t kOverlaysRevision = 14;
// Guides and relation batches: raised by whoever changes them (no
// operation of this store does).
inline constexpr std::size_t kGuidesRevision = 15;
inline constexpr std::size_t kRelationBatchesRevision = 16;
// Generic point and instance batches with their templates, their timeline
// frames (factor included), and the row visual descriptors: raised by
// whoever changes them (no operation of this store does). Their GPU regions
// skip all work while these stay put.
inline constexpr std::size_t kGenericBatchesRevision = 17;
inline constexpr std::size_t kGenericFramesRevision = 18;
inline constexpr std::size_t kRowVisualsRevision = 19;
// Analytic primitives and ligand-pose batches: raised by whoever changes
// them (no operation of this store does).
inline constexpr std::size_t kPrimitivesRevision = 20;
inline constexpr std::size_t kLigandPosesRevision = 21;
inline constexpr std::size_t kRevisionCount = 22;

// One entry of a placed structure's own bond list: its radius is the factor
// times the representation's bond radius; entries with a factor of zero or
// less are not drawn.
struct PlacedBond {
  float radius_factor = 1.0f;
  std::uint32_t atom_a = 0;
  std::uint32_t atom_b = 0;
  std::uint8_t flag = 0;  // non-zero draws the bond with a negated radius
};

// One structure asset placed in the store.
struct PlacedStructure {
  // The asset's per-residue secondary-structure codes, copied at placement.
  Column<std::uint8_t> residue_codes;
  MolecularSource provider;
  math::Mat4 placement;  // local -> world
  StructureAsset asset;
  std::shared_ptr<const AtomTable> atoms;
  std::shared_ptr<const Hierarchy> hierarchy;
  // Reused by every trajectory-hierarchy rebuild and refit: the build's
  // working lists and the spare hierarchy the next one is built into.
  math::BvhBuildScratch trajectory_scratch;
  math::Bvh trajectory_spare;
  std::optional<math::Bvh> trajectory_bvh;  // over swept spheres
  std::optional<TrajectorySegment> trajectory_segment;
  std::array<std::uint64_t, 2> trajectory_revisions{0, 0};
  // Copied into record keys as it is; 0 when placed.
  std::uint64_t record_stamp = 0;
  float bond_break_length = 0.0f;  // 0 when placed
  // Drawn instead of the provider topology's bonds when present.
  std::shared_ptr<const std::vector<PlacedBond>> own_bonds;

  std::uint32_t atom_count() const { return atoms->atom_count; }
};

struct StoredSelection {
  std::optional<std::uint64_t> fingerprint;  // selections compiled from text only
  // Sorted by handle, at most one pair per structure.
  std::vector<std::pair<StructureHandle, AtomSelection>> per_structure;
  std::optional<AtomSelection> shared;
};

class Scene {
 public:
  // An empty store with the next process-wide identity (the first is 1).
  Scene();
  Scene(Scene&&) noexcept = default;
  Scene& operator=(Scene&&) noexcept = default;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // A store holding exactly the provider's structure, with dataset id 1.
  static CoreResult<Scene> from_source(MolecularSource provider);

  StructureHandle add_asset(StructureAsset asset);
  const PlacedStructure* structure(StructureHandle handle) const { return structures.get(handle); }
  PlacedStructure* structure(StructureHandle handle) { return structures.get(handle); }

  CoreResult<SelectionHandle> select_str(std::string_view text);
  // As `select_str` for a text the caller has compiled already: `fingerprint`
  // is its query's fingerprint, and each provider evaluates the text itself,
  // so the text is not compiled here again.
  CoreResult<SelectionHandle> select_text(std::string_view text, std::uint64_t fingerprint);
  CoreResult<SelectionHandle> add_structure_selection(StructureHandle structure,
                                                      AtomSelection selection);
  const AtomSelection* selection_for(SelectionHandle selection, StructureHandle structure) const;
  std::optional<std::uint64_t> selection_fingerprint(SelectionHandle selection) const;

  CoreResult<AtomPropertyHandle> add_atom_property(AtomProperty property);
  CoreResult<RawHandle> add_interaction(InteractionEdge edge);
  CoreResult<RawHandle> add_measurement(LabelObject label);
  // Installs the segment and its swept-sphere hierarchy (refit in place when
  // the primitive count is unchanged, else rebuilt). A failure changes
  // nothing: segment, hierarchy and revisions stay as they were.
  CoreResult<void> set_trajectory_segment(StructureHandle structure, TrajectorySegment segment);
  void hide(RepresentationHandle representation);
  // Stores a representation (a free slot is reused with its generation) and
  // raises the representation and plan counters.
  RepresentationHandle add_representation(StoredRepresentation representation);

  const TemporalPoints* point_frames(PointBatchHandle batch) const;
  const TemporalInstances* instance_frames(InstanceBatchHandle batch) const;
  const LigandPoseBatch* ligand_pose_batch(RawHandle handle) const {
    return ligand_poses.get(handle);
  }
  bool visual_attributes_are_live(std::span<const VisualAttributeRef> references) const;

  // World box of everything with a position; empty when nothing contributes.
  math::Aabb world_aabb() const;

  std::uint64_t identity() const { return identity_; }
  const std::array<std::uint64_t, kRevisionCount>& revisions() const { return revisions_; }
  // For the subsystems that change categories this store does not (interaction
  // states, representations, ...): raises counter `position`.
  void raise_revision(std::size_t position) { ++revisions_[position]; }
  std::uint64_t next_dataset_id() const { return next_dataset_id_; }

  // Maps in declaration order; teardown happens in this order.
  SlotMap<PlacedStructure, StructureHandle> structures;
  std::map<StructureHandle, Column<std::uint32_t>> atom_states;
  SlotMap<StoredSelection, SelectionHandle> selections;
  SlotMap<StoredRepresentation, RepresentationHandle> representations;
  SlotMap<StoredVolume, VolumeHandle> volumes;
  SlotMap<StoredSegmentation, SegmentationHandle> segmentations;
  SlotMap<InteractionEdge> interactions;
  SlotMap<Mesh> meshes;
  SlotMap<MeshInstance> mesh_instances;
  SlotMap<ScreenOverlay, OverlayHandle> overlays;
  SlotMap<AnchoredSegment> segments;
  SlotMap<LabelObject> labels;
  SlotMap<StoredAtomProperty, AtomPropertyHandle> atom_properties;
  SlotMap<AnalyticPrimitive> primitives;
  SlotMap<LigandPoseBatch> ligand_poses;
  SlotMap<PointBatch, PointBatchHandle> point_batches;
  SlotMap<InstanceBatch, InstanceBatchHandle> instance_batches;
  SlotMap<RelationBatch, RelationBatchHandle> relation_batches;
  SlotMap<StoredAttribute, AttributeHandle> attributes;
  SlotMap<Ensemble> ensembles;
  std::map<RowDomain, VisualDescriptor> row_visuals;
  std::map<InstanceBatchHandle, TemporalInstances> temporal_instances;
  std::map<PointBatchHandle, TemporalPoints> temporal_points;
  std::map<AttributeHandle, TemporalAttribute> temporal_attributes;
  // Empty in a new store; no operation here changes them. The GPU scene
  // copies the two per-frame values `extra_word` and `extra_wide_word` every
  // frame for its paged work.
  std::vector<std::uint32_t> extra_words_a;
  std::vector<std::uint32_t> extra_words_b;
  Roaring extra_bitmap;
  std::uint32_t extra_word = 0;
  std::uint64_t extra_wide_word = 0;

 private:
  std::uint64_t identity_;
  std::array<std::uint64_t, kRevisionCount> revisions_{};
  std::uint64_t next_dataset_id_ = 1;
};

}  // namespace vexora::core
