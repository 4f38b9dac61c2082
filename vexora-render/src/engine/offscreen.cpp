#include "vexora/render/engine/offscreen.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vexora/render/engine/adaptive.hpp"
#include "vexora/render/engine/image.hpp"
#include "vexora/render/engine/screen_reach.hpp"
#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/frame_prologue.hpp"
#include "vexora/render/passes/shadow_pass.hpp"
#include "vexora/render/passes/temporal_pass.hpp"
#include "vexora/render/scene_gpu/specialization.hpp"
#include "vexora/render/scene_gpu/sync/sync.hpp"

namespace vexora::render {
namespace {

using trevanix::core::err;
using Device = Engine::Device;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kImageUsage =
    webgpu::TextureUsage::RENDER_ATTACHMENT | webgpu::TextureUsage::COPY_SRC;  // 9
constexpr std::uint32_t kReadbackUsage =
    webgpu::BufferUsage::COPY_DST | webgpu::BufferUsage::MAP_READ;  // 192
constexpr std::uint64_t kImageCopyPitch = 256;
constexpr std::uint8_t kBgra8Unorm = 3;
constexpr std::uint8_t kBgra8UnormSrgb = 4;

std::uint64_t nanoseconds_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// Waits until the tracked submission `index` has finished on the GPU (or
// the device is lost, which the next error check reports). The first poll
// blocks until the queue is idle: on a device that is the CPU, a spinning
// wait would take a core from the work it waits for, and its time would be
// charged to the pass.
void wait_for_submission(const Device& device, const Device::Queue& queue, std::uint64_t index) {
  device.library().wgpuDevicePoll(device.raw(), 1, nullptr);
  while (queue.completed_submission() < index) {
    if (!device.poll()) return;
  }
}

// CPU time of the whole process: every thread of the driver included, so
// that on a device that is the CPU it is the work itself, whatever the
// machine's load did to the wall clock.
std::uint64_t process_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

RenderResult<void> check_device(const Device& device) {
  if (auto checked = device.errors()->check(); !checked.ok()) {
    return err(RenderError::gpu(std::move(checked).error()));
  }
  return {};
}

// The plan's motion blur as the frame inputs carry it.
Vec4 motion_blur_of(const ResolvedRenderPlan& plan) {
  if (plan.motion_blur.enabled == 0) return Vec4{};
  const float shutter = plan.motion_blur.values.shutter;
  const float longest = plan.motion_blur.values.max_displacement;
  return Vec4{std::isfinite(shutter) ? std::clamp(shutter, 0.0f, 1.0f) : 0.0f,
              std::isfinite(longest) ? std::clamp(longest, 0.0f, 96.0f) : 18.0f, 0.0f, 0.0f};
}

// The ambient-occlusion pass's ray-query scene layout, present only where
// the device offers ray queries and their pipelines were made.
const Device::BindGroupLayout* ray_query_layout(const Engine& engine) {
  const auto& pass = engine.registry.ambient_occlusion_pass;
  if (!pass || !pass->hardware) return nullptr;
  return &pass->hardware->scene;
}

// The nodes that only the last sample needs: those whose products no node
// of the schedule reads, like the tonemap and the overlays (the output
// image) and the clear of the segment ids (read by picking, after the
// image), and those whose products only such nodes read, like the post
// effects that feed the tonemap. A node that writes nothing or writes a
// persistent resource (a temporal history, which the next sample reads) is
// needed by every sample, and so is every node that writes what a needed
// node reads.
std::vector<bool> unread_within_sample(const Engine& engine) {
  const std::size_t count = engine.nodes.size();
  std::vector<bool> scheduled(count, false);
  for (const std::uint32_t index : engine.schedule) {
    if (index < count) scheduled[index] = true;
  }
  auto persistent = [&](ResourceId id) {
    return id < engine.resources.size() && engine.resources[id].persistent != 0;
  };
  std::vector<bool> needed(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const ResourceList& writes = engine.nodes[i].writes;
    needed[i] =
        scheduled[i] && (writes.empty() || std::any_of(writes.begin(), writes.end(), persistent));
  }
  // Each round marks the writers of what a needed node reads; the nodes
  // are few (35), so rounds until nothing changes cost little.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!needed[i]) continue;
      for (const ResourceId id : engine.nodes[i].reads) {
        if (id == kOutputTarget) continue;
        for (std::size_t w = 0; w < count; ++w) {
          if (needed[w] || !scheduled[w]) continue;
          const ResourceList& writes = engine.nodes[w].writes;
          if (std::find(writes.begin(), writes.end(), id) != writes.end()) {
            needed[w] = true;
            changed = true;
          }
        }
      }
    }
  }
  std::vector<bool> unread(count, false);
  for (std::size_t i = 0; i < count; ++i) unread[i] = !needed[i];
  return unread;
}

