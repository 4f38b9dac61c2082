// PickingError: failures of the picking page table, a code with up to three
// numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vexora::render {

class PickingError {
 public:
  // The values are the codes.
  enum class Code : std::uint32_t {
    ZeroCapacity = 0,
    CapacityBeyondTokens = 1,
    StorageAllocation = 2,
    WorkingSetFull = 3,
    AlreadyRequested = 4,
    PageOutsideCapacity = 5,  // page
    StaleGeneration = 6,
    NotAwaitingCompletion = 7,
    NotReady = 8,
    RowOutsidePage = 9,  // page, row, rows
    EmptyToken = 10,
    GenerationExhausted = 11,
  };

  // A code that carries no numbers.
  explicit PickingError(Code code) : code_(code) {}
  static PickingError page_outside_capacity(std::uint32_t page);
  static PickingError row_outside_page(std::uint32_t page, std::uint32_t row, std::uint32_t rows);

  Code code() const { return code_; }
  // In the order of the code's comment above; unused ones are 0.
  const std::array<std::uint32_t, 3>& values() const { return values_; }

  std::string text() const;

  friend bool operator==(const PickingError&, const PickingError&) = default;

 private:
  Code code_;
  std::array<std::uint32_t, 3> values_{};
};

}  // namespace vexora::render
