// When a representation slot rewrites its uniform records, and the cartoon
// clipping and caps of ribbon slots.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vexora/core/representation/representation.hpp"
#include "vexora/geometry/cartoon/ribbon_mesh.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/math/mat4.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/clip_caps.hpp"
#include "vexora/render/scene_gpu/color_uniforms.hpp"
#include "vexora/render/scene_gpu/representation_uniforms.hpp"
#include "vexora/render/scene_gpu/ribbon_uniforms.hpp"
#include "vexora/render/scene_gpu/slot_shading.hpp"
#include "vexora/render/scene_gpu/slot_snapshot.hpp"
#include "vexora/render/scene_gpu/slot_types.hpp"

namespace vexora::render {

inline constexpr std::uint64_t kRepresentationUniformBytes = sizeof(RepresentationUniforms);
inline constexpr std::uint64_t kColourUniformBytes = sizeof(ColorUniforms);
inline constexpr std::uint64_t kRibbonUniformBytes = sizeof(RibbonUniforms);

inline std::uint8_t slot_shading_bits(const core::Representation& representation) {
  return shading(representation).bits;
}

// Whether cuts through the representation are closed by caps.
inline bool has_caps(const core::Representation& representation) {
  return representation.clipping.enabled != 0 && representation.clipping.active_count() > 0;
}

// Caps for the whole cartoon mesh, cut in world space through `model`.
// The program reads one deformation record per vertex, so the cap vertices
// get static ones: past the end of the records it would read whatever the
// buffer held and move the caps with some unrelated spline.
inline void append_cartoon_caps(geometry::RibbonMesh& mesh,
                                const core::Representation& representation,
                                const std::array<float, 16>& model) {
  if (!has_caps(representation)) return;
  const CapSource source{0, mesh.vertices.size(), 0, mesh.indices.size()};
  append_caps(mesh.vertices, mesh.indices, source, math::Mat4{model}, representation.clipping);
  mesh.pad_static_deformations();
}

// Creates "cartoon clipping uniforms" when absent and writes the
// representation's ribbon record, with tube.y telling the programs whether
// the cartoon group binds the slot's posed vertices at 4.
template <class D, class Q>
RenderResult<void> sync_ribbon_clipping(const D& device, Q& queue, RibbonSlot<D>& ribbon,
                                        const core::Representation& representation) {
  if (!ribbon.clipping) {
    auto made = device.create_buffer(typename D::BufferDesc{
        "cartoon clipping uniforms", kRibbonUniformBytes,
        D::Values::usage_uniform | D::Values::usage_copy_dst});
    if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
    ribbon.clipping.emplace(std::move(made).value());
  }
  RibbonUniforms record = RibbonUniforms::from(representation);
  record.tube[1] = ribbon.poses_bound() ? 1.0f : 0.0f;
  ribbon.poses_announced = ribbon.poses_bound();
  queue.write_buffer(*ribbon.clipping, 0,
                     std::span<const std::byte>(reinterpret_cast<const std::byte*>(&record),
                                                sizeof(record)));
  return {};
}

// Writes both records when the slot was never synchronised, the quality
// flag, the current coordinates or the structure's revision changed;
// otherwise only when the presentation or the overlay volume changed.
template <class D>
template <class Q>
RenderResult<void> slot_types::GpuSlot<D>::sync_uniforms(Q& queue,
                                                         const core::Representation& representation,
                                                         const math::Aabb& bounds,
                                                         const SlotSnapshot& fresh,
                                                         bool presentation_changed,
                                                         const std::optional<OverlayGrid>& overlay_grid) {
  const bool write =
      !snapshot || snapshot->quality != fresh.quality ||
      snapshot->current_coordinates != fresh.current_coordinates ||
      snapshot->gpu_structure_revision != fresh.gpu_structure_revision || presentation_changed ||
      snapshot->overlay_revision != fresh.overlay_revision;
  if (!write || !representation_uniforms || !colour_uniforms) return {};
  const RepresentationUniforms uniforms =
      RepresentationUniforms::for_quality(representation, bounds, overlay_grid, fresh.quality);
  queue.write_buffer(*representation_uniforms, 0,
                     std::span<const std::byte>(reinterpret_cast<const std::byte*>(&uniforms),
                                                sizeof(uniforms)));
  const ColorUniforms colours = ColorUniforms::from(
      representation, ColorPropertyColumn{colour_property_column[0], colour_property_column[1]});
  queue.write_buffer(*colour_uniforms, 0,
                     std::span<const std::byte>(reinterpret_cast<const std::byte*>(&colours),
                                                sizeof(colours)));
  return {};
}

}  // namespace vexora::render
