// What a piece of work costs, for tests that show that a reader's time and
// memory grow in proportion to its input: the bytes it allocates, counted by
// the counting global operator new this test binary links, and its best
// CPU time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>

#include "support/cpu_time.hpp"

namespace test_support {

// Allocations requested through global operator new on this thread since
// it started (where the binary's operator new counts them).
long allocations_on_this_thread();
// Bytes requested through global operator new while `work` runs, on any
// thread of the process.
std::size_t bytes_during(const std::function<void()>& work);

// Called with the size of every allocation before it is made, from any
// thread; it may throw std::bad_alloc to make that allocation fail. The
// binary has one global operator new, so a test that needs failing
// allocations installs its rule here; nullptr removes it.
using AllocationHook = void (*)(std::size_t size);
void set_allocation_hook(AllocationHook hook);

// Expects `large`, the work of twice the input of `small`, to cost at most
// about 2.5 times as much: in allocated bytes (the same every run), and in
// CPU time, best of five runs taken in turn with the small ones so that both
// see the same conditions. Contention for caches only ever slows a run
// down, so a ratio is retried a few times before it counts; a few
// milliseconds of slack keep timer noise on small inputs out of it.
template <class Small, class Large>
void expect_proportional(Small&& small, Large&& large) {
  constexpr double kFactor = 2.5;
  const std::size_t small_bytes = bytes_during(small);
  const std::size_t large_bytes = bytes_during(large);
  EXPECT_LE(static_cast<double>(large_bytes), kFactor * static_cast<double>(small_bytes))
      << "bytes " << small_bytes << " then " << large_bytes;
  auto seconds = [](auto& work) {
    const double start = process_cpu_seconds();
    work();
    return process_cpu_seconds() - start;
  };
  double best_small = 0;
  double best_large = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    best_small = 1e30;
    best_large = 1e30;
    for (int run = 0; run < 5; ++run) {
      best_small = std::min(best_small, seconds(small));
      best_large = std::min(best_large, seconds(large));
    }
    if (best_large <= kFactor * best_small + 0.005) return;
  }
  ADD_FAILURE() << "seconds " << best_small << " then " << best_large;
}

}  // namespace test_support
