/*
 * Applies single patch operations to a scene document. apply_operation visits the operation and
 * picks the matching apply overload, which checks its input, edits the spec and reports an error
 * for a bad value, a taken identifier or a missing target. Some overloads edit first and check
 * afterwards, so a caller must work on a copy of the spec and discard it on failure.
 * check_representation serves the operations that add, replace or restyle a representation, and
 * interaction reads back what SetFocus and SetInteraction store.
 */
#include "vexora/api/spec_operations.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

namespace vexora::api {
namespace {

using trevanix::core::err;
using Op = PatchOperation;
using Outcome = trevanix::core::Result<void, Error>;

Error missing() { return Error(PatchError::missing_object()); }

// Inserts or replaces; a taken id is reported after the replacement, which
// the caller's copy then drops.
template <class Map, class Value>
Outcome add(Map& map, typename Map::key_type id, Value&& value, const char* kind) {
  const bool inserted = map.insert_or_assign(id, std::forward<Value>(value)).second;
  if (!inserted) {
    return err(Error(PatchError::invalid_state(std::string(kind) + " ID already exists")));
  }
  return {};
}

template <class Map>
Outcome remove(Map& map, typename Map::key_type id) {
  // erase returns the number of entries removed, so 0 means the identifier was not there.
  if (map.erase(id) == 0) return err(missing());
  return {};
}

// The document field of a fixed channel, const or not; nullptr for custom.
template <class Spec>
auto channel_field(Spec& spec, InteractionChannel::Kind kind) -> decltype(&spec.focus) {
  // The return type comes from focus, so the fixed channel fields must share its type. A null
  // result tells the caller to look in custom_interactions by channel name instead.
  switch (kind) {
    case InteractionChannel::Kind::selected:
      return &spec.selected;
    case InteractionChannel::Kind::hovered:
      return &spec.hovered;
    case InteractionChannel::Kind::focused:
      return &spec.focus;
    case InteractionChannel::Kind::muted:
      return &spec.muted;
    case InteractionChannel::Kind::hidden:
      return &spec.hidden;
    case InteractionChannel::Kind::custom:
      break;
  }
  return nullptr;
}

Outcome apply(SceneSpec& spec, const Op::AddStructure& op) {
  // Only the content hash names a structure in a document.
  StructureSource source;
  // The other source fields, such as uri and format, stay unset in the stored entry.
  source.content_hash = op.source.content_hash;
  return insert_unique(spec.structures, op.id, std::move(source));
}

Outcome apply(SceneSpec& spec, const Op::AddRepresentation& op) {
  // Checking before the clone means a representation with bad values or a style that does not
  // compile never enters the map.
  if (auto r = check_representation(op.representation); !r) return r;
  return add(spec.representations, op.id, clone(op.representation), "representation");
}

Outcome apply(SceneSpec& spec, const Op::AddVolume& op) {
  if (auto r = VolumeSpec::validate(op.volume); !r) return r;
  return add(spec.volumes, op.id, op.volume, "volume");
}

Outcome apply(SceneSpec& spec, const Op::AddAnnotation& op) {
  // The text is checked before the anchor, so an annotation with both faults reports the empty
  // text.
  if (op.annotation.text.empty()) {
    return err(Error::invalid_spec("annotation text cannot be empty"));
  }
  // The anchor is checked against the structures in the spec at this moment, so a structure it
  // selects from must have been added by an earlier operation.
  if (auto r = Anchor::validate(op.annotation.anchor, spec.structures); !r) return r;
  return add(spec.annotations, op.id, op.annotation, "annotation");
}

Outcome apply(SceneSpec& spec, const Op::AddMeasurement& op) {
  if (auto r = MeasurementSpec::validate(op.measurement, spec.structures); !r) return r;
  return add(spec.measurements, op.id, op.measurement, "measurement");
}

Outcome apply(SceneSpec& spec, const Op::AddScientificInteraction& op) {
  // Endpoints are checked in order and the first bad one ends the operation before anything is
  // stored.
  for (const Anchor& endpoint : op.interaction.endpoints) {
    if (auto r = Anchor::validate(endpoint, spec.structures); !r) return r;
  }
  return add(spec.scientific_interactions, op.id, op.interaction, "interaction");
}

Outcome apply(SceneSpec& spec, const Op::AddTrajectory& op) {
  if (auto r = TrajectorySpec::validate(op.trajectory, spec.structures); !r) return r;
  return add(spec.trajectories, op.id, op.trajectory, "trajectory");
}

Outcome apply(SceneSpec& spec, const Op::RemoveVolume& op) { return remove(spec.volumes, op.id); }
Outcome apply(SceneSpec& spec, const Op::RemoveAnnotation& op) {
  return remove(spec.annotations, op.id);
}
Outcome apply(SceneSpec& spec, const Op::RemoveMeasurement& op) {
  return remove(spec.measurements, op.id);
}
Outcome apply(SceneSpec& spec, const Op::RemoveScientificInteraction& op) {
  return remove(spec.scientific_interactions, op.id);
}
Outcome apply(SceneSpec& spec, const Op::RemoveTrajectory& op) {
  return remove(spec.trajectories, op.id);
}
Outcome apply(SceneSpec& spec, const Op::RemoveRepresentation& op) {
  return remove(spec.representations, op.id);
}

Outcome apply(SceneSpec& spec, const Op::ReplaceRepresentation& op) {
  // Both checks come before the assignment, so a failed replacement leaves the spec as it was. A
  // bad representation for an absent identifier reports the representation, not the missing
  // target.
  if (auto r = check_representation(op.representation); !r) return r;
  auto it = spec.representations.find(op.id);
  if (it == spec.representations.end()) return err(missing());
  it->second = clone(op.representation);
  return {};
}

Outcome apply(SceneSpec& spec, const Op::SetVisibility& op) {
  auto it = spec.representations.find(op.id);
  if (it == spec.representations.end()) return err(missing());
  it->second.common.visible = op.visible;
  return {};
}

Outcome apply(SceneSpec& spec, const Op::SetOpacity& op) {
  // The value is checked before the target, so a bad opacity on an absent
  // representation reports the opacity.
  if (!std::isfinite(op.opacity) || op.opacity < 0.0f || op.opacity > 1.0f) {
    return err(Error(PatchError::invalid_state("opacity must be finite and between zero and one")));
  }
  auto it = spec.representations.find(op.id);
  if (it == spec.representations.end()) return err(missing());
  it->second.common.opacity = op.opacity;
  return {};
}

Outcome apply(SceneSpec& spec, const Op::SetVisual& op) {
  auto it = spec.representations.find(op.id);
  if (it == spec.representations.end()) return err(missing());
  it->second.common.visual = op.visual;
  // The overrides were made for the previous style. Left in place, one the new style does not
  // declare would make the check below fail.
  it->second.common.parameters.clear();
  // Runs on the stored entry after the change, so a style that does not compile is already in the
  // spec when the error is returned.
  return check_representation(it->second);
}

Outcome apply(SceneSpec& spec, const Op::SetParameter& op) {
  auto it = spec.representations.find(op.id);
  if (it == spec.representations.end()) return err(missing());
  auto& parameters = it->second.common.parameters;
  // No value means the override is withdrawn; erasing a name that was never set is not an error.
  if (op.value) {
    parameters.insert_or_assign(op.name, *op.value);
  } else {
    parameters.erase(op.name);
  }
  // The parameter has already been changed here, so a name the style does not declare is reported
  // with the override still in the map.
  return check_representation(it->second);
}

Outcome apply(SceneSpec& spec, const Op::SetFocus& op) {
  // This is the same field that SetInteraction writes for the focused channel, so the later of the
  // two operations wins.
  spec.focus = op.selection;
  return {};
}

Outcome apply(SceneSpec& spec, const Op::SetInteraction& op) {
  if (auto* field = channel_field(spec, op.channel.kind)) {
    *field = op.selection;
    return {};
  }
  // For a custom channel an empty selection removes the entry instead of storing an empty one, and
  // removing an absent channel succeeds.
  if (op.selection) {
    spec.custom_interactions.insert_or_assign(op.channel.name, *op.selection);
  } else {
    spec.custom_interactions.erase(op.channel.name);
  }
  return {};
}

Outcome apply(SceneSpec& spec, const Op::SetCamera& op) {
  spec.camera = op.camera;
  return {};
}

}  // namespace

trevanix::core::Result<void, Error> check_representation(const RepresentationSpec& spec) {
  if (auto r = RepresentationSpec::validate_values(spec); !r) return r;
  // Without a visual there are no declarations to compare with, so the overrides are accepted
  // unchecked.
  if (!spec.common.visual) return {};
  auto compiled = VisualStyle::compile(*spec.common.visual);
  if (!compiled) return err(std::move(compiled).error());
  // An override must name a parameter the style declares, with its kind:
  // a document holding any other could never be drawn.
  const auto& declared = compiled->parameters;
  for (const auto& [name, value] : spec.common.parameters) {
    // The binary search needs the declared parameters sorted by name in ascending order. With
    // "color" and "width" declared, a search for "size" stops at "width"; the names differ, so
    // "size" is refused.
    const auto it = std::lower_bound(
        declared.begin(), declared.end(), name,
        [](const auto& entry, const std::string& key) { return entry.first < key; });
    if (it == declared.end() || it->first != name) {
      return err(Error::invalid_spec("visual parameter '" + name + "' is not declared"));
    }
    // Only the kinds are compared; the value of an override is not checked against the style.
    if (it->second.kind() != value.kind()) {
      return err(Error::invalid_spec("visual parameter '" + name +
                                     "' is used with incompatible types"));
    }
  }
  return {};
}

// The overload is chosen at compile time for each alternative, so a new operation type needs its
// own apply overload before this builds. On error the spec may already be changed.
trevanix::core::Result<void, Error> apply_operation(SceneSpec& spec,
                                                    const PatchOperation& operation) {
  return std::visit([&](const auto& op) { return apply(spec, op); }, operation.op);
}

// The pointer refers into the spec and must not be kept past a change to that selection or the end
// of the spec. A null result means no selection, whether a fixed channel is unset or a custom one
// has no entry.
const Selection* interaction(const SceneSpec& spec, const InteractionChannel& channel) {
  const std::optional<Selection>* field = channel_field(spec, channel.kind);
  if (field != nullptr) return *field ? &**field : nullptr;
  auto it = spec.custom_interactions.find(channel.name);
  return it == spec.custom_interactions.end() ? nullptr : &it->second;
}

// Builds the operation that would add the structure back. It reads the source from the map, so it
// has to be called before the structure is removed; afterwards it reports a missing object.
trevanix::core::Result<std::vector<PatchOperation>, Error> inverse_source_of_structure(
    const IdMap<StructureId, StructureSource>& structures, StructureId id) {
  auto it = structures.find(id);
  if (it == structures.end()) return err(missing());
  return single_operation_list(PatchOperation{Op::AddStructure{id, it->second}});
}

}  // namespace vexora::api
