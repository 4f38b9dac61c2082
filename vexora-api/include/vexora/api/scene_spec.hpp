// SceneSpec: the scene document. A plain, self-contained value naming every
// structure by content hash and listing every representation, property,
// science record, interaction selection, the camera and free-form extensions,
// with the revision that patches are checked against. Its canonical JSON text
// is hashed, so member order, the absence of whitespace and null for absent
// values are part of the contract.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vexora/api/id_map.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/property.hpp"
#include "vexora/api/representation/spec_json.hpp"
#include "vexora/api/science/specs.hpp"
#include "vexora/api/selection.hpp"
#include "vexora/api/source_record.hpp"
#include "vexora/math/camera.hpp"

namespace vexora::api {

// Fields in declaration order, which is the key order of the JSON object and
// the element order of its array form.
struct SceneSpec {
  std::uint64_t revision = 0;
  IdMap<StructureId, StructureSource> structures;
  std::map<std::string, PropertySpec> properties;  // byte order of the name
  IdMap<RepresentationId, RepresentationSpec> representations;
  IdMap<VolumeId, VolumeSpec> volumes;
  IdMap<AnnotationId, AnnotationSpec> annotations;
  IdMap<MeasurementId, MeasurementSpec> measurements;
  IdMap<ScientificInteractionId, ScientificInteractionSpec> scientific_interactions;
  IdMap<TrajectoryId, TrajectorySpec> trajectories;
  std::optional<Selection> focus;
  std::optional<Selection> selected;
  std::optional<Selection> hovered;
  std::optional<Selection> muted;
  std::optional<Selection> hidden;
  std::map<std::string, Selection> custom_interactions;
  std::optional<math::Camera> camera;
  // Free JSON: nested objects keep their keys in byte order.
  std::map<std::string, JsonValue> extensions;

  friend bool operator==(const SceneSpec&, const SceneSpec&) = default;
};

// An independent deep copy; selections carry their compile outcome along.
inline SceneSpec clone(const SceneSpec& spec) { return spec; }

// The canonical text; never fails.
std::string write_scene_spec_json(const SceneSpec& spec);

// One document in object or array form from a reader positioned before it.
JsonResult<SceneSpec> read_scene_spec_json(JsonReader& reader);
// A whole text: the document, then only whitespace ("trailing characters").
JsonResult<SceneSpec> read_scene_spec_text(std::string_view text);

}  // namespace vexora::api
