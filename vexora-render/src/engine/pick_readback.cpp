/*
 * Reads one pixel of the four pick attachments back from the GPU as four 32-bit words.
 * pick_textures finds the textures in the engine's transient pool, read_pick_texels copies one
 * texel of each into a single shared buffer and blocks for the bytes, and decode_pick_texels
 * splits them at the offsets the copies used. fill_pick_snapshot separately rebuilds a table of
 * page bindings indexed by page number.
 */
#include "vexora/render/engine/pick_readback.hpp"

#include <algorithm>
#include <utility>

namespace vexora::render {
namespace {

using trevanix::core::err;
using Texture = Engine::Device::Texture;

constexpr std::uint32_t kCopyPitch = 256;

std::uint32_t word_at(std::span<const std::byte, kPackedPickReadbackBytes> bytes,
                      std::uint64_t offset) {
  std::uint32_t word = 0;
  // Lowest byte first, whatever the host's byte order: bytes 01 02 00 00 give 0x0201, which is
  // 513.
  for (std::uint64_t i = 0; i < 4; ++i) {
    word |= std::to_integer<std::uint32_t>(bytes[offset + i]) << (8 * i);
  }
  return word;
}

}  // namespace

PickTexels decode_pick_texels(std::span<const std::byte, kPackedPickReadbackBytes> readback) {
  return PickTexels{word_at(readback, kPickAttachments[0].offset),
                    word_at(readback, kPickAttachments[1].offset),
                    word_at(readback, kPickAttachments[2].offset),
                    word_at(readback, kPickAttachments[3].offset)};
}

std::optional<std::array<const Texture*, 4>> pick_textures(const Engine& engine) {
  if (!engine.pool) return std::nullopt;
  const TransientPool<Engine::Device>& pool = *engine.pool;
  std::array<const Texture*, 4> textures{};
  for (std::size_t i = 0; i < kPickAttachments.size(); ++i) {
    const ResourceId id = kPickAttachments[i].resource;
    // One missing attachment fails the whole lookup, so a caller never gets an array with null
    // entries.
    if (!pool.has_slot(id) || pool.slot_of[id] >= pool.textures.size()) return std::nullopt;
    // Borrowed from the pool's storage: the pointers hold only until the pool moves or drops its
    // textures.
    textures[i] = &pool.textures[pool.slot_of[id]].texture;
  }
  return textures;
}

RenderResult<void> fill_pick_snapshot(std::vector<PickSnapshotEntry>& table,
                                      const PickPages& pages) {
  const std::uint32_t slots = pages.capacity();
  if (table.size() != slots) {
    // Only within the reserved room: a pick must not allocate.
    if (table.capacity() < slots) {
      return err(RenderError::picking(PickingError(PickingError::Code::CapacityBeyondTokens)));
    }
    table.resize(slots);
  }
  // Clears the reused entries too, so that a page no longer bound does not keep its old
  // generation.
  std::fill(table.begin(), table.end(), PickSnapshotEntry{});
  for (const PageBinding& binding : pages.bindings()) {
    // A page beyond the table is skipped without an error; for a repeated page the later binding
    // wins.
    if (binding.page < table.size()) {
      table[binding.page] = PickSnapshotEntry{true, binding.generation, binding.page};
    }
  }
  return {};
}

RenderResult<PickTexels> read_pick_texels(Engine& engine,
                                          const std::array<const Texture*, 4>& textures,
                                          std::uint32_t x, std::uint32_t y) {
  const Engine::Device::Buffer& readback = engine.picker.packed_readback;
  Engine::Device::CommandEncoder encoder = engine.device.create_command_encoder();
  // The index picks both texture and offset, so `textures` must be in the order of
  // kPickAttachments.
  for (std::size_t i = 0; i < textures.size(); ++i) {
    encoder.copy_texture_to_buffer(*textures[i], x, y, 1, 1, kCopyPitch,
                                   kPickAttachments[i].offset, readback);
  }
  engine.queue.submit(std::move(encoder));
  auto bytes = engine.queue.read_buffer_blocking(engine.device, readback,
                                                 kPackedPickReadbackBytes);
  if (!bytes.ok()) return err(RenderError::gpu(std::move(bytes).error()));
  const std::vector<std::byte>& read = bytes.value();
  // Must come before the fixed-size span below, whose constructor requires the full length.
  if (read.size() < kPackedPickReadbackBytes) {
    return err(RenderError::image_encoding("mapped pick readback is shorter than 1024 bytes"));
  }
  return decode_pick_texels(
      std::span<const std::byte, kPackedPickReadbackBytes>(read.data(), kPackedPickReadbackBytes));
}

}  // namespace vexora::render
