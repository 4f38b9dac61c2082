// FrameContext: what every record function of the frame is handed for one
// sample. The GPU side is generic over the device type; the record functions
// are plain function pointers of the node list, so the context is the one
// instantiation of the generic form, over the WebGPU backend.
#pragma once

#include <cstdint>
#include <optional>

#include "vexora/render/engine/screen_reach.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/graph/pool.hpp"
#include "vexora/render/passes/bindings.hpp"
#include "vexora/render/passes/registry.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

template <class D>
struct FrameContextOf {
  typename D::CommandEncoder& encoder;
  GpuScene<D>& scene;
  const PassRegistry<D>& registry;
  // Absent when the pool could not bind every frame-input group.
  const FrameBindings<D>* bindings;
  const TransientPool<D>& pool;
  // The image the frame is rendered into: the view of kOutputTarget; null
  // for a frame that draws no image, where the nodes that write it record
  // nothing.
  const typename D::TextureView* output = nullptr;
  // The temporal state's sample counter; its parity picks a history.
  std::uint32_t frame = 0;
  std::uint8_t transfer = 0;  // the plan's presentation tags
  std::uint8_t gamut = 0;
  // Tier Standard or above.
  bool high_quality = false;
  // The pixels the scene can draw into during this sample; none: the whole
  // image. A full-screen pass that leaves every other pixel as its target's
  // clear makes them limit themselves to it.
  std::optional<ScreenRect> reach;
  // Whether the node's targets already hold, outside `reach` grown by the
  // node's kernel radius, what its full pass would write there now: an
  // earlier sample of the image wrote them and nothing it reads there
  // changes between samples. The node may then load its targets and draw
  // only inside.
  bool outside_kept = false;

  // The view of a resource the node declares: the image for the output
  // target, the pooled texture otherwise; null for a resource without a slot
  // or an image.
  const typename D::TextureView* view(ResourceId id) const {
    return id == kOutputTarget ? output : pool.view(id);
  }
};

struct FrameContext : FrameContextOf<webgpu::WebGpuDevice> {};

// Keeps the pass's fragments within `rect` grown by `radius` pixels.
inline void limit_to(webgpu::WebGpuRenderPass& pass, const ScreenRect& rect, std::uint32_t radius) {
  const ScreenRect r = rect.grown(radius);
  pass.set_scissor_rect(r.x0, r.y0, r.x1 > r.x0 ? r.x1 - r.x0 : 0, r.y1 > r.y0 ? r.y1 - r.y0 : 0);
}

}  // namespace vexora::render
