// Counts the bytes allocated through global operator new while a probe is
// active, so tests can show that a hostile input allocates little.
#pragma once

#include <cstddef>

namespace bcif_test {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;
  // Total bytes requested since the probe started.
  std::size_t bytes() const;
};

}  // namespace bcif_test
