// Growth of the mesh lists: each builder call reserves what it will append,
// doubling so that many small calls on one mesh stay linear overall.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vexora::geometry::detail {

template <class T>
void reserve_more(std::vector<T>& list, std::size_t extra) {
  const std::size_t wanted = list.size() + extra;
  if (wanted <= list.capacity()) return;
  list.reserve(std::max(wanted, list.capacity() * 2));
}

}  // namespace vexora::geometry::detail
