// The records of the core store that other subsystems own (volumes,
// segmentations, interactions, labels, properties, primitives, batches,
// attributes, ...). Each carries only the fields the store's own operations,
// its world bounds and its packing read; the owning subsystems extend them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vexora/core/representation/annotation.hpp"
#include "vexora/core/representation/clipping.hpp"
#include "vexora/core/representation/representation.hpp"
#include "vexora/core/representation/visual/program.hpp"
#include "vexora/core/scene/rows.hpp"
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
// A grid that the GPU fills from the positions of selected atoms of one
// placed structure, in that structure's model space: each time its
// coordinates change the grid decays by `decay` and every selected atom
// adds `deposit_weight` spread over its 8 nearest voxels, up to `maximum`
// per voxel.
struct OccupancySource {
  std::shared_ptr<const std::vector<std::uint32_t>> rows;  // atom rows; none is empty
  math::Mat4 voxel_to_model;
  GridDimensions dims;
  float decay = 1.0f;
  float deposit_weight = 1.0f;
  float maximum = 1.0f;
  StructureHandle owner;

  std::uint64_t row_count() const { return rows ? rows->size() : 0; }
};
struct StoredVolume {
  std::variant<std::monostate, DenseVolume, LogicalVolume, OccupancySource> data;
  // Raised whenever `data` is replaced: the renderer uploads a grid once per
  // revision.
  std::uint64_t revision = 0;
};

// A grid of integer labels, one u32 category per voxel (x fastest, then y,
// then z), placed in world space.
struct StoredSegmentation {
  GridDimensions dims;
  math::Mat4 voxel_to_world;
  // None until the caller hands the labels over.
  std::shared_ptr<const std::vector<std::uint32_t>> labels;
  // Raised whenever `labels` is replaced: the renderer uploads the grid
  // once per revision.
  std::uint64_t revision = 0;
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
  // How the glyph table draws it: strength and extra width when given,
  // direction 0 undirected, 1 from A to B, 2 from B to A; the pattern's
  // phase speed in pixels per unit of frame time; a fade of
  // 2^(-age / half_life) when the half-life is above 0.
  std::optional<float> strength;
  std::optional<float> extra_width;
  std::uint32_t direction = 0;
  float phase_speed = 0.0f;
  std::uint32_t age = 0;
  float half_life = 0.0f;
  bool visible = true;
};

// One vertex of a caller mesh: 28 bytes, in the owner's local frame.
struct MeshVertex {
  math::Vec3 position;
  math::Vec3 normal;
  std::uint32_t color = 0xffffffffu;  // RGBA8, red in the low byte
};
static_assert(sizeof(MeshVertex) == 28);

// A caller's triangle mesh owned by a placed structure.
struct Mesh {
  StructureHandle owner;
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;  // three per triangle
  ClipPlaneSet clipping;
  // 0 none, 2 anisotropic, 3 diffusion; any other value is principled (1).
  std::int32_t material = 1;
  float material_strength = 0.0f;
  float opacity = 1.0f;
  float roughness = 0.34f;
  float specular = 0.5f;
  bool visible = true;
  std::uint8_t flag = 0;  // handed to the shader as the clipping record's extra word
};

// Another copy of a mesh, drawn through `transform` (local frame to local
// frame, column-major).
struct MeshInstance {
  RawHandle mesh;  // index and generation of the mesh it repeats
  bool visible = true;
  math::Mat4 transform;
};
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

