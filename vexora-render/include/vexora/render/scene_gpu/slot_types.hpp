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
#include <vector>

#include "vexora/core/representation/kind.hpp"
#include "vexora/core/representation/representation.hpp"
#include "vexora/core/representation/visual/program.hpp"
#include "vexora/core/storage/handle.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/render/engine/pipeline_cache.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/placement_acceleration.hpp"
#include "vexora/render/scene_gpu/record_key.hpp"
#include "vexora/render/scene_gpu/representation_uniforms.hpp"
#include "vexora/render/scene_gpu/slot_snapshot.hpp"
#include "vexora/render/scene_gpu/surface_field_key.hpp"
#include "vexora/render/scene_gpu/sync/selection_bounds.hpp"
#include "vexora/render/scene_gpu/visibility_key.hpp"
#include "vexora/render/scene_gpu/visual_slot.hpp"

namespace vexora::render {
template <class D>
struct SlotBindContext;  // slot_bindings.hpp
}  // namespace vexora::render

// In their own namespace: the texture pool has a SlotKey of its own.
namespace vexora::render::slot_types {

// The kinds drawn from a cartoon mesh rather than from atom records.
inline bool is_ribbon_kind(core::RepresentationKind kind) {
  using K = core::RepresentationKind;
  return kind == K::Cartoon || kind == K::Trace || kind == K::Tube || kind == K::Rocket ||
         kind == K::Twister || kind == K::PaperChain;
}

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

// The cartoon mesh of a ribbon slot: four uploads with their byte
// capacities, the draw arguments, the clipping uniforms, the cartoon group
// and the image's posed vertices. Buffers grow to powers of two and are
// never shrunk.
template <class D>
struct RibbonSlot {
  std::optional<typename D::Buffer> vertices;        // "cartoon vertices"
  std::optional<typename D::Buffer> indices;         // "cartoon indices"
  std::optional<typename D::Buffer> deformations;    // "cartoon GPU deformation recipes"
  std::optional<typename D::Buffer> radius_sources;  // "cartoon guide radius sources"
  std::uint64_t vertex_capacity = 0;
  std::uint64_t index_capacity = 0;
  std::uint64_t deformation_capacity = 0;
  std::uint64_t radius_source_capacity = 0;
  std::optional<typename D::Buffer> draw_arguments;  // "cartoon draw arguments"
  std::optional<typename D::Buffer> clipping;        // "cartoon clipping uniforms"
  std::optional<typename D::BindGroup> bind_group;   // "group2: cartoon representation"
  // Model-space boxes of runs of the uploaded vertices: where the mesh is
  // drawn as long as its deformation carries no vertex away from where it
  // was built. Absent before the first upload and when a vertex is not
  // finite.
  std::optional<std::vector<math::Aabb>> vertex_boxes;

  // The image's posed vertices (ribbon_poses.hpp), "cartoon posed
  // vertices", grown like the uploads; absent when they cannot be made.
  std::optional<typename D::Buffer> poses;
  std::uint64_t pose_capacity = 0;
  std::uint64_t posed_vertex_count = 0;
  // The group the pose program writes `poses` through, made with the
  // cartoon group over the same inputs.
  std::optional<typename D::BindGroup> pose_group;  // "ribbon poses"
  // What the clipping uniforms last told the programs of poses_bound(); a
  // sync makes them agree.
  bool poses_announced = false;
  // Set for every image; the frame prologue poses the slot and clears it.
  bool poses_pending = false;

  // The parts after this one when the mesh passes what one buffer may hold
  // (cartoon_mesh.hpp): each holds a stretch of the vertices and the
  // triangles over it, with its own uploads, draw arguments, groups and
  // poses. The clipping uniforms, the boxes and the pose flags above belong
  // to the first part and speak for all; a part's own are unused.
  std::vector<RibbonSlot<D>> further_parts;

  // Whether the cartoon groups bind `poses` at 4: they do exactly when
  // every part's group was made with a pose group, since one uniform tells
  // all of them.
  bool poses_bound() const {
    if (!pose_group) return false;
    for (const RibbonSlot<D>& part : further_parts) {
      if (!part.pose_group) return false;
    }
    return true;
  }

