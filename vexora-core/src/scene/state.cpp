/*
 * Adds entries to a scene's handle-keyed stores and answers lookups over them. Structures go in
 * first, because atom properties, interactions, measurements and hand-made selections name them by
 * handle and are refused as stale when that structure is gone. Several adding methods also raise a
 * revision counter, so a reader can detect change by comparing numbers. Selections are kept as
 * pairs of structure and atom set sorted by handle, and the lookup relies on that order.
 */
#include "vexora/core/scene/state.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "trevanix/query/execution/query.hpp"

namespace vexora::core {

namespace {

using trevanix::core::err;

// The only process-wide state of the store: the next identity.
std::atomic<std::uint64_t> g_next_identity{1};

bool live(const Scene& scene, StructureHandle handle) { return scene.structure(handle) != nullptr; }

}  // namespace

// Relaxed order is enough: the atomic add alone gives concurrent constructors different numbers,
// and no other data is published through the counter.
Scene::Scene() : identity_(g_next_identity.fetch_add(1, std::memory_order_relaxed)) {}

CoreResult<Scene> Scene::from_source(MolecularSource provider) {
  auto asset = StructureAsset::from_source(std::move(provider), 1);
  if (!asset.ok()) return err(CoreError::structure_read(asset.error()));
  Scene scene;
  scene.add_asset(std::move(asset).value());
  return scene;
}

StructureHandle Scene::add_asset(StructureAsset asset) {
  const std::uint64_t id = asset.dataset_id();
  if (id >= next_dataset_id_) {
    // Keeps the next id above the added one: adding id 7 while the next is 5 makes it 8. At the
    // largest 64-bit value it stays there, since adding one would wrap to zero.
    next_dataset_id_ = id == std::numeric_limits<std::uint64_t>::max() ? id : id + 1;
  }
  ++revisions_[kStructuresRevision];
  const std::uint32_t atom_count = asset.atom_count();
  PlacedStructure placed{
      asset.residue_codes(),
      asset.provider(),
      math::Mat4::identity(),
      asset,
      asset.atoms(),
      asset.hierarchy(),
      {},
      {},
      std::nullopt,
      std::nullopt,
      {0, 0},
  };
  const StructureHandle handle = structures.insert(std::move(placed));
  // One zeroed state word per atom, so the column length matches the structure from the start.
  atom_states.insert_or_assign(handle,
                               Column<std::uint32_t>{std::vector<std::uint32_t>(atom_count, 0), 0});
  return handle;
}

// Compiles the text once and runs the compiled query on each structure's provider. The insert
// comes last, so a failure in one structure returns its error and stores no selection.
CoreResult<SelectionHandle> Scene::select_str(std::string_view text) {
  auto compiled = trevanix::query::Query::compile(text);
  if (!compiled.ok()) {
    return err(CoreError::invalid_selection("Trevanix query evaluation failed"));
  }
  const trevanix::query::Query& query = compiled.value();
  trevanix::query::Encoder encoder;
  // The fingerprint is built from the compiled expression, not the raw text, and starts from a
  // fixed state so that it depends on the expression alone.
  encoder.state = trevanix::query::Encoder::kOffsetBasis;
  encoder.expression(query.expression());
  std::vector<std::pair<StructureHandle, AtomSelection>> pairs;
  for (auto entry : structures) {
    CoreResult<AtomSelection> selected = entry.value.provider->select_compiled(query);
    if (!selected.ok()) return err(std::move(selected).error());
    pairs.emplace_back(entry.handle, std::move(selected).value());
  }
  // selection_for finds a structure by binary search and could miss entries if this list were
  // unsorted.
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return selections.insert(StoredSelection{encoder.state, std::move(pairs), std::nullopt});
}

// Passes the raw text to each provider and stores the caller's fingerprint unchecked, so the
// caller must keep text and fingerprint in step.
CoreResult<SelectionHandle> Scene::select_text(std::string_view text, std::uint64_t fingerprint) {
  std::vector<std::pair<StructureHandle, AtomSelection>> pairs;
  for (auto entry : structures) {
    CoreResult<AtomSelection> selected = entry.value.provider->select(text);
    if (!selected.ok()) return err(std::move(selected).error());
    pairs.emplace_back(entry.handle, std::move(selected).value());
  }
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return selections.insert(StoredSelection{fingerprint, std::move(pairs), std::nullopt});
}

CoreResult<SelectionHandle> Scene::add_structure_selection(StructureHandle structure,
                                                           AtomSelection selection) {
  if (!live(*this, structure)) return err(CoreError::stale_handle());
  std::vector<std::pair<StructureHandle, AtomSelection>> pairs;
  pairs.emplace_back(structure, std::move(selection));
  // No query stands behind this atom set, so it has no fingerprint; a single pair is already in
  // sorted order.
  return selections.insert(StoredSelection{std::nullopt, std::move(pairs), std::nullopt});
}

// Null means either a stale selection or a structure the selection doesn't cover. Otherwise the
// pointer refers to data inside the store, not to a copy.
const AtomSelection* Scene::selection_for(SelectionHandle selection,
                                          StructureHandle structure) const {
  const StoredSelection* stored = selections.get(selection);
  if (stored == nullptr) return nullptr;
  // A shared atom set applies to whatever structure is asked for, so the handle is not looked at.
  if (stored->shared) return &*stored->shared;
  const auto& pairs = stored->per_structure;
  auto it = std::lower_bound(pairs.begin(), pairs.end(), structure,
                             [](const auto& pair, StructureHandle h) { return pair.first < h; });
  if (it == pairs.end() || it->first != structure) return nullptr;
  return &it->second;
}

std::optional<std::uint64_t> Scene::selection_fingerprint(SelectionHandle selection) const {
  const StoredSelection* stored = selections.get(selection);
  // The caller sees the same nullopt for a stale handle and for a selection stored without a
  // fingerprint.
  if (stored == nullptr) return std::nullopt;
  return stored->fingerprint;
}

CoreResult<AtomPropertyHandle> Scene::add_atom_property(AtomProperty property) {
  const PlacedStructure* owner = structure(property.owner);
  if (owner == nullptr) return err(CoreError::stale_handle());
  if (property.value_count() != owner->atom_count()) {
    return err(CoreError::invalid_property_mapping(
        "atom property length must equal the owning structure atom count"));
  }
  // Raised before the insert so that the property carries the new number: with the counter at 4,
  // both become 5.
  const std::uint64_t revision = ++revisions_[kAtomPropertiesRevision];
  return atom_properties.insert(StoredAtomProperty{std::move(property), revision});
}

CoreResult<RawHandle> Scene::add_interaction(InteractionEdge edge) {
  if (!live(*this, edge.structure)) return err(CoreError::stale_handle());
  ++revisions_[kInteractionEdgesRevision];
  return interactions.insert(std::move(edge));
}

// Checks the label's owner first, then the structures its measurement points refer to. Points that
// reference no atom need no structure and are let through.
CoreResult<RawHandle> Scene::add_measurement(LabelObject label) {
  if (!live(*this, label.owner())) return err(CoreError::stale_handle());
  if (const auto* m = std::get_if<annotation::Measurement>(&label.value)) {
    for (std::uint8_t i = 0; i < m->count() && i < 4; ++i) {
      const annotation::WorldPoint& point = m->points()[i];
      if (point.references_atom() && !live(*this, point.structure)) {
        return err(CoreError::stale_handle());
      }
    }
  }
  ++revisions_[kLabelsRevision];
  return labels.insert(std::move(label));
}

void Scene::hide(RepresentationHandle representation) {
  StoredRepresentation* stored = representations.get(representation);
  // Hiding a stale or already hidden entry leaves the revisions alone, so readers see no false
  // change.
  if (stored == nullptr || !stored->visible) return;
  stored->visible = false;
  ++stored->revision;
  // Not the plan revision: a hidden representation keeps its slots, and
  // each slot takes the visible flag from the store at every sync.
  ++revisions_[kRepresentationsRevision];
}

RepresentationHandle Scene::add_representation(StoredRepresentation representation) {
  ++revisions_[kRepresentationsRevision];
  // Unlike hiding, adding changes the set of representations, so the plan revision moves as well.
  ++revisions_[kRepresentationPlanRevision];
  return representations.insert(std::move(representation));
}

const TemporalPoints* Scene::point_frames(PointBatchHandle batch) const {
  auto it = temporal_points.find(batch);
  return it == temporal_points.end() ? nullptr : &it->second;
}

const TemporalInstances* Scene::instance_frames(InstanceBatchHandle batch) const {
  auto it = temporal_instances.find(batch);
  return it == temporal_instances.end() ? nullptr : &it->second;
}

// True only if each reference resolves in its store; the first failure ends the check, and an
// empty list passes.
bool Scene::visual_attributes_are_live(std::span<const VisualAttributeRef> references) const {
  for (const VisualAttributeRef& reference : references) {
    if (const auto* column = std::get_if<visual::ColumnAttributeRef>(&reference)) {
      // Three words: the attribute handle's index and generation, then the
      // attribute kind the program expects.
      const StoredAttribute* stored =
          attributes.get(AttributeHandle{RawHandle{column->first, column->second}});
      if (stored == nullptr || stored->kind != column->third) return false;
    } else if (const auto* property =
                   std::get_if<visual::AtomPropertyAttributeRef>(&reference)) {
      AtomPropertyHandle handle{RawHandle{property->index, property->generation}};
      if (atom_properties.get(handle) == nullptr) return false;
    } else {
      // A reference of another variant type can't be checked here, so it counts as not live.
      return false;
    }
  }
  return true;
}

}  // namespace vexora::core
