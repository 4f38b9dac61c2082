// Where the next line of a text begins: the readers that cut a large text
// into line-aligned pieces for the worker pool all cut the same way.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace trevanix::core {

// The offset just past the line feed at or after `at`, or the end.
inline std::uint64_t next_line_start(std::string_view text, std::uint64_t at) {
  if (at >= text.size()) return text.size();
  const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
  if (feed == nullptr) return text.size();
  return static_cast<std::uint64_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

}  // namespace trevanix::core
