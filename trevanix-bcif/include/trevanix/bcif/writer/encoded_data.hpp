// An encoded BinaryCIF payload ready to be written: the chain that produced
// it, first step first, and the bytes of its last step.
#pragma once

#include <cstdint>
#include <vector>

#include "trevanix/bcif/codec/encoding.hpp"

namespace trevanix::bcif {

struct EncodedData {
  std::vector<Encoding> encoding;
  std::vector<std::uint8_t> data;
  friend bool operator==(const EncodedData&, const EncodedData&) = default;
};

}  // namespace trevanix::bcif
