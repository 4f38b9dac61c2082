// Picking page planning for the non-paged part of the scene: one entity page
// per (dataset, kind) derived from the core store (for a structure: its
// atoms, its provider's bonds and its own bond list), made resident by
// PickPages::rebuild_pages, and the nine whole-structure page tokens handed
// to every GpuStructure (they travel to the shaders in its model record).
// Plans are rebuilt only when the picking key changes; tokens are refreshed
// every frame.
#pragma once

#include <cstdint>
#include <span>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"
#include "vexora/render/scene_gpu/structure.hpp"

namespace vexora::render {

inline constexpr std::uint64_t kStructureDigestFactor = 0x9E3779B97F4A7C15ull;

// digest := digest x factor + value over every occupied placed structure in
// slot order (dense part, then overflow), wrapping. The store keeps no
// per-structure change counter and never removes a structure, so the value
// folded is the structure's handle (generation in the high word): a new
// placement in any slot changes the digest. A structure that carries its own
// bond list then folds that list's length too, so the page its drawn bonds
// need follows a list given or resized after placement.
std::uint64_t structure_digest(const core::Scene& scene);

// The nine values that decide whether the entity pages must be re-planned:
// store identity, asset revision, structure digest, then the change counts
// of the pickable item collections (interaction edges, guides, labels,
// primitives and meshes, ligand poses, point/instance/relation batches). The
// collections without a revision counter only ever grow, so their insertion
// counts serve as one.
PickPages::EntitySignature picking_key(const core::Scene& scene);

// Re-plans the entity pages and makes them resident when the key changed;
// true when it did. On failure the key stays uncached (the next frame tries
// again) and plans appended so far stay until then.
RenderResult<bool> plan_entity_pages(PickPages& pages, const core::Scene& scene);

// Both steps: the plans, then the tokens of every structure. True when pages
// were re-planned or any structure's tokens changed (its model record is
// then rewritten by its next sync).
template <class D>
RenderResult<bool> plan_scene_pages(PickPages& pages, const core::Scene& scene,
                                    std::span<GpuStructure<D>> structures) {
  auto planned = plan_entity_pages(pages, scene);
  if (!planned.ok()) return trevanix::core::err(std::move(planned).error());
  bool changed = planned.value();
  for (GpuStructure<D>& s : structures) {
    const core::PlacedStructure* placed = scene.structure(s.structure);
    if (placed == nullptr) return trevanix::core::err(RenderError::picking_owner_not_resident());
    changed |= s.set_page_tokens(pages.entity_page_tokens(placed->asset.dataset_id()));
  }
  return changed;
}

}  // namespace vexora::render
