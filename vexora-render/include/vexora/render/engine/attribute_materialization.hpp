// Paged attribute columns and their timeline materializations. A resident
// column lives in the resident attribute arena; a materialization blends a
// column's start and end frames into a range of the materialization arena,
// where the visual evaluation then reads it in place of the raw column.
#pragma once

#include <array>
#include <cstdint>

#include "vexora/gpu/residency/paged_arena.hpp"
#include "vexora/render/engine/resident_payload_key.hpp"

namespace vexora::render {

// How the values of a column are laid out; None marks an entry that was
// made resident without a usable layout.
enum class AttributeLayout : std::uint8_t { None = 0, Dense = 1 };

struct ResidentAttributeColumn {
  std::uint64_t offset = 0;  // bytes in the resident attribute arena
  std::uint64_t bytes = 0;
  std::uint32_t value_width = 0;  // bytes per row, whole words
  std::uint32_t rows = 0;
  AttributeLayout layout = AttributeLayout::None;
  ResidentPayloadKey key;

  // A layout, whole-word values, and the rows within the column's bytes.
  bool valid() const {
    return layout != AttributeLayout::None && value_width != 0 && value_width % 4 == 0 &&
           std::uint64_t{rows} * value_width <= bytes;
  }
  // Columns that can be blended value by value.
  bool same_shape(const ResidentAttributeColumn& other) const {
    return layout == other.layout && value_width == other.value_width && rows == other.rows;
  }
};

// A request: materialize `column` as the blend of `start` and `end`.
struct AttributeMaterializationPlan {
  ResidentPayloadKey column;
  ResidentPayloadKey start;
  ResidentPayloadKey end;
  float weight = 0.0f;
};

struct MaterializationSource {
  ResidentAttributeColumn column;
  ResidentAttributeColumn start;
  ResidentAttributeColumn end;
};

struct ResidentAttributeMaterialization {
  ResidentPayloadKey key;
  gpu::ArenaAllocation allocation;
  std::uint32_t word_offset = 0;  // of the materialized values
  MaterializationSource source;
  float weight = 0.0f;
};

// What a visual evaluation reads for a column: the materialized range when
// one is resolved, else the raw resident column.
struct VisualAttributeColumn {
  ResidentPayloadKey key;
  std::uint64_t offset = 0;  // bytes, in the buffer `materialized` names
  std::uint64_t bytes = 0;
  std::uint32_t value_width = 0;
  std::uint32_t rows = 0;
  bool materialized = false;
};

// One materialization as the blending program reads it; bases are word
// indices (byte offset / 4).
struct AttributeMaterializationGpu {
  std::uint32_t output_base = 0;
  std::uint32_t start_base = 0;
  std::uint32_t end_base = 0;
  std::uint32_t rows = 0;
  std::uint32_t value_words = 0;
  float weight = 0.0f;
  std::array<std::uint32_t, 2> padding{};
};
static_assert(sizeof(AttributeMaterializationGpu) == 32);

// The arena geometry and the resolved-list capacity, fixed at construction.
struct MaterializationLimits {
  std::uint64_t page_size = 65536;
  std::uint32_t page_count = 256;
  std::uint32_t capacity = 1024;
};

}  // namespace vexora::render
