// ScenePatch: one change of a scene document, the revision it was made
// against and an ordered list of operations, each adding, removing, replacing
// or setting one thing. There is no operation that removes a structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/interaction_channel.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/representation/spec_json.hpp"
#include "vexora/api/science/specs.hpp"
#include "vexora/api/selection.hpp"
#include "vexora/api/source_record.hpp"
#include "vexora/api/visual/expr_json.hpp"
#include "vexora/math/camera.hpp"

namespace vexora::api {

// One change to a scene document, held as exactly one of the nested alternatives. Each alternative
// carries the id of what it acts on, or a channel, plus the data the change needs. The position of
// an alternative in the variant gives its tag, and its JSON name goes under "op" when it is
// written, so one value serves planning, inversion and JSON alike.
struct PatchOperation {
  // Can't be undone by a patch: with no operation to remove a structure, inverse_operations
  // answers MissingObject for it.
  struct AddStructure {
    StructureId id;
    StructureSource source;
    friend bool operator==(const AddStructure&, const AddStructure&) = default;
  };
  struct AddRepresentation {
    RepresentationId id;
    RepresentationSpec representation;
    friend bool operator==(const AddRepresentation&, const AddRepresentation&) = default;
  };
  struct AddVolume {
    VolumeId id;
    VolumeSpec volume;
    friend bool operator==(const AddVolume&, const AddVolume&) = default;
  };
  struct RemoveVolume {
    VolumeId id;
    friend bool operator==(const RemoveVolume&, const RemoveVolume&) = default;
  };
  struct AddAnnotation {
    AnnotationId id;
    AnnotationSpec annotation;
    friend bool operator==(const AddAnnotation&, const AddAnnotation&) = default;
  };
  struct RemoveAnnotation {
    AnnotationId id;
    friend bool operator==(const RemoveAnnotation&, const RemoveAnnotation&) = default;
  };
  struct AddMeasurement {
    MeasurementId id;
    MeasurementSpec measurement;
    friend bool operator==(const AddMeasurement&, const AddMeasurement&) = default;
  };
  struct RemoveMeasurement {
    MeasurementId id;
    friend bool operator==(const RemoveMeasurement&, const RemoveMeasurement&) = default;
  };
  struct AddScientificInteraction {
    ScientificInteractionId id;
    ScientificInteractionSpec interaction;
    friend bool operator==(const AddScientificInteraction&,
                           const AddScientificInteraction&) = default;
  };
  struct RemoveScientificInteraction {
    ScientificInteractionId id;
    friend bool operator==(const RemoveScientificInteraction&,
                           const RemoveScientificInteraction&) = default;
  };
  struct AddTrajectory {
    TrajectoryId id;
    TrajectorySpec trajectory;
    friend bool operator==(const AddTrajectory&, const AddTrajectory&) = default;
  };
  struct RemoveTrajectory {
    TrajectoryId id;
    friend bool operator==(const RemoveTrajectory&, const RemoveTrajectory&) = default;
  };
  struct RemoveRepresentation {
    RepresentationId id;
    friend bool operator==(const RemoveRepresentation&, const RemoveRepresentation&) = default;
  };
  // Carries a whole new spec for an existing id, whereas the set operations below change one
  // setting and leave the rest of the spec as it is.
  struct ReplaceRepresentation {
    RepresentationId id;
    RepresentationSpec representation;
    friend bool operator==(const ReplaceRepresentation&, const ReplaceRepresentation&) = default;
  };
  struct SetVisibility {
    RepresentationId id;
    bool visible = true;
    friend bool operator==(const SetVisibility&, const SetVisibility&) = default;
  };
  struct SetOpacity {
    RepresentationId id;
    float opacity = 1.0f;
    friend bool operator==(const SetOpacity&, const SetOpacity&) = default;
  };
  // An empty visual takes the style away; the plan then records none for this id, which drops its
  // prepared visual on commit.
  struct SetVisual {
    RepresentationId id;
    std::optional<VisualStyle> visual;
    friend bool operator==(const SetVisual&, const SetVisual&) = default;
  };
  // The parameter is addressed by representation and name together, so the same name under two ids
  // is two separate settings.
  struct SetParameter {
    RepresentationId id;
    std::string name;
    std::optional<ParameterValue> value;
    friend bool operator==(const SetParameter&, const SetParameter&) = default;
  };
  // Writes the same field as SetInteraction on the focused channel, so when a patch holds both,
  // the later one decides the focus. An empty selection clears it.
  struct SetFocus {
    std::optional<Selection> selection;
    friend bool operator==(const SetFocus&, const SetFocus&) = default;
  };
  // For a custom channel, a selection adds or replaces the channel and none removes it. Adding or
  // removing a name can renumber the channels, so styles that test one may have to be lowered
  // again.
  struct SetInteraction {
    InteractionChannel channel;
    std::optional<Selection> selection;
    friend bool operator==(const SetInteraction&, const SetInteraction&) = default;
  };
  // No camera leaves the document without one, and images are then framed around the focused atoms
  // or, failing those, everything placed.
  struct SetCamera {
    std::optional<math::Camera> camera;
    friend bool operator==(const SetCamera&, const SetCamera&) = default;
  };

  // The alternative's index is the operation's tag (0 to 20).
  using Variant =
      std::variant<AddStructure, AddRepresentation, AddVolume, RemoveVolume, AddAnnotation,
                   RemoveAnnotation, AddMeasurement, RemoveMeasurement, AddScientificInteraction,
                   RemoveScientificInteraction, AddTrajectory, RemoveTrajectory,
                   RemoveRepresentation, ReplaceRepresentation, SetVisibility, SetOpacity,
                   SetVisual, SetParameter, SetFocus, SetInteraction, SetCamera>;

  // Default construction selects the first alternative, AddStructure, so assign the intended
  // operation before use.
  Variant op;

  // Follows the order of the Variant list: SetVisibility is 14 and SetCamera 20. Inserting or
  // moving an alternative shifts the tags of those after it.
  std::size_t tag() const { return op.index(); }
  // The JSON name of the operation ("add_structure" .. "set_camera").
  std::string_view json_name() const;

  // Equal only when both hold the same alternative with equal fields. Opacity compares as a float,
  // so a SetOpacity holding NaN does not equal itself.
  friend bool operator==(const PatchOperation&, const PatchOperation&) = default;
};

struct ScenePatch {
  // Must match the revision of the document the patch is inverted against, otherwise
  // inverse_operations fails with RevisionConflict.
  std::uint64_t base_revision = 0;
  // Order matters: two SetCamera entries leave the second camera in place.
  std::vector<PatchOperation> operations;

  // {"base_revision":..,"operations":[{"op":..,fields..},..]}. Never fails;
  // the result type leaves room for the JSON writer's error.
  static trevanix::core::Result<std::string, Error> to_json(const ScenePatch& patch);

  friend bool operator==(const ScenePatch&, const ScenePatch&) = default;
};

// Appends one object to the end of out and keeps what is already there, so a caller can build an
// array by writing the separators itself.
void write_patch_operation_json(std::string& out, const PatchOperation& operation);

// One operation from text: "op" anywhere in the object, or first in the array.
JsonResult<PatchOperation> read_patch_operation_json(JsonReader& reader);
// A JSON array of operations.
JsonResult<std::vector<PatchOperation>> read_patch_operations_json(JsonReader& reader);
// A patch in object or array form.
JsonResult<ScenePatch> read_scene_patch_json(JsonReader& reader);
// A whole text: the patch, then only whitespace ("trailing characters").
JsonResult<ScenePatch> read_scene_patch_text(std::string_view text);

}  // namespace vexora::api
