// ValueList: the values of a column predicate as written, in order. The texts
// sit end to end in one arena with the end of each beside it, so a predicate
// of a million short values («resid 1 or resid 1 or …» read as one node)
// costs a few bytes per value instead of a string object each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace trevanix::query {

class ValueList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const ValueList* list, std::size_t at) : list_(list), at_(at) {}
    std::string_view operator*() const { return (*list_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    const ValueList* list_ = nullptr;
    std::size_t at_ = 0;
  };

  ValueList() = default;
  ValueList(std::initializer_list<std::string_view> values);
  ValueList(const std::vector<std::string>& values);  // NOLINT: a list of texts is a value list

  void push_back(std::string_view value);
  // Appends every value of `other` after this list's own.
  void append(const ValueList& other);
  void reserve(std::size_t values, std::size_t bytes);
  void shrink_to_fit();

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  // The values as separate texts (tests and callers that keep them).
  std::vector<std::string> texts() const;

  friend bool operator==(const ValueList& a, const ValueList& b) {
    return a.ends_ == b.ends_ && a.bytes_ == b.bytes_;
  }

 private:
  std::string bytes_;
  // End of each value in `bytes_`. 32 bits suffice: the values are parts of
  // one selection text, and Query::compile refuses texts of 4 GiB or more.
  std::vector<std::uint32_t> ends_;
};

}  // namespace trevanix::query
