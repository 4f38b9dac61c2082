/*
 * Describes row indices that do not fit the GPU's limits, storing a kind, a label and the index,
 * and composing the message on request.
 */
#include "vexora/render/gpu_index_error.hpp"

#include "vexora/render/picking_row_limit.hpp"

namespace vexora::render {

GpuIndexError GpuIndexError::u32_limit(std::string_view what, core::LogicalRow index) {
  return GpuIndexError(Kind::U32Limit, what, index.value);
}

GpuIndexError GpuIndexError::picking_row(std::uint64_t row) {
  // The label stays empty because the text for this kind is made from the index alone.
  return GpuIndexError(Kind::PickingRow, {}, row);
}

std::string GpuIndexError::text() const {
  switch (kind_) {
    case Kind::U32Limit:
      return std::string(what_) + " index " + std::to_string(index_) +
             " exceeds the GPU u32 limit";
    case Kind::PickingRow:
      return picking_row_text(index_);
  }
  return {};
}

}  // namespace vexora::render
