// ValidityMask: which rows of a column are present, unknown or absent, kept
// apart from the values. A column whose every row is present stores no bits.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "trevanix/core/column/bit_vec.hpp"
#include "trevanix/core/column/presence.hpp"

namespace trevanix::core {

// Appends one state to the two bit vectors of a Mixed mask: a Present state
// sets the new `present` bit, an Unknown one the new `unknown` bit, any other
// state neither. False, with neither vector changed, when either is full.
bool push_presence(BitVec& present, BitVec& unknown, Presence state);

class ValidityMask {
 public:
  // Every row below `count` is present.
  struct AllPresent {
    std::uint32_t count = 0;
    friend bool operator==(const AllPresent&, const AllPresent&) = default;
  };
  // A set `present` bit: present; else a set `unknown` bit: unknown; else absent.
  struct Mixed {
    BitVec present;
    BitVec unknown;
    friend bool operator==(const Mixed&, const Mixed&) = default;
  };

  // Written out: a defaulted one would need AllPresent's member initializer
  // before the class is complete, which clang refuses.
  ValidityMask() : v_(AllPresent{}) {}
  ValidityMask(AllPresent v) : v_(v) {}                // NOLINT: a variant of the mask
  ValidityMask(Mixed v) : v_(std::move(v)) {}          // NOLINT

  Presence get(std::uint32_t row) const;

  // None when the states do not fit a mask (2^32 - 1 states or more).
  template <class Range>
  static std::optional<ValidityMask> try_from_iter(Range&& states);

  const std::variant<AllPresent, Mixed>& variant() const { return v_; }
  const AllPresent* as_all_present() const { return std::get_if<AllPresent>(&v_); }
  const Mixed* as_mixed() const { return std::get_if<Mixed>(&v_); }

  friend bool operator==(const ValidityMask&, const ValidityMask&) = default;

 private:
  std::variant<AllPresent, Mixed> v_;
};

template <class Range>
std::optional<ValidityMask> ValidityMask::try_from_iter(Range&& states) {
  // Index 2^32 - 1 has no row number below the 32-bit limit of a mask.
  constexpr std::uint64_t kLimit = 0xFFFF'FFFFu;
  std::uint64_t i = 0;
  std::optional<Mixed> mixed;
  for (auto&& item : states) {
    const Presence state = item;
    if (i >= kLimit) return std::nullopt;
    if (!mixed && state != Presence::Present) {
      const auto rows = static_cast<std::uint32_t>(i);
      mixed = Mixed{BitVec::repeat(true, rows), BitVec::repeat(false, rows)};
    }
    if (mixed && !push_presence(mixed->present, mixed->unknown, state)) return std::nullopt;
    ++i;
  }
  if (!mixed) return ValidityMask(AllPresent{static_cast<std::uint32_t>(i)});
  return ValidityMask(std::move(*mixed));
}

}  // namespace trevanix::core
