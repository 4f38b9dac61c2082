// The science items of the scene document and the values they are built
// from: anchors, measurements, explicit interactions, text annotations,
// density volumes and trajectories. Plain values: copies are deep, the
// identifier is the map key rather than a field, and structures are named
// only by `StructureId`. Each item passes its validation before a document
// or patch holding it is accepted; readers never check values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "trevanix/core/result.hpp"
#include "vexora/api/color.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/id_map.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/selection.hpp"
#include "vexora/api/source_record.hpp"

namespace vexora::api {

// The scene's structures; validation reads only its keys.
using StructureMap = IdMap<StructureId, StructureSource>;
using CheckResult = trevanix::core::Result<void, Error>;

// The two forms of an anchor, declared outside `Anchor` so that their member
// initialisers are complete when `Anchor` needs their default constructors.
struct WorldAnchor {
  std::array<float, 3> position{};
  friend bool operator==(const WorldAnchor&, const WorldAnchor&) = default;
};
struct SelectionAnchor {
  StructureId structure;
  Selection selection{std::string()};
  friend bool operator==(const SelectionAnchor&, const SelectionAnchor&) = default;
};

// A point of the scene: world coordinates, or the centroid of selected atoms
// of one structure carried by that structure's placement.
struct Anchor {
  using World = WorldAnchor;
  using Selection = SelectionAnchor;
  // The order is part of the type's meaning (it is the variant index).
  enum class Kind : std::uint8_t { world = 0, selection = 1 };

  std::variant<World, Selection> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  Anchor clone() const { return *this; }

  // World: finite coordinates ("world anchors must contain finite
  // coordinates"). Selection: a known structure ("anchor targets an unknown
  // structure"), then the selection's own compile error; the selection is
  // not compiled when the structure is unknown.
  static CheckResult validate(const Anchor& anchor, const StructureMap& structures);

  friend bool operator==(const Anchor&, const Anchor&) = default;
};

struct MeasurementSpec {
  struct Distance {
    std::array<Anchor, 2> anchors;
    friend bool operator==(const Distance&, const Distance&) = default;
  };
  // The angle at the middle anchor.
  struct Angle {
    std::array<Anchor, 3> anchors;
    friend bool operator==(const Angle&, const Angle&) = default;
  };
  // The torsion about the axis from the second to the third anchor.
  struct Dihedral {
    std::array<Anchor, 4> anchors;
    friend bool operator==(const Dihedral&, const Dihedral&) = default;
  };
  enum class Kind : std::uint8_t { distance = 0, angle = 1, dihedral = 2 };

  std::variant<Distance, Angle, Dihedral> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  MeasurementSpec clone() const { return *this; }

  // Each anchor in order; the first failure is returned.
  static CheckResult validate(const MeasurementSpec& spec, const StructureMap& structures);

  friend bool operator==(const MeasurementSpec&, const MeasurementSpec&) = default;
};

// The order is part of the type's meaning (it is the variant index).
enum class InteractionKind : std::uint8_t {
  hydrogen_bond = 0,
  salt_bridge = 1,
  pi_stacking = 2,
  cation_pi = 3,
  hydrophobic = 4,
  metal_coordination = 5,
  contact = 6,
};
inline constexpr std::size_t kInteractionKindCount = 7;

// An explicit interaction between two anchors; "explicit" is the only mode.
struct ScientificInteractionSpec {
  InteractionKind kind = InteractionKind::hydrogen_bond;
  std::array<Anchor, 2> endpoints;

  ScientificInteractionSpec clone() const { return *this; }
  friend bool operator==(const ScientificInteractionSpec&,
                         const ScientificInteractionSpec&) = default;
};

struct AnnotationSpec {
  Anchor anchor;
  std::string text;  // its limits apply when the annotation is lowered
  Color color;

  AnnotationSpec clone() const { return *this; }
  friend bool operator==(const AnnotationSpec&, const AnnotationSpec&) = default;
};

struct VolumeSpec {
  DataSource source;
  std::array<std::uint32_t, 3> dimensions{};
  std::array<float, 3> spacing{};
  std::array<float, 3> origin{};
  float isovalue = 0;
  Color color;

  VolumeSpec clone() const { return *this; }

  // The data source check ("a data source needs a content hash or URI"),
  // then the grid: every dimension at least 2, spacing finite and positive,
  // origin and isovalue finite ("invalid density volume metadata").
  static CheckResult validate(const VolumeSpec& spec);

  friend bool operator==(const VolumeSpec&, const VolumeSpec&) = default;
};

struct TrajectorySpec {
  StructureId structure;
  DataSource source;
  std::uint64_t frame_count = 0;
  std::optional<double> time_step;
  std::optional<std::string> time_unit;  // never interpreted

  TrajectorySpec clone() const { return *this; }

  // The data source check, then a known structure with at least one frame
  // ("trajectory needs a known structure and at least one frame"), then a
  // finite positive time step when one is given ("trajectory time step must
  // be finite and positive").
  static CheckResult validate(const TrajectorySpec& spec, const StructureMap& structures);

  friend bool operator==(const TrajectorySpec&, const TrajectorySpec&) = default;
};

// What the engine's science classes hold and add to a live scene.
struct Volume {
  VolumeSpec spec;
  Volume clone() const { return *this; }
  friend bool operator==(const Volume&, const Volume&) = default;
};
struct Label {
  AnnotationSpec spec;
  Label clone() const { return *this; }
  friend bool operator==(const Label&, const Label&) = default;
};

// Passes when the content hash is not empty, or a URI is given and not
// empty; the format is not examined.
CheckResult check_data_source(const DataSource& source);

}  // namespace vexora::api
