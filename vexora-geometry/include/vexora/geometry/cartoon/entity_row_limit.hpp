// EntityRowLimit: the cartoon builders' one error, an atom row too large to
// travel to the GPU as an entity id.
#pragma once

#include <cstdint>

namespace vexora::geometry {

// The high four bits of an entity id select a picking page, so atom rows on
// the GPU stay at or below this.
inline constexpr std::uint32_t kEntityRowLimit = 268'435'454;

struct EntityRowLimit {
  std::uint32_t row = 0;  // the offending atom row

  friend bool operator==(const EntityRowLimit&, const EntityRowLimit&) = default;
};

}  // namespace vexora::geometry
