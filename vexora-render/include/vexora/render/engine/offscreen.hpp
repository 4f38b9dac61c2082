// One off-screen image of a core store seen through a given camera: the size
// limits, the synchronisations (GPU scene, chunk residency, pool,
// specialisations), the focus, the optics and the shadow fit, the samples
// of the engine's tier and the readback of tight rows. The renderer front
// end calls it once it has chosen the camera; the tests and benches of the
// engine call it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/math/camera.hpp"
#include "vexora/render/engine/init.hpp"
#include "vexora/render/engine/screen_reach.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/passes/frame_prologue.hpp"

namespace vexora::render {

struct RenderedImage {
  // height rows of width x 4 bytes (red, green, blue, alpha), top row first,
  // no padding.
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
  // The pixels the scene could reach (none: the whole image), and how many
  // samples handed each node a target whose outside it may keep.
  std::optional<ScreenRect> reach;
  std::vector<std::uint32_t> pass_kept;
};

// Renders width x height with the engine's sample count for its tier (the
// first image sets tier Standard) and reads the image back. A side of 0,
// a side above the device's texture limit, or a padded row pitch beyond 32
// bits fails with "invalid off-screen image dimensions" before any GPU
// work. The engine's last-image size, which bounds picking, changes only
// once the image has been read back: a failed image leaves the previous
// one's. Whatever the call made (image texture, view, readback buffer) is
// released on every path; the caches keep what the steps before a failure
// brought up to date.
RenderResult<RenderedImage> render_offscreen(Engine& engine, const core::Scene& scene,
                                             const math::Camera& camera, std::uint32_t width,
                                             std::uint32_t height, FrameTimes* times = nullptr);

}  // namespace vexora::render
