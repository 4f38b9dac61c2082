// The MessagePack reader quotes UTF-8 errors through the shared text helpers.
#pragma once

#include "trevanix/core/text/utf8.hpp"

namespace trevanix::bcif::msgpack {

using core::as_bytes;
using core::as_text;
using core::is_utf8;
using core::lossy_utf8;
using core::Utf8Error;
using core::validate_utf8;

}  // namespace trevanix::bcif::msgpack
