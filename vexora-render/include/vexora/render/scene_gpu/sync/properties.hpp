// The stored atom properties a representation draws with, for one placed
// structure: its colour property (when its colour scheme is by property) and
// the property of its appearance mapping. A property of another structure is not used,
// but its revision still counts, so that a cache keyed by the revision
// notices when the property changes owner or value.
#pragma once

#include <cstdint>

#include "vexora/core/scene/state.hpp"

namespace vexora::render::properties {

struct ResolvedProperties {
  const core::StoredAtomProperty* colour = nullptr;
  const core::StoredAtomProperty* secondary = nullptr;
  std::uint64_t colour_revision = 0;     // 0 when the handle is not live
  std::uint64_t secondary_revision = 0;  // likewise
};

ResolvedProperties resolve(const core::Scene& scene,
                           const core::StoredRepresentation& representation,
                           core::StructureHandle structure);

}  // namespace vexora::render::properties
