// GpuOverlays: the scene's screen overlays on the GPU, one record array and
// one indirect-argument block that the four overlay pipelines share.
// Repacked only when the store's overlay counter moved; the scale bars and
// axes follow the camera in the vertex programs, with no host work.
// Generic over the device type D.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/overlay_table.hpp"

namespace vexora::render {

template <class D>
struct GpuOverlays {
  using Buffer = typename D::Buffer;

  std::optional<std::uint64_t> counter;  // the overlay counter last packed
  std::vector<OverlayGpu> records;
  std::optional<Buffer> overlays;  // "screen overlay records"
  std::uint64_t capacity = 0;
  std::optional<Buffer> arguments;             // "screen overlay indirect arguments"
  std::uint32_t overlay_count = 0;             // records uploaded
  std::optional<typename D::BindGroup> group;  // "group2: screen overlays"

  // Repacks and uploads when the overlay counter moved; whether it did.
  template <class Q>
  RenderResult<bool> sync(const D& device, Q& queue, const core::Scene& scene,
                          const typename D::BindGroupLayout& layout) {
    using trevanix::core::err;
    const std::uint64_t now = scene.revisions()[core::kOverlaysRevision];
    if (counter == now) return false;
    overlay_table::pack(scene, records);
    const std::span<const std::byte> bytes = std::as_bytes(std::span(records));
    auto uploaded = GrowBuffer<D>::upload_bytes(device, queue, "screen overlay records", bytes,
                                                overlays, capacity);
    if (!uploaded.ok()) return err(std::move(uploaded).error());
    overlay_count =
        records.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(records.size());
    if (!arguments) {
      auto made = device.create_buffer(typename D::BufferDesc{
          "screen overlay indirect arguments", sizeof(DrawIndirectArgs), argument_usage<D>()});
      if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
      arguments.emplace(std::move(made).value());
    }
    const DrawIndirectArgs args{kQuadVertices, overlay_count, 0, 0};
    queue.write_buffer(*arguments, 0, grow_detail::bytes_of(&args, sizeof(args)));
    if (uploaded.value() || !group) {
      using Binding = typename D::BufferBinding;
      group.emplace(device.create_bind_group(
          typename D::BindGroupDesc{"group2: screen overlays", layout, {{0, Binding{*overlays}}}}));
    }
    counter = now;
    return true;
  }
};

}  // namespace vexora::render
