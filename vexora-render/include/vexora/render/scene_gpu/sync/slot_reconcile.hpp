// Slot planning: which (structure, representation) pairs get a GpuSlot and
// in which draw order, and the adoption of that plan into the slot list. A
// slot whose key stays planned keeps everything it has built; adoption is a
// merge of two key-sorted sequences, so it costs a sort of each and never
// compares every slot with every plan.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/scene_gpu/slot_types.hpp"
#include "vexora/render/scene_gpu/structure.hpp"

namespace vexora::render {

struct RepresentationOrder {
  std::uint16_t order = 0;
  core::RepresentationHandle handle;

  // By order value, then handle index, then generation.
  friend auto operator<=>(const RepresentationOrder&, const RepresentationOrder&) = default;
};

// Every live representation that targets a stored selection, sorted.
void order_representations(const core::Scene& scene, std::vector<RepresentationOrder>& out);

// One plan per (representation in `order`, structure in list order) whose
// selection picks at least one atom of that live structure; `sequence`
// counts the plans. `structures` holds the GpuStructure list's handles.
template <class Structures>
void plan_slots(const core::Scene& scene, std::span<const RepresentationOrder> order,
                const Structures& structures, std::vector<SlotPlan>& plans) {
  plans.clear();
  for (const RepresentationOrder& entry : order) {
    const core::StoredRepresentation* stored = scene.representations.get(entry.handle);
    if (stored == nullptr) continue;
    const std::optional<core::SelectionHandle> selection = stored->selection();
    if (!selection) continue;
    std::uint64_t position = 0;
    for (const auto& structure : structures) {
      const core::StructureHandle handle = structure.structure;
      const std::uint64_t index = position++;
      const core::PlacedStructure* placed = scene.structure(handle);
      if (placed == nullptr) continue;
      const core::AtomSelection* atoms = scene.selection_for(*selection, handle);
      if (atoms == nullptr || atoms->count(placed->atom_count()) == 0) continue;
      plans.push_back(SlotPlan{handle, entry.handle, index,
                               static_cast<std::uint64_t>(plans.size()), stored->visible});
    }
  }
}

// Replaces `slots` by one slot per plan: a slot whose key is planned again
// keeps what it built and takes the plan's position, sequence and
// visibility; other planned keys get fresh slots; the rest are dropped. The
// result is sorted by sequence (the draw order). `plans` ends up sorted by
// key; `spare` is working storage, left empty.
template <class D>
void adopt_planned_slots(std::vector<GpuSlot<D>>& slots, std::vector<SlotPlan>& plans,
                         std::vector<GpuSlot<D>>& spare) {
  spare.clear();
  std::swap(spare, slots);
  const auto by_key = [](const auto& a, const auto& b) { return a.key < b.key; };
  std::sort(spare.begin(), spare.end(), by_key);
  std::sort(plans.begin(), plans.end(),
            [](const SlotPlan& a, const SlotPlan& b) { return a.key() < b.key(); });
  auto old = spare.begin();
  for (const SlotPlan& plan : plans) {
    const slot_types::SlotKey key = plan.key();
    while (old != spare.end() && old->key < key) ++old;
    if (old != spare.end() && old->key == key) {
      old->adopt(plan);
      slots.push_back(std::move(*old));
      ++old;
    } else {
      slots.push_back(GpuSlot<D>::planned(plan));
    }
  }
  spare.clear();
  std::sort(slots.begin(), slots.end(),
            [](const GpuSlot<D>& a, const GpuSlot<D>& b) { return a.sequence < b.sequence; });
}

}  // namespace vexora::render
