// IndexList: ascending atom indices without repeats, either borrowed from a
// selection that already holds them or owned.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace trevanix::spatial {

class IndexList {
 public:
  IndexList() = default;  // an empty borrowed list

  // A view of a list the caller keeps alive.
  static IndexList borrowed(std::span<const std::uint32_t> indices) { return IndexList(indices); }
  static IndexList owned(std::vector<std::uint32_t> indices) {
    return IndexList(std::move(indices));
  }

  std::span<const std::uint32_t> indices() const {
    if (const auto* own = std::get_if<std::vector<std::uint32_t>>(&list_)) {
      return *own;
    }
    return std::get<std::span<const std::uint32_t>>(list_);
  }
  bool is_owned() const { return std::holds_alternative<std::vector<std::uint32_t>>(list_); }

 private:
  explicit IndexList(std::span<const std::uint32_t> view) : list_(view) {}
  explicit IndexList(std::vector<std::uint32_t> own) : list_(std::move(own)) {}

  std::variant<std::span<const std::uint32_t>, std::vector<std::uint32_t>> list_;
};

}  // namespace trevanix::spatial
