// GpuLabels: the scene's label objects on the GPU. The host packs one header
// per label and the glyph, guide and marker records of all of them; every
// frame one workgroup declutters the headers against screen tiles and
// copies the survivors' records into the visible array the label pipelines
// draw. Repacked only when the store's label or structure counter moved.
// Generic over the device type D.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexora/core/scene/entity_kind.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/label_pack.hpp"
#include "vexora/render/scene_gpu/label_types.hpp"

namespace vexora::render {

inline constexpr std::uint64_t kLabelOccupancyBytes = std::uint64_t{kLabelOccupancyWords} * 4;

template <class D>
struct GpuLabels {
  using Buffer = typename D::Buffer;

  // The store's label-object and structure counters of the last packing.
  std::optional<std::array<std::uint64_t, 2>> counters;
  std::vector<LabelHeaderGpu> headers;
  std::vector<LabelGpu> records;
  std::optional<Buffer> header_buffer;     // "label headers"
  std::optional<Buffer> record_buffer;     // "label source records"
  std::optional<Buffer> visible_buffer;    // "decluttered label records"
  std::optional<Buffer> occupancy_buffer;  // "label declutter occupancy"
  std::optional<Buffer> counts_buffer;     // "label logical counts"
  std::optional<Buffer> arguments;         // "label indirect arguments"
  std::uint64_t header_capacity = 0;
  std::uint64_t record_capacity = 0;
  std::uint64_t visible_capacity = 0;
  std::optional<typename D::BindGroup> declutter_group;  // "group2: label declutter"
  std::optional<typename D::BindGroup> visible_group;    // "group2: visible labels"
  // Non-zero: the frame uses the transparency passes.
  std::uint32_t label_count = 0;   // headers uploaded
  std::uint32_t record_count = 0;  // records uploaded

  // Repacks and uploads when either counter moved; whether it did. A
  // failure uploads nothing and keeps the counters, so the next frame
  // tries again.
  template <class Q, class S>
  RenderResult<bool> sync(const D& device, Q& queue, const core::Scene& scene,
                          std::span<const S> structures,
                          const typename D::BindGroupLayout& declutter_layout,
                          const typename D::BindGroupLayout& visible_layout);

  // Both bind groups, when all six buffers exist.
  void bind(const D& device, const typename D::BindGroupLayout& declutter_layout,
            const typename D::BindGroupLayout& visible_layout);
};

namespace label_table_detail {

inline std::uint32_t saturated(std::size_t n) {
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

// Makes `buffer` (at the growable size of `bytes`) when it is absent or
// smaller than `bytes`; true when made.
template <class D>
RenderResult<bool> ensure(const D& device, std::string_view label, std::uint64_t bytes,
                          std::uint32_t usage, std::optional<typename D::Buffer>& buffer,
                          std::uint64_t& capacity) {
  if (buffer && capacity >= bytes) return false;
  std::uint64_t size = 0;
  auto made = grow_detail::create(device, label, bytes, usage, size);
  if (!made.ok()) return trevanix::core::err(std::move(made).error());
  buffer.emplace(std::move(made).value());
  capacity = size;
  return true;
}

}  // namespace label_table_detail

template <class D>
template <class Q, class S>
RenderResult<bool> GpuLabels<D>::sync(const D& device, Q& queue, const core::Scene& scene,
                                      std::span<const S> structures,
                                      const typename D::BindGroupLayout& declutter_layout,
                                      const typename D::BindGroupLayout& visible_layout) {
  using label_table_detail::ensure;
  using label_table_detail::saturated;
  using trevanix::core::err;
  const std::array<std::uint64_t, 2> now{scene.revisions()[core::kLabelsRevision],
                                         scene.revisions()[core::kStructuresRevision]};
  if (counters == now) return false;

  std::vector<LabelStructure> slots;
  slots.reserve(structures.size());
  for (const S& s : structures) {
    slots.push_back(
        {s.structure, s.page_tokens[static_cast<std::size_t>(core::EntityKind::Label)]});
  }
  auto packed = label_pack::pack_labels(scene, slots, headers, records);
  if (!packed.ok()) return err(std::move(packed).error());

  constexpr std::uint32_t storage = D::Values::usage_storage | D::Values::usage_copy_dst;
  const std::span<const std::byte> header_bytes = std::as_bytes(std::span(headers));
  const std::span<const std::byte> record_bytes = std::as_bytes(std::span(records));
  bool recreated = false;
  auto h =
      ensure(device, "label headers", header_bytes.size(), storage, header_buffer, header_capacity);
  if (!h.ok()) return err(std::move(h).error());
  recreated |= h.value();
  auto r = ensure(device, "label source records", record_bytes.size(), storage, record_buffer,
                  record_capacity);
  if (!r.ok()) return err(std::move(r).error());
  recreated |= r.value();
  auto v = ensure(device, "decluttered label records", record_bytes.size(),
                  D::Values::usage_storage, visible_buffer, visible_capacity);
  if (!v.ok()) return err(std::move(v).error());
  recreated |= v.value();
  if (!occupancy_buffer) {
    auto made = device.create_buffer(typename D::BufferDesc{
        "label declutter occupancy", kLabelOccupancyBytes, D::Values::usage_storage});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    occupancy_buffer.emplace(std::move(made).value());
    recreated = true;
  }
  if (!counts_buffer) {
    auto made = device.create_buffer(
        typename D::BufferDesc{"label logical counts", sizeof(LabelCountsGpu),
                               D::Values::usage_uniform | D::Values::usage_copy_dst});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    counts_buffer.emplace(std::move(made).value());
    recreated = true;
  }
  const bool had_arguments = arguments.has_value();
  auto args = write_draw_args<D>(device, queue, "label indirect arguments", arguments);
  if (!args.ok()) return err(std::move(args).error());
  recreated |= !had_arguments;

  if (!header_bytes.empty()) queue.write_buffer(*header_buffer, 0, header_bytes);
  if (!record_bytes.empty()) queue.write_buffer(*record_buffer, 0, record_bytes);
  label_count = saturated(headers.size());
  record_count = saturated(records.size());
  const LabelCountsGpu counts{label_count, record_count, kLabelOccupancyWords, 0};
  queue.write_buffer(*counts_buffer, 0, grow_detail::bytes_of(&counts, sizeof(counts)));

  if (recreated || !declutter_group || !visible_group) {
    declutter_group.reset();
    visible_group.reset();
    bind(device, declutter_layout, visible_layout);
  }
  counters = now;
  return true;
}

template <class D>
void GpuLabels<D>::bind(const D& device, const typename D::BindGroupLayout& declutter_layout,
                        const typename D::BindGroupLayout& visible_layout) {
  if (!header_buffer || !record_buffer || !visible_buffer || !occupancy_buffer || !arguments ||
      !counts_buffer) {
    return;
  }
  using Binding = typename D::BufferBinding;
  declutter_group.emplace(
      device.create_bind_group(typename D::BindGroupDesc{"group2: label declutter",
                                                         declutter_layout,
                                                         {{0, Binding{*header_buffer}},
                                                          {1, Binding{*record_buffer}},
                                                          {2, Binding{*visible_buffer}},
                                                          {3, Binding{*occupancy_buffer}},
                                                          {4, Binding{*arguments}},
                                                          {5, Binding{*counts_buffer}}}}));
  visible_group.emplace(device.create_bind_group(typename D::BindGroupDesc{
      "group2: visible labels", visible_layout, {{0, Binding{*visible_buffer}}}}));
}

}  // namespace vexora::render
