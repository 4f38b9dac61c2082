/*
 * Rebuilds the sorted list of representations that have a selection, pairing each order value with
 * its handle and discarding earlier contents.
 */
#include "vexora/render/scene_gpu/sync/slot_reconcile.hpp"

namespace vexora::render {

void order_representations(const core::Scene& scene, std::vector<RepresentationOrder>& out) {
  out.clear();
  for (const auto& entry : scene.representations) {
    if (!entry.value.selection()) continue;
    out.push_back(RepresentationOrder{entry.value.order, entry.handle});
  }
  std::sort(out.begin(), out.end());
}

}  // namespace vexora::render
