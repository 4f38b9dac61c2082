// BitVec: a bit vector of 64-bit words with a 32-bit length. Bit i is bit
// i mod 64 of word i / 64; there are exactly ceil(len / 64) words and every
// bit at or past len is zero. Words are shared by reference count and copied
// before a write.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "trevanix/core/column/shared_column.hpp"

namespace trevanix::core {

class BitVec {
 public:
  // A push past this length would need a 33-bit length.
  static constexpr std::uint32_t kMaxLen = 0xFFFF'FFFFu;

  BitVec() = default;

  // len copies of one bit.
  static BitVec repeat(bool bit, std::uint32_t len);
  // Adopts words for a vector of len bits; none unless there are exactly
  // ceil(len / 64) words. Bits at or past len are cleared.
  static std::optional<BitVec> from_words(std::vector<std::uint64_t> words, std::uint32_t len);

  std::uint32_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  std::span<const std::uint64_t> words() const { return words_.values(); }

  // False past the end.
  bool get(std::uint32_t i) const;
  // Sets or clears bit i; nothing past the end.
  void set(std::uint32_t i, bool bit);
  // Appends one bit; false (and nothing changed) when the length is kMaxLen.
  bool push(bool bit);
  // Number of set bits.
  std::uint64_t count_ones() const;

  long use_count() const { return words_.use_count(); }
  bool shares_words_with(const BitVec& other) const {
    return words_.shares_storage_with(other.words_);
  }

  friend bool operator==(const BitVec& a, const BitVec& b) {
    return a.len_ == b.len_ && a.words_ == b.words_;
  }

 private:
  SharedColumn<std::uint64_t> words_;
  std::uint32_t len_ = 0;
};

}  // namespace trevanix::core
