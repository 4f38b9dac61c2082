// The frame driver of the engine's tests and benches: cameras that frame a
// box, one image through the engine's off-screen loop (the renderer front
// end's loop, without its choice of camera), and picks of a pixel of the
// last image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/math/camera.hpp"
#include "vexora/render/engine/init.hpp"
#include "vexora/render/engine/offscreen.hpp"
#include "vexora/render/engine/pick_readback.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/passes/frame_prologue.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"

namespace vexora::render::testing {

using render::FrameTimes;
using render::RenderedImage;

// The camera that frames an empty scene: looking down -z from (0, 0, d) at
// the origin, with a 45-degree vertical field of view.
math::Camera empty_scene_camera(float aspect);

// The camera that frames world bounds (min x, y, z, max x, y, z): looking
// down -z at their centre from where the bounding sphere, with a fifth to
// spare, fills the narrower field of view; near and far planes hug the
// sphere. Empty or inverted bounds frame the unit sphere at the origin.
math::Camera framing_camera(const std::array<float, 6>& bounds, float aspect);

// render_offscreen: width x height with the engine's sample count for its
// tier, read back as tight rows.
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
