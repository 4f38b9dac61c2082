// One fully encoded category, held until it is written and then released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trevanix/bcif/writer/encoded_column.hpp"

namespace trevanix::bcif {

struct EncodedCategory {
  std::string name;  // with its leading underscore
  std::uint64_t row_count = 0;
  std::vector<document::EncodedColumn> columns;
  friend bool operator==(const EncodedCategory&, const EncodedCategory&) = default;
};

}  // namespace trevanix::bcif
