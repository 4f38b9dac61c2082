#include "trevanix/bcif/writer/string_column_encoder.hpp"

namespace trevanix::bcif::writer {

StringColumnEncoder StringColumnEncoder::with_capacity(std::uint64_t expected_rows) {
  StringColumnEncoder out;
  out.indices_.reserve(expected_rows);
  return out;
}

void StringColumnEncoder::push(std::string_view text) {
  // Runs of one repeated value are the common case: a one-entry dictionary
  // is matched by one comparison, without hashing.
  if (dictionary_.size() == 1 && dictionary_.entry(0).key == text) {
    indices_.push_back(0);
    return;
  }
  if (dictionary_.size() >= 2) {
    if (const std::int64_t* found = dictionary_.find(text)) {
      indices_.push_back(*found);
      return;
    }
  }
  const std::uint64_t next = dictionary_.size();
  if (next > static_cast<std::uint64_t>(INT64_MAX)) {
    too_large_ = true;
    indices_.push_back(0);
    return;
  }
  const auto index = static_cast<std::int64_t>(next);
  dictionary_.get_or_insert(text, [index] { return index; });
  indices_.push_back(index);
}

}  // namespace trevanix::bcif::writer
