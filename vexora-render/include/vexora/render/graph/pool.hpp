// TransientPool: the textures behind the transient frame resources. Each
// resource gets a lifetime over the schedule; resources with the same
// texture key whose lifetimes never meet share one slot, and each slot gets
// one texture at the frame size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/render/engine/graph_setup.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"

namespace vexora::render {

// The slot of a resource that no scheduled node uses.
inline constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

// Schedule positions, both inclusive.
struct Lifetime {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  // Sharing a boundary position counts: one pass may read the one resource
  // and write the other.
  bool overlaps(const Lifetime& other) const {
    return last >= other.first && other.last >= first;
  }
  friend bool operator==(const Lifetime&, const Lifetime&) = default;
};

struct SlotKey {
  std::uint32_t usage = 0;
  std::uint8_t format = 0;
  std::uint8_t size_class = 0;

  friend bool operator==(const SlotKey&, const SlotKey&) = default;
};

struct Slot {
  std::vector<Lifetime> lifetimes;
  SlotKey key;
};

struct SlotAssignment {
  std::vector<std::uint32_t> slot_of;  // by ResourceId; kNoSlot when unused
  std::vector<Slot> slots;
  std::vector<ResourceId> label_of;  // by slot: its lowest resource id
};

// First fit by key in resource id order. Ids outside the table (the output
// target among them) and schedule entries outside the node list are skipped;
// persistent resources that are used live over the whole schedule.
SlotAssignment assign_slots(std::span<const PassNode> nodes,
                            std::span<const std::uint32_t> schedule,
                            std::span<const TransientResourceDesc> resources);

struct TextureExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const TextureExtent&, const TextureExtent&) = default;
};

// 0: the frame; 1: one texel per 16 x 16 tile; 2: 2048 x 2048; 3: a quarter,
// at least one texel. Another class is sized like the frame.
TextureExtent texture_extent(std::uint8_t size_class, std::uint32_t width, std::uint32_t height);

template <class D>
struct PoolTexture {
  typename D::Texture texture;
  typename D::TextureView view;  // the default full view
};

template <class D>
struct TransientPool {
  std::vector<std::uint32_t> slot_of;  // by ResourceId
  std::vector<PoolTexture<D>> textures;  // by slot
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool has_slot(ResourceId id) const { return id < slot_of.size() && slot_of[id] != kNoSlot; }
  // The view of a resource's texture, or null without a slot.
  const typename D::TextureView* view(ResourceId id) const {
    return has_slot(id) ? &textures[slot_of[id]].view : nullptr;
  }
};

// One texture and its view per slot, in slot order, labelled by the slot's
// lowest-id resource. The first failure is returned and nothing is kept.
template <class D>
trevanix::core::Result<TransientPool<D>, RenderError> create_pool(
    const D& device, const SlotAssignment& assignment,
    std::span<const TransientResourceDesc> resources, std::uint32_t width,
    std::uint32_t height) {
  using V = typename D::Values;
  // The resource table numbers usages and formats as the backend does and
  // hands them over unchanged; a backend that numbers them otherwise must
  // not compile here.
  static_assert(V::texture_render_attachment == transient_usage::RENDER_ATTACHMENT &&
                V::texture_binding == transient_usage::TEXTURE_BINDING &&
                V::texture_copy_src == transient_usage::COPY_SRC);
  static_assert(V::format_rgba8_unorm == transient_format::Rgba8Unorm &&
                V::format_rgba16_float == transient_format::Rgba16Float &&
                V::format_rg16_float == transient_format::Rg16Float &&
                V::format_r8_unorm == transient_format::R8Unorm &&
                V::format_r32_uint == transient_format::R32Uint &&
                V::format_depth32_float == transient_format::Depth32Float);
  TransientPool<D> pool;
  pool.slot_of = assignment.slot_of;
  pool.width = width;
  pool.height = height;
  pool.textures.reserve(assignment.slots.size());
  for (std::size_t s = 0; s < assignment.slots.size(); ++s) {
    const SlotKey& key = assignment.slots[s].key;
    const TextureExtent extent = texture_extent(key.size_class, width, height);
    auto texture = device.create_texture(typename D::TextureDesc{
        std::string(resources[assignment.label_of[s]].name), extent.width, extent.height, 1,
        key.usage, key.format, V::dimension_2d});
    if (!texture.ok()) return trevanix::core::err(RenderError::gpu(std::move(texture).error()));
    auto view = device.create_texture_view(texture.value());
    pool.textures.push_back(PoolTexture<D>{std::move(texture).value(), std::move(view)});
  }
  return pool;
}

}  // namespace vexora::render
