// Engine: everything a renderer needs besides the scene, built once from an
// opened device by Engine::from_opened. Construction runs its steps in a
// fixed order and the first failure ends it; each step's product lives in a
// local until the engine is assembled, so a failure releases everything made
// so far, the opened device last, by destruction alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexora/core/dataset/host_working_set.hpp"
#include "vexora/gpu/residency/paged_arena.hpp"
#include "vexora/gpu/residency/upload_ring.hpp"
#include "vexora/render/engine/adaptive.hpp"
#include "vexora/render/engine/chunk_residency.hpp"
#include "vexora/render/engine/config.hpp"
#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/engine/graph_setup.hpp"
#include "vexora/render/engine/profile.hpp"
#include "vexora/render/engine/focus_target.hpp"
#include "vexora/render/engine/shadow.hpp"
#include "vexora/render/engine/temporal.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/graph/pool.hpp"
#include "vexora/render/passes/bindings.hpp"
#include "vexora/render/passes/registry.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/paged_batches.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

// 1,000,000,000 / min(rate, 1,000) ns; a rate of 0 gives one second.
std::uint64_t frame_budget_ns(std::uint16_t target_frame_rate);

struct QualityState {
  std::uint64_t frame_budget_ns = 0;
  // Nothing resolves the GPU timestamps, so this stays 0.
  std::uint64_t smoothed_frame_time_ns = 0;
  std::uint64_t frame_time_samples = 0;
  std::uint16_t target_frame_rate = 0;
  QualityTier tier = QualityTier::Reduced;
  bool adaptive = false;
  // Set by the first image; the tier is Standard from then on.
  bool offline = false;

  static QualityState initial(const EngineConfig& config);
};

inline constexpr std::uint64_t kPackedPickReadbackBytes = 1024;

// What a pick needs besides the GPU scene's page table: the snapshot that
// resolve reads, with room for one entry per page slot, and the buffer the
// picked texels are copied into.
template <class D>
struct Picker {
  std::vector<PickSnapshotEntry> snapshot;
  typename D::Buffer packed_readback;
};

inline constexpr std::uint64_t kTimestampBufferBytes = 16;

// The frame's two GPU timestamps. Nothing resolves or reads them yet.
template <class D>
struct GpuProfiler {
  typename D::QuerySet queries;
  typename D::Buffer resolve;   // "frame timestamp resolve"
  typename D::Buffer readback;  // "frame timestamp readback"
};

// The arenas of the paged chunk payloads. The two per-chunk arenas share the
// frame-uniform arena's shape; the cluster arena has one 16-byte page per 64
// rows of the first arena plus one per resident chunk, for the rounding of
// each chunk's last cluster.
struct ChunkArenas {
  std::array<gpu::PagedArena, 2> per_chunk;
  gpu::PagedArena clusters;
  // The ring itself is made at first use.
  gpu::UploadRingConfig upload;
};

inline constexpr std::uint64_t kClusterBytes = 16;
inline constexpr std::uint64_t kRowsPerCluster = 64;

// ceil(floor(page_size * page_count / 16) / 64) + slots, or none when the
// product or the sum overflows or the count reaches 2^32.
std::optional<std::uint32_t> cluster_page_count(std::uint64_t page_size, std::uint32_t page_count,
                                                std::uint64_t slots);

// Where construction spent its time (steady clock, nanoseconds), for the
// bench: the GPU scene covers the frame-uniform workspace and the scene's
// assembly, the registry the passes.
struct ConstructionTimes {
  std::uint64_t gpu_scene_ns = 0;
  std::uint64_t registry_ns = 0;
  std::uint64_t total_ns = 0;
};

class Engine {
 public:
  using Device = webgpu::WebGpuDevice;
  using Queue = Device::Queue;

  static RenderResult<Engine> from_opened(gpu::OpenedDevice<Device> opened,
                                          const EngineConfig& config,
                                          ConstructionTimes* times = nullptr);

  Engine(Engine&&) = default;
  Engine& operator=(Engine&&) = delete;

  // A new pool and frame bindings (and an empty temporal state) when the
  // frame size changed since the last one; true when it rebuilt.
  RenderResult<bool> rebuild_pool_if_needed();

  // The PagedSources of the chunk residency: its placeholder arenas.
  PagedSources<Device> paged_sources() const {
    return {std::cref(unused_chunks), std::cref(unused_clusters), std::cref(unused_frames),
            std::cref(chunk_residency.bonds().placeholder()), &unused_instances};
  }

  // Declared first so that everything made on the device is dropped before it.
  Device device;
  Queue queue;
  std::optional<Device::Surface> surface;
  std::uint8_t surface_format = 0;  // 0 without a surface
  // The image texture's format: the surface's, else Rgba8Unorm.
  std::uint8_t output_format = 0;

  ResolvedRenderPlan plan;
  std::uint32_t width = 0;  // the frame size the pool is built for
  std::uint32_t height = 0;
  std::uint32_t last_width = 0;  // the last image, the bounds of picking
  std::uint32_t last_height = 0;

  GpuScene<Device> scene;
  PassRegistry<Device> registry;
  std::vector<PassNode> nodes;
  std::vector<TransientResourceDesc> resources;
  std::vector<std::uint32_t> schedule;
  // The bindings refer to the pool's views: declared after it, dropped first.
  std::optional<TransientPool<Device>> pool;
  std::optional<FrameBindings<Device>> bindings;

  Picker<Device> picker;
  ChunkArenas chunk_arenas;
  Device::Buffer unused_chunks;    // "unused resident structure chunks"
  Device::Buffer unused_frames;    // "unused resident trajectory frames"
  Device::Buffer unused_clusters;  // "unused resident structure chunk clusters"
  Device::Buffer unused_instances;  // "unused resident instance transforms"
  ChunkGpuResidency<Device> chunk_residency;
  std::optional<GpuProfiler<Device>> profiler;
  DerivedCache ledger;
  core::HostWorkingSet host_working_set;

  TemporalState temporal;
  // The tier the temporal history was accumulated for.
  QualityTier temporal_tier = QualityTier::Standard;
  ShadowBoundCache shadow;
  FocusTracker focus;
  QualityState quality;
  // The frame stamp of the synchronisations; raised once per image.
  std::uint64_t frame_counter = 0;
  // The identity of the core scene being drawn, inside the sample loop only.
  std::optional<std::uint64_t> drawing_scene;
  // What the last successful probe for pipelines still to compile was made
  // for: the core scene's identity and revisions, then the image size.
  // Until those change, the nodes set the same pipelines, so the image
  // needs no probe. Empty before the first probe and after a failed one.
  std::vector<std::uint64_t> probed_for;

 private:
  Engine(gpu::OpenedDevice<Device> opened, std::uint8_t surface_format, ResolvedRenderPlan plan,
         const EngineConfig& config, GpuScene<Device> scene, PassRegistry<Device> registry,
         std::vector<PassNode> nodes, std::vector<TransientResourceDesc> resources,
         std::vector<std::uint32_t> schedule, Picker<Device> picker, ChunkArenas arenas,
         Device::Buffer unused_chunks, Device::Buffer unused_frames, Device::Buffer unused_clusters,
         Device::Buffer unused_instances, ChunkGpuResidency<Device> chunk_residency,
         std::optional<GpuProfiler<Device>> profiler);
};

}  // namespace vexora::render
