/*
 * Turns a column of texts into one dictionary index per row, storing each distinct text once.
 * `push` tries the text used last and then the dictionary, while `push_stable` first tries a small
 * cache keyed by address and length.
 */
#include "trevanix/bcif/writer/string_column_encoder.hpp"

#include <limits>

namespace trevanix::bcif::writer {

StringColumnEncoder StringColumnEncoder::with_capacity(std::uint64_t expected_rows) {
  StringColumnEncoder out;
  out.indices_.reserve(static_cast<std::size_t>(expected_rows));
  return out;
}

void StringColumnEncoder::push(std::string_view text) {
  if (!dictionary_.empty() && dictionary_.entry(last_).key == text) {
    indices_.push_back(last_);
    return;
  }
  if (const std::int64_t* found = dictionary_.find(text)) {
    last_ = static_cast<std::uint32_t>(*found);
    indices_.push_back(last_);
    return;
  }
  const std::uint64_t next = dictionary_.size();
  if (next > std::numeric_limits<std::uint32_t>::max()) {
    too_large_ = true;
    // The placeholder keeps one index per row; the flag tells the caller that the column cannot be
    // used.
    indices_.push_back(0);
    return;
  }
  last_ = static_cast<std::uint32_t>(next);
  dictionary_.get_or_insert(text, [next] { return static_cast<std::int64_t>(next); });
  indices_.push_back(last_);
}

void StringColumnEncoder::push_stable(std::string_view text) {
  // The empty text has no address of its own; push finds it as the text
  // before or in the dictionary.
  if (text.data() == nullptr) {
    push(text);
    return;
  }
  static_assert(kSeenSlots == 64, "the slot is the top six bits of the hash");
  const auto address = reinterpret_cast<std::uintptr_t>(text.data());
  Seen& slot = seen_[((address ^ text.size()) * 0x9E3779B97F4A7C15ULL) >> 58];
  // A hit compares no characters, so bytes at an address passed here must not change while the
  // encoder is in use.
  if (slot.data == text.data() && slot.size == text.size()) {
    last_ = slot.index;
    indices_.push_back(last_);
    return;
  }
  push(text);
  if (!too_large_) slot = Seen{text.data(), text.size(), last_};
}

}  // namespace trevanix::bcif::writer
