// Representation slots: one GpuSlot per (placed structure, representation)
// pair that draws something. The scene synchronisation plans them
// (SlotPlan) and adopts the plan into the slot list; the representation
// slot step builds and refreshes what each slot draws.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "vexora/core/representation/kind.hpp"
#include "vexora/core/representation/visual/program.hpp"
#include "vexora/core/storage/handle.hpp"
#include "vexora/render/engine/pipeline_cache.hpp"

// In their own namespace: the texture pool has a SlotKey of its own.
namespace vexora::render::slot_types {

// Structure index, structure generation, representation index,
// representation generation, compared in that order.
struct SlotKey {
  core::StructureHandle structure;
  core::RepresentationHandle representation;

  friend auto operator<=>(const SlotKey&, const SlotKey&) = default;
};

struct SlotPlan {
  core::StructureHandle structure;
  core::RepresentationHandle representation;
  std::uint64_t structure_position = 0;  // index in the GpuStructure list
  std::uint64_t sequence = 0;            // planning order, which is the draw order
  bool visible = true;

  SlotKey key() const { return SlotKey{structure, representation}; }
};

// A reference to data a slot has made resident; absent until it has.
template <class T>
using Resident = std::optional<std::shared_ptr<const T>>;

// A fresh slot has nothing built and every cached key unset. The fields
// below the adoption fields are those the scene core reads; the slot step
// owns and extends them.
template <class D>
struct GpuSlot {
  // Set by adoption.
  SlotKey key;
  std::uint64_t sequence = 0;
  std::uint64_t structure_position = 0;
  bool visible = true;

  // Built by the slot step.
  std::optional<typename D::Buffer> atom_records;
  std::optional<typename D::Buffer> bond_records;
  std::optional<typename D::Buffer> surface_data;
  std::optional<typename D::BindGroup> draw_bind_group;
  std::uint8_t draw_state = 0;   // 1 = drawn this frame
  std::uint8_t translucent = 0;  // bit 0
  core::RepresentationKind kind = core::RepresentationKind::Spacefill;
  // Bit 0 wire bonds, 1 clipping, 2 grid surface, 3 draw as spheres.
  std::uint8_t flags = 0;
  std::uint32_t atom_count = 0;
  std::uint32_t bond_count = 0;
  std::uint32_t cartoon_index_count = 0;
  std::optional<typename D::Buffer> cartoon_indices;
  std::optional<typename D::BindGroup> cartoon_bind_group;
  // One key per pipeline family, in family order.
  std::array<SpecializationKey, kPipelineFamilies.size()> specializations{};
  std::shared_ptr<const core::visual::VisualProgram> visual_program;

  static GpuSlot planned(const SlotPlan& plan) {
    GpuSlot slot;
    slot.key = plan.key();
    slot.adopt(plan);
    return slot;
  }

  // Takes the plan's placement and order; everything built stays.
  void adopt(const SlotPlan& plan) {
    structure_position = plan.structure_position;
    sequence = plan.sequence;
    visible = plan.visible;
  }
};

}  // namespace vexora::render::slot_types

namespace vexora::render {
using slot_types::GpuSlot;
using slot_types::SlotPlan;
}  // namespace vexora::render
