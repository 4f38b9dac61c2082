// How many threads a parallel loop may run on here.
#pragma once

#include <cstddef>

namespace trevanix::core {

// The processors the process may use, capped by any limit set on the
// data-parallel pool: a reader that would split its work asks this first,
// since with one thread the split costs without saving anything.
std::size_t usable_pool_threads();

}  // namespace trevanix::core
