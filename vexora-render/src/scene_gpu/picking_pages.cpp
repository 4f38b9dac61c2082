/*
 * Plans the entity pages that picking needs for a scene and rebuilds the page table when the
 * scene's signature changes. Structures and the items they own share one page per dataset and
 * kind, widened to the largest row count asked for. Point, instance and relation batches get pages
 * of their own, keyed by their packed handle. The signature is stored only after planning and
 * rebuilding have both succeeded, so a failed attempt does not pass for the current plan.
 */
#include "vexora/render/scene_gpu/picking_pages.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace vexora::render {
namespace {

using trevanix::core::err;
using Code = PickingError::Code;

// Generation in the high half, index in the low half: generation 2 and index 5 give 0x200000005. A
// reused scene slot with a new generation thus gets a different word.
std::uint64_t handle_word(core::RawHandle raw) {
  return (std::uint64_t{raw.generation} << 32) | raw.index;
}

// Stops at the maximum instead of wrapping, so an oversized sum cannot turn into a small one that
// passes a later limit.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t own_bond_count(const core::PlacedStructure& placed) {
  return placed.own_bonds ? placed.own_bonds->size() : 0;
}

struct PlanKey {
  std::uint64_t dataset;
  core::EntityKind kind;
  friend bool operator==(const PlanKey&, const PlanKey&) = default;
};
// Multiplying by 16 leaves room for kinds below 16 next to the dataset. Overlap or wrapping costs
// only a collision, as equality still compares both fields.
struct PlanKeyHash {
  std::size_t operator()(const PlanKey& key) const {
    return std::hash<std::uint64_t>{}(key.dataset * 16 + static_cast<std::uint64_t>(key.kind));
  }
};

// Builds the entity plan list. Plans are found by (dataset, kind) through an
// index map instead of a search of the list, so many owners stay linear; the
// list keeps its walk order.
class Planner {
 public:
  // The index starts empty and does not know plans already in the list, so the entity pages must
  // be cleared before a planner is made.
  explicit Planner(PickPages& pages) : pages_(pages) {}

  // A plan never shrinks during one rebuild.
  RenderResult<void> widen(std::uint64_t dataset, core::EntityKind kind, std::uint64_t rows) {
    // Checked in 64 bits, before the count is narrowed to the plan's 32-bit field.
    if (rows > std::numeric_limits<std::uint32_t>::max()) {
      return err(RenderError::picking(PickingError(Code::CapacityBeyondTokens)));
    }
    const auto found = index_.find(PlanKey{dataset, kind});
    if (found != index_.end()) {
      PagePlan& plan = pages_.entity_pages()[found->second];
      // Two structures of one dataset with 100 and 250 atoms share a single plan of 250 rows,
      // whichever comes first.
      if (plan.rows < rows) {
        plan.base = 0;
        plan.rows = static_cast<std::uint32_t>(rows);
      }
      return {};
    }
    // The chunk keeps its default, since these pages are told apart by dataset and kind alone.
    PagePlan plan;
    plan.dataset = dataset;
    plan.rows = static_cast<std::uint32_t>(rows);
    plan.kind = kind;
    auto appended = pages_.append_entity_page(std::move(plan));
    if (!appended.ok()) return appended;
    index_.emplace(PlanKey{dataset, kind}, pages_.entity_pages().size() - 1);
    return {};
  }

  // Items owned by a structure: the owner's plan covers slot index + 1 rows.
  template <class Map, class OwnerOf>
  RenderResult<void> owned_items(const core::Scene& scene, const Map& items,
                                 core::EntityKind kind, OwnerOf owner_of) {
    for (const auto& entry : items) {
      const core::PlacedStructure* owner = scene.structure(owner_of(entry.value));
      // An item whose owner is not in the scene stops the whole plan, because its dataset comes
      // from the owner.
      if (owner == nullptr) return err(RenderError::picking_owner_not_resident());
      const std::uint32_t index = core::raw_of(entry.handle).index;
      // The largest index would need 2^32 rows, one more than the field can hold.
      if (index == std::numeric_limits<std::uint32_t>::max()) {
        return err(RenderError::picking(PickingError(Code::CapacityBeyondTokens)));
      }
      // Items in slots 4 and 9 under one dataset give a page of 10 rows. Gaps count too, so the
      // slot index can serve directly as the local row.
      auto widened = widen(owner->asset.dataset_id(), kind, std::uint64_t{index} + 1);
      if (!widened.ok()) return widened;
    }
    return {};
  }

