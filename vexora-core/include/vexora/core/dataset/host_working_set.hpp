// HostWorkingSet: the host-side residency working set of paged datasets.
// The engine makes one with five byte budgets and keeps it for its lifetime;
// nothing delivers paged payloads yet, so the budgets are all it holds.
#pragma once

#include <array>
#include <cstdint>

namespace vexora::core {

struct HostWorkingSet {
  // In the engine configuration's order.
  std::array<std::uint64_t, 5> budgets{};

  friend bool operator==(const HostWorkingSet&, const HostWorkingSet&) = default;
};

}  // namespace vexora::core
