// The layout of a frame-input bind group: one fragment-visible entry per
// transient resource it binds, its kind taken from the resource's format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "vexora/render/engine/graph_setup.hpp"

namespace vexora::render {

// An entry of a frame-input group that binds the shared sampler, not a
// texture.
inline constexpr ResourceId kSamplerEntry = 0xFFFFFFFEu;

// One fragment-visible entry per bound resource: a Depth32Float texture
// binds as a depth texture, R32Uint as an unsigned texture, other formats as
// filterable float textures, and the sampler entry as a filtering sampler.
template <class D>
typename D::BindGroupLayout frame_input_layout(const D& device, std::string label,
                                               std::span<const ResourceId> entries,
                                               std::span<const TransientResourceDesc> resources) {
  using V = typename D::Values;
  typename D::BindGroupLayoutDesc desc;
  desc.label = std::move(label);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    typename decltype(desc.entries)::value_type entry{};
    entry.binding = static_cast<std::uint32_t>(i);
    entry.visibility = V::stage_fragment;
    if (entries[i] == kSamplerEntry) {
      entry.kind = V::kind_sampler;
      entry.param = V::param_filtering;
    } else if (resources[entries[i]].format == transient_format::Depth32Float) {
      entry.kind = V::kind_depth_texture_2d;
    } else if (resources[entries[i]].format == transient_format::R32Uint) {
      entry.kind = V::kind_texture_2d;
      entry.param = V::param_uint;
    } else {
      entry.kind = V::kind_texture_2d;
      entry.param = V::param_float;
    }
    desc.entries.push_back(entry);
  }
  return device.create_bind_group_layout(desc);
}

}  // namespace vexora::render
