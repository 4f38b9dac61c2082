// ClearPass: the clears of the G-buffer and of the categorical segment id
// targets. No state and no pipelines: each clear is a render pass that ends
// without drawing.
#pragma once

#include "vexora/render/graph/node.hpp"

namespace vexora::render {

struct ClearPass {
  // "clear gbuffer": all six targets or none, so a frame never starts from
  // a partial clear.
  static void record(FrameContext& context);
  // "clear categorical segment ids": nothing on a massive-points-only scene
  // or without both id targets.
  static void segment_ids(FrameContext& context);
};

}  // namespace vexora::render
