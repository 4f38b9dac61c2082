// The dynamic endpoints of relation rows: the resolver record of one row,
// the payload each endpoint kind stores in it, and the key that groups
// records into homogeneous streams, each resolved by one dispatch of one
// branch-free resolver entry point.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"

namespace vexora::render {

// One dynamic relation row, as the resolver program declares it.
struct RelationResolverGpu {
  std::array<float, 4> start{};  // start payload
  std::array<float, 4> end{};    // end payload
  // Glyph row receiving the points, relation index within its batch, 0, 0.
  std::array<std::uint32_t, 4> output{};
  std::array<std::uint32_t, 4> reserved{};

  friend bool operator==(const RelationResolverGpu&, const RelationResolverGpu&) = default;
};
static_assert(sizeof(RelationResolverGpu) == 64);

// Records per 256 bytes: every stream starts on such a boundary so that it
// can be bound as a buffer range.
inline constexpr std::uint32_t kResolverRecordsPerBlock = 4;

// How an endpoint is resolved; the resolver pipeline of a stream is
// start kind x 4 + end kind.
enum class ResolverKind : std::uint8_t { World = 0, Point = 1, Atom = 2, Rigid = 3 };

// The scene source an endpoint reads: RowDomain kind, handle index and
// generation.
struct StreamSource {
  std::uint32_t domain = 0;
  std::uint32_t index = 0;
  std::uint32_t generation = 0;

  core::RowDomain row_domain() const;
  friend auto operator<=>(const StreamSource&, const StreamSource&) = default;
};

// Ordered by start kind, end kind, start source, end source; an absent
// source (a world endpoint) orders first.
struct StreamKey {
  ResolverKind start_kind = ResolverKind::World;
  ResolverKind end_kind = ResolverKind::World;
  std::optional<StreamSource> start_source;
  std::optional<StreamSource> end_source;

  friend auto operator<=>(const StreamKey&, const StreamKey&) = default;
};

// A stream's place in the flattened resolver table.
struct StreamPlan {
  StreamKey key;
  std::uint32_t first = 0;  // first record
  std::uint32_t count = 0;  // records

  friend bool operator==(const StreamPlan&, const StreamPlan&) = default;
};

// A batch's handle as picking pages and row ranges key it: generation in
// the high word.
inline std::uint64_t handle_key(core::RelationBatchHandle handle) {
  const core::RawHandle raw = core::raw_of(handle);
  return std::uint64_t{raw.generation} << 32 | raw.index;
}

inline std::uint8_t relation_pipeline(ResolverKind start, ResolverKind end) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(start) * 4 +
                                   static_cast<std::uint8_t>(end));
}

ResolverKind resolver_kind(const core::RelationEndpoint& endpoint);

// Absent for a world point; the row's domain for a source row; the
// instance batch (as Instances) for a template anchor.
std::optional<StreamSource> stream_source(const core::RelationEndpoint& endpoint);

// The vec4 an endpoint stores in its record: a world point as (x, y, z, 0);
// a source row as (0, 0, 0, row bits); a template anchor as the local
// sphere centre or capsule midpoint with the instance row's bits in w.
// A template anchor whose batch, template or element is missing fails with
// "dynamic relation source {} is not resident".
RenderResult<std::array<float, 4>> anchor_payload(const core::Scene& scene,
                                                  const core::RelationEndpoint& endpoint);

using StreamRecords = std::map<StreamKey, std::vector<RelationResolverGpu>>;

// Lays the streams out in key order into `table`, each padded in front with
// zero records to a multiple of kResolverRecordsPerBlock; one plan per
// stream. A table or stream longer than u32 records fails.
RenderResult<std::vector<StreamPlan>> flatten_streams(const StreamRecords& streams,
                                                      std::vector<RelationResolverGpu>& table);

}  // namespace vexora::render