// A guide: a styled stroke between two points of its owner. Lengths in
// pixels; pattern 0 solid, 1 dashed, 2 dotted, 3 spring; direction bits 0-1
// draw an arrow at b. Non-finite style values take their defaults when drawn.
struct AnchoredSegment {
  StructureHandle owner;
  math::Vec3 a;
  math::Vec3 b;
  std::uint32_t pattern = 0;
  std::uint32_t color = 0xFFFFFFFFu;  // RGBA8, red in the low byte
  float width = 1.6f;
  float opacity = 1.0f;
  float period = 8.0f;
  float duty = 0.5f;
  float arrow_size = 9.0f;
  std::uint8_t direction = 0;
  bool visible = true;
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

// An analytic primitive in its owner's local frame. Kind 0: ellipsoid
// (centre, shape tensor: its diagonal, the squared half extents, in
// `extent`, its off-diagonal xy, xz, yz in `tensor_cross`); kind 1: regular
// polygon prism (centre, size in `extent`, unit quaternion `rotation` x, y,
// z, w, polygon code in `shape`); kind 2: thin box (centre, width, height,
// rotation matrix with columns u, v and `normal`); kind 3: particle (as
// kind 1, with the particle shape 0..7 in `shape` and the motion fields).
// Colours are RGBA8, red in the low byte.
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
  math::Vec3 normal{0, 0, 1};
  math::Vec3 tensor_cross;  // xy, xz, yz of the ellipsoid's shape tensor
  std::uint32_t color = 0xFFFFFFFFu;
  float opacity = 1.0f;  // not read for polygons
  std::uint8_t shape = 0;
  // Particles only: the superquadric exponents (latitude, longitude), the
  // displacement per advection step (times `step_factor`), the box the
  // motion stays in, the respawn seed and lifetime in steps (0: never), and
  // the boundary mode (0 bounce, 1 wrap, 2 static).
  std::array<float, 2> exponents{1, 1};
  math::Vec3 velocity;
  math::Vec3 bounds_min;
  math::Vec3 bounds_max;
  float step_factor = 1.0f;
  std::uint32_t seed = 0;
  std::uint32_t lifetime = 0;
  std::uint8_t boundary = 2;
};

// One bond of a ligand pose batch in the batch's frame: the quaternion that
// turns +z onto the bond axis, the bond's centre and length.
struct LigandPoseBond {
  std::array<float, 4> orientation{0, 0, 0, 1};
  math::Vec3 centre;
  float length = 0.0f;
};
// One candidate placement of the batch's molecule: a rigid transform, an
// RGBA8 colour (red in the low byte) and an opacity.
struct LigandPose {
  math::Vec3 translation;
  std::array<float, 4> orientation{0, 0, 0, 1};
  std::uint32_t color = 0xFFFFFFFFu;
  float opacity = 1.0f;
};
// One small molecule's topology in a local frame and many poses of it,
// positioned by its owner's placement. `local_box` bounds every pose.
struct LigandPoseBatch {
  StructureHandle owner;
  bool visible = true;
  math::Aabb local_box;
  std::vector<math::Vec3> atoms;
  std::vector<LigandPoseBond> bonds;
  std::vector<std::array<std::uint32_t, 2>> bond_pairs;  // atom indices
  float atom_radius = 0.3f;
  float bond_radius = 0.15f;
  std::vector<LigandPose> poses;
};
// Points of one radius, colour and shape. `enabled` is the batch's
// visibility: a hidden batch keeps no GPU resources.
struct PointBatch {
  bool enabled = true;
  // World space, stored by whoever fills the batch (see point_batch_box):
  // the world bounds take it unchanged, and the shadow map is fitted to them,
  // so a point outside it may fall beyond the map's depth range and read as
  // shadowed.
  math::Aabb box;
  // Three f32 per point, shared and immutable; `count` rows are drawn.
  std::shared_ptr<const std::vector<float>> positions;
  std::uint32_t count = 0;
  float radius = 1.0f;
  std::uint32_t color = 0xFFFFFFFFu;  // RGBA8, red in the low byte
  std::uint32_t shape = 0;            // 0 flat disc, 1 analytic sphere
  std::uint64_t dataset = 0;
  // When present, picked row r stands for source row (*row_remap)[r].
  std::shared_ptr<const std::vector<std::uint64_t>> row_remap;
};
// The box of points given as three f32 each, grown by `radius` on every
// axis. Non-finite points and a trailing partial triple are skipped; no
// finite point gives the empty box.
math::Aabb point_batch_box(std::span<const float> positions, float radius);

