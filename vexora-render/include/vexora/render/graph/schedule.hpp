// The schedule of a node list: the construction indices in the order the
// frame records them, derived from the nodes' data dependencies.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"

namespace vexora::render {

// Node j depends on node i when j reads an id that i writes (whichever was
// built first), or when i was built before j and both write one id. The
// output target counts like any other id. Write-after-read gets no edge.
// Ties go to the smallest construction index, so a list already in
// dependency order schedules as 0, 1, 2, ... A cycle fails with GraphCycle
// naming the first unscheduled node; no partial schedule is returned.
trevanix::core::Result<std::vector<std::uint32_t>, RenderError> schedule(
    std::span<const PassNode> nodes);

}  // namespace vexora::render
