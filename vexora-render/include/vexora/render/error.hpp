// RenderError: the renderer's one error type, a plain value whose display
// text reaches Python callers unchanged. Nested errors of lower layers show
// their own text, without a prefix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "vexora/core/dataset/error.hpp"
#include "vexora/core/scene/entity_kind.hpp"
#include "vexora/core/scene/rows.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/render/chunk_residency_error.hpp"
#include "vexora/render/gpu_index_error.hpp"
#include "vexora/render/picking_error.hpp"
#include "vexora/render/picking_row_limit.hpp"
#include "vexora/render/scene_gpu/asset_arena_error.hpp"
#include "vexora/render/sparse_brick_error.hpp"

namespace vexora::render {

// The index of a transient resource of the frame pass graph.
using ResourceId = std::uint32_t;

class RenderError {
 public:
  // The order is part of the type's meaning (it is the tag order).
  enum class Kind : std::uint8_t {
    Gpu = 0,
    GpuLimit = 1,
    PickingEntityRow = 2,
    Picking = 3,
    Dataset = 4,
    PickingOwnerNotResident = 5,
    PickingPageMissing = 6,
    DynamicRelationNotResident = 7,
    GpuIndex = 8,
    GraphCycle = 9,
    UndeclaredResource = 10,
    InvalidImageDimensions = 11,
    MissingSourceCapability = 12,
    InvalidSequence = 13,
    SequenceInFlightLimit = 14,
    InvalidFocusTarget = 15,
    ImageEncoding = 16,
    SessionEncoding = 17,
    Residency = 18,
    ChunkResidency = 19,
    SparseBrick = 20,
    ConflictingImmutableAssets = 21,
    SurfaceComponents = 22,
    AssetArena = 23,
    DataCount = 24,
  };

  // Parameters named what, reason and budget take a fixed phrase chosen by
  // the raising code; pass names and messages are built at run time.
  static RenderError gpu(gpu::GpuError error);
  // A table index beyond what the GPU can address, e.g. a failed hierarchy
  // build; what is a fixed phrase such as "BVH node table".
  static RenderError gpu_limit(std::string_view what, std::uint64_t index, std::uint32_t limit);
  // A row above kPickingRowLimit.
  static RenderError picking_entity_row(std::uint64_t row);
  static RenderError picking(PickingError error);
  static RenderError dataset(core::DatasetError error);
  static RenderError picking_owner_not_resident();
  static RenderError picking_page_missing(std::uint64_t dataset, core::EntityKind kind);
  static RenderError dynamic_relation_not_resident(core::RowDomain source);
  static RenderError gpu_index(GpuIndexError error);
  static RenderError graph_cycle(std::string pass);
  static RenderError undeclared_resource(std::string pass, ResourceId resource);
  static RenderError invalid_image_dimensions();
  static RenderError missing_source_capability(std::string_view what);
  static RenderError invalid_sequence(std::string_view reason);
  static RenderError sequence_in_flight_limit(std::uint8_t frames);
  static RenderError invalid_focus_target(std::string_view reason);
  static RenderError image_encoding(std::string message);
  static RenderError session_encoding(std::string message);
  static RenderError residency(std::string_view reason);
  static RenderError chunk_residency(ChunkResidencyError error);
  static RenderError sparse_brick(SparseBrickError error);
  // expected and found are asset identities, shown in hexadecimal.
  static RenderError conflicting_immutable_assets(std::uint64_t dataset, std::uint64_t expected,
                                                  std::uint64_t found);
  static RenderError surface_components(std::string_view reason);
  static RenderError asset_arena(AssetArenaError error);
  // A count that reaches past the data it counts, refused where the data
  // enters the GPU: `what` names the holder ("point batch") and `unit` what
  // it counts ("positions"), both fixed phrases; `index` is the holder's
  // slot index, `needed` what the count asks for, `held` what the data has.
  static RenderError data_count(std::string_view what, std::uint64_t index,
                                std::uint64_t needed, std::string_view unit, std::uint64_t held);

  Kind kind() const { return kind_; }
  // The text field: what, reason, pass name or message; empty for kinds
  // without one.
  const std::string& what() const { return what_; }
  // The first number: GpuLimit index, PickingEntityRow row, the dataset of
  // PickingPageMissing and ConflictingImmutableAssets, the resource of
  // UndeclaredResource, the frames of SequenceInFlightLimit; 0 otherwise.
  std::uint64_t index() const { return first_; }
  // The GpuLimit limit; 0 otherwise.
  std::uint32_t limit() const {
    return kind_ == Kind::GpuLimit ? static_cast<std::uint32_t>(second_) : 0;
  }
  // The expected and found identities of ConflictingImmutableAssets.
  std::uint64_t expected() const { return second_; }
  std::uint64_t found() const { return third_; }
  // The entity kind of PickingPageMissing.
  core::EntityKind entity_kind() const { return static_cast<core::EntityKind>(second_); }
  // The nested value of the kinds that carry one (a lower layer's error, or
  // the RowDomain of DynamicRelationNotResident), when it is a T; null
  // otherwise.
  template <class T>
  const T* nested() const {
    return std::get_if<T>(&nested_);
  }
  const core::DatasetError* dataset_error() const { return nested<core::DatasetError>(); }

  // The display text, e.g. "entity row 268435455 exceeds the GPU picking
  // limit 268435454".
  std::string text() const;

  friend bool operator==(const RenderError&, const RenderError&) = default;

 private:
  using Nested = std::variant<std::monostate, gpu::GpuError, PickingError, core::DatasetError,
                              core::RowDomain, GpuIndexError, ChunkResidencyError,
                              SparseBrickError, AssetArenaError>;

  explicit RenderError(Kind kind) : kind_(kind) {}
  std::string nested_text() const;

  Kind kind_;
  std::string what_;
  std::string unit_;  // DataCount only
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
  std::uint64_t third_ = 0;
  Nested nested_;
};

}  // namespace vexora::render
