// Shared immutable text: the payload of CIF Text values and of BinaryCIF
// string dictionaries. Equal texts made through one sink share an allocation.
#pragma once

#include <memory>
#include <string>

namespace trevanix::cif {

using SharedText = std::shared_ptr<const std::string>;

}  // namespace trevanix::cif
