// One encoded column of a category being written. A column whose rows are
// all present has no mask.
#pragma once

#include <optional>
#include <string>

#include "trevanix/bcif/writer/encoded_data.hpp"

namespace trevanix::bcif::document {

struct EncodedColumn {
  std::string name;  // the item name without its category
  EncodedData data;
  std::optional<EncodedData> mask;
  friend bool operator==(const EncodedColumn&, const EncodedColumn&) = default;
};

}  // namespace trevanix::bcif::document
