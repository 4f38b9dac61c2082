// Compression containers recognised by their leading bytes, so that packed
// input is refused with one clear finding instead of failing inside a
// reader that took it for its own format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace trevanix::core::decode {

// "gzip" when the bytes start 1F 8B, "zstd" when they start 28 B5 2F FD;
// none otherwise. Fewer than 2 bytes are never a container, and a zstd
// magic needs all 4 bytes.
std::optional<std::string_view> compression_container(std::span<const std::uint8_t> head);

}  // namespace trevanix::core::decode
