/*
 * Builds the errors of sparse brick handling and turns them into messages. A factory creates the
 * error with its kind, then fills just the fields that kind's message needs: the brick number, the
 * byte counts, or a nested GPU error. text() later switches on the same kind and reads those
 * fields back, so a factory and its case in text() must be changed together.
 */
#include "vexora/render/sparse_brick_error.hpp"

#include <utility>

namespace vexora::render {

SparseBrickError SparseBrickError::shape_mismatch(std::uint64_t brick) {
  SparseBrickError e(Kind::ShapeMismatch);
  e.brick_ = brick;
  return e;
}

SparseBrickError SparseBrickError::payload_size(std::uint64_t brick, std::uint64_t actual_bytes,
                                                std::uint64_t expected_bytes) {
  SparseBrickError e(Kind::PayloadSize);
  e.brick_ = brick;
  e.actual_bytes_ = actual_bytes;
  e.expected_bytes_ = expected_bytes;
  return e;
}

SparseBrickError SparseBrickError::semantics_mismatch(std::uint64_t brick) {
  SparseBrickError e(Kind::SemanticsMismatch);
  e.brick_ = brick;
  return e;
}

SparseBrickError SparseBrickError::lifecycle_capacity(std::size_t capacity) {
  SparseBrickError e(Kind::LifecycleCapacity);
  // The capacity travels in brick_, not in a field of its own; text() prints it in the lifecycle
  // message, so for this kind the number is not a brick index.
  e.brick_ = capacity;
  return e;
}

SparseBrickError SparseBrickError::eviction_pending(std::uint64_t brick) {
  SparseBrickError e(Kind::EvictionPending);
  e.brick_ = brick;
  return e;
}

SparseBrickError SparseBrickError::page_table(gpu::BrickPageTableError error) {
  SparseBrickError e(Kind::PageTable);
  e.nested_ = error;
  return e;
}

SparseBrickError SparseBrickError::upload(gpu::UploadError error) {
  SparseBrickError e(Kind::Upload);
  e.nested_ = error;
  return e;
}

SparseBrickError SparseBrickError::gpu(gpu::GpuError error) {
  SparseBrickError e(Kind::Gpu);
  e.nested_ = std::move(error);
  return e;
}

std::string SparseBrickError::text() const {
  const std::string brick = std::to_string(brick_);
  switch (kind_) {
    case Kind::InvalidAtlas:
      return "invalid sparse brick atlas configuration";
    case Kind::ShapeMismatch:
      return "brick " + brick + " stored shape does not match the atlas";
    case Kind::PayloadSize:
      return "brick " + brick + " payload has " + std::to_string(actual_bytes_) +
             " bytes; expected " + std::to_string(expected_bytes_);
    case Kind::SemanticsMismatch:
      return "brick " + brick + " value semantics do not match the atlas";
    case Kind::LifecycleCapacity:
      return "sparse brick lifecycle capacity " + brick + " is exhausted";
    case Kind::EvictionPending:
      return "brick " + brick + " already has an eviction pending";
    case Kind::PageTable:
      // std::get throws std::bad_variant_access when nested_ holds another type, so this kind must
      // come with the error that page_table() stores. The upload and GPU cases depend on their
      // factories in the same way.
      return std::get<gpu::BrickPageTableError>(nested_).text();
    case Kind::Upload:
      return std::string(gpu::upload_error_text(std::get<gpu::UploadError>(nested_)));
    case Kind::Gpu:
      return std::get<gpu::GpuError>(nested_).text();
  }
  // Reached only when kind_ matches none of the cases; the message is then empty.
  return {};
}

}  // namespace vexora::render
