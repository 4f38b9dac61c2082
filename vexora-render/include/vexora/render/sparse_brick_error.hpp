// SparseBrickError: failures of the sparse brick atlas and the brick working
// set. Nested errors of lower layers keep their own texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "vexora/gpu/error.hpp"
#include "vexora/gpu/residency/brick_page_table_error.hpp"
#include "vexora/gpu/residency/upload_ring.hpp"

namespace vexora::render {

class SparseBrickError {
 public:
  enum class Kind : std::uint8_t {
    InvalidAtlas = 0,
    ShapeMismatch = 1,      // brick
    PayloadSize = 2,        // brick, actual bytes, expected bytes
    SemanticsMismatch = 3,  // brick
    LifecycleCapacity = 4,  // capacity
    EvictionPending = 5,    // brick
    PageTable = 6,
    Upload = 7,
    Gpu = 8,
  };

  static SparseBrickError invalid_atlas() { return SparseBrickError(Kind::InvalidAtlas); }
  static SparseBrickError shape_mismatch(std::uint64_t brick);
  static SparseBrickError payload_size(std::uint64_t brick, std::uint64_t actual_bytes,
                                       std::uint64_t expected_bytes);
  static SparseBrickError semantics_mismatch(std::uint64_t brick);
  static SparseBrickError lifecycle_capacity(std::size_t capacity);
  static SparseBrickError eviction_pending(std::uint64_t brick);
  static SparseBrickError page_table(gpu::BrickPageTableError error);
  static SparseBrickError upload(gpu::UploadError error);
  static SparseBrickError gpu(gpu::GpuError error);

  Kind kind() const { return kind_; }
  // The brick, or the capacity of LifecycleCapacity; 0 for the others.
  std::uint64_t brick() const { return brick_; }
  // The nested error of PageTable, Upload or Gpu, when the kind holds a T.
  template <class T>
  const T* nested() const {
    return std::get_if<T>(&nested_);
  }

  std::string text() const;

  friend bool operator==(const SparseBrickError&, const SparseBrickError&) = default;

 private:
  using Nested =
      std::variant<std::monostate, gpu::BrickPageTableError, gpu::UploadError, gpu::GpuError>;

  explicit SparseBrickError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::uint64_t brick_ = 0;
  std::uint64_t actual_bytes_ = 0;
  std::uint64_t expected_bytes_ = 0;
  Nested nested_;
};

}  // namespace vexora::render
