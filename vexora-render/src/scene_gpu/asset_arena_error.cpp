/*
 * Gathers the ways an asset arena can fail into one error type. Failures from the arena or the GPU
 * are kept whole and supply their own text, while the others are worded here.
 */
#include "vexora/render/scene_gpu/asset_arena_error.hpp"

#include <utility>

namespace vexora::render {

AssetArenaError AssetArenaError::arena(gpu::ArenaError error) {
  AssetArenaError e(Kind::Arena);
  // The kind and the alternative held in nested_ must agree, since text() picks the alternative by
  // kind and std::get throws on a mismatch.
  e.nested_ = error;
  return e;
}

AssetArenaError AssetArenaError::cannot_fit(std::uint64_t bytes, std::uint64_t capacity) {
  AssetArenaError e(Kind::CannotFit);
  e.bytes_ = bytes;
  e.capacity_ = capacity;
  return e;
}

AssetArenaError AssetArenaError::gpu(gpu::GpuError error) {
  AssetArenaError e(Kind::Gpu);
  e.nested_ = std::move(error);
  return e;
}

std::string AssetArenaError::text() const {
  switch (kind_) {
    case Kind::Arena:
      return std::get<gpu::ArenaError>(nested_).text();
    case Kind::CannotFit:
      return "immutable GPU arena cannot fit " + std::to_string(bytes_) + " bytes within " +
             std::to_string(capacity_) + " bytes";
    case Kind::SizeOverflow:
      return "immutable GPU arena size overflow";
    case Kind::Gpu:
      return std::get<gpu::GpuError>(nested_).text();
  }
  return {};
}

}  // namespace vexora::render
