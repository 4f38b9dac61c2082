// LocalPatchPlan: everything a patch of settings changes (visibility,
// opacity, visual style, parameters, interaction channels, camera),
// computed against the current document and core store without touching
// either, then committed in place. No selection of a representation is
// re-evaluated and no structure is touched.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/representation/spec.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/api/selection.hpp"
#include "vexora/api/visual/prepared.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/math/camera.hpp"

namespace vexora::api::plan {

template <class T>
using Result = trevanix::core::Result<T, Error>;

// No change, or a change to a value or to none; a later set replaces an
// earlier one.
template <class T>
struct Change {
  bool set = false;
  std::optional<T> value;

  void assign(std::optional<T> to) {
    set = true;
    value = std::move(to);
  }
};

// The channel changes of one patch. The focused channel and `set_focus`
// write the same field.
struct InteractionUpdates {
  Change<Selection> focus;
  Change<Selection> selected;
  Change<Selection> hovered;
  Change<Selection> muted;
  Change<Selection> hidden;
  // A selection adds or replaces the channel, none removes it.
  std::map<std::string, std::optional<Selection>> custom;

  bool any() const;
  // Writes the changes into `spec`'s channel fields.
  void clone_into_spec(SceneSpec& spec) const;
  // The custom channel names after the patch, ascending by bytes: what
  // numbers the state tests of a style prepared for the patched document.
  std::vector<std::string> channel_names(const SceneSpec& spec) const;
};

struct LocalPatchPlan {
  // The plan's own copy of every representation an operation touched.
  std::map<RepresentationId, RepresentationSpec> touched_representations;
  // The new store entry of every touched representation, ascending ids.
  std::vector<std::pair<core::RepresentationHandle, core::StoredRepresentation>> core_updates;
  // Set by `set_visual`: the new prepared visual, or none to drop it.
  std::map<RepresentationId, std::optional<visual::PreparedVisual>> resolved_visuals;
  std::set<RepresentationId> visual_changed;
  // Styles testing a custom channel, lowered again because the patch added
  // or removed a channel name (those of `visual_changed` aside).
  std::set<RepresentationId> renumbered;
  std::map<RepresentationId, std::set<std::string>> parameter_changes;
  InteractionUpdates interactions;
  Change<math::Camera> camera;
  bool has_operations = false;

  // Refuses what a document's candidate refuses, with the same error
  // first: a revision that cannot advance, the operations in order (each
  // touched representation checked as the document checks it), every
  // operation's own selection and the camera, the custom channels against
  // the styles that test them. Then builds the core updates, lowering
  // again every style that tests a custom channel when the channel names
  // change. Reads its inputs only.
  static Result<LocalPatchPlan> prepare(
      const SceneSpec& spec, const core::Scene& store,
      const std::map<RepresentationId, core::RepresentationHandle>& representation_handles,
      const std::map<RepresentationId, visual::PreparedVisual>& resolved_visuals,
      const std::map<std::string, core::AtomPropertyHandle>& property_handles,
      std::span<const PatchOperation> operations);

  // The plan's copy of a representation, taken from `spec` at first touch;
  // an id `spec` lacks is the absent-object patch error.
  static Result<RepresentationSpec*> representation(LocalPatchPlan& plan, const SceneSpec& spec,
                                                    RepresentationId id);

  // Every core update's handle still names its store entry; else the
  // store's stale-handle error.
  Result<void> check_handles(const core::Scene& store) const;

  // Writes the plan: store entries (each entry's revision and the
  // representation counter raised, the visual-attributes counter when a
  // style or parameter changed), representation specs, resolved visuals,
  // channels, camera, and the revision when the patch held operations.
  // `check_handles` must have passed.
  void commit(core::Scene& store, SceneSpec& spec,
              std::map<RepresentationId, visual::PreparedVisual>& resolved) &&;
};

}  // namespace vexora::api::plan
