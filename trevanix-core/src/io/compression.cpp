/*
 * Recognises gzip and zstd by their leading magic bytes; a head too short for either test, or any
 * other content, gives nullopt.
 */
#include "trevanix/core/io/compression.hpp"

namespace trevanix::core::decode {

std::optional<std::string_view> compression_container(std::span<const std::uint8_t> head) {
  if (head.size() >= 2 && head[0] == 0x1F && head[1] == 0x8B) return "gzip";
  if (head.size() >= 4 && head[0] == 0x28 && head[1] == 0xB5 && head[2] == 0x2F &&
      head[3] == 0xFD) {
    return "zstd";
  }
  return std::nullopt;
}

}  // namespace trevanix::core::decode
