// Relation batches of paged datasets as the chunk residency plans and
// resolves them: a placed occurrence of a relation batch payload, its
// relations (two spatial anchors each), its style and its visual
// descriptor (a visual program, its parameter values and the attribute
// columns it reads).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vexora/core/representation/visual/program.hpp"
#include "vexora/render/engine/resident_payload_key.hpp"
#include "vexora/render/engine/spatial_anchor.hpp"

namespace vexora::render {

struct RelationStyle {
  std::uint32_t pattern = 0;  // 0..3
  float width = 1.0f;
  std::uint32_t color = 0xFFFFFFFFu;  // RGBA8
  float opacity = 1.0f;
  float start_inset = 0.0f;
  float end_inset = 0.0f;
  std::int8_t depth_mode = 0;
};

// A column the descriptor reads, with the value width it expects.
struct VisualColumnRef {
  ResidentPayloadKey key;
  std::uint32_t value_width = 0;
};

// Column i is property i of the program. Parameter values beyond the
// program's own are ignored, missing ones take the program's defaults.
struct ChunkVisualDescriptor {
  std::vector<VisualColumnRef> columns;
  std::shared_ptr<const core::visual::VisualProgram> program;
  std::vector<core::visual::ParameterValue4> parameters;
};

struct RelationChunkPlacement {
  ResidentPayloadKey key;  // the RelationBatch payload
  std::uint64_t occurrence = 0;
  std::shared_ptr<const std::vector<PagedRelation>> relations;
  RelationStyle style;
  std::shared_ptr<const ChunkVisualDescriptor> visual;
};

// Where a resident relation batch's picking rows start and how many it has.
struct ResidentRelationBatch {
  std::uint64_t first_row = 0;
  std::uint32_t rows = 0;
  ResidentPayloadKey key;
};

struct ResidentRelationChunkPlacement {
  std::uint64_t dataset = 0;
  std::uint64_t chunk = 0;
  std::uint64_t occurrence = 0;
  std::uint64_t first_row = 0;  // of the picking page
  std::uint32_t rows = 0;
  std::shared_ptr<const std::vector<PagedRelation>> relations;
  RelationStyle style;
  std::shared_ptr<const ChunkVisualDescriptor> visual;
};

}  // namespace vexora::render
