// BrickPageTableError: failures of the resident-brick page table of sparse
// volumes (the brick working set and the atlas built on it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexora::gpu {

class BrickPageTableError {
 public:
  enum class Kind : std::uint8_t {
    CapacityExhausted = 0,
    StaleGeneration = 1,
    ConflictingMetadata = 2,
    AddressAlreadyMapped = 3,
    NotResident = 4,
    InvalidClipmapLevels = 5,
  };

  // "{what} capacity {capacity} is exhausted"; `what` is a static text.
  static BrickPageTableError capacity_exhausted(const char* what, std::size_t capacity);
  static BrickPageTableError stale_generation(std::uint64_t brick, std::uint64_t stale,
                                              std::uint64_t current);
  static BrickPageTableError conflicting_metadata(std::uint64_t brick);
  static BrickPageTableError address_already_mapped(std::uint64_t brick);
  static BrickPageTableError not_resident(std::uint64_t brick);
  static BrickPageTableError invalid_clipmap_levels();

  Kind kind() const { return kind_; }
  std::uint64_t brick() const { return brick_; }
  std::string text() const;

  friend bool operator==(const BrickPageTableError&, const BrickPageTableError&) = default;

 private:
  BrickPageTableError(Kind kind, const char* what, std::uint64_t brick, std::uint64_t second,
                      std::uint64_t third)
      : kind_(kind), what_(what), brick_(brick), second_(second), third_(third) {}

  Kind kind_;
  const char* what_;
  std::uint64_t brick_;   // the brick, or the capacity of CapacityExhausted
  std::uint64_t second_;  // stale generation
  std::uint64_t third_;   // current generation
};

}  // namespace vexora::gpu
