/*
 * Lets transient resources share textures within a frame. Each resource gets a lifetime spanning
 * the first to last schedule position that reads or writes it; resources are then placed, in id
 * order, into the first slot with an equal key and no overlapping lifetime. A separate function
 * turns a size class into texture dimensions.
 */
#include "vexora/render/graph/pool.hpp"

#include <algorithm>

namespace vexora::render {

namespace {

// Rounds up without adding to value first, which could overflow: 33 by 16 is 2 with a remainder,
// so 3. The divisor must not be zero.
std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) {
  return value / divisor + (value % divisor != 0 ? 1u : 0u);
}

}  // namespace

SlotAssignment assign_slots(std::span<const PassNode> nodes,
                            std::span<const std::uint32_t> schedule,
                            std::span<const TransientResourceDesc> resources) {
  const std::size_t count = resources.size();
  std::vector<std::optional<Lifetime>> lifetimes(count);
  auto visit = [&](ResourceId id, std::uint32_t position) {
    // Ids without a description are ignored, which also keeps the index below in range.
    if (id >= count) return;
    auto& life = lifetimes[id];
    if (!life) {
      life = Lifetime{position, position};
    } else {
      life->first = std::min(life->first, position);
      life->last = std::max(life->last, position);
    }
  };
  for (std::size_t p = 0; p < schedule.size(); ++p) {
    // An entry naming no node is skipped but still takes up its position, so later positions don't
    // shift.
    if (schedule[p] >= nodes.size()) continue;
    const PassNode& node = nodes[schedule[p]];
    const auto position = static_cast<std::uint32_t>(p);
    for (ResourceId id : node.reads) visit(id, position);
    for (ResourceId id : node.writes) visit(id, position);
  }
  // History and other persistent contents must survive the whole frame and
  // into the next, so nothing else may ever use their texture.
  const std::uint32_t last =
      schedule.empty() ? 0u : static_cast<std::uint32_t>(schedule.size() - 1);
  for (std::size_t id = 0; id < count; ++id) {
    // A persistent resource that no scheduled pass touches has no lifetime to widen and gets no
    // slot.
    if (lifetimes[id] && resources[id].persistent != 0) lifetimes[id] = Lifetime{0, last};
  }

  SlotAssignment out;
  out.slot_of.assign(count, kNoSlot);
  for (std::size_t id = 0; id < count; ++id) {
    // Unused resources keep kNoSlot in slot_of.
    if (!lifetimes[id]) continue;
    const Lifetime life = *lifetimes[id];
    const SlotKey key{resources[id].usage, resources[id].format, resources[id].size_class};
    std::uint32_t chosen = kNoSlot;
    // First fit: for equal keys and lifetimes 0-1, 2-3 and 0-3 in id order, the first two share
    // slot 0 and the third opens slot 1.
    for (std::size_t s = 0; s < out.slots.size(); ++s) {
      const Slot& slot = out.slots[s];
      if (!(slot.key == key)) continue;
      const bool clash = std::any_of(slot.lifetimes.begin(), slot.lifetimes.end(),
                                     [&](const Lifetime& l) { return l.overlaps(life); });
      if (!clash) {
        chosen = static_cast<std::uint32_t>(s);
        break;
      }
    }
    if (chosen == kNoSlot) {
      chosen = static_cast<std::uint32_t>(out.slots.size());
      out.slots.push_back(Slot{{}, key});
      // Grows in step with slots, so label_of[s] is the id of the resource that opened slot s.
      out.label_of.push_back(static_cast<ResourceId>(id));
    }
    // Recorded for reused slots too, since later resources must be checked against every occupant.
    out.slots[chosen].lifetimes.push_back(life);
    out.slot_of[id] = chosen;
  }
  return out;
}

TextureExtent texture_extent(std::uint8_t size_class, std::uint32_t width, std::uint32_t height) {
  // For a 1920 x 1080 target, class 1 gives 120 x 68 (67.5 rounded up) and class 3 gives 480 x
  // 270, never below 1 per side. Class 2 ignores the target size, and other values use it in full.
  switch (size_class) {
    case 1:
      return {ceil_div(width, 16), ceil_div(height, 16)};
    case 2:
      return {2048, 2048};
    case 3:
      return {std::max(ceil_div(width, 4), 1u), std::max(ceil_div(height, 4), 1u)};
    default:
      return {width, height};
  }
}

}  // namespace vexora::render
