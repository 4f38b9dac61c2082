// Spatial anchors of paged relations and the GPU locations the chunk
// residency resolves them to. An anchor is an explicit point, a logical row
// of a placed chunk, point batch or instance batch, or a part of a placed
// instance's analytic template; it resolves only while what it names is
// resident.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "vexora/render/scene_gpu/analytic_instances.hpp"

namespace vexora::render {

using Mat4 = std::array<float, 16>;  // column-major

enum class AnchorTarget : std::uint8_t { ChunkRow = 0, PointRow = 1, InstanceRow = 2 };

// A logical row of the placement that `occurrence` names.
struct RowAnchor {
  std::uint64_t dataset = 0;
  std::uint64_t chunk = 0;
  std::uint64_t occurrence = 0;
  std::uint64_t row = 0;
  AnchorTarget target = AnchorTarget::ChunkRow;

  friend bool operator==(const RowAnchor&, const RowAnchor&) = default;
};

// Part `part` of the template of the instance at logical row `row` of the
// instance placement `occurrence`: spheres first, then capsules.
struct TemplatePartAnchor {
  std::uint64_t dataset = 0;
  std::uint64_t chunk = 0;
  std::uint64_t occurrence = 0;
  std::uint64_t row = 0;
  std::uint32_t part = 0;

  friend bool operator==(const TemplatePartAnchor&, const TemplatePartAnchor&) = default;
};

using SpatialAnchor = std::variant<Vec3, RowAnchor, TemplatePartAnchor>;

struct PagedRelation {
  SpatialAnchor start;
  SpatialAnchor end;
};

enum class ResidentRowKind : std::uint8_t { StructureAtoms = 0, Points = 1 };

// A row of a resident structure chunk or point batch: its coordinates are
// three f32 at coordinate_offset + 12 x local_row of the resident arena.
struct ResidentRowLocation {
  ResidentRowKind kind = ResidentRowKind::StructureAtoms;
  std::uint32_t local_row = 0;
  std::uint64_t coordinate_offset = 0;  // bytes
  std::uint64_t byte_length = 0;        // rows x 12
  Mat4 model_to_world{};

  friend bool operator==(const ResidentRowLocation&, const ResidentRowLocation&) = default;
};

// An instance of a resident instance batch. Its transform is interpolated
// between the two timeline frames with `weight`; without a timeline both
// frames are the batch's own transforms.
struct ResidentInstanceLocation {
  std::uint32_t instance_row = 0;
  Vec3 local_offset{};
  std::uint64_t start_offset = 0;  // bytes of the frames' transforms
  std::uint64_t end_offset = 0;
  std::uint64_t byte_size = 0;  // 32 bytes per instance
  float weight = 0.0f;

  friend bool operator==(const ResidentInstanceLocation&,
                         const ResidentInstanceLocation&) = default;
};

using ResolvedAnchor = std::variant<Vec3, ResidentRowLocation, ResidentInstanceLocation>;

}  // namespace vexora::render
