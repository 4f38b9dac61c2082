// SHA-256 as published, for the stable hashes of the scene side: the digest
// of a byte text as 64 lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace vexora::api {

// Most significant nibble of each digest byte first, no prefix.
std::string sha256_hex(std::string_view bytes);

}  // namespace vexora::api
