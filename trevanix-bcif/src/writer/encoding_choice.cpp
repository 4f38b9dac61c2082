/*
 * Keeps whichever candidate encoding has the smallest compact size, the earlier one on a tie.
 */
#include "trevanix/bcif/writer/encoding_choice.hpp"

#include "trevanix/bcif/writer/encoding_record.hpp"

namespace trevanix::bcif::writer {

// A first candidate that cannot be measured counts as UINT64_MAX, so a smaller measured one
// replaces it.
EncodingChoice::EncodingChoice(EncodedData candidate) : best_(std::move(candidate)), size_(UINT64_MAX) {
  if (auto size = compact_size(best_)) size_ = *size;
}

void EncodingChoice::consider(EncodedData candidate) {
  auto size = compact_size(candidate);
  if (!size || *size >= size_) return;
  best_ = std::move(candidate);
  size_ = *size;
}

}  // namespace trevanix::bcif::writer
