// Splitting a loop over [0, count) across a task arena of a bounded number of
// threads: the searches that take a thread count from their caller run on
// an arena of their own rather than on the shared pool.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <optional>

namespace trevanix::core {

// The threads an arena may have: at most `threads`, and no more than the
// CPUs this process may run on. The caller's count comes from the processors
// online, and an arena asking TBB for more threads than the affinity mask
// allows makes TBB print a warning to stderr, where the library never writes.
inline std::size_t arena_threads(std::size_t threads) {
  const int usable = tbb::info::default_concurrency();
  return std::min<std::size_t>({threads, usable > 1 ? static_cast<std::size_t>(usable) : 1, 1024});
}

// An arena made at its first parallel step and reused by the later ones.
class ArenaWorkers {
 public:
  explicit ArenaWorkers(std::size_t threads) : usable_(arena_threads(threads)) {}

  std::size_t usable() const { return usable_; }

  // run(first, last) over [0, count) in pieces of at least `grain`; one call
  // on the calling thread when there is one thread or one piece.
  template <class Run>
  void run(std::size_t count, std::size_t grain, Run&& run) {
    if (usable_ <= 1 || count <= grain) {
      run(std::size_t{0}, count);
      return;
    }
    if (!arena_) arena_.emplace(static_cast<int>(usable_));
    arena_->execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, count, grain),
          [&](const tbb::blocked_range<std::size_t>& range) { run(range.begin(), range.end()); });
    });
  }

 private:
  std::size_t usable_;
  std::optional<tbb::task_arena> arena_;
};

// run(first, last) over [0, count) in pieces of at least `grain`, on up to
// `threads` threads, in an arena made for this call alone.
template <class Run>
void in_parallel(std::size_t threads, std::size_t count, std::size_t grain, Run&& run) {
  ArenaWorkers(threads).run(count, grain, run);
}

}  // namespace trevanix::core
