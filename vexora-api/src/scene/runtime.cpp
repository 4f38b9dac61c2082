#include "vexora/api/scene/runtime.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "vexora/api/patch/plan.hpp"
#include "vexora/api/scene/candidate_spec.hpp"
#include "vexora/api/scene/hashing.hpp"
#include "vexora/api/scene/interaction.hpp"
#include "vexora/api/scene/properties.hpp"
#include "vexora/api/scene/representations.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
using Op = PatchOperation;

constexpr std::uint64_t kLargestId = std::numeric_limits<std::uint64_t>::max();

// The position of `T` among the alternatives of `V`, found without building
// a `V`: the operation variant holds strings, so it is no literal type.
template <class T, class V, std::size_t I = 0>
constexpr std::size_t alternative_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, T>) {
    return I;
  } else {
    return alternative_index<T, V, I + 1>();
  }
}

// Operations from this tag on only change settings of what exists.
constexpr std::size_t kFirstSettingTag = alternative_index<Op::SetVisibility, Op::Variant>();

bool is_structural(const PatchOperation& operation) { return operation.tag() < kFirstSettingTag; }

// The structures in ascending id order, so that slot i of the store holds
// the i-th provider: either the previous assets as they are, or every asset
// built anew with dataset ids 1, 2, 3, ...
SceneResult<core::Scene> place_structures(const StructureProviders& providers,
                                          const StructureAssets* previous) {
  if (previous != nullptr && structure_key(providers) == previous->key) {
    core::Scene store;
    for (const core::StructureAsset& asset : previous->assets) store.add_asset(asset);
    return store;
  }
  auto first = providers.begin();
  auto store = core::Scene::from_source(first->second);
  if (!store) return err(Error(std::move(store).error()));
  for (auto it = std::next(first); it != providers.end(); ++it) {
    // Placing the asset raises the store's next dataset id past it.
    auto asset = core::StructureAsset::from_source(it->second, store->next_dataset_id());
    if (!asset) return err(Error(core::CoreError::structure_read(asset.error())));
    store->add_asset(std::move(asset).value());
  }
  return std::move(store).value();
}

// Pairs the placed structures, in slot order, with the provider ids in
// ascending order; placing them in that order is what makes this right.
std::map<StructureId, core::StructureHandle> structure_handles(
    const core::Scene& store, const StructureProviders& providers) {
  std::map<StructureId, core::StructureHandle> handles;
  auto id = providers.begin();
  for (auto entry : store.structures) {
    if (id == providers.end()) break;
    handles.emplace_hint(handles.end(), id->first, entry.handle);
    ++id;
  }
  return handles;
}

}  // namespace

StructureKey structure_key(const StructureProviders& providers) {
  StructureKey key;
  key.reserve(providers.size());
  for (const auto& [id, provider] : providers) {
    const std::uint64_t identity = provider->identity();
    key.push_back(StructureKeyEntry{id, identity, provider->coordinate_revision()});
  }
  return key;
}

SceneResult<Resolution> resolve_reusing(
    const SceneSpec& spec, const StructureProviders& providers,
    const std::map<std::string, ScalarPropertyBinding>& property_bindings,
    const ScienceBindings& science_bindings, const StructureAssets* previous) {
  if (providers.empty()) {
    return err(Error::invalid_spec("a renderable scene requires a bound structure"));
  }
  auto store = place_structures(providers, previous);
  if (!store) return err(std::move(store).error());
  Resolution resolution{std::move(store).value()};
  const std::map<StructureId, core::StructureHandle> handles =
      structure_handles(resolution.store, providers);
  // Custom channels are numbered in ascending name order by appearance
  // preparation.
  std::vector<std::string> channels;
  channels.reserve(spec.custom_interactions.size());
  for (const auto& entry : spec.custom_interactions) channels.push_back(entry.first);

  // Steps 4 and 5: bound properties, then the representations with their
  // selections, which may colour by those properties.
  visual::native::Bindings bindings;
  bindings.channels = std::move(channels);
  auto properties =
      resolve_properties(resolution.store, spec, property_bindings, providers, handles);
  if (!properties) return err(std::move(properties).error());
  resolution.property_handles = std::move(properties).value();
  bindings.properties.insert(resolution.property_handles.begin(),
                             resolution.property_handles.end());
  auto representations = resolve_representations(resolution.store, spec, handles, bindings,
                                                 resolution.selection_handles);
  if (!representations) return err(std::move(representations).error());
  resolution.representation_handles = std::move(representations->handles);
  resolution.resolved_visuals = std::move(representations->visuals);
  // Programs and the properties they read reach the renderer's visual slots
  // only through this counter, whatever store they live in.
  if (!resolution.resolved_visuals.empty() || !resolution.property_handles.empty()) {
    resolution.store.raise_revision(core::kVisualAttributesRevision);
  }
  // Volumes, annotations, measurements, scientific interactions and
  // trajectory segments, in that order.
  lower::Context context{resolution.store, spec,    science_bindings,
                         providers,        handles, resolution.selection_handles};
  auto lowered = lower::all(context);
  if (!lowered) return err(std::move(lowered).error());
  resolution.science_handles = std::move(lowered).value();
  if (auto r = interaction_state::write_states(resolution.store, spec); !r) {
    return err(std::move(r).error());
  }
  return resolution;
}