// Whether every resource the node writes has a pool texture of its own, so
// that what one sample leaves there is still there for the next.
bool owns_its_textures(const Engine& engine, const PassNode& node) {
  if (!engine.pool) return false;
  const auto& slots = engine.pool->slot_of;
  for (const ResourceId id : node.writes) {
    if (id >= slots.size() || slots[id] == kNoSlot) return false;
    if (std::count(slots.begin(), slots.end(), slots[id]) != 1) return false;
  }
  return !node.writes.empty();
}

// Whether no other node of the schedule writes what the node writes, so
// that its targets hold between samples what it last wrote there.
std::vector<bool> sole_writers(const Engine& engine) {
  std::vector<std::uint32_t> writers;
  for (const std::uint32_t index : engine.schedule) {
    if (index >= engine.nodes.size()) continue;
    for (const ResourceId id : engine.nodes[index].writes) {
      if (id == kOutputTarget) continue;
      if (id >= writers.size()) writers.resize(id + 1, 0);
      ++writers[id];
    }
  }
  std::vector<bool> sole(engine.nodes.size(), false);
  for (std::size_t i = 0; i < engine.nodes.size(); ++i) {
    const ResourceList& writes = engine.nodes[i].writes;
    sole[i] = std::all_of(writes.begin(), writes.end(),
                          [&](ResourceId id) { return id < writers.size() && writers[id] == 1; });
  }
  return sole;
}

// The world boxes of the ribbon meshes a representation draws, from its
// slots as the last sync left them. A ribbon vertex is carried from the
// coordinates its mesh was built from to the structure's current (and
// previous) ones; while no trajectory plays, all three are the asset's
// coordinates and every vertex stays where it was built, up to rounding far
// below the jitter's slack. None while a trajectory plays, when the
// representation has no slot, or when a slot's mesh has no boxes.
std::optional<std::vector<math::Aabb>> drawn_ribbon_boxes(const GpuScene<Device>& gpu,
                                                          const core::Scene& scene,
                                                          core::RepresentationHandle handle) {
  std::vector<math::Aabb> world;
  bool any = false;
  for (const GpuSlot<Device>& slot : gpu.slots) {
    if (slot.key.representation != handle) continue;
    any = true;
    if (!slot.ribbon.vertex_boxes || slot.structure_position >= gpu.structures.size()) {
      return std::nullopt;
    }
    if (slot_binding_detail::own_coordinates(gpu.structures[slot.structure_position])) {
      return std::nullopt;
    }
    const core::PlacedStructure* placed = scene.structure(slot.key.structure);
    if (placed == nullptr) return std::nullopt;
    for (const math::Aabb& box : *slot.ribbon.vertex_boxes) {
      world.push_back(placed->placement.transform_box(box));
    }
  }
  if (!any) return std::nullopt;
  return world;
}

