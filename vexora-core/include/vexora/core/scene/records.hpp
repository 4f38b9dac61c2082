// The records of the core store that other subsystems own (volumes,
// segmentations, interactions, labels, properties, primitives, batches,
// attributes, ...). Each carries only the fields the store's own operations,
// its world bounds and its packing read; the owning subsystems extend them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexora/core/representation/annotation.hpp"
#include "vexora/core/representation/representation.hpp"
#include "vexora/core/representation/visual/program.hpp"
#include "vexora/core/storage/handle.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/math/mat4.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::core {

struct StoredRepresentation {
  Representation representation;
  bool visible = true;
  std::uint64_t revision = 0;  // raised whenever the entry changes
  std::uint16_t order = 0;     // draw order among representations, lowest first
  // Its visual style lowered to a program; none when it has no style.
  std::shared_ptr<const visual::VisualProgram> visual_program;

  // The stored selection its target names; nothing for a volume or a
  // segmentation.
  std::optional<SelectionHandle> selection() const {
    const RepresentationTarget& target = representation.target;
    if (target.kind != 0) return std::nullopt;
    return SelectionHandle{RawHandle{target.index, target.generation}};
  }
};

// A grid of nx x ny x nz voxels.
struct GridDimensions {
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
  std::uint32_t nz = 0;
};

// Index box of a grid, (0,0,0) .. (n - 1) per axis, upper corners held at
// 65,535.
math::Aabb grid_box(const GridDimensions& dims);

// Dense voxel values owned by a placed structure, in its local frame.
struct DenseVolume {
  GridDimensions dims;
  math::Mat4 voxel_to_local;
  std::shared_ptr<const std::vector<float>> values;
  StructureHandle owner;
  std::shared_ptr<const std::vector<float>> brick_bounds;  // (min, max) per 8^3 brick
  std::uint64_t value_count = 0;
  float min_value = 0.0f;
  float max_value = 0.0f;
  std::array<std::uint32_t, 3> bricks{0, 0, 0};  // per axis, (n + 7) / 8
};
// A volume held as a brick catalog, placed in world space.
struct LogicalVolume {
  GridDimensions dims;
  math::Mat4 voxel_to_world;
};
struct StoredVolume {
  std::variant<std::monostate, DenseVolume, LogicalVolume> data;
  // Raised whenever `data` is replaced: the renderer uploads a grid once per
  // revision.
  std::uint64_t revision = 0;
};

struct StoredSegmentation {
  GridDimensions dims;
  math::Mat4 voxel_to_world;
};

// Drawn between two world-space end points on one placed structure. The
// end points carry no atom reference.
struct InteractionEdge {
  StructureHandle structure;  // the owner
  math::Vec3 a;
  math::Vec3 b;
  std::shared_ptr<const std::string> name;
  float distance = 0.0f;
  std::uint32_t style = 0;  // style code of the interaction kind
  std::uint32_t reserved_a = 0;
  std::uint32_t reserved_b = 0;
  std::uint64_t reserved_c = 0;
  std::uint32_t reserved_d = 0;
  bool flag = false;
};

struct Mesh {};
struct MeshInstance {};
// Screen overlays: image annotation placed in pixels. The anchor is a
// fraction of the viewport (x, y) plus an offset in pixels (z, w), from the
// bottom-left corner.
struct OverlayText {
  std::string text;
  std::uint32_t color = 0xFFFFFFFFu;  // RGBA8, red in the low byte
  float size = 12.0f;                 // glyph height in pixels
};
struct OverlayLegend {
  std::string title;
  float minimum = 0.0f;
  float maximum = 1.0f;
  std::uint32_t color_a = 0xFF000000u;  // at the minimum (left edge)
  std::uint32_t color_b = 0xFFFFFFFFu;  // at the maximum (right edge)
  float width = 100.0f;
  float height = 12.0f;
};
struct OverlayScaleBar {
  float length = 1.0f;  // world units
  std::uint32_t color = 0xFFFFFFFFu;
  float thickness = 2.0f;
};
struct OverlayAxes {
  float length = 40.0f;  // pixels
  float thickness = 2.0f;
};
struct ScreenOverlay {
  bool visible = true;
  std::int16_t draw_order = 0;  // lower orders are drawn first, under later ones
  std::array<float, 4> anchor{0.0f, 0.0f, 0.0f, 0.0f};
  std::variant<OverlayText, OverlayLegend, OverlayScaleBar, OverlayAxes> content;
};

