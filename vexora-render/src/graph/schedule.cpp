#include "vexora/render/graph/schedule.hpp"

#include <algorithm>
#include <string>

namespace vexora::render {
namespace {

bool shares_id(const ResourceList& a, const ResourceList& b) {
  for (ResourceId id : a) {
    if (b.contains(id)) return true;
  }
  return false;
}

bool depends_on(std::span<const PassNode> nodes, std::size_t i, std::size_t j) {
  if (shares_id(nodes[i].writes, nodes[j].reads)) return true;
  return i < j && shares_id(nodes[i].writes, nodes[j].writes);
}

}  // namespace

trevanix::core::Result<std::vector<std::uint32_t>, RenderError> schedule(
    std::span<const PassNode> nodes) {
  const std::size_t n = nodes.size();
  // The pairwise test is quadratic, which the fixed lists (at most 35 nodes)
  // afford; it runs once per engine.
  std::vector<std::vector<std::uint32_t>> successors(n);
  std::vector<std::uint32_t> predecessors(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (i == j || !depends_on(nodes, i, j)) continue;
      auto& out = successors[i];
      if (std::find(out.begin(), out.end(), j) != out.end()) continue;
      out.push_back(static_cast<std::uint32_t>(j));
      ++predecessors[j];
    }
  }

  std::vector<std::uint8_t> ready(n, 0);
  std::vector<std::uint8_t> done(n, 0);
  for (std::size_t i = 0; i < n; ++i) ready[i] = predecessors[i] == 0 ? 1 : 0;

  std::vector<std::uint32_t> order;
  order.reserve(n);
  while (order.size() < n) {
    // Restarting at 0 each time is what makes the tie-break "smallest ready
    // index" rather than "next ready index after the last one".
    std::size_t pick = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (ready[i] != 0 && done[i] == 0) {
        pick = i;
        break;
      }
    }
    if (pick == n) {
      for (std::size_t i = 0; i < n; ++i) {
        if (done[i] == 0) {
          return trevanix::core::err(RenderError::graph_cycle(std::string(nodes[i].name)));
        }
      }
      return trevanix::core::err(RenderError::graph_cycle("<unknown>"));
    }
    done[pick] = 1;
    order.push_back(static_cast<std::uint32_t>(pick));
    for (std::uint32_t s : successors[pick]) {
      if (--predecessors[s] == 0) ready[s] = 1;
    }
  }
  return order;
}

}  // namespace vexora::render
