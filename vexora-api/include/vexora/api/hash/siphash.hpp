// SipHash as published, with the numbers of compression and finalisation
// rounds as parameters: SipHash-1-3 keys the structural hashes of visual
// styles, and the published SipHash-2-4 vectors check the shared rounds.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexora::api {

struct SipKey {
  std::uint64_t k0 = 0;  // key bytes 0..7, least significant first
  std::uint64_t k1 = 0;  // key bytes 8..15
};

// The 64-bit SipHash-c-d of `bytes` under `key`.
std::uint64_t siphash(int compression_rounds, int finalization_rounds, SipKey key,
                      std::string_view bytes);

// SipHash-1-3 with the all-zero key.
inline std::uint64_t siphash13_zero_key(std::string_view bytes) {
  return siphash(1, 3, SipKey{}, bytes);
}

}  // namespace vexora::api