SceneResult<Scene> Scene::create(core::MolecularSource provider) {
  std::string content_hash = structure_hash(*provider);
  auto store = core::Scene::from_source(provider);
  if (!store) return err(Error(std::move(store).error()));
  Scene scene(std::move(store).value());
  StructureSource source;
  source.content_hash = std::move(content_hash);
  scene.spec.structures.emplace(StructureId{1}, std::move(source));
  scene.providers.emplace(StructureId{1}, std::move(provider));
  return scene;
}

SceneResult<void> Scene::apply(const ScenePatch& patch) {
  if (patch.base_revision != spec.revision) {
    return err(Error(PatchError::revision_conflict(patch.base_revision, spec.revision)));
  }
  // One structural operation sends the whole patch through re-resolution.
  if (std::any_of(patch.operations.begin(), patch.operations.end(), is_structural)) {
    return apply_full(patch);
  }
  return apply_local(patch);
}

SceneResult<void> Scene::apply_full(const ScenePatch& patch) {
  // The candidate refuses a patch that would leave the largest possible
  // representation id, before anything is resolved or changed: the next
  // id follows the highest one left, and none would be left.
  auto candidate = candidate_spec(spec, patch.operations);
  if (!candidate) return err(std::move(candidate).error());
  auto resolution = resolve_reusing(*candidate, providers, property_bindings, science_bindings,
                                    &structure_assets);
  if (!resolution) {
    // An invalid-specification cause keeps its own text after the context,
    // not its prefix again.
    const Error& cause = resolution.error();
    const std::string detail = cause.spec_text() != nullptr ? *cause.spec_text() : cause.text();
    return err(Error::invalid_spec("patch could not be resolved: " + detail));
  }
  spec = std::move(candidate).value();
  install_resolution(std::move(resolution).value());
  // Removing the highest representations gives their ids out again.
  next_representation_id =
      spec.representations.empty() ? 1 : spec.representations.rbegin()->first.value + 1;
  return {};
}

// Settings are edited in place. Everything that can fail (the plan, the
// channels' new words, the plan's store handles) is worked out before the
// first write, so a refused patch leaves words, revisions, document and
// store entries as they were.
SceneResult<void> Scene::apply_local(const ScenePatch& patch) {
  auto plan = plan::LocalPatchPlan::prepare(spec, store, representation_handles, resolved_visuals,
                                            property_handles, patch.operations);
  if (!plan) return err(std::move(plan).error());
  std::optional<interaction_state::StateUpdate> states;
  if (plan->interactions.any()) {
    // Only the channel fields take part in the channel list.
    SceneSpec next;
    next.focus = spec.focus;
    next.selected = spec.selected;
    next.hovered = spec.hovered;
    next.muted = spec.muted;
    next.hidden = spec.hidden;
    next.custom_interactions = spec.custom_interactions;
    plan->interactions.clone_into_spec(next);
    auto update = interaction_state::StateUpdate::prepare(store, spec, next);
    if (!update) return err(std::move(update).error());
    states.emplace(std::move(update).value());
  }
  if (auto r = plan->check_handles(store); !r) return err(std::move(r).error());
  if (states) std::move(*states).commit(store);
  std::move(*plan).commit(store, spec, resolved_visuals);
  return {};
}

SceneResult<StructureId> Scene::add_source(core::MolecularSource provider) {
  const std::uint64_t id = next_structure_id;
  if (id == kLargestId) return err(Error::invalid_spec("structure identity space is exhausted"));
  StructureSource source;
  source.content_hash = structure_hash(*provider);
  ScenePatch patch;
  patch.base_revision = spec.revision;
  patch.operations.push_back(PatchOperation{Op::AddStructure{StructureId{id}, std::move(source)}});
  StructureProviders set_aside = providers;
  providers.insert_or_assign(StructureId{id}, std::move(provider));
  auto applied = apply(patch);
  if (!applied) {
    providers = std::move(set_aside);
    return err(std::move(applied).error());
  }
  next_structure_id = id + 1;
  return StructureId{id};
}

void Scene::install_resolution(Resolution resolution) {
  structure_assets.key = structure_key(providers);
  std::vector<core::StructureAsset> assets;
  for (auto entry : resolution.store.structures) assets.push_back(entry.value.asset);
  structure_assets.assets = std::move(assets);
  store = std::move(resolution.store);
  representation_handles = std::move(resolution.representation_handles);
  selection_handles = std::move(resolution.selection_handles);
  resolved_visuals = std::move(resolution.resolved_visuals);
  property_handles = std::move(resolution.property_handles);
  science_handles = std::move(resolution.science_handles);
}

}  // namespace vexora::api