// A rigid body of spheres and capsules in instance space, shared by every
// instance batch that draws it. `bound_radius` is the culling radius of one
// instance around its translation at unit scale; `dataset` names the pages
// of its parts.
struct TemplateSphere {
  std::array<float, 3> centre{};
  float radius = 0.0f;
};
struct TemplateCapsule {
  std::array<float, 3> start{};
  float radius = 0.0f;
  std::array<float, 3> end{};
};
struct AnalyticTemplate {
  std::vector<TemplateSphere> spheres;
  std::vector<TemplateCapsule> capsules;
  float bound_radius = 0.0f;
  std::uint64_t dataset = 0;
};
// The 32-byte placement of one instance, as the shaders read it.
struct RigidTransform {
  std::array<float, 4> translation_scale{};         // translation, uniform scale
  std::array<float, 4> orientation{0, 0, 0, 1.0f};  // unit quaternion (x, y, z, w)
};
static_assert(sizeof(RigidTransform) == 32);
// Copies of one template, each placed by a rigid transform. `enabled` is
// the batch's visibility: a hidden batch keeps no GPU resources.
struct InstanceBatch {
  bool enabled = true;
  math::Aabb box;  // world space
  std::shared_ptr<const AnalyticTemplate> templ;
  // Shared and immutable; `count` rows are drawn.
  std::shared_ptr<const std::vector<RigidTransform>> transforms;
  std::uint32_t count = 0;
  std::uint32_t color = 0xFFFFFFFFu;  // RGBA8, red in the low byte
  std::uint64_t dataset = 0;
  // When present, picked instance r stands for source row (*row_remap)[r].
  std::shared_ptr<const std::vector<std::uint64_t>> row_remap;
};
// One end of a relation: a fixed world point, a row of a scene source
// (atoms of a placed structure, points, instances or template parts), or a
// sphere centre or capsule midpoint of one instance's analytic template.
struct WorldPoint {
  std::array<float, 3> position{};
  friend bool operator==(const WorldPoint&, const WorldPoint&) = default;
};
struct SourceRow {
  RowDomain domain = RowDomain::atoms(StructureHandle{});
  std::uint32_t row = 0;
  friend bool operator==(const SourceRow&, const SourceRow&) = default;
};
struct TemplateAnchor {
  InstanceBatchHandle batch{};
  std::uint32_t instance_row = 0;
  std::uint32_t element = 0;  // spheres first, then capsules
  friend bool operator==(const TemplateAnchor&, const TemplateAnchor&) = default;
};
// The variant index is the endpoint's tag: 0 world, 1 source row, 2 template.
using RelationEndpoint = std::variant<WorldPoint, SourceRow, TemplateAnchor>;
struct Relation {
  RelationEndpoint start;
  RelationEndpoint end;
};
// A batch of relations drawn as glyph strokes. `dataset` is the owner key
// under which the picking pages file the batch's page.
struct RelationBatch {
  bool visible = true;
  std::shared_ptr<const std::vector<Relation>> relations;  // shared and immutable
  std::uint32_t pattern = 0;                               // 0 solid, 1 dashed, 2 dotted, 3 spring
  float width = 1.0f;                                      // pixels
  std::uint32_t color = 0xFFFFFFFFu;                       // RGBA8, red in the low byte
  float opacity = 1.0f;
  float start_inset = 0.0f;  // pixels
  float end_inset = 0.0f;
  std::int8_t depth_mode = 0;  // above 0: drawn at the far plane depth
  std::uint64_t dataset = 0;
  // When present, picked row r stands for source row (*row_remap)[r].
  std::shared_ptr<const std::vector<std::uint64_t>> row_remap;
};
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
// Two transform frames of an instance batch and the factor between them;
// compared by the arrays' identity.
struct TemporalInstances {
  std::shared_ptr<const std::vector<RigidTransform>> start;
  std::shared_ptr<const std::vector<RigidTransform>> end;
  float alpha = 0.0f;
};
// Two position frames of a point batch (three f32 per point each) and the
// factor between them. New frames are new arrays: consumers compare the
// arrays' identity, not their contents.
struct TemporalPoints {
  std::shared_ptr<const std::vector<float>> start;
  std::shared_ptr<const std::vector<float>> end;
  float alpha = 0.0f;
};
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
