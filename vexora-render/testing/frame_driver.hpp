// The frame driver of the tests and benches: renders one image with an
// engine the way the renderer front end will, from the last-image record to
// the compacted readback, and picks a pixel of the last image, until that
// front end exists. It is the one place later steps of the frame join: the
// GPU scene's synchronisation brings the core store to the GPU before chunk
// residency, and its change flag drives the shadow fit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/math/camera.hpp"
#include "vexora/render/engine/init.hpp"
#include "vexora/render/engine/pick_readback.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/passes/frame_prologue.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"

namespace vexora::render::testing {

struct RenderedImage {
  // height rows of width x 4 bytes, top row first, no padding.
  std::vector<std::byte> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Where one image's time went, in nanoseconds of the calling thread's clock.
struct FrameTimes {
  std::uint64_t total_ns = 0;
  // Everything before the first sample: the GPU scene's and the chunk
  // residency's synchronisation, the pool, the specialisations, the focus
  // and the shadow fit. Uploads it queued run with the first sample.
  std::uint64_t sync_ns = 0;
  // From the first sample's recording until the readback has returned: the
  // GPU runs behind the recording, so only the two together say what the
  // samples cost.
  std::uint64_t samples_ns = 0;
  std::uint32_t samples = 0;
  // The blocking readback: it waits for the samples still on the GPU.
  std::uint64_t readback_ns = 0;
  std::uint64_t unpack_ns = 0;
  bool pool_rebuilt = false;
  // What the compute prologue of each sample recorded, in sample order.
  std::vector<FramePrologue> prologues;

  // Set by the caller for a diagnostic image: every pass node of every
  // sample is then submitted alone and waited for, and pass_ns[node] sums
  // its recording, submission and GPU time over the samples. The waits
  // serialise the device, so such an image is slower than a plain one.
  bool per_pass = false;
  std::vector<std::uint64_t> pass_ns;
  // The same passes in CPU time of the whole process (the device's threads
  // included when the device is the CPU): steadier than pass_ns on a loaded
  // machine.
  std::vector<std::uint64_t> pass_cpu_ns;
  // How many samples recorded each pass node (any image with times).
  std::vector<std::uint32_t> pass_records;
};

// The camera that frames an empty scene: looking down -z from (0, 0, d) at
// the origin, with a 45-degree vertical field of view.
math::Camera empty_scene_camera(float aspect);

// The camera that frames world bounds (min x, y, z, max x, y, z): looking
// down -z at their centre from where the bounding sphere, with a fifth to
// spare, fills the narrower field of view; near and far planes hug the
// sphere. Empty or inverted bounds frame the unit sphere at the origin.
math::Camera framing_camera(const std::array<float, 6>& bounds, float aspect);

// Renders width x height with the engine's sample count for its tier and
// reads the image back. Both sides must be non-zero and within the device's
// texture limit, and the padded row pitch must fit 32 bits.
RenderResult<RenderedImage> render_image(Engine& engine, const core::Scene& scene,
                                         const math::Camera& camera, std::uint32_t width,
                                         std::uint32_t height, FrameTimes* times = nullptr);

// The pick attachments' words at pixel (x, y) of the last image, counted from
// its top-left corner, as the last sample left them; nothing outside the
// last image or before the first one. Renders nothing.
RenderResult<std::optional<PickTexels>> read_pick_texels(Engine& engine, std::uint32_t x,
                                                         std::uint32_t y);

// What lies under pixel (x, y) of the last image: nothing outside it, before
// the first image, or where nothing pickable was drawn; otherwise the
// picking pages' answer for the pixel's page token and local row, resolved
// against the page-binding table rebuilt for this pick (the engine
// picker's snapshot, left filled for the caller). A token or row the pages
// reject fails the pick with their error.
RenderResult<std::optional<PickHit>> pick(Engine& engine, std::uint32_t x, std::uint32_t y);

}  // namespace vexora::render::testing
