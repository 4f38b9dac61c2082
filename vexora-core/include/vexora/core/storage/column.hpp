// Column<T>: a growable array of per-row values with a change counter.
// Writers raise the revision whenever they change the values, so readers can
// tell a changed column from an unchanged one without comparing values.
#pragma once

#include <cstdint>
#include <vector>

namespace vexora::core {

template <class T>
struct Column {
  std::vector<T> values;
  std::uint64_t revision = 0;

  std::size_t size() const { return values.size(); }

  friend bool operator==(const Column&, const Column&) = default;
};

}  // namespace vexora::core
