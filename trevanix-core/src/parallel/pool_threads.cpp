#include "trevanix/core/parallel/pool_threads.hpp"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>

namespace trevanix::core {

std::size_t usable_pool_threads() {
  // The arena's concurrency follows the processors the process may use; a
  // limit set on the pool does not show there.
  return std::min(static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
                  tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

}  // namespace trevanix::core
