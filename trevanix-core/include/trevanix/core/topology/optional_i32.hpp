// OptionalI32: a 32-bit signed integer or absent, stored in four bytes.
// Absent is the smallest 32-bit value, which therefore cannot be stored.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace trevanix::core {

class OptionalI32 {
 public:
  static constexpr std::int32_t kAbsent = std::numeric_limits<std::int32_t>::min();

  constexpr OptionalI32() = default;
  constexpr OptionalI32(std::nullopt_t) {}  // NOLINT: absent
  // kAbsent itself reads as absent.
  constexpr OptionalI32(std::int32_t value) : raw_(value) {}  // NOLINT: a present value
  constexpr OptionalI32(std::optional<std::int32_t> value)   // NOLINT
      : raw_(value.value_or(kAbsent)) {}

  static constexpr OptionalI32 from_raw(std::int32_t raw) { return OptionalI32(raw); }

  constexpr bool has_value() const { return raw_ != kAbsent; }
  constexpr std::optional<std::int32_t> get() const {
    return has_value() ? std::optional<std::int32_t>(raw_) : std::nullopt;
  }
  constexpr std::int32_t raw() const { return raw_; }

  friend constexpr bool operator==(OptionalI32, OptionalI32) = default;

 private:
  std::int32_t raw_ = kAbsent;
};

}  // namespace trevanix::core
