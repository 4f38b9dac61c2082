// ResidentPayloadKey: the identity of one resident chunk payload, the
// dataset, chunk and payload kind together with the payload's own id.
// Ordered by dataset, chunk, kind, then payload id.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

#include "vexora/core/dataset/error.hpp"

namespace vexora::render {

struct ResidentPayloadKey {
  std::uint64_t dataset = 0;
  std::uint64_t chunk = 0;
  core::PayloadKind kind = core::PayloadKind::Structure;
  std::uint64_t payload = 0;

  friend auto operator<=>(const ResidentPayloadKey&, const ResidentPayloadKey&) = default;
};

struct ResidentPayloadKeyHash {
  std::size_t operator()(const ResidentPayloadKey& key) const {
    std::uint64_t h = key.dataset * 0x9E3779B97F4A7C15ull;
    h ^= key.chunk + 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(key.kind) + 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    h ^= key.payload + 0x27D4EB2F165667C5ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

}  // namespace vexora::render
