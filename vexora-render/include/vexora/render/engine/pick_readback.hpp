// The packed pick readback: how one pixel of the last frame's four pick
// attachments reaches the host through the engine's 1,024-byte "packed pick
// readback" buffer, how its words decode, and the page-binding table that a
// pick hands to PickPages::resolve. The pick itself (bounds of the last
// image, what a decoded pixel answers) belongs to whoever renders the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexora/render/engine/init.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"

namespace vexora::render {

struct PickAttachment {
  ResourceId resource = 0;
  // Where its texel starts in the readback: a texture-to-buffer copy needs
  // 256-byte row pitches, so each texel gets a 256-byte stretch of its own.
  std::uint64_t offset = 0;
};

// In readback order: "gbuffer entity id" (the local row within the page),
// "gbuffer structure id" (the page token), "categorical segment source id"
// and "categorical segment label".
inline constexpr std::array<PickAttachment, 4> kPickAttachments{
    {{3, 0}, {4, 256}, {19, 512}, {20, 768}}};

static_assert(kPickAttachments.back().offset + 256 == kPackedPickReadbackBytes);

// One pixel of the four attachments. The clears fill every one with
// kEmptyPickToken, which means that nothing was drawn there.
struct PickTexels {
  std::uint32_t local_row = kEmptyPickToken;
  std::uint32_t page_token = kEmptyPickToken;
  std::uint32_t segment_source = kEmptyPickToken;
  std::uint32_t segment_label = kEmptyPickToken;

  friend bool operator==(const PickTexels&, const PickTexels&) = default;
};

// Each word little-endian from the first four bytes of its stretch.
PickTexels decode_pick_texels(std::span<const std::byte, kPackedPickReadbackBytes> readback);

// The pooled textures of the four attachments, in readback order; nothing
// when the engine has no pool yet, or the pool has no texture for one of
// them.
std::optional<std::array<const Engine::Device::Texture*, 4>> pick_textures(const Engine& engine);

// Every entry absent, then entry[page] = (present, generation, page) for
// each resident binding below the table's length. The table takes the
// pages' capacity as its length within the room reserved when the engine
// was built, so a pick allocates nothing; a table built for fewer slots is
// out of step with the pages (picking code 1).
RenderResult<void> fill_pick_snapshot(std::vector<PickSnapshotEntry>& table,
                                      const PickPages& pages);

// Copies texel (x, y), counted from the top-left corner, of each texture into
// the picker's readback at its offset, submits, and reads the 1,024 bytes
// back with a blocking map. The caller checks (x, y) against the textures'
// size.
RenderResult<PickTexels> read_pick_texels(Engine& engine,
                                          const std::array<const Engine::Device::Texture*, 4>&
                                              textures,
                                          std::uint32_t x, std::uint32_t y);

}  // namespace vexora::render