// The pixels the scene can draw into in every sample of the image; none
// (the whole image) when lens or shutter sampling moves the view between
// samples.
std::optional<ScreenRect> image_reach(const Engine& engine, const core::Scene& scene,
                                      const math::Camera& camera, std::uint32_t width,
                                      std::uint32_t height) {
  if (engine.plan.depth_of_field.on() || engine.plan.motion_blur.enabled != 0) return std::nullopt;
  // Paged instance batches lie wherever their resident transforms put them,
  // which the core scene's bounds know nothing of.
  if (!engine.scene.paged_instances.empty()) return std::nullopt;
  std::optional<ScreenRect> rect = drawn_screen_rect(
      scene,
      [&](core::RepresentationHandle handle) {
        return drawn_ribbon_boxes(engine.scene, scene, handle);
      },
      camera, width, height);
  if (rect && rect->is_whole()) return std::nullopt;
  return rect;
}

// The failure of a deferred pipeline that a pass met while recording, as
// the image's error; the encoder it recorded into is then dropped unsent.
RenderResult<void> deferred_compilation(const Device& device) {
  if (auto failed = device.take_deferred_failure()) {
    return err(RenderError::gpu(std::move(*failed)));
  }
  return {};
}

// Compiles side by side the pipelines the image's nodes will set that still
// wait for their first use: a probe records every scheduled node, as the
// samples will, into an encoder that records nothing and lists them. What
// the probe cannot foresee is compiled where a pass first sets it.
RenderResult<void> compile_what_the_image_needs(Engine& engine, Device::TextureView& view,
                                                bool high_quality,
                                                const std::optional<ScreenRect>& reach) {
  if (!engine.pool) return {};
  const Device& device = engine.device;
  std::vector<const Device::Pipeline*> wanted;
  {
    Device::CommandEncoder probe = device.create_probe_encoder(wanted);
    for (const std::uint32_t index : engine.schedule) {
      if (index >= engine.nodes.size()) continue;
      const PassNode& node = engine.nodes[index];
      if (node.record == nullptr) continue;
      FrameContext context{{probe, engine.scene, engine.registry,
                            engine.bindings ? &*engine.bindings : nullptr, *engine.pool, &view,
                            engine.temporal.sample_count, engine.plan.presentation.transfer,
                            engine.plan.presentation.gamut, high_quality, reach, false}};
      node.record(context);
    }
  }
  if (wanted.empty()) return {};
  auto compiled = device.compile_together(wanted);
  if (!compiled.ok()) return err(RenderError::gpu(std::move(compiled).error()));
  return {};
}

}  // namespace

