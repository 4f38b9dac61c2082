// Renderer: the one object that draws live scenes into images. It owns one
// render engine on one GPU device (and with it the passes, the pooled
// textures, the caches and the one GPU scene), opened without a window.
// Each image is rendered synchronously on the calling thread and read back
// as tight RGBA rows; the renderer is used by one caller at a time, and the
// scene is only read.
#pragma once

#include <cstdint>
#include <optional>

#include "vexora/api/error.hpp"
#include "vexora/api/scene/runtime.hpp"
#include "vexora/render/engine/config.hpp"
#include "vexora/render/engine/init.hpp"
#include "vexora/render/engine/offscreen.hpp"
#include "vexora/webgpu/backend/wgpu_library.hpp"

namespace vexora::api {

// The profile's quality kinds.
inline constexpr std::uint8_t kQualityAuto = 0;
inline constexpr std::uint8_t kQualityInteractive = 1;
inline constexpr std::uint8_t kQualityPublication = 2;

// What lies under one pixel of the last image: a row of a picking page
// (dataset, chunk, row and its entity kind), or a categorical segmentation's
// label (kind 13, no row).
// The kind a pick on a drawn categorical segmentation answers with; it
// follows the entity kinds of the picking pages.
inline constexpr std::uint8_t kVolumeSegmentKind = 13;

struct PickAnswer {
  std::optional<std::uint64_t> dataset;
  std::optional<std::uint64_t> chunk;
  std::optional<std::uint64_t> row;
  std::optional<std::uint32_t> volume_label;
  std::uint8_t kind = 0;
};

class Renderer {
 public:
  // What opening hands the engine: the illustrative look for the
  // publication kind (no effect layers otherwise), adaptive quality for the
  // automatic kind, and fixed limits and budgets; no quality preset, so the
  // engine opens at tier Reduced until the first image.
  static render::EngineConfig engine_config(std::uint16_t target_fps, std::uint8_t quality);

  // Opens a device through `library` (no window, no memory limit, no
  // low-power preference) and builds the engine on it. A device that cannot
  // be opened gives the renderer error carrying the device's own text.
  // Each pipeline of the passes is compiled for the first image that needs
  // it, unless `compile_all` asks for every one now, so that any compilation
  // failure fails the opening instead.
  static SceneResult<Renderer> with_profile(const webgpu::SharedWgpuLibrary& library,
                                            std::uint16_t target_fps, std::uint8_t quality,
                                            bool compile_all = false);

  Renderer(Renderer&&) = default;
  Renderer& operator=(Renderer&&) = delete;

  // One width x height image of the scene's store: through the document's
  // camera stretched to the image's aspect, else a camera that frames the
  // scene. A side of 0 is an invalid specification, refused before any GPU
  // work; every other failure is a renderer error, after which the renderer
  // stays usable. `times`, when given, receives where the time went.
  SceneResult<render::RenderedImage> render_image(const Scene& scene, std::uint32_t width,
                                                  std::uint32_t height,
                                                  render::FrameTimes* times = nullptr);

  // What lies under (x, y), counted from the top-left corner of the last
  // image this renderer made; nothing before the first image, outside it,
  // or where nothing was drawn. The bounds are those of the last image that
  // succeeded; a pixel outside the pooled textures (whose size can differ
  // from the bounds) answers nothing rather than asking the GPU to copy
  // from beyond them.
  SceneResult<std::optional<PickAnswer>> pick(std::uint32_t x, std::uint32_t y);

  render::Engine engine;
  std::uint16_t target_fps = 0;
  std::uint8_t quality = 0;

 private:
  Renderer(render::Engine engine, std::uint16_t target_fps, std::uint8_t quality)
      : engine(std::move(engine)), target_fps(target_fps), quality(quality) {}
};

}  // namespace vexora::api
