// Typed identifiers of the scene document: each an unsigned 64-bit number in
// a type of its own, so a representation id never passes for a volume id.
// Plain values, totally ordered by their integer.
#pragma once

#include <compare>
#include <cstdint>

namespace vexora::api {

template <class Tag>
struct TypedId {
  std::uint64_t value = 0;

  friend auto operator<=>(const TypedId&, const TypedId&) = default;
};

using StructureId = TypedId<struct StructureIdTag>;
using RepresentationId = TypedId<struct RepresentationIdTag>;
using VolumeId = TypedId<struct VolumeIdTag>;
using AnnotationId = TypedId<struct AnnotationIdTag>;
using MeasurementId = TypedId<struct MeasurementIdTag>;
using ScientificInteractionId = TypedId<struct ScientificInteractionIdTag>;
using TrajectoryId = TypedId<struct TrajectoryIdTag>;

}  // namespace vexora::api
