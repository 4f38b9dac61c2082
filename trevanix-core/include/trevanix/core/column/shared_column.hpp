// SharedColumn<T>: a flat sequence shared by reference count, copied before a
// write. Copying a column copies one reference; the first append to a shared
// column gives the writer its own copy, so earlier copies never change.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace trevanix::core {

template <class T>
class SharedColumn {
 public:
  SharedColumn() = default;
  explicit SharedColumn(std::vector<T> values)
      : data_(values.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(values))) {}

  std::size_t size() const { return data_ ? data_->size() : 0; }
  bool empty() const { return size() == 0; }

  std::span<const T> values() const {
    return data_ ? std::span<const T>(*data_) : std::span<const T>();
  }
  const T* begin() const { return values().data(); }
  const T* end() const { return values().data() + size(); }
  const T& operator[](std::size_t i) const { return (*data_)[i]; }
  std::optional<T> get(std::size_t i) const {
    if (i >= size()) return std::nullopt;
    return (*data_)[i];
  }

  void push_back(const T& value) { make_unique().push_back(value); }
  void append(std::span<const T> more) {
    if (more.empty()) return;
    auto& v = make_unique();
    v.insert(v.end(), more.begin(), more.end());
  }

  // The writer's own storage: a shared sequence is copied first.
  std::vector<T>& make_unique() {
    if (!data_) {
      data_ = std::make_shared<std::vector<T>>();
    } else if (data_.use_count() != 1) {
      data_ = std::make_shared<std::vector<T>>(*data_);
    } else {
      // The last other owner released its reference with a release
      // decrement; pair with it before writing to what it may have read.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *data_;
  }

  // Number of columns sharing this storage (0 for a column that never held a value).
  long use_count() const { return data_.use_count(); }
  bool shares_storage_with(const SharedColumn& other) const {
    return data_ != nullptr && data_ == other.data_;
  }

  friend bool operator==(const SharedColumn& a, const SharedColumn& b) {
    auto x = a.values();
    auto y = b.values();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
  }

 private:
  std::shared_ptr<std::vector<T>> data_;
};

}  // namespace trevanix::core
