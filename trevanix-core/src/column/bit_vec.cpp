/*
 * Stores a row of bits in 64-bit words, with bit i at position i % 64 of word i / 64. The bits
 * past len_ in the last word are kept zero, and push() and count_ones() depend on that. Reads out
 * of range give false, and writes out of range are dropped.
 */
#include "trevanix/core/column/bit_vec.hpp"

#include <bit>
#include <utility>

namespace trevanix::core {

namespace {

constexpr std::size_t word_count(std::uint32_t len) {
  return (static_cast<std::size_t>(len) + 63) / 64;
}

// Clears the bits of the last word at and past len.
void clear_tail(std::vector<std::uint64_t>& words, std::uint32_t len) {
  // Length 70 keeps the low 6 bits of the second word. A multiple of 64 must be skipped, as its
  // mask would be 0 and clear a full word.
  if (len % 64 != 0 && !words.empty()) {
    words.back() &= (std::uint64_t{1} << (len % 64)) - 1;
  }
}

}  // namespace

BitVec BitVec::repeat(bool bit, std::uint32_t len) {
  BitVec out;
  if (len == 0) return out;
  std::vector<std::uint64_t> words(word_count(len), bit ? ~std::uint64_t{0} : 0);
  clear_tail(words, len);
  out.words_ = SharedColumn<std::uint64_t>(std::move(words));
  out.len_ = len;
  return out;
}

std::optional<BitVec> BitVec::from_words(std::vector<std::uint64_t> words, std::uint32_t len) {
  if (words.size() != word_count(len)) return std::nullopt;
  clear_tail(words, len);
  BitVec out;
  out.words_ = SharedColumn<std::uint64_t>(std::move(words));
  out.len_ = len;
  return out;
}

bool BitVec::get(std::uint32_t i) const {
  if (i >= len_) return false;
  auto w = words_.values();
  std::size_t k = i / 64;
  return k < w.size() && ((w[k] >> (i % 64)) & 1u) != 0;
}

void BitVec::set(std::uint32_t i, bool bit) {
  if (i >= len_ || i / 64 >= words_.size()) return;
  auto& w = words_.make_unique();
  const std::uint64_t m = std::uint64_t{1} << (i % 64);
  if (bit) {
    w[i / 64] |= m;
  } else {
    w[i / 64] &= ~m;
  }
}

bool BitVec::push(bool bit) {
  if (len_ == kMaxLen) return false;
  auto& w = words_.make_unique();
  // A new word starts at each multiple of 64. It starts at zero, so pushing false only has to
  // lengthen the vector.
  if (len_ % 64 == 0) w.push_back(0);
  ++len_;
  if (bit) w.back() |= std::uint64_t{1} << ((len_ - 1) % 64);
  return true;
}

std::uint64_t BitVec::count_ones() const {
  std::uint64_t n = 0;
  for (std::uint64_t w : words_.values()) n += static_cast<std::uint64_t>(std::popcount(w));
  return n;
}

}  // namespace trevanix::core
