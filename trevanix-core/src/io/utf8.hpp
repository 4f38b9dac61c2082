// Bytes as UTF-8 text for messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace trevanix::core::io_detail {

// Valid UTF-8 is copied unchanged; each maximal ill-formed subsequence
// becomes one U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

}  // namespace trevanix::core::io_detail