 private:
  PickPages& pages_;
  // Holds positions rather than pointers, because the plan list may move its storage as it grows.
  // Entries must not be removed or reordered while the planner is in use.
  std::unordered_map<PlanKey, std::size_t, PlanKeyHash> index_;
};

// Walks the scene in a fixed order and stops at the first error, leaving the plans made so far in
// the list. The caller must then not rebuild from them. Empty structures and batches add no page.
RenderResult<void> build_plans(PickPages& pages, const core::Scene& scene) {
  Planner planner(pages);
  for (const auto& entry : scene.structures) {
    const core::PlacedStructure& placed = entry.value;
    const std::uint64_t dataset = placed.asset.dataset_id();
    if (const std::uint32_t atoms = placed.atom_count(); atoms != 0) {
      auto done = planner.widen(dataset, core::EntityKind::Atom, atoms);
      if (!done.ok()) return done;
    }
    // A structure without a provider counts as having no bonds.
    const std::uint64_t bonds =
        placed.provider ? core::view(placed.provider->topology().bonds).size() : 0;
    if (bonds != 0) {
      auto done = planner.widen(dataset, core::EntityKind::Bond, bonds);
      if (!done.ok()) return done;
    }
    // A structure's own bond list is drawn in place of its provider's bonds,
    // as DynamicBond rows numbered by list entry: its picks need this page.
    if (const std::uint64_t own = own_bond_count(placed); own != 0) {
      auto done = planner.widen(dataset, core::EntityKind::DynamicBond, own);
      if (!done.ok()) return done;
    }
  }
  auto edges = planner.owned_items(scene, scene.interactions, core::EntityKind::Edge,
                                   [](const core::InteractionEdge& e) { return e.structure; });
  if (!edges.ok()) return edges;
  auto guides = planner.owned_items(scene, scene.segments, core::EntityKind::Guide,
                                    [](const core::AnchoredSegment& g) { return g.owner; });
  if (!guides.ok()) return guides;
  auto labels = planner.owned_items(scene, scene.labels, core::EntityKind::Label,
                                    [](const core::LabelObject& l) { return l.owner(); });
  if (!labels.ok()) return labels;
  auto primitives =
      planner.owned_items(scene, scene.primitives, core::EntityKind::Primitive,
                          [](const core::AnalyticPrimitive& p) { return p.owner; });
  if (!primitives.ok()) return primitives;
  auto meshes = planner.owned_items(scene, scene.meshes, core::EntityKind::Mesh,
                                    [](const core::Mesh& m) { return m.owner; });
  if (!meshes.ok()) return meshes;
  auto poses = planner.owned_items(scene, scene.ligand_poses, core::EntityKind::LigandPoseBatch,
                                   [](const core::LigandPoseBatch& b) { return b.owner; });
  if (!poses.ok()) return poses;
  // One page per point batch, named by its packed handle, so a pick finds
  // the batch and its remap without the structure pages.
  for (const auto& entry : scene.point_batches) {
    const core::PointBatch& batch = entry.value;
    // An empty batch has nothing to pick and would only take up a slot.
    if (batch.count == 0) continue;
    const core::RawHandle raw = core::raw_of(entry.handle);
    if (raw.index == std::numeric_limits<std::uint32_t>::max()) {
      return err(RenderError::picking(PickingError(Code::CapacityBeyondTokens)));
    }
    PagePlan plan;
    plan.dataset = batch.dataset;
    plan.chunk = handle_word(raw);
    plan.rows = batch.count;
    // Picks on this page go through the batch's remap when it has one; otherwise the local row
    // counts from the plan's base.
    plan.remap = batch.row_remap;
    plan.kind = core::EntityKind::Point;
    auto appended = pages.append_entity_page(std::move(plan));
    if (!appended.ok()) return appended;
  }
  // Per instance batch a page of its instances, then one of its template
  // parts under the template's dataset: a drawn part's row is instance row
  // x parts per instance + part.
  for (const auto& entry : scene.instance_batches) {
    const core::InstanceBatch& batch = entry.value;
    const core::RawHandle raw = core::raw_of(entry.handle);
    // This also keeps the division by the count below from dividing by zero.
    if (batch.count == 0) continue;
    if (raw.index == std::numeric_limits<std::uint32_t>::max()) {
      return err(RenderError::picking(PickingError(Code::CapacityBeyondTokens)));
    }
    PagePlan instances;
    instances.dataset = batch.dataset;
    instances.chunk = handle_word(raw);
    instances.rows = batch.count;
    instances.remap = batch.row_remap;
    instances.kind = core::EntityKind::Instance;
    auto appended = pages.append_entity_page(std::move(instances));
    if (!appended.ok()) return appended;
    if (!batch.templ) continue;
    const std::uint64_t parts =
        saturating_sum(batch.templ->spheres.size(), batch.templ->capsules.size());
    if (parts == 0) continue;
    // Dividing the limit avoids overflow in the product. For 1,000 instances the quotient is
    // 4,294,967, so that many parts still fit and one more is refused.
    if (parts > std::numeric_limits<std::uint32_t>::max() / batch.count) {
      return err(RenderError::picking(PickingError(Code::CapacityBeyondTokens)));
    }
    // Shares its chunk word with the instance page; the kind keeps the two identities apart, as
    // the table refuses duplicates. With 3 parts per instance, part 1 of instance row 2 is row 7.
    PagePlan template_parts;
    template_parts.dataset = batch.templ->dataset;
    template_parts.chunk = handle_word(raw);
    template_parts.rows = static_cast<std::uint32_t>(parts * batch.count);
    template_parts.kind = core::EntityKind::TemplatePart;
    auto parts_appended = pages.append_entity_page(std::move(template_parts));
    if (!parts_appended.ok()) return parts_appended;
  }
  // One page per relation batch under its owner key, as for point batches:
  // a picked glyph carries the relation's index within its batch.
  for (const auto& entry : scene.relation_batches) {
    const core::RelationBatch& batch = entry.value;
    const std::size_t rows = batch.relations ? batch.relations->size() : 0;
    if (rows == 0) continue;
    const core::RawHandle raw = core::raw_of(entry.handle);
    // The row count is a size_t, so it is tested before the cast.
    if (raw.index == std::numeric_limits<std::uint32_t>::max() ||
        rows > std::numeric_limits<std::uint32_t>::max()) {
      return err(RenderError::picking(PickingError(Code::CapacityBeyondTokens)));
    }
    PagePlan plan;
    plan.dataset = batch.dataset;
    plan.chunk = handle_word(raw);
    plan.rows = static_cast<std::uint32_t>(rows);
    plan.remap = batch.row_remap;
    plan.kind = core::EntityKind::Relation;
    auto appended = pages.append_entity_page(std::move(plan));
    if (!appended.ok()) return appended;
  }
  return {};
}

}  // namespace

