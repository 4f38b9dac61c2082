/*
 * Carries a picking failure as a code plus up to three numbers and turns it into a sentence only
 * when asked. The factories fill the numbers in a fixed order that text() relies on, and codes
 * without numbers map to fixed sentences.
 */
#include "vexora/render/picking_error.hpp"

namespace vexora::render {

PickingError PickingError::page_outside_capacity(std::uint32_t page) {
  PickingError e(Code::PageOutsideCapacity);
  // Only the first value is read for this code; the zeros fill the remaining places.
  e.values_ = {page, 0, 0};
  return e;
}

PickingError PickingError::row_outside_page(std::uint32_t page, std::uint32_t row,
                                            std::uint32_t rows) {
  PickingError e(Code::RowOutsidePage);
  e.values_ = {page, row, rows};
  return e;
}

// For page 3, row 70 and 64 rows the stored values are (3, 70, 64) and the result is "local row 70
// is outside resident page 3 with 64 rows". A code that matches no case gives an empty string.
std::string PickingError::text() const {
  switch (code_) {
    case Code::ZeroCapacity:
      return "picking resolver capacity must be non-zero";
    case Code::CapacityBeyondTokens:
      return "picking resolver capacity exceeds the GPU page token space";
    case Code::StorageAllocation:
      return "picking resolver storage allocation failed";
    case Code::WorkingSetFull:
      return "picking resolver working set is full";
    case Code::AlreadyRequested:
      return "picking page is already requested or resident";
    case Code::PageOutsideCapacity:
      return "resident picking page " + std::to_string(values_[0]) +
             " is outside the resolver capacity";
    case Code::StaleGeneration:
      return "resident picking page generation is stale";
    case Code::NotAwaitingCompletion:
      return "resident picking page is not awaiting completion";
    case Code::NotReady:
      return "resident picking page is not ready";
    case Code::RowOutsidePage:
      // Stored as (page, row, rows) but read as a sentence: row first.
      return "local row " + std::to_string(values_[1]) + " is outside resident page " +
             std::to_string(values_[0]) + " with " + std::to_string(values_[2]) + " rows";
    case Code::EmptyToken:
      return "empty GPU picking token has no identity";
    case Code::GenerationExhausted:
      return "resident picking page generation is exhausted";
  }
  return {};
}

}  // namespace vexora::render
