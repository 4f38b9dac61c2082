// UTF-8 validation with the error detail that reader errors quote, and the
// lossy conversion used to show undecodable bytes in messages. Every reader
// and message uses this one implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trevanix::core {

struct Utf8Error {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence; none when the input ends inside a
  // sequence that could still have been completed.
  std::optional<std::uint8_t> error_len;

  // "invalid utf-8 sequence of {n} bytes from index {i}" or
  // "incomplete utf-8 byte sequence from index {i}".
  std::string text() const;
};

std::optional<Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes);

inline bool is_utf8(std::span<const std::uint8_t> bytes) { return !validate_utf8(bytes).has_value(); }

// Each maximal invalid sequence becomes one U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace trevanix::core