  // Calls `visit` on the first part, then on each further part in order.
  template <class F>
  void for_each_part(F&& visit) {
    visit(*this);
    for (RibbonSlot<D>& part : further_parts) visit(part);
  }
  template <class F>
  void for_each_part(F&& visit) const {
    visit(*this);
    for (const RibbonSlot<D>& part : further_parts) visit(part);
  }
};

// A fresh slot has nothing built and every cached key unset. Adoption sets
// the first four fields; the representation slot step owns the rest.
template <class D>
struct GpuSlot {
  // Set by adoption.
  SlotKey key;
  std::uint64_t sequence = 0;
  std::uint64_t structure_position = 0;
  bool visible = true;

  // Byte offsets of the atom draw, the bond draw and the record set's third
  // draw in the indirect-argument arena; absent until the record step gave
  // the slot's record key its arguments.
  std::array<std::optional<std::uint64_t>, 3> indirect_slots{};
  // Absent until the first successful sync; the next sync then compares.
  std::optional<SlotSnapshot> snapshot;
  VisualSlot<D> visual;
  std::optional<RecordKey> last_record_key;
  std::optional<VisibilityKey> visibility;
  // The key of the surface field the slot draws from; absent for every slot
  // that needs none. Kept while the slot cannot be resolved.
  std::optional<SurfaceFieldKey> surface_field_key;
  SelectionBoundsCache selection_bounds;
  // Single-instance acceleration of the hardware-quality path; it follows
  // the model matrix.
  PlacementAcceleration<D> placement_acceleration;

  // The record set drawn, borrowed from the record cache. Refreshed by every
  // slot sync before anything else, so they never outlive the cache entry:
  // a slot whose records are not resident this frame has none.
  const typename D::Buffer* atom_records = nullptr;
  const typename D::Buffer* bond_records = nullptr;
  // What the surface draw reads; a surface slot draws its atom records.
  const typename D::Buffer* surface_data = nullptr;

  std::optional<typename D::Buffer> representation_uniforms;  // "representation uniforms"
  std::optional<typename D::Buffer> colour_uniforms;          // "colour scheme uniforms"
  // (word offset, stride) of the colour property column; (0, 1): none.
  std::array<std::uint32_t, 2> colour_property_column{0, 1};

  // "group2: per-representation", the group every atom, bond and surface
  // draw binds.
  std::optional<typename D::BindGroup> draw_bind_group;
  std::optional<typename D::BindGroup> quality_bind_group;
  std::optional<typename D::BindGroup> atom_cull_group;
  std::optional<typename D::BindGroup> bond_cull_group;
  std::optional<typename D::BindGroup> visual_cull_group;
  RibbonSlot<D> ribbon;

  std::uint8_t draw_state = 0;   // 1 = drawn this frame
  std::uint8_t translucent = 0;  // bit 0
  core::RepresentationKind kind = core::RepresentationKind::Spacefill;
  // The slot's shading bits: 0 lines, 1 clipping, 2 grid surface, 3 an
  // opaque van der Waals or accessible surface drawn as spheres, 4 visual
  // program, 5 fragment-stage program.
  std::uint8_t flags = 0;
  std::uint32_t atom_count = 0;
  std::uint32_t bond_count = 0;
  std::uint32_t cartoon_index_count = 0;
  // One key per pipeline family, in family order.
  std::array<SpecializationKey, kPipelineFamilies.size()> specializations{};
  // The representation's program, copied by every slot sync.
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

  // Defined in slot_bindings.hpp. Each replaces the groups it builds and
  // leaves them as they are when an input is missing.
  void bind_representation(const SlotBindContext<D>& context);
  void bind_cull_input(const SlotBindContext<D>& context);
  void refresh_visual_bindings(const SlotBindContext<D>& context, const SlotSnapshot& fresh,
                               bool mesh_changed, bool visual_changed);
  // Defined in slot_uniform_sync.hpp; ribbon kinds never use it.
  template <class Q>
  RenderResult<void> sync_uniforms(Q& queue, const core::Representation& representation,
                                   const math::Aabb& bounds, const SlotSnapshot& fresh,
                                   bool presentation_changed,
                                   const std::optional<OverlayGrid>& overlay_grid);
};

}  // namespace vexora::render::slot_types

namespace vexora::render {
using slot_types::GpuSlot;
using slot_types::is_ribbon_kind;
using slot_types::RibbonSlot;
using slot_types::SlotPlan;
}  // namespace vexora::render
