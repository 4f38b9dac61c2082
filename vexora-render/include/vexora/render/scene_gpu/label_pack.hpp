// Host packing of the scene's label objects into glyph, guide and marker
// records and one header per label: the order they compete for screen
// space in (priority, then slot), their anchors, and the geometry of the
// distance, angle and dihedral measurements.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/math/vec3.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"  // RenderResult
#include "vexora/render/scene_gpu/label_types.hpp"

namespace vexora::render {

// The kind Label in the top four bits of an entity id.
inline constexpr std::uint32_t kLabelEntityBits = 0x30000000u;

// What packing needs of one GPU structure: its handle and its picking page
// token for the kind Label. A structure without one is not resident.
struct LabelStructure {
  core::StructureHandle structure;
  std::uint32_t label_token = 0xFFFFFFFFu;
};

// The colour, entity id and page token a stroke is drawn with.
struct LabelStyleWord {
  std::uint32_t color = 0;  // RGBA8, red in the low byte
  std::uint32_t entity = 0;
  std::uint32_t page = 0;
};

namespace label_pack {

// Appends one glyph record per character of `text`, 11 px apart and
// centred on the projected anchor plus `offset`; returns the text box
// (low x, low y, high x, high y) relative to the projected anchor. The
// colour's alpha byte is ignored: glyphs are opaque.
std::array<float, 4> pack_text(std::vector<LabelGpu>& records, math::Vec3 anchor,
                               std::string_view text, std::uint32_t color, std::uint32_t entity,
                               std::uint32_t page, std::array<float, 2> offset);

// The label objects of `scene` packed in declutter order. Labels whose
// structure is not in `structures`, or whose selection anchor cannot be
// resolved, are skipped. Fails, leaving both lists as they were cleared,
// when a slot index is beyond the picking row limit.
RenderResult<void> pack_labels(const core::Scene& scene, std::span<const LabelStructure> structures,
                               std::vector<LabelHeaderGpu>& headers,
                               std::vector<LabelGpu>& records);

}  // namespace label_pack

namespace label_geometry {

// Appends 20 guide segments of width 1.3 px along the arc of `angle`
// radians about `axis` from centre + radius * start; returns the point of
// step 10 (the arc's midpoint). An axis of squared length below 0.5 (no
// plane to turn in) gives 20 zero-length segments at the start point,
// which is also returned.
math::Vec3 arc(std::vector<LabelGpu>& records, math::Vec3 centre, math::Vec3 start, math::Vec3 axis,
               const LabelStyleWord& style, float angle, float radius);

}  // namespace label_geometry

}  // namespace vexora::render
