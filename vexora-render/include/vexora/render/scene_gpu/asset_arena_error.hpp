// AssetArenaError: failures of the GPU scene's immutable asset arena.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "vexora/gpu/error.hpp"
#include "vexora/gpu/residency/paged_arena.hpp"

namespace vexora::render {

class AssetArenaError {
 public:
  enum class Kind : std::uint8_t { Arena = 0, CannotFit = 1, SizeOverflow = 2, Gpu = 3 };

  static AssetArenaError arena(gpu::ArenaError error);
  static AssetArenaError cannot_fit(std::uint64_t bytes, std::uint64_t capacity);
  static AssetArenaError size_overflow() { return AssetArenaError(Kind::SizeOverflow); }
  static AssetArenaError gpu(gpu::GpuError error);

  Kind kind() const { return kind_; }
  std::uint64_t bytes() const { return bytes_; }        // CannotFit; 0 otherwise
  std::uint64_t capacity() const { return capacity_; }  // CannotFit; 0 otherwise
  // The nested error of Arena or Gpu, when the kind holds a T.
  template <class T>
  const T* nested() const {
    return std::get_if<T>(&nested_);
  }

  std::string text() const;

  friend bool operator==(const AssetArenaError&, const AssetArenaError&) = default;

 private:
  explicit AssetArenaError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::uint64_t bytes_ = 0;
  std::uint64_t capacity_ = 0;
  std::variant<std::monostate, gpu::ArenaError, gpu::GpuError> nested_;
};

}  // namespace vexora::render
