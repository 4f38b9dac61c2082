// Readable failure output for spatial errors in test expectations.
#pragma once

#include <ostream>

#include "trevanix/spatial/error/spatial_error.hpp"

namespace trevanix::spatial {

inline void PrintTo(const SpatialError& error, std::ostream* os) {
  const core::Diagnostic d = error.into_diagnostic();
  *os << d.code.text();
  for (const auto& item : d.context) {
    *os << " " << item.label << "=" << item.value;
  }
}

}  // namespace trevanix::spatial