// Multiplying before each addition makes the digest depend on order as well as content, and the
// arithmetic wraps modulo 2^64. An own bond list adds a second step even when it is empty, so
// gaining or losing one changes the sequence that is folded.
std::uint64_t structure_digest(const core::Scene& scene) {
  std::uint64_t digest = 0;
  for (const auto& entry : scene.structures) {
    digest = digest * kStructureDigestFactor + handle_word(core::raw_of(entry.handle));
    // The own bond list sizes a page of its own; structures without one
    // fold their handle alone.
    if (entry.value.own_bonds) {
      digest = digest * kStructureDigestFactor + own_bond_count(entry.value);
    }
  }
  return digest;
}

// Equal signatures mean the existing pages are kept. Structures enter by revision and digest,
// edges and labels by revision, and the other collections by their counts. Anything new that
// affects the plans must be reflected here, or its changes will not trigger a rebuild.
PickPages::EntitySignature picking_key(const core::Scene& scene) {
  const auto& revisions = scene.revisions();
  return {
      scene.identity(),
      revisions[core::kStructuresRevision],
      structure_digest(scene),
      revisions[core::kInteractionEdgesRevision],
      scene.segments.len(),
      revisions[core::kLabelsRevision],
      saturating_sum(scene.primitives.len(), scene.meshes.len()),
      scene.ligand_poses.len(),
      saturating_sum(saturating_sum(scene.point_batches.len(), scene.instance_batches.len()),
                     scene.relation_batches.len()),
  };
}

// Returns false when nothing had to be done and true after a rebuild.
RenderResult<bool> plan_entity_pages(PickPages& pages, const core::Scene& scene) {
  const PickPages::EntitySignature key = picking_key(scene);
  if (pages.entity_signature() == key) return false;
  // Only the plans are cleared at this point; the resident pages stay until the rebuild releases
  // them.
  pages.clear_entity_pages();
  auto built = build_plans(pages, scene);
  if (!built.ok()) return err(std::move(built).error());
  auto rebuilt = pages.rebuild_pages();
  if (!rebuilt.ok()) return err(std::move(rebuilt).error());
  // Must come last: recorded earlier, a failed rebuild would look finished and the next call would
  // skip the work.
  pages.record_entity_plan(key);
  return true;
}

}  // namespace vexora::render
