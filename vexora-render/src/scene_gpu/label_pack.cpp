/*
 * Flattens the scene's visible text labels and measurements into GPU records for glyphs, guides
 * and markers, plus one header per packed label. The packer gathers and sorts the labels, finds
 * each owner's page token, then writes a marker, a line of text, or a measurement's strokes
 * followed by its text. The strokes decide where a measurement's text goes, so they come first. A
 * header names its run of records by index and is meaningful only beside the records of the same
 * call.
 */
#include "vexora/render/scene_gpu/label_pack.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "vexora/render/picking_row_limit.hpp"
#include "vexora/render/selected_atoms.hpp"

namespace vexora::render {
namespace {

namespace annotation = core::annotation;

constexpr std::uint32_t kMaxTextCharacters = 65535;
constexpr std::uint32_t kArcSegments = 20;
constexpr float kDistanceGuideWidth = 1.4f;
constexpr float kDihedralGuideWidth = 1.0f;
constexpr float kArcGuideWidth = 1.3f;
constexpr float kMinimumHeaderWidth = 10.0f;
constexpr std::array<float, 2> kMeasurementTextOffset{0.0f, -12.0f};

// Red is the lowest byte, the order color_of unpacks: rgba8(255, 0, 0) is 0xFF0000FF. An argument
// above 255 would spill into the next channel.
constexpr std::uint32_t rgba8(std::uint32_t r, std::uint32_t g, std::uint32_t b,
                              std::uint32_t a = 255) {
  return r | (g << 8) | (b << 16) | (a << 24);
}
constexpr std::uint32_t kTextColor = rgba8(238, 244, 246);
constexpr std::uint32_t kHighlightColor = rgba8(255, 190, 72);
constexpr std::uint32_t kStrokeColor = rgba8(120, 211, 225);
constexpr std::uint32_t kMeasurementTextColor = rgba8(183, 232, 239);

math::Vec3 add(math::Vec3 a, math::Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
math::Vec3 sub(math::Vec3 a, math::Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
math::Vec3 scale(math::Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(math::Vec3 a, math::Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
math::Vec3 cross(math::Vec3 a, math::Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(math::Vec3 a) { return std::sqrt(dot(a, a)); }
// Zero for a vector too short (or too long) to be normalised.
math::Vec3 unit(math::Vec3 a) {
  const float inverse = 1.0f / length(a);
  // A zero length gives an infinite inverse and an infinite length gives 0. Both fail here, and so
  // does NaN, because the test is written as a negated success.
  if (!(std::isfinite(inverse) && inverse > 0.0f)) return {};
  return scale(a, inverse);
}
// The first operand when the comparison is unordered.
float min_first(float a, float b) { return b < a ? b : a; }

// With opaque set, the alpha byte is ignored and 1.0 is used; text is packed that way, guides and
// markers are not.
std::array<float, 4> color_of(std::uint32_t rgba, bool opaque) {
  return {static_cast<float>(rgba & 0xFFu) / 255.0f,
          static_cast<float>((rgba >> 8) & 0xFFu) / 255.0f,
          static_cast<float>((rgba >> 16) & 0xFFu) / 255.0f,
          opaque ? 1.0f : static_cast<float>(rgba >> 24) / 255.0f};
}

void append_guide(std::vector<LabelGpu>& records, math::Vec3 start, math::Vec3 end, float width,
                  const LabelStyleWord& style) {
  records.push_back(LabelGpu{{start.x, start.y, start.z, width},
                             {end.x, end.y, end.z, 0.0f},
                             color_of(style.color, false),
                             {style.entity, style.page, label_kind::kGuide, 0}});
}

// A sort key with a borrowed pointer into the scene's labels, so the scene must not change while
// pack_labels runs.
struct Source {
  std::uint32_t slot = 0;
  std::int16_t priority = 0;
  const core::LabelObject* object = nullptr;
};

// The mean of the selected atoms that exist in the structure's current
// coordinates, through its placement; nothing when none does.
std::optional<math::Vec3> selection_mean(const core::PlacedStructure& placed,
                                         const core::AtomSelection& selection) {
  if (!placed.provider) return std::nullopt;
  const std::span<const math::Vec3> coordinates = placed.provider->coordinates();
  // Keeps selected atoms that the current coordinates do not have out of the sum.
  const auto limit = static_cast<std::uint32_t>(
      std::min<std::size_t>(coordinates.size(), std::numeric_limits<std::uint32_t>::max()));
  // Summed in double, because a growing float total would lose the low digits of each added
  // coordinate.
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  std::uint64_t count = 0;
  for_each_selected_below(selection, limit, [&](std::uint32_t i) {
    x += coordinates[i].x;
    y += coordinates[i].y;
    z += coordinates[i].z;
    ++count;
  });
  if (count == 0) return std::nullopt;
  const auto n = static_cast<double>(count);
  // The mean is taken in the structure's own space and placed once, instead of placing every atom.
  return placed.placement.transform_point(
      {static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n)});
}

// A label without a selection sits at its stored point. One with a selection follows the mean of
// its atoms; if the selection is disabled or missing, the structure is gone or no atom remains,
// there is no anchor and pack_labels drops the label.
std::optional<math::Vec3> text_anchor(const core::Scene& scene,
                                      const annotation::TextLabel& label) {
  if (!label.selection) return label.point.position;
  if (!label.selection->enabled) return std::nullopt;
  const core::PlacedStructure* placed = scene.structure(label.owner);
  if (placed == nullptr) return std::nullopt;
  const core::AtomSelection* selection =
      scene.selection_for(label.selection->selection, label.owner);
  if (selection == nullptr) return std::nullopt;
  return selection_mean(*placed, *selection);
}

std::uint32_t label_color(const annotation::TextLabel& label) {
  return rgba8(label.color[0], label.color[1], label.color[2], label.color[3]);
}

// Marks the glyphs from `first` on as drawn in the colour that reads on
// the backdrop rather than in their own.
void follow_backdrop(std::vector<LabelGpu>& records, std::size_t first) {
  // Runs to the end of records, so it has to be called straight after the text is packed, with
  // `first` taken just before that text.
  for (std::size_t i = first; i < records.size(); ++i) {
    // This lane holds the high half of the glyph mask as raw bits, so the flag is or-ed into the
    // integer form and the mask bits stay in place.
    const auto high = std::bit_cast<std::uint32_t>(records[i].end_offset[2]);
    records[i].end_offset[2] = std::bit_cast<float>(high | label_types::kBackdropColorBit);
  }
}

// The records of a measurement's strokes; returns where its text goes.
math::Vec3 pack_measurement_strokes(std::vector<LabelGpu>& records,
                                    const annotation::Measurement& m, const LabelStyleWord& style) {
  const auto& p = m.points();
  const math::Vec3 a0 = p[0].position;
  const math::Vec3 a1 = p[1].position;
  switch (m.kind()) {
    case annotation::MeasurementKind::distance:
      append_guide(records, a0, a1, kDistanceGuideWidth, style);
      return scale(add(a0, a1), 0.5f);
    case annotation::MeasurementKind::angle: {
      const math::Vec3 a2 = p[2].position;
      // Both arms point away from the vertex a1. They serve to shape the arc and get no guides of
      // their own.
      const math::Vec3 u = unit(sub(a0, a1));
      const math::Vec3 v = unit(sub(a2, a1));
      // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN,
      // hence the clamp. Arms along x and y give a dot product of 0 and an angle of pi/2.
      const float angle = std::acos(std::clamp(dot(u, v), -1.0f, 1.0f));
      // When the cross product is zero, as for exactly collinear arms, this is the zero vector,
      // which arc handles separately.
      const math::Vec3 axis = unit(cross(u, v));
      // Takes 34% of the shorter arm, so the arc stays between the arms: lengths 2 and 5 give
      // 0.68.
      const float radius = 0.34f * min_first(length(sub(a0, a1)), length(sub(a2, a1)));
      return label_geometry::arc(records, a1, u, axis, style, angle, radius);
    }
    case annotation::MeasurementKind::dihedral: {
      const math::Vec3 a2 = p[2].position;
      const math::Vec3 a3 = p[3].position;
      append_guide(records, a0, a1, kDihedralGuideWidth, style);
      append_guide(records, a1, a2, kDihedralGuideWidth, style);
      append_guide(records, a2, a3, kDihedralGuideWidth, style);
      const math::Vec3 axis = unit(sub(a2, a1));
      const math::Vec3 d0 = sub(a0, a1);
      const math::Vec3 d3 = sub(a3, a2);
      // Removing the part along the axis leaves what is at right angles to the middle segment. The
      // angle between p0 and p3 is then the twist seen along that segment.
      const math::Vec3 p0 = unit(sub(d0, scale(axis, dot(d0, axis))));
      const math::Vec3 p3 = unit(sub(d3, scale(axis, dot(d3, axis))));
      // Signed, from -pi to pi, so the arc turns the right way; acos would lose the direction. If
      // an outer point lies on the axis, its projection is zero and the angle comes out as zero.
      const float angle = std::atan2(dot(cross(p0, p3), axis), dot(p0, p3));
      // The floor keeps the arc from shrinking away on short ends: a shorter end of 0.5 gives
      // 0.16, which is raised to 0.28.
      const float radius = std::max(0.32f * min_first(length(d0), length(d3)), 0.28f);
      return label_geometry::arc(records, scale(add(a1, a2), 0.5f), p0, axis, style, angle, radius);
    }
  }
  return a0;
}

}  // namespace

namespace label_pack {

// Sets the text on one line centred on `offset`; every glyph shares the anchor and differs in its
// x offset. Returns the bounds as low x, low y, high x, high y. Empty text adds no records and
// gives bounds of zero width.
std::array<float, 4> pack_text(std::vector<LabelGpu>& records, math::Vec3 anchor,
                               std::string_view text, std::uint32_t color, std::uint32_t entity,
                               std::uint32_t page, std::array<float, 2> offset) {
  std::vector<char32_t> characters;
  label_types::decode_characters(text, characters);
  const auto n =
      static_cast<std::uint32_t>(std::min<std::size_t>(characters.size(), kMaxTextCharacters));
  const float half = static_cast<float>(n) * label_types::kGlyphAdvance * 0.5f;
  const std::array<float, 4> rgba = color_of(color, true);
  records.reserve(records.size() + characters.size());
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::uint64_t mask = label_types::glyph_bits(characters[i]);
    const auto column = static_cast<float>(std::min<std::size_t>(i, kMaxTextCharacters));
    // The half glyph width moves from a cell's left edge to the glyph's centre. With two
    // characters and no offset, the cells start at -kGlyphAdvance and 0.
    const float x =
        column * label_types::kGlyphAdvance + offset[0] - half + label_types::kGlyphWidth * 0.5f;
    // The 64-bit glyph mask is split in two: the high half goes as raw bits into a float lane, the
    // low half into the last metadata word.
    records.push_back(
        LabelGpu{{anchor.x, anchor.y, anchor.z, label_types::kGlyphWidth},
                 {x, offset[1], std::bit_cast<float>(static_cast<std::uint32_t>(mask >> 32)),
                  label_types::kGlyphHeight},
                 rgba,
                 {entity, page, label_kind::kGlyph, static_cast<std::uint32_t>(mask)}});
  }
  const float half_height = label_types::kGlyphHeight * 0.5f;
  return {offset[0] - half, offset[1] - half_height, offset[0] + half, offset[1] + half_height};
}

// Writes headers and records in drawing priority. Hidden labels, labels whose owner is not in
// `structures` and text without an anchor are left out silently. A slot above the picking limit
// fails the whole call and empties both outputs, so no partial result is left.
RenderResult<void> pack_labels(const core::Scene& scene, std::span<const LabelStructure> structures,
                               std::vector<LabelHeaderGpu>& headers,
                               std::vector<LabelGpu>& records) {
  headers.clear();
  records.clear();
  std::vector<Source> sources;
  for (const auto& entry : scene.labels) {
    const auto* text = std::get_if<annotation::TextLabel>(&entry.value.value);
    if (text != nullptr && text->visible) {
      sources.push_back({core::raw_of(entry.handle).index, text->priority, &entry.value});
    }
  }
  for (const auto& entry : scene.labels) {
    const auto* m = std::get_if<annotation::Measurement>(&entry.value.value);
    if (m != nullptr && m->visible()) {
      sources.push_back({core::raw_of(entry.handle).index, m->priority(), &entry.value});
    }
  }
  if (sources.size() >= 2) {
    std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
      // Higher priority goes first and the slot settles ties across both kinds, whatever the order
      // of the two passes above. At equal priority, a measurement in slot 2 comes before a text
      // label in slot 5.
      if (a.priority != b.priority) return a.priority > b.priority;
      return a.slot < b.slot;
    });
  }

  // Sorted by handle, so that finding each label's structure is a binary
  // search whatever the counts of labels and structures.
  std::vector<LabelStructure> sorted(structures.begin(), structures.end());
  std::sort(sorted.begin(), sorted.end(), [](const LabelStructure& a, const LabelStructure& b) {
    return a.structure < b.structure;
  });
  for (const Source& source : sources) {
    const core::StructureHandle owner = source.object->owner();
    const auto slot = std::lower_bound(
        sorted.begin(), sorted.end(), owner,
        [](const LabelStructure& s, core::StructureHandle h) { return s.structure < h; });
    // The search finds the first structure not below the owner, which may be a different one, so
    // equality still has to be tested.
    if (slot == sorted.end() || !(slot->structure == owner)) continue;
    if (source.slot > kPickingRowLimit) {
      headers.clear();
      records.clear();
      return trevanix::core::err(RenderError::picking_entity_row(source.slot));
    }
    // The colour here serves the measurement strokes; markers and text take just the entity and
    // page from it.
    const LabelStyleWord style{kStrokeColor, kLabelEntityBits | source.slot, slot->label_token};
    // Taken before anything is appended, so the header's count covers strokes and glyphs together.
    const auto first = static_cast<std::uint32_t>(records.size());
    math::Vec3 anchor;
    std::array<float, 4> bounds{};
    if (const auto* text = std::get_if<annotation::TextLabel>(&source.object->value)) {
      const std::optional<math::Vec3> at = text_anchor(scene, *text);
      // Nothing has been appended for this label yet, so skipping it leaves no records without a
      // header.
      if (!at) continue;
      anchor = *at;
      if (text->style == annotation::LabelStyle::marker) {
        const float r = text->marker_radius;
        records.push_back(
            LabelGpu{{anchor.x, anchor.y, anchor.z, r},
                     {},
                     color_of(label_color(*text), false),
                     {style.entity, style.page, label_kind::kMarker, text->marker_shape}});
        bounds = {-r, -r, r, r};
      } else {
        const std::uint32_t color =
            text->style == annotation::LabelStyle::highlight ? kHighlightColor : kTextColor;
        const std::size_t glyphs = records.size();
        bounds = pack_text(records, anchor, text->text ? std::string_view(*text->text) : "", color,
                           style.entity, style.page, {0.0f, 0.0f});
        // The store keeps no text colour of the caller's: the text colours
        // here are the renderer's own.
        follow_backdrop(records, glyphs);
      }
    } else {
      const auto& m = std::get<annotation::Measurement>(source.object->value);
      anchor = pack_measurement_strokes(records, m, style);
      // Taken after the strokes, so that the guides keep their own colour and just the glyphs
      // follow the backdrop.
      const std::size_t glyphs = records.size();
      bounds = pack_text(records, anchor, m.label() ? std::string_view(*m.label()) : "",
                         kMeasurementTextColor, style.entity, style.page, kMeasurementTextOffset);
      follow_backdrop(records, glyphs);
    }
    // Empty or very short text still gets a width of 10 in the header; the bounds themselves are
    // not widened.
    const float width = std::max(bounds[2] - bounds[0], kMinimumHeaderWidth);
    headers.push_back(
        LabelHeaderGpu{{anchor.x, anchor.y, anchor.z, width},
                       bounds,
                       {first, static_cast<std::uint32_t>(records.size()) - first, 0, 0}});
  }
  return {};
}

}  // namespace label_pack

namespace label_geometry {

// Appends the arc as 20 straight guides and returns the point halfway along it, which becomes the
// text anchor. It turns `start` about `axis` in equal steps of angle / 20, and a negative angle
// turns the other way. Both vectors should come from unit(), so that each has length 1 or is zero.
math::Vec3 arc(std::vector<LabelGpu>& records, math::Vec3 centre, math::Vec3 start, math::Vec3 axis,
               const LabelStyleWord& style, float angle, float radius) {
  const math::Vec3 first = add(centre, scale(start, radius));
  // A unit axis has a squared length of 1 and the zero fallback 0, so 0.5 separates them despite
  // rounding. Without an axis, 20 zero-length guides keep the record count equal to that of a real
  // arc.
  if (dot(axis, axis) < 0.5f) {
    for (std::uint32_t k = 0; k < kArcSegments; ++k) {
      append_guide(records, first, first, kArcGuideWidth, style);
    }
    return first;
  }
  const math::Vec3 turned = cross(axis, start);
  const float along = dot(axis, start);
  math::Vec3 previous = first;
  math::Vec3 middle = first;
  for (std::uint32_t k = 1; k <= kArcSegments; ++k) {
    const float theta = static_cast<float>(k) / static_cast<float>(kArcSegments) * angle;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    // Rodrigues' rotation formula. The last term vanishes when start is at right angles to the
    // axis.
    const math::Vec3 direction =
        add(add(scale(start, c), scale(turned, s)), scale(axis, (1.0f - c) * along));
    const math::Vec3 point = add(centre, scale(direction, radius));
    append_guide(records, previous, point, kArcGuideWidth, style);
    // Step 10 of 20 is half the angle, so a 90 degree arc puts its text at 45 degrees.
    if (k == kArcSegments / 2) middle = point;
    previous = point;
  }
  return middle;
}

}  // namespace label_geometry

}  // namespace vexora::render
