// The largest row that a GPU entity id can carry.
#pragma once

#include <cstdint>
#include <string>

namespace vexora::render {

// The high four bits of an entity id select a picking page, so rows that
// travel to the GPU as entity ids stay at or below this.
inline constexpr std::uint64_t kPickingRowLimit = 268'435'454;

// "entity row {row} exceeds the GPU picking limit 268435454", the one text of
// every refusal of such a row.
std::string picking_row_text(std::uint64_t row);

}  // namespace vexora::render
