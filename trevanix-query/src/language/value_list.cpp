/*
 * Packs the strings of a list into one byte buffer and records where each one ends, so a value
 * starts at the previous end, or at 0 for the first.
 */
#include "trevanix/query/language/value_list.hpp"

namespace trevanix::query {

ValueList::ValueList(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) push_back(v);
}

ValueList::ValueList(const std::vector<std::string>& values) {
  for (const std::string& v : values) push_back(v);
}

void ValueList::push_back(std::string_view value) {
  bytes_.append(value);
  ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

void ValueList::append(const ValueList& other) {
  const auto base = static_cast<std::uint32_t>(bytes_.size());
  bytes_.append(other.bytes_);
  // The incoming ends count from the start of the other buffer. With 3 bytes already here, an end
  // of 2 becomes 5.
  for (const std::uint32_t end : other.ends_) ends_.push_back(base + end);
}

void ValueList::reserve(std::size_t values, std::size_t bytes) {
  ends_.reserve(values);
  bytes_.reserve(bytes);
}

void ValueList::shrink_to_fit() {
  ends_.shrink_to_fit();
  bytes_.shrink_to_fit();
}

std::vector<std::string> ValueList::texts() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::string_view v : *this) out.emplace_back(v);
  return out;
}

}  // namespace trevanix::query
