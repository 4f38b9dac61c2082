// GpuIndexError: an index that does not fit the GPU's 32-bit addressing or
// the picking row space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vexora/core/dataset/ids.hpp"

namespace vexora::render {

class GpuIndexError {
 public:
  enum class Kind : std::uint8_t { U32Limit = 0, PickingRow = 1 };

  // what: a fixed phrase chosen by the raising code, e.g. "visible row".
  static GpuIndexError u32_limit(std::string_view what, core::LogicalRow index);
  static GpuIndexError picking_row(std::uint64_t row);

  Kind kind() const { return kind_; }
  std::string_view what() const { return what_; }  // U32Limit; empty otherwise
  std::uint64_t index() const { return index_; }   // the logical row or the entity row

  std::string text() const;

  friend bool operator==(const GpuIndexError&, const GpuIndexError&) = default;

 private:
  GpuIndexError(Kind kind, std::string_view what, std::uint64_t index)
      : kind_(kind), what_(what), index_(index) {}

  Kind kind_;
  std::string_view what_;
  std::uint64_t index_;
};

}  // namespace vexora::render
