// The clock of tests that compare the cost of two sizes of one input.
#pragma once

#include <ctime>

namespace test_support {

// CPU time of the whole process, user and system: work the measured code
// hands to pool threads counts with the calling thread's, and unlike the
// wall clock it leaves out the time other processes (a parallel test run, a
// busy machine) hold the cores.
inline double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

}  // namespace test_support
