#include "vexora/render/engine/pipeline_cache.hpp"

#include <functional>

namespace vexora::render {

std::size_t SpecializationKeyHash::operator()(const SpecializationKey& key) const {
  std::size_t h = std::hash<std::string_view>{}(key.family);
  // Boost-style mixing of the two numbers into the text's hash.
  h ^= std::hash<std::uint64_t>{}(key.identity) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h ^= std::hash<std::uint8_t>{}(key.form) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

}  // namespace vexora::render
