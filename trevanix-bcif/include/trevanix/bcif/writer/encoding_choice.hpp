// The smallest candidate encoding seen so far, measured by its compact size.
// Later candidates replace it only when strictly smaller, so ties keep the
// candidate offered first. A candidate is offered as a description with its
// size, measured before any of its bytes exist, so that only the candidate
// that wins is ever built.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "trevanix/bcif/codec/encoding.hpp"
#include "trevanix/bcif/writer/encoding_record.hpp"

namespace trevanix::bcif::writer {

// The compact size of `chain` over `data_length` bytes of data; one that
// cannot be counted is taken as 2^64 - 1 bytes, so it never replaces a
// measurable candidate and any measurable one replaces it.
inline std::uint64_t measured_size(std::span<const Encoding> chain, std::uint64_t data_length) {
  const auto size = compact_size_of(chain, data_length);
  return size ? *size : UINT64_MAX;
}

template <class Candidate>
class EncodingChoice {
 public:
  EncodingChoice(Candidate first, std::uint64_t size) : best_(std::move(first)), size_(size) {}

  // Keeps `candidate` when it measures strictly smaller.
  void consider(Candidate candidate, std::uint64_t size) {
    if (size >= size_) return;
    best_ = std::move(candidate);
    size_ = size;
  }

  std::uint64_t size() const { return size_; }
  const Candidate& best() const { return best_; }
  Candidate take() && { return std::move(best_); }

 private:
  Candidate best_;
  std::uint64_t size_;
};

}  // namespace trevanix::bcif::writer
