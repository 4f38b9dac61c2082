/*
 * Connects scenes to the render engine: it opens a GPU device, draws a scene into an image and
 * tells what lies under a pixel. with_profile builds the settings with engine_config and hands the
 * opened device to a new engine, which the Renderer then keeps. render_image takes its camera from
 * image_camera, while pick works from the sizes, textures and pages that the engine holds.
 * Failures of the lower layers are wrapped in this API's Error.
 */
#include "vexora/api/render/renderer.hpp"

#include <utility>

#include "vexora/api/render/framing.hpp"
#include "vexora/gpu/device.hpp"
#include "vexora/render/engine/pick_readback.hpp"
#include "vexora/render/engine/profile.hpp"

namespace vexora::api {

using trevanix::core::err;

render::EngineConfig Renderer::engine_config(std::uint16_t target_fps, std::uint8_t quality) {
  render::EngineConfig config;
  // The other qualities keep the profile that a fresh EngineConfig starts with.
  if (quality == kQualityPublication) config.profile = render::RenderProfile::illustrative();
  config.arena_page_size = 65536;
  config.upload_capacity = 262144;
  config.upload_tickets = 256;
  config.upload_epoch_budget = 262144;
  config.upload_in_flight_budget = 262144;
  config.upload_alignment = 256;
  config.upload_command_capacity = 1024;
  config.residency_slots = 1024;
  config.arena_page_count = 256;
  config.host_budgets = {536870912, 67108864, 536870912, 268435456, 134217728};
  config.ledger_budget = 268435456;
  config.target_frame_rate = target_fps;
  // Adaptation is on for the automatic quality alone; an explicit choice of quality turns it off.
  config.adaptive = quality == kQualityAuto;
  config.width = 1280;
  config.height = 800;
  config.picking_capacity = 1024;
  config.offline = false;
  return config;
}

SceneResult<Renderer> Renderer::with_profile(const webgpu::SharedWgpuLibrary& library,
                                             std::uint16_t target_fps, std::uint8_t quality,
                                             bool compile_all) {
  render::EngineConfig config = engine_config(target_fps, quality);
  // Set here because engine_config does not know about it; it must be in place before the engine
  // is built from the config.
  config.compile_eagerly = compile_all;
  auto opened = webgpu::WebGpuDevice::open_blocking(library, gpu::DeviceOpenOptions{});
  // The device error is wrapped twice, first as a render error and then as an API error, while an
  // engine error below needs one step.
  if (!opened.ok()) return err(Error(render::RenderError::gpu(std::move(opened).error())));
  auto engine = render::Engine::from_opened(std::move(opened).value(), config);
  if (!engine.ok()) return err(Error(std::move(engine).error()));
  return Renderer(std::move(engine).value(), target_fps, quality);
}

SceneResult<render::RenderedImage> Renderer::render_image(const Scene& scene, std::uint32_t width,
                                                          std::uint32_t height,
                                                          render::FrameTimes* times) {
  // Comes first because image_camera divides the width by the height.
  if (width == 0 || height == 0) {
    return err(Error::invalid_spec("image width and height must be non-zero"));
  }
  const math::Camera camera = image_camera(scene, width, height);
  auto image = render::render_offscreen(engine, scene.store, camera, width, height, times);
  if (!image.ok()) return err(Error(std::move(image).error()));
  return std::move(image).value();
}

SceneResult<std::optional<PickAnswer>> Renderer::pick(std::uint32_t x, std::uint32_t y) {
  // An empty answer is a success that means nothing was hit; errors are kept for failed reads.
  const std::optional<PickAnswer> nothing;
  // The pixel must lie inside both the last size and the current one. With a last width of 800 and
  // a current width of 640, x = 700 passes this test and fails the next.
  if (x >= engine.last_width || y >= engine.last_height) return nothing;
  if (x >= engine.width || y >= engine.height) return nothing;
  const auto textures = render::pick_textures(engine);
  if (!textures) return nothing;
  const render::PickPages& pages = engine.scene.pick_pages;
  // The snapshot has to be filled from the pages before resolve uses it below to turn tokens into
  // a row.
  if (auto filled = render::fill_pick_snapshot(engine.picker.snapshot, pages); !filled.ok()) {
    return err(Error(std::move(filled).error()));
  }
  auto texels = render::read_pick_texels(engine, *textures, x, y);
  if (!texels.ok()) return err(Error(std::move(texels).error()));
  const render::PickTexels t = texels.value();
  // A segmentation drawn at the pixel answers first: its label is exact data,
  // and it has no dataset rows. A source id no resource holds (a stale word)
  // falls through to the entity pages.
  if (t.segment_source != render::kEmptyPickToken) {
    for (const auto& resource : engine.scene.segmentation_resources) {
      if (resource.source_id != t.segment_source) continue;
      // Carries just the label and the kind; the dataset, chunk and row stay empty, the reverse of
      // an entity answer.
      return std::optional<PickAnswer>(PickAnswer{std::nullopt, std::nullopt, std::nullopt,
                                                  t.segment_label, kVolumeSegmentKind});
    }
  }
  // Both words must be empty to count as background. If just one is, resolve decides, and its
  // failure reaches the caller as an error.
  if (t.local_row == render::kEmptyPickToken && t.page_token == render::kEmptyPickToken) {
    return nothing;
  }
  auto hit = pages.resolve(t.page_token, t.local_row, engine.picker.snapshot);
  if (!hit.ok()) return err(Error(std::move(hit).error()));
  const render::PickHit h = hit.value();
  return std::optional<PickAnswer>(
      PickAnswer{h.dataset, h.chunk, h.row, std::nullopt, static_cast<std::uint8_t>(h.kind)});
}

}  // namespace vexora::api
