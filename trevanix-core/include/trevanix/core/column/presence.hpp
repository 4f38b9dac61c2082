// Presence: the state of one value of a column. A mask records only Present
// and Unknown; every other state reads back as Absent.
#pragma once

#include <cstdint>

namespace trevanix::core {

enum class Presence : std::uint8_t {
  Present = 0,
  Unknown = 1,
  Absent = 2,
};

}  // namespace trevanix::core
