// The bind groups of a representation slot: which resource sits at which
// binding of the per-representation, quality-tracing, cull and cartoon
// groups, and the fallbacks when a resource is absent. A group whose inputs
// are missing is not built and the slot keeps the group it had, so a frame
// with a gap draws what it drew before (or nothing, for a new slot).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexora/core/representation/kind.hpp"
#include "vexora/render/scene_gpu/asset_arena.hpp"
#include "vexora/render/scene_gpu/gpu_asset.hpp"
#include "vexora/render/scene_gpu/ribbon_poses.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/slot_types.hpp"
#include "vexora/render/scene_gpu/structure.hpp"

namespace vexora::render {

// Each cull group sees 256 bytes of the argument arena at a draw's offset.
inline constexpr std::uint64_t kDrawArgumentWindow = 256;

// Everything the bind operations of one slot read, gathered by the slot
// sync. Pointers are null where the resource does not exist this frame.
template <class D>
struct SlotBindContext {
  const D& device;
  const typename D::Buffer* atom_records = nullptr;
  const typename D::Buffer* bond_records = nullptr;
  const typename D::Buffer* source_to_compact = nullptr;
  const GpuStructure<D>* structure = nullptr;
  const typename D::Buffer* visible_atoms = nullptr;
  const typename D::Buffer* visible_bonds = nullptr;
  const typename D::Buffer* cull_counts = nullptr;
  const typename D::BindGroupLayout* per_representation = nullptr;
  const typename D::BindGroupLayout* quality_tracing = nullptr;
  const typename D::BindGroupLayout* cartoon = nullptr;
  const typename D::BindGroupLayout* ribbon_poses = nullptr;
  const typename D::BindGroupLayout* atom_cull = nullptr;
  const typename D::BindGroupLayout* bond_cull = nullptr;
  const typename D::BindGroupLayout* visual_cull = nullptr;
  const typename D::Buffer* frame_uniforms = nullptr;
  const typename D::Buffer* screen_tiles = nullptr;
  const typename D::Buffer* indirect_arena = nullptr;
  const typename D::Buffer* asset_arena = nullptr;
  // Binding 10 and 11: the slot's surface field and its normals, else the
  // scene's placeholder views; binding 12: the scalar-overlay volume, else
  // the placeholder field view.
  const typename D::TextureView* surface_field = nullptr;
  const typename D::TextureView* surface_normals = nullptr;
  const typename D::TextureView* overlay = nullptr;
  // The packed bond hierarchy of the record key's acceleration entry.
  const typename D::Buffer* bond_hierarchy = nullptr;
  const typename D::Buffer* visual_properties = nullptr;
  const typename D::Buffer* visual_instructions = nullptr;
  const typename D::Buffer* visual_parameters = nullptr;
};

namespace slot_binding_detail {

template <class D>
using EntryOf = typename decltype(std::declval<typename D::BindGroupDesc>().entries)::value_type;

template <class D>
EntryOf<D> whole(std::uint32_t binding, const typename D::Buffer& buffer) {
  return EntryOf<D>{binding, typename D::BufferBinding{buffer}};
}

template <class D>
EntryOf<D> range(std::uint32_t binding, const typename D::Buffer& buffer, std::uint64_t offset,
                 std::uint64_t size) {
  return EntryOf<D>{binding, typename D::BufferRangeBinding{buffer, offset, size}};
}

template <class D>
EntryOf<D> view(std::uint32_t binding, const typename D::TextureView& texture) {
  return EntryOf<D>{binding, typename D::TextureViewBinding{texture}};
}

// The bytes of an asset-arena allocation: whole pages, so a range never
// ends inside a record; at least one word, as a binding cannot be empty.
inline std::uint64_t allocation_bytes(const gpu::ArenaAllocation& a) {
  const std::uint64_t bytes = std::uint64_t{a.pages} * kAssetArenaPageBytes;
  return bytes == 0 ? 4 : bytes;
}

// Whether the structure draws its own coordinates (a trajectory plays)
// rather than its asset's.
template <class D>
bool own_coordinates(const GpuStructure<D>& s) {
  return s.has_trajectory && s.interpolated && s.previous_interpolated;
}

template <class D>
bool own_hierarchy(const GpuStructure<D>& s) {
  return s.placement_bvh && s.bvh_nodes && s.bvh_indices.buffer();
}

// The asset's coordinates, whatever the structure plays.
template <class D>
std::optional<EntryOf<D>> base_coordinates(std::uint32_t binding, const SlotBindContext<D>& c) {
  const GpuStructure<D>& s = *c.structure;
  if (!s.asset || c.asset_arena == nullptr) return std::nullopt;
  return range<D>(binding, *c.asset_arena, s.asset->coordinates.offset,
                  allocation_bytes(s.asset->coordinates));
}

// Current or previous coordinates: the structure's own buffer while it is
// in use, else the asset's range of the immutable arena. Nothing when
// neither exists.
template <class D>
std::optional<EntryOf<D>> coordinates(std::uint32_t binding, const SlotBindContext<D>& c,
                                      bool previous) {
  const GpuStructure<D>& s = *c.structure;
  if (own_coordinates(s))
    return whole<D>(binding, previous ? *s.previous_interpolated : *s.interpolated);
  return base_coordinates(binding, c);
}

template <class D>
std::optional<EntryOf<D>> hierarchy(std::uint32_t binding, const SlotBindContext<D>& c,
                                    bool indices) {
  const GpuStructure<D>& s = *c.structure;
  if (own_hierarchy(s)) return whole<D>(binding, indices ? *s.bvh_indices.buffer() : *s.bvh_nodes);
  if (!s.asset || c.asset_arena == nullptr) return std::nullopt;
  const gpu::ArenaAllocation& a = indices ? s.asset->bvh_indices : s.asset->bvh_nodes;
  return range<D>(binding, *c.asset_arena, a.offset, allocation_bytes(a));
}

// Collects entries; any absent one spoils the group.
template <class D>
struct EntryList {
  std::vector<EntryOf<D>> entries;
  bool complete = true;

