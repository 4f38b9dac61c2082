// The smallest candidate encoding seen so far, measured by its compact size.
// Later candidates replace it only when strictly smaller, so ties keep the
// candidate offered first.
#pragma once

#include <cstdint>

#include "trevanix/bcif/writer/encoded_data.hpp"

namespace trevanix::bcif::writer {

class EncodingChoice {
 public:
  // A first candidate that cannot be measured counts as 2^64 - 1 bytes, so
  // any measurable one replaces it.
  explicit EncodingChoice(EncodedData candidate);

  // Keeps `candidate` when it measures strictly smaller; an unmeasurable
  // candidate is dropped.
  void consider(EncodedData candidate);

  std::uint64_t size() const { return size_; }
  const EncodedData& best() const { return best_; }
  EncodedData take() && { return std::move(best_); }

 private:
  EncodedData best_;
  std::uint64_t size_;
};

}  // namespace trevanix::bcif::writer
