// Counts calls of the global operator new in this test binary, so tests can
// show that a path allocates nothing.
#pragma once

#include <cstddef>

namespace vexora::core::testing {

std::size_t allocation_count();

}  // namespace vexora::core::testing
