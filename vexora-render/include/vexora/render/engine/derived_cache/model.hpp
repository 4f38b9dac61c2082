// DerivedCacheKey and the ledger's entries: the value keys under which the
// owners of derived GPU products book them.
#pragma once

#include <compare>
#include <cstdint>
#include <variant>

#include "vexora/core/storage/handle.hpp"
#include "vexora/render/scene_gpu/record_key.hpp"
#include "vexora/render/scene_gpu/surface_field_key.hpp"
#include "vexora/render/scene_gpu/visibility_key.hpp"

namespace vexora::render {

// The attribute timeline materialization of the visual property table.
struct AttributeTimelineKey {
  std::uint32_t first = 0;
  std::uint32_t second = 0;

  friend auto operator<=>(const AttributeTimelineKey&, const AttributeTimelineKey&) = default;
};

// The resident payload of a paged attribute column, shared by the paged
// instance batches that read it. Members are in comparison order.
struct PagedAttributeKey {
  std::uint64_t dataset = 0;
  std::uint64_t chunk = 0;
  std::uint8_t payload_kind = 0;
  std::uint64_t payload_id = 0;

  friend auto operator<=>(const PagedAttributeKey&, const PagedAttributeKey&) = default;
};

struct PagedInstanceBatchKey {
  std::uint64_t identity = 0;

  friend auto operator<=>(const PagedInstanceBatchKey&, const PagedInstanceBatchKey&) = default;
};

// The acceleration data (bond hierarchy, ray-query boxes) of a record set,
// booked apart from the record set so that neither overwrites the other.
struct RecordAccelerationKey {
  RecordKey record;

  friend auto operator<=>(const RecordAccelerationKey&, const RecordAccelerationKey&) = default;
};

// The one indirect-argument arena of the GPU scene.
struct IndirectArenaKey {
  friend auto operator<=>(const IndirectArenaKey&, const IndirectArenaKey&) = default;
};

// The alternative index is the kind, and kinds order first: the variant's
// own comparison gives exactly the key order.
using DerivedCachePayload =
    std::variant<RecordKey, VisibilityKey, SurfaceFieldKey, AttributeTimelineKey,
                 core::PointBatchHandle, core::InstanceBatchHandle, PagedAttributeKey,
                 PagedInstanceBatchKey, RecordAccelerationKey, IndirectArenaKey>;

struct DerivedCacheKey {
  enum class Kind : std::uint8_t {
    Records = 0,
    Visibility = 1,
    SurfaceField = 2,
    AttributeTimeline = 3,
    PointBatch = 4,
    InstanceBatch = 5,
    PagedAttribute = 6,
    PagedInstanceBatch = 7,
    RecordAcceleration = 8,
    IndirectArena = 9,
  };

  DerivedCachePayload payload;

  Kind kind() const { return static_cast<Kind>(payload.index()); }

  friend std::strong_ordering operator<=>(const DerivedCacheKey& a, const DerivedCacheKey& b) {
    return a.payload <=> b.payload;
  }
  // Order equality: record keys that only the order cannot tell apart are
  // one booking.
  friend bool operator==(const DerivedCacheKey& a, const DerivedCacheKey& b) {
    return (a <=> b) == 0;
  }
};

// Eviction classes, cheapest (dropped first) lowest.
namespace eviction_class {
inline constexpr std::uint8_t kVisibility = 0;
inline constexpr std::uint8_t kRecords = 1;
inline constexpr std::uint8_t kAcceleration = 2;
inline constexpr std::uint8_t kSurfaceField = 3;
inline constexpr std::uint8_t kTimeline = 4;
}  // namespace eviction_class

struct DerivedCacheEntry {
  DerivedCacheKey key;
  std::uint64_t bytes = 0;       // the product's size as its owner counts it
  std::uint64_t last_frame = 0;  // frame stamp of the last retain
  std::uint8_t eviction_class = 0;
};

}  // namespace vexora::render
