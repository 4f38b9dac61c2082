// The live scene: one scene document at a revision, the core store the
// renderer draws, and what ties the two together (structure providers,
// bound per-atom and science data, the handle maps of the last resolution).
// Every change of the document goes through `Scene::apply` with a patch
// written against the current revision. A patch that adds or removes
// anything is applied to a copy of the document and the copy is re-resolved
// into a brand-new store, reusing the structure assets when no structure
// changed; a patch of settings only edits the existing store in place.
//
// The live scene has no lock: apply, add_source and install_resolution need
// exclusive use, explain and the renderer's reads shared use; the owner
// provides both.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/property.hpp"
#include "vexora/api/scene/candidate_spec.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/api/science/bindings.hpp"
#include "vexora/api/science/lower.hpp"
#include "vexora/api/science/scene_item.hpp"
#include "vexora/api/visual/prepared.hpp"
#include "vexora/core/dataset/asset.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/core/storage/handle.hpp"
#include "vexora/core/structure/source.hpp"

namespace vexora::api {

template <class T>
using SceneResult = trevanix::core::Result<T, Error>;

using StructureProviders = std::map<StructureId, core::MolecularSource>;

// What decides whether structure assets can be reused: per provider, in
// ascending id order, its id, identity and coordinate revision. The
// document's structure sources (hash, URI, format) take no part.
struct StructureKeyEntry {
  StructureId id;
  std::uint64_t identity = 0;
  std::uint64_t coordinate_revision = 0;

  friend bool operator==(const StructureKeyEntry&, const StructureKeyEntry&) = default;
};
using StructureKey = std::vector<StructureKeyEntry>;

// Asks every provider for its identity, then its coordinate revision.
StructureKey structure_key(const StructureProviders& providers);

// The assets of the installed store, in its structure slot order, and the
// key of the providers when they were installed.
struct StructureAssets {
  StructureKey key;
  std::vector<core::StructureAsset> assets;
};

// What one resolution of a whole document builds; the live scene installs
// it only when resolution succeeded.
struct Resolution {
  core::Scene store;
  // Volumes, annotations, measurements, scientific interactions and
  // trajectories, each in ascending id order, only the items placed.
  lower::Lowered science_handles;
  std::map<RepresentationId, core::RepresentationHandle> representation_handles;
  // Keyed "{structure id}:{selection stable hash}".
  std::map<std::string, core::SelectionHandle> selection_handles;
  // Only for representations with a visual style.
  std::map<RepresentationId, visual::PreparedVisual> resolved_visuals;
  std::map<std::string, core::AtomPropertyHandle> property_handles;
};

// Resolves `spec` into a new store and its maps. Structures are placed in
// ascending id order; when `previous` is given and its key equals the key
// of `providers`, its assets are placed as they are (shared, not rebuilt),
// otherwise every asset is rebuilt. The maps of the document are visited in
// ascending key order and the first failure is returned; nothing given is
// changed.
SceneResult<Resolution> resolve_reusing(
    const SceneSpec& spec, const StructureProviders& providers,
    const std::map<std::string, ScalarPropertyBinding>& property_bindings,
    const ScienceBindings& science_bindings, const StructureAssets* previous);

class Scene final : public LiveScene {
 public:
  // A scene of one structure under id 1, named by its content hash, at
  // revision 0; no patch is applied. Fails when the store cannot be built
  // from the provider, which must not be null. The structure assets are not
  // recorded for reuse, so the first structural patch rebuilds them.
  static SceneResult<Scene> create(core::MolecularSource provider);

  Scene(Scene&&) noexcept = default;
  Scene& operator=(Scene&&) noexcept = default;

  // Checks the revision, then applies the whole patch on one path: any
  // adding, removing or replacing operation sends every operation through
  // a candidate document and a new resolution; settings alone take the
  // local path, which edits the store in place. Either path refuses what
  // `candidate_spec` refuses, with the same error, so a replica patching
  // the document follows the scene; the live scene may refuse more (a
  // selection or style that cannot be resolved against its structures).
  // An accepted patch with operations raises the revision by one, an
  // accepted empty patch changes nothing; the largest revision cannot
  // advance. On failure the scene is unchanged.
  SceneResult<void> apply(const ScenePatch& patch) override;
  const SceneSpec& current_spec() const override { return spec; }

  // Adds the provider as the next structure through an `add_structure`
  // patch and returns its id. On failure providers and the next id are as
  // they were.
  SceneResult<StructureId> add_source(core::MolecularSource provider);

  // Moves a resolution in and records the current providers' key with the
  // store's assets for the next reuse test.
  void install_resolution(Resolution resolution);

  // The summary text of the document.
  std::string explain() const;

  // Data bound without a patch: nothing is announced and an open
  // transaction does not hold them back.
  //
  // Binds per-atom values under `name` to a structure and stores them at
  // once; without `domain` it is taken from the finite values. Raises the
  // revision by one; on failure nothing is recorded.
  SceneResult<ScalarProperty> bind_property(StructureId structure, std::string name,
                                            std::string source_hash,
                                            std::shared_ptr<const std::vector<float>> values,
                                            std::optional<std::string> units,
                                            std::optional<std::array<float, 2>> domain);
  // Makes two frames resident for the trajectory naming `source_hash` and
  // re-resolves the whole document with every structure asset rebuilt. A
  // source is bound once and never replaced. On failure the binding is
  // withdrawn and the revision restored.
  SceneResult<void> bind_trajectory(std::string source_hash, TrajectoryFrame start,
                                    TrajectoryFrame end, float sample_time);
  // Binds a density grid (values x fastest, then y, then z) under
  // `source_hash`, replacing any grid bound there before. The grid's own
  // checks run first; then, when a volume of the document names the source,
  // every such volume's descriptor must match and the document is
  // re-resolved, reusing the structure assets. Raises the revision by one;
  // on failure the earlier binding and the revision are restored.
  SceneResult<void> bind_density(std::string source_hash,
                                 std::shared_ptr<const std::vector<float>> values,
                                 std::array<std::uint32_t, 3> dimensions,
                                 std::array<float, 3> spacing, std::array<float, 3> origin);
  // Moves a structure's presentation time inside its resident interval
  // (both ends allowed, nothing clamped). The revision does not change; the
  // structure's trajectory counter moves only when the time's bits do.
  SceneResult<void> set_trajectory_time(StructureId structure, float seconds);
  // The store slot of a structure: provider ids in ascending order paired
  // with the store's occupied structure slots in slot order.
  std::optional<core::StructureHandle> structure_slot(StructureId structure) const;

  // The fields, in order; the engine module reads them and changes the
  // bindings (and, when it binds data without a patch, the store, the
  // property handles and the revision).
  SceneSpec spec;
  core::Scene store;
  StructureProviders providers;
  std::map<RepresentationId, core::RepresentationHandle> representation_handles;
  std::map<std::string, core::SelectionHandle> selection_handles;
  std::map<RepresentationId, visual::PreparedVisual> resolved_visuals;
  std::map<std::string, ScalarPropertyBinding> property_bindings;
  std::map<std::string, core::AtomPropertyHandle> property_handles;
  ScienceBindings science_bindings;
  lower::Lowered science_handles;
  StructureAssets structure_assets;
  std::uint64_t next_structure_id = 2;
  std::uint64_t next_representation_id = 1;

 private:
  explicit Scene(core::Scene first_store) : store(std::move(first_store)) {}

  SceneResult<void> apply_full(const ScenePatch& patch);
  SceneResult<void> apply_local(const ScenePatch& patch);
};

}  // namespace vexora::api
