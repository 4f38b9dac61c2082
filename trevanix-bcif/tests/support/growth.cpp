// This binary counts allocations with the probe it shares with the
// BinaryCIF tests.
#include "support/growth.hpp"

#include "support/alloc_counter.hpp"

namespace test_support {

std::size_t bytes_during(const std::function<void()>& work) {
  const bcif_test::AllocationProbe probe;
  work();
  return probe.bytes();
}

}  // namespace test_support
