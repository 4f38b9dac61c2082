// The science records of the scene document: volumes, annotations,
// measurements, scientific interactions and trajectories. Until the science
// subsystem supplies their typed forms, each is held as its parsed JSON value
// (an object or its array form): read, copied and written back unchanged.
// Scene, patch and validation code reach them only through the functions
// below, so the typed records replace this header without touching them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/id_map.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/source_record.hpp"

namespace vexora::api {

struct VolumeSpec {
  JsonValue json;
  friend bool operator==(const VolumeSpec&, const VolumeSpec&) = default;
};
struct AnnotationSpec {
  JsonValue json;
  friend bool operator==(const AnnotationSpec&, const AnnotationSpec&) = default;
};
struct MeasurementSpec {
  JsonValue json;
  friend bool operator==(const MeasurementSpec&, const MeasurementSpec&) = default;
};
struct ScientificInteractionSpec {
  JsonValue json;
  friend bool operator==(const ScientificInteractionSpec&,
                         const ScientificInteractionSpec&) = default;
};
struct TrajectorySpec {
  JsonValue json;
  friend bool operator==(const TrajectorySpec&, const TrajectorySpec&) = default;
};

using StructureMap = IdMap<StructureId, StructureSource>;

// Readers: an object or an array, else "invalid type: {}, expected struct
// VolumeSpec" (for measurements and interactions "internally tagged enum
// ..."). Writers append the record as held.
JsonResult<VolumeSpec> read_volume_spec_json(JsonReader& reader);
JsonResult<VolumeSpec> read_volume_spec_buffered(const JsonValue& value);
void write_volume_spec_json(std::string& out, const VolumeSpec& spec);

JsonResult<AnnotationSpec> read_annotation_spec_json(JsonReader& reader);
JsonResult<AnnotationSpec> read_annotation_spec_buffered(const JsonValue& value);
void write_annotation_spec_json(std::string& out, const AnnotationSpec& spec);

JsonResult<MeasurementSpec> read_measurement_spec_json(JsonReader& reader);
JsonResult<MeasurementSpec> read_measurement_spec_buffered(const JsonValue& value);
void write_measurement_spec_json(std::string& out, const MeasurementSpec& spec);

JsonResult<ScientificInteractionSpec> read_scientific_interaction_spec_json(JsonReader& reader);
JsonResult<ScientificInteractionSpec> read_scientific_interaction_spec_buffered(
    const JsonValue& value);
void write_scientific_interaction_spec_json(std::string& out,
                                            const ScientificInteractionSpec& spec);

JsonResult<TrajectorySpec> read_trajectory_spec_json(JsonReader& reader);
JsonResult<TrajectorySpec> read_trajectory_spec_buffered(const JsonValue& value);
void write_trajectory_spec_json(std::string& out, const TrajectorySpec& spec);

// The annotation's text when the held record has one ("text" member, or the
// second element of the array form).
std::optional<std::string_view> annotation_text(const AnnotationSpec& spec);

// The record checks the scene runs before it accepts a record. Held records
// pass; the typed records check their metadata and anchors here.
using CheckResult = trevanix::core::Result<void, Error>;
CheckResult validate_volume_spec(const VolumeSpec& spec);
CheckResult validate_annotation_anchor(const AnnotationSpec& spec, const StructureMap& structures);
CheckResult validate_measurement_spec(const MeasurementSpec& spec, const StructureMap& structures);
CheckResult validate_interaction_endpoints(const ScientificInteractionSpec& spec,
                                           const StructureMap& structures);
CheckResult validate_trajectory_spec(const TrajectorySpec& spec, const StructureMap& structures);

}  // namespace vexora::api
