// RenderError: the renderer's error, as a value whose display text reaches
// Python callers unchanged. Only the kinds that the scene values raise exist
// so far (hierarchy builds beyond a GPU index limit, atom rows beyond the
// picking limit, dataset failures); each keeps its place in the kind order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vexora/core/dataset/error.hpp"

namespace vexora::render {

// The high four bits of an entity id select a picking page, so atom rows that
// travel to the GPU as entity ids stay at or below this.
inline constexpr std::uint64_t kPickingRowLimit = 268'435'454;

class RenderError {
 public:
  // Values are the kinds' tags in the renderer's full kind order.
  enum class Kind : std::uint8_t {
    GpuLimit = 1,
    PickingEntityRow = 2,
    Dataset = 4,
  };

  // A table index beyond what the GPU can address, e.g. a failed hierarchy
  // build; what is a fixed phrase such as "BVH node table".
  static RenderError gpu_limit(std::string_view what, std::uint64_t index, std::uint32_t limit);
  // An atom row above kPickingRowLimit.
  static RenderError picking_entity_row(std::uint64_t row);
  static RenderError dataset(core::DatasetError error);

  Kind kind() const { return kind_; }
  const std::string& what() const { return what_; }      // GpuLimit; empty otherwise
  std::uint64_t index() const { return index_; }         // GpuLimit index or PickingEntityRow row
  std::uint32_t limit() const { return limit_; }         // GpuLimit; 0 otherwise
  const core::DatasetError* dataset_error() const {      // Dataset only
    return kind_ == Kind::Dataset ? &dataset_ : nullptr;
  }

  // The display text, e.g. "entity row 268435455 exceeds the GPU picking
  // limit 268435454".
  std::string text() const;

  friend bool operator==(const RenderError&, const RenderError&) = default;

 private:
  explicit RenderError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string what_;
  std::uint64_t index_ = 0;
  std::uint32_t limit_ = 0;
  core::DatasetError dataset_ = core::DatasetError::empty_row_span();
};

}  // namespace vexora::render
