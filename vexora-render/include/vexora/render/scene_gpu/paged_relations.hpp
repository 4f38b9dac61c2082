// The paged part of the relation table: one row per relation of a resident
// relation chunk, with its picking identity and both endpoints resolved
// through the chunk residency. Rebuilt only when its key changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vexora/core/scene/entity_kind.hpp"
#include "vexora/render/engine/paged_relation.hpp"
#include "vexora/render/engine/spatial_anchor.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/picking_row_limit.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"

namespace vexora::render {

inline constexpr std::string_view kPagedAnchorNotResident =
    "paged relation source occurrence is not resident";

struct PagedRelationRow {
  std::uint64_t occurrence = 0;
  std::uint32_t entity_id = 0;  // Relation kind, relation index in the chunk
  std::uint32_t page = 0;       // the chunk's Relation page token
  ResolvedAnchor start;
  ResolvedAnchor end;
};

// Changes whenever the resident relation chunks, the resident content, the
// picking tokens or the paged instance batches (whose transforms instance
// endpoints read) change.
struct PagedRelationKey {
  std::uint64_t resolved_revision = 0;
  std::uint64_t residency_generation = 0;
  std::uint64_t picking_epoch = 0;
  std::uint64_t instance_revision = 0;

  friend bool operator==(const PagedRelationKey&, const PagedRelationKey&) = default;
};

struct PagedRelationTable {
  std::vector<PagedRelationRow> rows;
  std::optional<PagedRelationKey> recorded;
};

// Plans one Relation page per resident relation chunk, then rebuilds the
// rows when `key` (taken after the pages are planned) differs from the
// recorded one. `resolve` maps a SpatialAnchor to an optional
// ResolvedAnchor. A failure leaves the key unrecorded so that the next
// frame repeats the work.
template <class Resolve>
RenderResult<void> sync_paged_relations(PagedRelationTable& table, PickPages& pages,
                                        std::span<const ResidentRelationChunkPlacement> chunks,
                                        PagedRelationKey key, const Resolve& resolve) {
  using trevanix::core::err;
  std::vector<ChunkPageEntry> requests;
  requests.reserve(chunks.size());
  for (const ResidentRelationChunkPlacement& chunk : chunks) {
    requests.push_back(ChunkPageEntry{chunk.first_row, chunk.rows, chunk.dataset, chunk.chunk,
                                      core::EntityKind::Relation});
  }
  std::size_t kept = pages.entity_pages().size();
  for (const PagePlan& plan : pages.chunk_pages()) {
    if (plan.kind != core::EntityKind::Relation) ++kept;
  }
  if (kept + requests.size() > pages.capacity()) {
    return err(RenderError::picking(PickingError(PickingError::Code::WorkingSetFull)));
  }
  auto synced = pages.sync_chunk_kind(requests, core::EntityKind::Relation);
  if (!synced.ok()) return err(std::move(synced).error());
  key.picking_epoch = pages.rebuild_epoch();
  if (table.recorded == key) return {};

  table.recorded.reset();
  table.rows.clear();
  std::size_t total = 0;
  for (const ResidentRelationChunkPlacement& chunk : chunks) {
    total += chunk.relations ? chunk.relations->size() : 0;
  }
  table.rows.reserve(total);
  for (const ResidentRelationChunkPlacement& chunk : chunks) {
    auto page = pages.page_for_chunk(chunk.dataset, chunk.chunk, core::EntityKind::Relation);
    if (!page) return err(RenderError::picking_owner_not_resident());
    if (!chunk.relations) continue;
    const std::vector<PagedRelation>& relations = *chunk.relations;
    for (std::size_t i = 0; i < relations.size(); ++i) {
      if (i > kPickingRowLimit) return err(RenderError::picking_entity_row(i));
      auto start = resolve(relations[i].start);
      if (!start) return err(RenderError::residency(kPagedAnchorNotResident));
      auto end = resolve(relations[i].end);
      if (!end) return err(RenderError::residency(kPagedAnchorNotResident));
      const std::uint32_t entity =
          (static_cast<std::uint32_t>(core::EntityKind::Relation) << 28) |
          static_cast<std::uint32_t>(i);
      table.rows.push_back(PagedRelationRow{chunk.occurrence, entity, *page, *start, *end});
    }
  }
  table.recorded = key;
  return {};
}

}  // namespace vexora::render