RenderResult<RenderedImage> render_offscreen(Engine& engine, const core::Scene& scene,
                                             const math::Camera& camera, std::uint32_t width,
                                             std::uint32_t height, FrameTimes* times) {
  const Clock::time_point start = Clock::now();
  const Device& device = engine.device;

  // The readback pitch, width x 4 rounded up to 256, must fit 32 bits.
  const std::uint32_t limit = device.max_texture_dimension_2d();
  if (width == 0 || height == 0 || width > limit || height > limit ||
      std::uint64_t{width} * 4 > 0xFFFFFF00u) {
    return err(RenderError::invalid_image_dimensions());
  }
  const std::uint64_t row_bytes = std::uint64_t{width} * 4;
  const auto padded =
      static_cast<std::uint32_t>((row_bytes + kImageCopyPitch - 1) / kImageCopyPitch * kImageCopyPitch);

  // A clean device. The last image's size is recorded only once this image
  // is read back: picking copies texels inside it, and a failed image may
  // never have built a pool of its size.
  if (auto checked = check_device(device); !checked.ok()) return err(std::move(checked).error());

  // The first image makes the engine offline at tier Standard; a tier other
  // than the history's starts the history afresh.
  QualityState& quality = engine.quality;
  if (!quality.offline) {
    quality.offline = true;
    quality.tier = QualityTier::Standard;
    quality.smoothed_frame_time_ns = 0;
    quality.frame_time_samples = 0;
  }
  if (quality.tier != engine.temporal_tier) {
    engine.temporal.reset();
    engine.temporal_tier = quality.tier;
  }
  const bool high_quality = quality.tier >= QualityTier::Standard;

  // The upload rings of the chunk and bond residency are made at first use,
  // and nothing uploads through them yet: there is no epoch to start.

  // The GPU scene follows the core store; whether it changed drives the
  // shadow refit.
  auto synced_scene = engine.scene.sync(SceneSyncInputs<Device, Device::Queue>{
      device, engine.queue, scene, engine.ledger, width, height, ray_query_layout(engine),
      engine.frame_counter, high_quality});
  if (!synced_scene.ok()) return err(std::move(synced_scene).error());
  const bool scene_changed = synced_scene.value();

  // Chunk residency, then the frame stamp moves on.
  if (auto synced =
          engine.chunk_residency.sync_scene(engine.scene, device, engine.queue, engine.ledger,
                                            engine.frame_counter, engine.paged_sources());
      !synced.ok()) {
    return err(std::move(synced).error());
  }
  ++engine.frame_counter;

  engine.width = width;
  engine.height = height;
  auto rebuilt = engine.rebuild_pool_if_needed();
  if (!rebuilt.ok()) return err(std::move(rebuilt).error());
  if (times != nullptr) times->pool_rebuilt = rebuilt.value();
  // Only an error that is not a compilation failure ends the image here;
  // compilation failures stay with their keys.
  if (auto settled =
          engine.scene.settle_specializations(device, engine.registry.specialization_bases());
      !settled.ok()) {
    return err(std::move(settled).error());
  }
  if (auto checked = check_device(device); !checked.ok()) return err(std::move(checked).error());

  // Every image accumulates afresh, and poses its ribbons afresh in the
  // first sample's prologue: their coordinates, records and radius sources
  // change only between images, so the other samples read those poses.
  engine.drawing_scene = scene.identity();
  engine.temporal.reset();
  engine.scene.request_ribbon_poses();

  // The focus is resolved once, before the samples; a target that cannot
  // be focused fails the image.
  auto focus = engine.focus.resolve(FocusTarget::of(engine.plan.depth_of_field), scene, camera);
  if (!focus.ok()) return err(std::move(focus).error());
  const Vec4 optics = engine.plan.optics(focus.value());

  auto image = device.create_texture(
      webgpu::TextureDesc{"off-screen image", width, height, 1, kImageUsage, engine.output_format,
                          static_cast<std::uint8_t>(webgpu::TextureDimension::D2)});
  if (!image.ok()) return err(RenderError::gpu(std::move(image).error()));
  std::optional<Device::TextureView> view = device.create_texture_view(image.value());
  const std::uint64_t readback_bytes = std::uint64_t{padded} * height;
  auto readback = device.create_buffer(
      webgpu::BufferDesc{"off-screen readback", readback_bytes, kReadbackUsage});
  if (!readback.ok()) return err(RenderError::gpu(std::move(readback).error()));

  const std::uint32_t samples = sample_count(quality.tier);
  const std::vector<bool> unread = unread_within_sample(engine);
  // A shadow map that every sample would draw alike is drawn by the first
  // and read by all; the next image draws it afresh. Moving particles move
  // their casters every sample.
  // Atom and bond casters are drawn from the culling's lists, which the
  // samples' jittered cameras leave alike when every atom lies clear of the
  // frustum's side planes; the atoms' box is looked at only for them.
  const auto culling_fixed = [&] {
    const std::optional<AtomCentres> centres = atom_centres(scene);
    return centres && culling_ignores_jitter(*centres, camera, width, height);
  };
  const bool shadow_once =
      engine.scene.semantic.primitives.moving_count == 0 &&
      (shadow_map_is_sample_invariant(engine.scene.slots, high_quality, false) ||
       (shadow_map_is_sample_invariant(engine.scene.slots, high_quality, true) && culling_fixed()));
  const ShadowFrame shadow =
      engine.shadow.fit(scene, camera, engine.plan.lighting, scene_changed || rebuilt.value());
  const Vec4 motion_blur = motion_blur_of(engine.plan);
  const Illustration& illustration = engine.plan.illustration;
  // The full-screen passes draw only where the scene can reach. Outside,
  // the occlusion keeps its clear; the denoise and the lighting load what
  // they wrote there in the first sample (the backdrop and full visibility,
  // alike in every sample); the temporal resolve loads what it wrote in the
  // first two (one per history), which is the backdrop itself as long as
  // the backdrop shows it no edge, since a still image's samples are then
  // means of equal values.
  const std::optional<ScreenRect> reach = image_reach(engine, scene, camera, width, height);
  const std::vector<bool> sole = sole_writers(engine);
  const bool backdrop_resolves_to_itself =
      high_quality && backdrop_has_no_edges(
                          engine.plan.packed_presentation(engine.scene.has_translucency()), height);

  std::vector<std::uint64_t> probe_key{scene.identity(), width, height};
  probe_key.insert(probe_key.end(), scene.revisions().begin(), scene.revisions().end());
  if (probe_key != engine.probed_for) {
    engine.probed_for.clear();
    if (auto compiled = compile_what_the_image_needs(engine, *view, high_quality, reach);
        !compiled.ok()) {
      engine.drawing_scene.reset();
      return err(std::move(compiled).error());
    }
    engine.probed_for = std::move(probe_key);
  }

  if (times != nullptr) {
    times->pass_records.assign(engine.nodes.size(), 0);
    times->pass_kept.assign(engine.nodes.size(), 0);
    times->reach = reach;
  }
  const bool per_pass = times != nullptr && times->per_pass;
  if (per_pass) {
    times->pass_ns.assign(engine.nodes.size(), 0);
    times->pass_cpu_ns.assign(engine.nodes.size(), 0);
    // The synchronisation's queued uploads are not any pass's time.
    wait_for_submission(device, engine.queue,
                        engine.queue.submit_tracked(device.create_command_encoder()));
  }
  const Clock::time_point samples_start = Clock::now();
  if (times != nullptr) {
    times->sync_ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(samples_start - start).count());
    times->samples = samples;
    times->prologues.clear();
  }

  for (std::uint32_t s = 0; s < samples; ++s) {
    engine.scene.reset_frame_uploads();

    FrameInputs inputs;
    inputs.lighting = engine.plan.packed_lighting();
    inputs.shadow_view = shadow.view;
    inputs.shadow_projection = shadow.projection;
    inputs.shadow_view_proj = shadow.view_proj;
    inputs.atmosphere = engine.plan.packed_presentation(engine.scene.has_translucency());
    inputs.optics = optics;
    inputs.motion_blur = motion_blur;
    inputs.viewport_width = width;
    inputs.viewport_height = height;
    inputs.silhouette = illustration.silhouette;
    inputs.cavity = illustration.cavity;
    inputs.depth_cue = illustration.depth_cue;
    inputs.posterize_levels = illustration.posterize;
    inputs.persistence = illustration.disocclusion;
    inputs.outline_width = illustration.outline_width;
    inputs.reset_history = s == 0;
    inputs.quality_refinement = high_quality;
    inputs.publication_rays = true;
    const FrameUniforms uniforms = engine.temporal.prepare(camera, inputs);
    const std::array<std::byte, kFrameUniformsBytes> block = uniforms.bytes();
    if (auto written = engine.scene.write_frame_uniforms(
            engine.queue, std::span<const std::byte, kFrameUniformsBytes>(block));
        !written.ok()) {
      return err(std::move(written).error());
    }

    std::optional<Device::CommandEncoder> sample_encoder(device.create_command_encoder());
    // The compute prologue comes before every node: the passes read what it
    // interpolates.
    const FramePrologue prologue =
        record_frame_prologue(engine.scene, engine.registry, *sample_encoder, high_quality);
    if (auto failed = deferred_compilation(device); !failed.ok()) {
      engine.drawing_scene.reset();
      return err(std::move(failed).error());
    }
    if (times != nullptr) times->prologues.push_back(prologue);
    if (per_pass) {
      // Each node is then submitted on its own: the prologue goes first.
      wait_for_submission(device, engine.queue,
                          engine.queue.submit_tracked(std::move(*sample_encoder)));
      sample_encoder.emplace(device.create_command_encoder());
    }
    Device::CommandEncoder& encoder = *sample_encoder;
    // Only the last sample's output is copied out (and its segment ids
    // picked); what the earlier samples would write there is overwritten
    // unread.
    const bool read_back = s + 1 == samples;
    if (engine.pool) {
      for (const std::uint32_t index : engine.schedule) {
        if (index >= engine.nodes.size()) continue;
        const PassNode& node = engine.nodes[index];
        if (node.record == nullptr) continue;
        if (!read_back && unread[index]) continue;
        if (s > 0 && shadow_once && node.record == &ShadowPass::record &&
            owns_its_textures(engine, node)) {
          continue;
        }
        const Clock::time_point pass_start = Clock::now();
        const std::uint64_t pass_cpu_start = per_pass ? process_cpu_ns() : 0;
        std::optional<Device::CommandEncoder> own;
        if (per_pass) own.emplace(device.create_command_encoder());
        const bool temporal = node.record == &TemporalPass::record;
        const bool kept = reach && sole[index] && owns_its_textures(engine, node) &&
                          (temporal ? s >= 2 && backdrop_resolves_to_itself : s >= 1);
        FrameContext context{{own ? *own : encoder, engine.scene, engine.registry,
                              engine.bindings ? &*engine.bindings : nullptr, *engine.pool, &*view,
                              engine.temporal.sample_count, engine.plan.presentation.transfer,
                              engine.plan.presentation.gamut, high_quality, reach, kept}};
        node.record(context);
        if (auto failed = deferred_compilation(device); !failed.ok()) {
          engine.drawing_scene.reset();
          return err(std::move(failed).error());
        }
        if (times != nullptr) {
          ++times->pass_records[index];
          if (kept) ++times->pass_kept[index];
        }
        if (own) {
          wait_for_submission(device, engine.queue, engine.queue.submit_tracked(std::move(*own)));
          times->pass_ns[index] += nanoseconds_since(pass_start);
          times->pass_cpu_ns[index] += process_cpu_ns() - pass_cpu_start;
        }
      }
    }
    if (s + 1 < samples) {
      engine.queue.submit(std::move(encoder));
    } else {
      encoder.copy_texture_to_buffer(image.value(), 0, 0, width, height, padded, 0,
                                     readback.value());
      engine.queue.submit_tracked(std::move(encoder));
    }
  }

  engine.drawing_scene.reset();
  view.reset();
  const Clock::time_point read_start = Clock::now();
  auto bytes = engine.queue.read_buffer_blocking(device, readback.value(), readback_bytes);
  if (!bytes.ok()) return err(RenderError::gpu(std::move(bytes).error()));
  const Clock::time_point unpack_start = Clock::now();
  auto pixels = ImageLayout{row_bytes, height, padded}.unpack(std::move(bytes).value());
  if (!pixels.ok()) return err(std::move(pixels).error());
  std::vector<std::byte> tight = std::move(pixels).value();
  if (engine.output_format == kBgra8Unorm || engine.output_format == kBgra8UnormSrgb) {
    for (std::size_t i = 0; i + 3 < tight.size(); i += 4) std::swap(tight[i], tight[i + 2]);
  }
  if (times != nullptr) {
    times->samples_ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(unpack_start - samples_start).count());
    times->readback_ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(unpack_start - read_start).count());
    times->unpack_ns = nanoseconds_since(unpack_start);
    times->total_ns = nanoseconds_since(start);
  }
  engine.last_width = width;
  engine.last_height = height;
  return RenderedImage{std::move(tight), width, height};
}

}  // namespace vexora::render