  void add(std::optional<EntryOf<D>> entry) {
    if (entry) {
      entries.push_back(std::move(*entry));
    } else {
      complete = false;
    }
  }
  void add(std::uint32_t binding, const typename D::Buffer* buffer) {
    if (buffer != nullptr) {
      entries.push_back(whole<D>(binding, *buffer));
    } else {
      complete = false;
    }
  }
  void add(std::uint32_t binding, const std::optional<typename D::Buffer>& buffer) {
    add(binding, buffer ? &*buffer : nullptr);
  }
  void add_view(std::uint32_t binding, const typename D::TextureView* texture) {
    if (texture != nullptr) {
      entries.push_back(view<D>(binding, *texture));
    } else {
      complete = false;
    }
  }
};

template <class D>
std::optional<typename D::BindGroup> make_group(const D& device, std::string_view label,
                                                const typename D::BindGroupLayout* layout,
                                                EntryList<D>& list) {
  if (!list.complete || layout == nullptr) return std::nullopt;
  return device.create_bind_group(
      typename D::BindGroupDesc{std::string(label), *layout, std::move(list.entries)});
}

template <class D>
bool has_visual_arenas(const SlotBindContext<D>& c) {
  return c.visual_properties != nullptr && c.visual_instructions != nullptr &&
         c.visual_parameters != nullptr;
}

template <class D>
bool has_visual_buffers(const VisualSlot<D>& v) {
  return v.results && v.configuration && v.fragment_program;
}

}  // namespace slot_binding_detail

// The 20 entries of the slot's "group2: per-representation" group; not
// complete when a resource is missing. A slot without colour uniforms gets
// its representation uniforms at 18, a uniform block of the layout's kind.
template <class D>
slot_binding_detail::EntryList<D> per_representation_entries(const GpuSlot<D>& slot,
                                                             const SlotBindContext<D>& c) {
  namespace d = slot_binding_detail;
  d::EntryList<D> rep;
  if (c.structure == nullptr || !c.structure->model_transform || !slot.representation_uniforms) {
    rep.complete = false;
    return rep;
  }
  const typename D::Buffer& uniforms = *slot.representation_uniforms;
  const typename D::Buffer& colour = slot.colour_uniforms ? *slot.colour_uniforms : uniforms;
  rep.add(0, c.atom_records);
  rep.add(d::coordinates(1, c, false));
  rep.add(2, c.structure->model_transform);
  rep.add(3, c.bond_records);
  rep.add(4, c.visible_atoms);
  rep.add(5, c.visible_bonds);
  rep.add(d::hierarchy(6, c, false));
  rep.add(d::hierarchy(7, c, true));
  rep.add(8, c.source_to_compact);
  rep.add(9, &uniforms);
  rep.add_view(10, c.surface_field);
  rep.add_view(11, c.surface_normals);
  rep.add_view(12, c.overlay);
  rep.add(d::coordinates(13, c, true));
  rep.add(14, c.cull_counts);
  rep.add(16, slot.visual.results);
  rep.add(17, slot.visual.fragment_program);
  rep.add(18, &colour);
  rep.add(19, c.visual_properties);
  rep.add(20, slot.visual.configuration);
  return rep;
}

// The 14 entries of the slot's "group2: quality tracing" group. Binding 21
// is the packed bond hierarchy of the record key's acceleration entry, else
// the structure's atom hierarchy nodes.
template <class D>
slot_binding_detail::EntryList<D> quality_tracing_entries(const GpuSlot<D>& slot,
                                                          const SlotBindContext<D>& c) {
  namespace d = slot_binding_detail;
  d::EntryList<D> tracing;
  if (c.structure == nullptr || !c.structure->model_transform || !slot.representation_uniforms) {
    tracing.complete = false;
    return tracing;
  }
  const typename D::Buffer& uniforms = *slot.representation_uniforms;
  const typename D::Buffer& colour = slot.colour_uniforms ? *slot.colour_uniforms : uniforms;
  tracing.add(0, c.atom_records);
  tracing.add(d::coordinates(1, c, false));
  tracing.add(2, c.structure->model_transform);
  tracing.add(d::hierarchy(6, c, false));
  tracing.add(d::hierarchy(7, c, true));
  tracing.add(8, c.source_to_compact);
  tracing.add(9, &uniforms);
  tracing.add(14, c.cull_counts);
  tracing.add(16, slot.visual.results);
  tracing.add(17, slot.visual.fragment_program);
  tracing.add(18, &colour);
  tracing.add(19, c.visual_properties);
  tracing.add(20, slot.visual.configuration);
  if (c.bond_hierarchy != nullptr) {
    tracing.add(21, c.bond_hierarchy);
  } else {
    tracing.add(d::hierarchy(21, c, false));
  }
  return tracing;
}

template <class D>
void slot_types::GpuSlot<D>::bind_representation(const SlotBindContext<D>& c) {
  namespace d = slot_binding_detail;
  if (c.structure == nullptr || !d::has_visual_arenas(c) || !d::has_visual_buffers(visual) ||
      !c.structure->model_transform || !representation_uniforms) {
    return;
  }
  auto rep = per_representation_entries(*this, c);
  auto per_representation =
      d::make_group(c.device, "group2: per-representation", c.per_representation, rep);
  if (!per_representation) return;
  auto tracing = quality_tracing_entries(*this, c);
  auto quality = d::make_group(c.device, "group2: quality tracing", c.quality_tracing, tracing);
  draw_bind_group = std::move(per_representation);
  if (quality) quality_bind_group = std::move(quality);
}

template <class D>
void slot_types::GpuSlot<D>::bind_cull_input(const SlotBindContext<D>& c) {
  namespace d = slot_binding_detail;
  if (c.structure == nullptr || !c.structure->model_transform || c.indirect_arena == nullptr ||
      !indirect_slots[0] || !indirect_slots[1] || !d::has_visual_arenas(c) ||
      !d::has_visual_buffers(visual)) {
    return;
  }
  const typename D::Buffer& model = *c.structure->model_transform;
  const auto atom_arguments =
      d::range<D>(4, *c.indirect_arena, *indirect_slots[0], kDrawArgumentWindow);
  const auto bond_arguments =
      d::range<D>(5, *c.indirect_arena, *indirect_slots[1], kDrawArgumentWindow);

  d::EntryList<D> atoms;
  atoms.add(0, c.atom_records);
  atoms.add(2, c.visible_atoms);
  atoms.add(atom_arguments);
  atoms.add(bond_arguments);
  atoms.add(6, c.cull_counts);
  atoms.add(7, c.frame_uniforms);
  atoms.add(8, &model);
  atoms.add(d::coordinates(9, c, false));
  atoms.add(10, c.screen_tiles);
  atoms.add(14, visual.results);
  atoms.add(15, visual.configuration);
  if (auto group = d::make_group(c.device, "atom cull slot", c.atom_cull, atoms)) {
    atom_cull_group = std::move(group);
  }

  d::EntryList<D> bonds;
  bonds.add(0, c.atom_records);
  bonds.add(1, c.bond_records);
  bonds.add(2, c.visible_atoms);
  bonds.add(3, c.visible_bonds);
  bonds.add(atom_arguments);
  bonds.add(bond_arguments);
  bonds.add(6, c.cull_counts);
  bonds.add(7, c.frame_uniforms);
  bonds.add(8, &model);
  bonds.add(d::coordinates(9, c, false));
  bonds.add(14, visual.results);
  bonds.add(15, visual.configuration);
  if (auto group = d::make_group(c.device, "bond cull slot", c.bond_cull, bonds)) {
    bond_cull_group = std::move(group);
  }

  d::EntryList<D> evaluation;
  evaluation.add(0, c.atom_records);
  evaluation.add(2, c.visible_atoms);
  evaluation.add(atom_arguments);
  evaluation.add(8, &model);
  evaluation.add(d::coordinates(9, c, false));
  evaluation.add(11, c.visual_instructions);
  evaluation.add(12, c.visual_parameters);
  evaluation.add(13, c.visual_properties);
  evaluation.add(14, visual.results);
  evaluation.add(15, visual.configuration);
  if (auto group = d::make_group(c.device, "visual cull slot", c.visual_cull, evaluation)) {
    visual_cull_group = std::move(group);
  }
}

// The group the pose program writes one part's posed vertices through: the
// deformation inputs the cartoon group would bind (with the first part's
// clipping uniforms), the poses at 14. None while the part has no poses or
// an input is missing.
template <class D>
std::optional<typename D::BindGroup> ribbon_pose_group(
    const RibbonSlot<D>& r, const std::optional<typename D::Buffer>& clipping,
    const SlotBindContext<D>& c) {
  namespace d = slot_binding_detail;
  if (!r.poses || r.posed_vertex_count == 0) return std::nullopt;
  d::EntryList<D> pose;
  pose.add(0, r.vertices);
  pose.add(3, clipping);
  pose.add(d::coordinates(4, c, false));
  pose.add(d::coordinates(5, c, true));
  pose.add(6, r.deformations);
  pose.add(d::base_coordinates(7, c));
  pose.add(13, r.radius_sources);
  pose.add(d::range<D>(14, *r.poses, 0, bound_pose_bytes(r)));
  return d::make_group(c.device, "ribbon poses", c.ribbon_poses, pose);
}

namespace slot_binding_detail {

// One part's cartoon group, binding `pose_group`'s poses at 4 when given.
template <class D>
std::optional<typename D::BindGroup> cartoon_part_group(
    const GpuSlot<D>& slot, const RibbonSlot<D>& part, const SlotBindContext<D>& c,
    const std::optional<typename D::BindGroup>& pose_group) {
  const RibbonSlot<D>& r = slot.ribbon;
  EntryList<D> cartoon;
  cartoon.add(0, part.vertices);
  cartoon.add(1, part.indices);
  cartoon.add(2, c.structure->model_transform);
  cartoon.add(3, r.clipping);
  if (pose_group) {
    cartoon.add(range<D>(4, *part.poses, 0, bound_pose_bytes(part)));
  } else {
    cartoon.add(coordinates(4, c, false));
  }
  cartoon.add(coordinates(5, c, true));
  cartoon.add(6, part.deformations);
  cartoon.add(base_coordinates(7, c));
  cartoon.add(8, slot.visual.results);
  cartoon.add(9, c.visual_instructions);
  cartoon.add(10, c.visual_parameters);
  cartoon.add(11, c.visual_properties);
  cartoon.add(12, slot.visual.configuration);
  cartoon.add(13, part.radius_sources);
  return make_group(c.device, "group2: cartoon representation", c.cartoon, cartoon);
}

}  // namespace slot_binding_detail

// The cartoon group of every part, and the pose groups with them; all left
// as they are while any input of a cartoon group is missing. With pose
// groups the cartoon groups bind the posed vertices at 4 in place of the
// current coordinates, which their programs then do not read. One uniform
// tells every part's program which it reads, so the parts bind poses all
// or none.
template <class D>
void bind_cartoon(GpuSlot<D>& slot, const SlotBindContext<D>& c) {
  namespace d = slot_binding_detail;
  RibbonSlot<D>& r = slot.ribbon;
  if (c.structure == nullptr || !c.structure->model_transform || !d::has_visual_arenas(c) ||
      !d::has_visual_buffers(slot.visual)) {
    return;
  }
  const std::size_t count = 1 + r.further_parts.size();
  std::vector<std::optional<typename D::BindGroup>> pose_groups(count);
  bool every_pose = true;
  std::size_t k = 0;
  r.for_each_part([&](const RibbonSlot<D>& part) {
    pose_groups[k] = ribbon_pose_group(part, r.clipping, c);
    every_pose = every_pose && pose_groups[k].has_value();
    ++k;
  });
  if (!every_pose) {
    for (auto& group : pose_groups) group.reset();
  }
  std::vector<std::optional<typename D::BindGroup>> groups(count);
  k = 0;
  bool complete = true;
  r.for_each_part([&](const RibbonSlot<D>& part) {
    groups[k] = d::cartoon_part_group(slot, part, c, pose_groups[k]);
    complete = complete && groups[k].has_value();
    ++k;
  });
  if (!complete) return;
  k = 0;
  r.for_each_part([&](RibbonSlot<D>& part) {
    part.bind_group = std::move(groups[k]);
    part.pose_group = std::move(pose_groups[k]);
    ++k;
  });
  // What the new groups bind at 4 holds nothing yet.
  const bool bound = r.poses_bound();
  r.for_each_part([bound](RibbonSlot<D>& part) { part.poses_pending = bound; });
}

// Ribbon kinds rebuild their cartoon group when the slot was never synced,
// a visual arena was replaced, the mesh changed or the visual slot changed;
// other kinds rebind everything when the visual slot changed.
template <class D>
void slot_types::GpuSlot<D>::refresh_visual_bindings(const SlotBindContext<D>& c,
                                                     const SlotSnapshot& fresh, bool mesh_changed,
                                                     bool visual_changed) {
  if (is_ribbon_kind(kind)) {
    const bool arenas_replaced = !snapshot ||
                                 snapshot->property_generation != fresh.property_generation ||
                                 snapshot->instruction_generation != fresh.instruction_generation ||
                                 snapshot->parameter_generation != fresh.parameter_generation;
    bool ungrouped = false;
    ribbon.for_each_part(
        [&ungrouped](const RibbonSlot<D>& part) { ungrouped = ungrouped || !part.bind_group; });
    if (arenas_replaced || mesh_changed || visual_changed || ungrouped) {
      bind_cartoon(*this, c);
    }
    return;
  }
  if (visual_changed) {
    bind_representation(c);
    bind_cull_input(c);
  }
}

}  // namespace vexora::render
