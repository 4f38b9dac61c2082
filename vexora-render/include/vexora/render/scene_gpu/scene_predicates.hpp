// The questions the frame loop and the passes ask the GPU scene after its
// synchronisation: does anything need the transparency passes, and is the
// scene nothing but one very large opaque point set. Both are linear scans
// that stop at the first decisive entry, allocate nothing and touch no GPU
// object. Written over any scene type with the GPU scene's fields, so the
// rules can be exercised on host-only fields.
#pragma once

#include <cstdint>
#include <span>

#include "vexora/core/representation/kind.hpp"
#include "vexora/render/scene_gpu/draw_lists.hpp"

namespace vexora::render {

// At or above this many points (2^17) an opaque point set is "massive".
inline constexpr std::uint64_t kMassivePoints = std::uint64_t{1} << 17;

// The draw lists of a scene, over its slots and its specialised pipelines.
template <class Scene>
auto scene_draw_list(const Scene& scene, DrawListKind kind, std::uint8_t translucent,
                     std::size_t cartoon_family = kCartoonFamily) {
  using Slot = typename decltype(scene.slots)::value_type;
  return SlotDrawList(kind, std::span<const Slot>(scene.slots), scene.pipelines, translucent,
                      cartoon_family);
}

template <class Scene>
bool scene_has_translucency(const Scene& scene) {
  const auto& semantic = scene.semantic;
  // Glyphs and labels are always composited through the transparency passes.
  if (semantic.interactions.glyph_count != 0 || semantic.labels.label_count != 0) return true;
  for (const auto& batch : semantic.point_batches.batches) {
    if (batch.translucent) return true;
  }
  for (const auto& batch : semantic.instance_batches.batches) {
    if (batch.translucent) return true;
  }
  for (const auto& batch : scene.paged_instances) {
    if (batch.translucent) return true;
  }
  if (semantic.primitives.translucent || semantic.ligand_poses.translucent) return true;
  // Volumes are always composited, even fully opaque ones.
  if (!scene.volume_slots.empty()) return true;
  for (const auto& slot : scene.segmentation_slots) {
    if (slot.has_styles != 0) return true;
  }
  for (const auto& slot : scene.slots) {
    if (slot.draw_state == 1 && (slot.translucent & 1u) != 0) return true;
  }
  for (const auto& mesh : scene.mesh_slots) {
    if (mesh.translucent == 1 && mesh.index_count != 0) return true;
  }
  return false;
}

template <class Scene>
bool scene_is_massive_points_only(const Scene& scene) {
  const auto& semantic = scene.semantic;
  const auto& batches = semantic.point_batches.batches;

  // A massive source: plain point batches holding enough points together
  // (summed in 64 bits, so many large batches cannot wrap), or with no
  // batches one plain Points slot large enough on its own.
  std::uint64_t points = 0;
  for (const auto& batch : batches) {
    if (batch.translucent || batch.extra_draws != 0) return false;
    points += batch.point_count;
  }
  bool massive = false;
  if (!batches.empty()) {
    massive = points >= kMassivePoints;
  } else {
    for (const auto& slot : scene.slots) {
      if (slot.draw_state == 1 && slot.kind == core::RepresentationKind::Points &&
          slot.atom_count >= kMassivePoints && slot.flags == 0 && slot.translucent == 0) {
        massive = true;
        break;
      }
    }
  }
  if (!massive) return false;

  if (scene_has_translucency(scene)) return false;
  if (!semantic.instance_batches.batches.empty() || !scene.paged_instances.empty()) {
    return false;
  }
  const auto& chunks = scene.paged_chunks;
  if (!chunks.placements.empty() && chunks.buffers) return false;
  const auto& bonds = scene.paged_bonds;
  if (!bonds.placements.empty() && bonds.buffers) return false;
  if (!scene.segmentation_slots.empty() || semantic.interactions.glyph_count != 0) return false;
  for (const DrawListKind kind : {DrawListKind::Spheres, DrawListKind::Bonds,
                                  DrawListKind::Cartoon, DrawListKind::Surfaces}) {
    if (!scene_draw_list(scene, kind, 0).empty()) return false;
  }
  for (const auto& mesh : scene.mesh_slots) {
    if (mesh.translucent == 0 && mesh.index_count != 0 && mesh.vertices && mesh.indices) {
      return false;
    }
  }
  const auto& primitives = semantic.primitives;
  if (primitives.primitives && primitives.primitive_count > 0) return false;
  const auto& poses = semantic.ligand_poses;
  if (poses.bind_group && poses.indirect() && !poses.groups().empty()) return false;
  return true;
}

}  // namespace vexora::render
