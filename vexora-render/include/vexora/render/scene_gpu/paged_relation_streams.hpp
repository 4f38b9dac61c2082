// The resolver streams of paged relations: the key that groups the dynamic
// rows of resident relation chunks into homogeneous streams, the payload
// each resolved anchor stores, the glyph rows and ranges appended behind the
// scene's own relation rows, and the uniform blocks a paged stream owns.
//
// Paged sources are byte ranges of the resident arenas at offsets that are
// only multiples of 4 (coordinates) or 32 (instance transforms), below the
// alignment a storage binding needs. A range is bound from the 256-aligned
// offset at or below it, its size grown to match, and the resolver skips the
// difference, read from the endpoint's configuration uniform with the
// meaning the instance configuration gives these fields: `picking_style.w`
// is the first word (atom endpoint) or the first start-frame record (rigid
// endpoint), the bits of `bounds.w` the first end-frame record. Both are zero
// in every fallback and non-paged configuration.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "vexora/render/engine/paged_relation.hpp"
#include "vexora/render/engine/spatial_anchor.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/interaction_rows.hpp"
#include "vexora/render/scene_gpu/paged_relations.hpp"
#include "vexora/render/scene_gpu/relation_anchor.hpp"
#include "vexora/render/scene_gpu/structure.hpp"

namespace vexora::render {

enum class PagedEndpointKind : std::uint8_t { World = 0, ResidentRow = 1, ResidentInstance = 2 };

// What one endpoint of a paged stream shares with every other record of the
// stream. Fields compare in declaration order: kind, sub-kind, the source
// (a row: arena byte offset and length; an instance: timeline weight bits,
// the two frame offsets and their byte size), then the placement bit for bit.
struct PagedEndpointKey {
  PagedEndpointKind kind = PagedEndpointKind::World;
  std::uint8_t sub_kind = 0;  // ResidentRowKind of a row
  std::uint32_t weight_bits = 0;
  std::uint64_t offset = 0;      // row: coordinates; instance: start frame
  std::uint64_t end_offset = 0;  // instance: end frame
  std::uint64_t bytes = 0;
  std::array<std::uint32_t, 16> placement{};

  ResolverKind resolver() const;
  friend auto operator<=>(const PagedEndpointKey&, const PagedEndpointKey&) = default;
};

struct PagedStreamKey {
  PagedEndpointKey start;
  PagedEndpointKey end;

  // A resident point row is static: only instances (timelines) and
  // structure rows (trajectories) move under a stream.
  bool dynamic() const;
  friend auto operator<=>(const PagedStreamKey&, const PagedStreamKey&) = default;
};

struct PagedStreamPlan {
  PagedStreamKey key;
  std::uint32_t first = 0;  // first record in the flattened resolver table
  std::uint32_t count = 0;

  friend bool operator==(const PagedStreamPlan&, const PagedStreamPlan&) = default;
};

// The key and the record payload of a resolved anchor: a world point
// (x, y, z, 0), a resident row (0, 0, 0, local row bits), a resident
// instance (local offset, instance row bits).
struct PagedEndpoint {
  PagedEndpointKey key;
  std::array<float, 4> payload{};
};
PagedEndpoint paged_endpoint(const ResolvedAnchor& anchor);

using PagedStreamRecords = std::map<PagedStreamKey, std::vector<RelationResolverGpu>>;

// Appends one glyph row per resolved paged relation (`resolved`, in chunk
// order, as sync_paged_relations left them) to `rows`, one range per chunk
// that added rows (kind 2 with a visual descriptor, else 0, keyed by its
// occurrence), and a resolver record per row with a dynamic endpoint to the
// list of its stream. Fails when the rows no longer fit u32.
RenderResult<void> append_paged_rows(std::span<const ResidentRelationChunkPlacement> chunks,
                                     std::span<const PagedRelationRow> resolved,
                                     std::vector<InteractionGpu>& rows,
                                     std::vector<RelationRowRange>& ranges,
                                     PagedStreamRecords& streams);

// Lays the streams out in key order behind the records already in `table`,
// each starting on a 256-byte boundary with zero records in front.
RenderResult<std::vector<PagedStreamPlan>> flatten_paged_streams(
    const PagedStreamRecords& streams, std::vector<RelationResolverGpu>& table);

// A storage range bound from the aligned offset at or below its own.
struct AlignedRange {
  std::uint64_t offset = 0;   // multiple of kStorageRangeAlignment
  std::uint64_t size = 0;     // grown by the skipped bytes
  std::uint64_t skipped = 0;  // bytes in front of the range proper
};
// The largest storage offset alignment a WebGPU device may ask for, so a
// multiple of it binds on every device.
inline constexpr std::uint64_t kStorageRangeAlignment = 256;
AlignedRange aligned_storage_range(std::uint64_t offset, std::uint64_t size);

// "paged relation source model": M, its inverse, M, then 48 bytes of 0xFF.
ModelUniforms paged_source_model(const Mat4& placement);

// `RigidSourceConfig`, as the resolver reads it.
struct RigidSourceConfig {
  std::array<std::uint32_t, 4> counts{};
  std::array<std::uint32_t, 4> picking_style{};
  std::array<float, 4> bounds{};
};
static_assert(sizeof(RigidSourceConfig) == 48);
inline constexpr std::uint64_t kRigidTimelineWeightByte = 36;  // bounds.y
// "paged relation rigid timeline": bounds (0, weight, 1, end records
// skipped), the start records skipped in picking_style.w.
RigidSourceConfig paged_rigid_timeline(float weight, std::uint32_t start_skipped = 0,
                                       std::uint32_t end_skipped = 0);
// "paged relation source window", the configuration of a paged row
// endpoint: the words skipped in front of its coordinates, no interpolation.
RigidSourceConfig paged_row_window(std::uint32_t skipped_words);

// What the paged relations read of a resolved instance timeline.
struct PagedTimelineWeight {
  std::uint64_t start_offset = 0;  // bytes of the frames' transforms
  std::uint64_t end_offset = 0;
  float weight = 0.0f;
};

// The uniforms a paged stream owns, per endpoint: a "paged relation source
// model" of a row endpoint, and the configuration of a row ("paged relation
// source window") or an instance ("paged relation rigid timeline"), whose
// weight follows the timeline of the two frame offsets in the key.
template <class D>
struct PagedEndpointUniforms {
  std::optional<typename D::Buffer> model;
  std::optional<typename D::Buffer> configuration;
};
template <class D>
struct PagedStreamUniforms {
  PagedEndpointUniforms<D> start;
  PagedEndpointUniforms<D> end;
};

// The weight of the first timeline (anything with start_offset, end_offset
// and weight) whose frames are at `start` and `end`.
template <class Timelines>
std::optional<float> paged_timeline_weight(const Timelines& timelines, std::uint64_t start,
                                           std::uint64_t end) {
  for (const auto& timeline : timelines) {
    if (timeline.start_offset == start && timeline.end_offset == end) return timeline.weight;
  }
  return std::nullopt;
}

}  // namespace vexora::render