// Two points in the owner's local frame.
struct AnchoredSegment {
  StructureHandle owner;
  math::Vec3 a;
  math::Vec3 b;
};

// One entry of the label slot map: a text label or a measurement.
struct LabelObject {
  std::variant<annotation::TextLabel, annotation::Measurement> value;

  StructureHandle owner() const {
    if (const auto* text = std::get_if<annotation::TextLabel>(&value)) return text->owner;
    return std::get<annotation::Measurement>(value).owner();
  }
};

// What a scalar property measures: each text shared, none blank.
struct ScalarFieldSemantics {
  std::shared_ptr<const std::string> quantity;
  std::shared_ptr<const std::string> units;
  std::shared_ptr<const std::string> provenance;  // the source's content hash
};

struct AtomProperty {
  StructureHandle owner;
  std::vector<float> scalars;
  std::vector<math::Vec3> vectors;
  // The descriptive part a bound scalar property carries; none of the
  // store's operations reads it.
  std::shared_ptr<const std::string> name;
  std::optional<ScalarFieldSemantics> semantics;
  std::array<float, 2> range{0.0f, 0.0f};  // minimum and maximum over the finite values

  // The scalar count when there are scalars, else the vector count.
  std::size_t value_count() const { return scalars.empty() ? vectors.size() : scalars.size(); }
};
struct StoredAtomProperty {
  AtomProperty property;
  std::uint64_t revision = 0;  // counter 12 after this property was added
};

// An analytic primitive in its owner's local frame. Kind 0: ellipsoid-like
// (centre, squared half extents in `extent`); kinds 1 and 3: oriented solids
// (centre, size in `extent`, unit quaternion `rotation` x, y, z, w); kind 2:
// flat rectangle (centre, width, height, in-plane directions u and v).
struct AnalyticPrimitive {
  std::uint8_t kind = 0;
  StructureHandle owner;
  bool visible = true;
  math::Vec3 centre;
  math::Vec3 extent;
  std::array<float, 4> rotation{0, 0, 0, 1};
  float width = 0.0f;
  float height = 0.0f;
  math::Vec3 u;
  math::Vec3 v;
};

struct LigandPoseBatch {
  StructureHandle owner;
  bool visible = true;
  math::Aabb local_box;
};
struct PointBatch {
  bool enabled = true;
  math::Aabb box;  // world space
};
struct InstanceBatch {
  bool enabled = true;
  math::Aabb box;  // world space
};
struct RelationBatch {};
// A per-row value column of one row domain. Kind 0 f32, 1 u32, 2 three
// f32, 3 packed RGBA8: one word per row, three for kind 2, stored as the
// values' bit patterns.
struct StoredAttribute {
  std::uint8_t kind = 0;  // 0 to 3
  std::vector<std::uint32_t> values;
  // The rows' domain: RowDomain tag, owner handle index and generation.
  std::array<std::uint32_t, 3> domain{};
  std::uint64_t revision = 0;  // raised on every change of the values
  // Rows [start, end) of the last change only.
  std::uint32_t changed_start = 0;
  std::uint32_t changed_end = 0;

  std::uint64_t stride() const { return kind == 2 ? 3 : 1; }
  std::uint64_t value_count() const { return values.size() / stride(); }
};
struct Ensemble {};
// The visual program of one row domain.
struct VisualDescriptor {
  std::shared_ptr<const visual::VisualProgram> program;
};
struct TemporalInstances {};
struct TemporalPoints {};
// Two frames of an attribute and the position between them.
struct TemporalAttribute {
  std::vector<std::uint32_t> start;  // same kind and length as the attribute
  std::vector<std::uint32_t> end;
  std::uint64_t stamp = 0;  // changes with the frames or the factor
  float factor = 0.0f;
};

// A reference of a visual program to data it reads: the program's own type.
using VisualAttributeRef = visual::VisualAttributeRef;

}  // namespace vexora::core
