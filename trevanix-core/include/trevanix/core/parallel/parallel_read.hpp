// When a reader splits its text across the pool.
#pragma once

#include <cstddef>

namespace trevanix::core {

// Texts from this size on are lexed, scanned and read on the pool: below it,
// waking the pool's threads costs about what they save.
inline constexpr std::size_t kParallelReadBytes = std::size_t{16} << 20;

}  // namespace trevanix::core
