// The engine's texture-pool step, run before every image: nothing when the
// pool was made for the current frame size, otherwise a new pool, new frame
// bindings and an empty temporal state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "trevanix/core/result.hpp"
#include "vexora/render/engine/temporal.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/graph/pool.hpp"
#include "vexora/render/passes/bindings.hpp"
#include "vexora/render/passes/registry.hpp"

namespace vexora::render {

// The engine's parts that the step reads and writes.
template <class D>
struct PoolParts {
  const D& device;
  std::span<const PassNode> nodes;
  std::span<const std::uint32_t> schedule;
  std::span<const TransientResourceDesc> resources;
  const PassRegistry<D>& registry;
  std::uint32_t width;  // the engine's frame size
  std::uint32_t height;
  std::optional<TransientPool<D>>& pool;
  std::optional<FrameBindings<D>>& bindings;
  TemporalState& temporal;
};

// True when the pool was rebuilt. A failed rebuild leaves neither pool nor
// bindings, so the next call starts from scratch; pool without bindings (a
// short table or a missing pass) is still a successful rebuild.
template <class D>
trevanix::core::Result<bool, RenderError> rebuild_pool_if_needed(PoolParts<D> parts) {
  if (parts.pool && parts.pool->width == parts.width && parts.pool->height == parts.height) {
    return false;
  }
  const SlotAssignment assignment = assign_slots(parts.nodes, parts.schedule, parts.resources);
  // The bindings refer to the pool's views: they go first.
  parts.bindings.reset();
  parts.pool.reset();
  // The new history textures hold nothing to reproject.
  parts.temporal.reset();
  auto pool = create_pool(parts.device, assignment, parts.resources, parts.width, parts.height);
  if (!pool.ok()) return trevanix::core::err(std::move(pool).error());
  parts.pool.emplace(std::move(pool).value());
  parts.bindings =
      build_frame_bindings(parts.device, *parts.pool, parts.resources.size(), parts.registry);
  return true;
}

}  // namespace vexora::render
