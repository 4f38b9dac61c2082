// Labels and measurements of the core store: world points, the text label
// and the measurement with its formatted label text. A measurement is only
// made through `Measurement::make`, so its value always lies in the display
// domain of its kind and its label always matches its value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trevanix/core/result.hpp"
#include "vexora/core/storage/error.hpp"
#include "vexora/core/storage/handle.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::core::annotation {

// Tag byte of a world point without an atom reference.
inline constexpr std::uint8_t kNoAtomReference = 255;

// A position in world space, optionally tied to an atom of a placed
// structure (then `tag` is not kNoAtomReference).
struct WorldPoint {
  math::Vec3 position;
  StructureHandle structure;
  std::uint32_t atom = 0;
  std::uint8_t tag = kNoAtomReference;

  static WorldPoint free(math::Vec3 position) {
    return WorldPoint{position, {}, 0, kNoAtomReference};
  }
  bool references_atom() const { return tag != kNoAtomReference; }
};

// A label placed at the mean of a stored selection's atoms on its owner
// structure instead of at its world point; a switched-off anchor hides the
// label.
struct SelectionAnchor {
  SelectionHandle selection;
  bool enabled = true;
};

// How a text label is drawn: its text in the regular or the highlight
// colour, or a marker alone.
enum class LabelStyle : std::uint8_t { text = 0, marker = 1, plain = 2, highlight = 3 };

struct TextLabel {
  std::shared_ptr<const std::string> text;
  StructureHandle owner;
  WorldPoint point;
  std::array<std::uint8_t, 4> color{0, 0, 0, 0};  // RGBA; the marker's colour
  float size = 0.0f;
  std::uint8_t flags = 0;
  std::uint32_t reserved = 0;
  bool visible = true;
  std::optional<SelectionAnchor> selection;
  // Higher priorities win screen space first.
  std::int16_t priority = 0;
  LabelStyle style = LabelStyle::text;
  float marker_radius = 0.0f;     // pixels
  std::uint8_t marker_shape = 0;  // 0 disc, 1 diamond, 2 plus sign
};

enum class MeasurementKind : std::uint8_t { distance = 0, angle = 1, dihedral = 2 };

class Measurement {
 public:
  // Checks the value against its kind's display domain (distance finite and
  // positive, angle finite in [0, 180], dihedral finite with magnitude at
  // most 180), then that the name is not blank; fills slots past `count`
  // with the first point. `count` must lie from 2 to 4.
  static trevanix::core::Result<Measurement, CoreError> make(StructureHandle owner,
                                                             MeasurementKind kind,
                                                             std::array<WorldPoint, 4> points,
                                                             std::uint8_t count, float value,
                                                             std::string_view name);

  const std::shared_ptr<const std::string>& label() const { return label_; }
  const std::shared_ptr<const std::string>& name() const { return name_; }
  const std::array<WorldPoint, 4>& points() const { return points_; }
  StructureHandle owner() const { return owner_; }
  float value() const { return value_; }
  std::uint8_t count() const { return count_; }
  MeasurementKind kind() const { return kind_; }
  bool visible() const { return visible_; }
  std::int16_t priority() const { return priority_; }
  void set_priority(std::int16_t priority) { priority_ = priority; }
  void set_visible(bool visible) { visible_ = visible; }

 private:
  Measurement() = default;

  std::shared_ptr<const std::string> label_;
  std::shared_ptr<const std::string> name_;
  std::array<WorldPoint, 4> points_{};
  StructureHandle owner_;
  float value_ = 0.0f;
  std::uint8_t reserved_a_ = 0;
  std::uint8_t reserved_b_ = 0;
  std::uint8_t count_ = 0;
  MeasurementKind kind_ = MeasurementKind::distance;
  bool visible_ = true;
  std::int16_t priority_ = 0;
};

// The label text of a value: a distance with two decimals and " Å", an angle
// or dihedral with one decimal and "°", rounded correctly from the float.
std::string measurement_label(MeasurementKind kind, float value);

// True when the text is empty after trimming Unicode White_Space from both
// ends (invalid UTF-8 bytes count as content).
bool is_blank(std::string_view text);

}  // namespace vexora::core::annotation
