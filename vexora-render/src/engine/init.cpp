/*
 * Constructs the render engine on a GPU device that is already open. from_opened runs its steps in
 * order, returns the first error at once, and moves the finished parts into the Engine constructor
 * only when all have succeeded; on failure the parts made so far are destroyed with its locals.
 * The order matters: the upload workspace sizes the GPU scene, the scene feeds the passes, and the
 * node list feeds the schedule. Helpers build the picker, the chunk arenas and the profiler, and
 * derive the frame budget and starting quality.
 */
#include "vexora/render/engine/init.hpp"

#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <utility>

#include "vexora/render/engine/bond_residency.hpp"
#include "vexora/render/engine/pool_rebuild.hpp"
#include "vexora/render/graph/schedule.hpp"
#include "vexora/render/engine/realtime_passes.hpp"
#include "vexora/render/passes/records.hpp"
#include "vexora/render/scene_gpu/frame_upload.hpp"
#include "vexora/render/scene_gpu/sync/init.hpp"

namespace vexora::render {
namespace {

using trevanix::core::err;
using Device = Engine::Device;

constexpr std::uint64_t kSecondNs = 1000000000;
using Clock = std::chrono::steady_clock;

// The clock is steady, so with from taken before to the difference is not negative and the cast
// keeps its value.
std::uint64_t nanoseconds(Clock::time_point from, Clock::time_point to) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}
// Faster targets are budgeted as this rate, so a frame budget is at least 1,000,000 ns.
constexpr std::uint16_t kHighestFrameRate = 1000;

RenderError chunk_residency_error(ChunkResidencyError::Kind kind) {
  return RenderError::chunk_residency(ChunkResidencyError(kind));
}

// Step 7: the snapshot's room for one entry per page slot, and the buffer
// of picked texels.
RenderResult<Picker<Device>> make_picker(const Device& device, std::uint32_t capacity) {
  std::vector<PickSnapshotEntry> snapshot;
  try {
    // reserve reports failure by throwing: bad_alloc when memory runs out, length_error when
    // capacity is beyond what a vector can hold. Both become the same picking error, so neither
    // exception leaves this function.
    snapshot.reserve(capacity);
  } catch (const std::bad_alloc&) {
    return err(RenderError::picking(PickingError(PickingError::Code::StorageAllocation)));
  } catch (const std::length_error&) {
    return err(RenderError::picking(PickingError(PickingError::Code::StorageAllocation)));
  }
  // WebGPU lets MAP_READ be combined only with COPY_DST, so picked texels must arrive here by a
  // copy.
  auto buffer = device.create_buffer(webgpu::BufferDesc{
      "packed pick readback", kPackedPickReadbackBytes,
      webgpu::BufferUsage::COPY_DST | webgpu::BufferUsage::MAP_READ});
  if (!buffer.ok()) return err(RenderError::gpu(std::move(buffer).error()));
  return Picker<Device>{std::move(snapshot), std::move(buffer).value()};
}

// Step 8, up to the placeholder of the structure chunks.
RenderResult<ChunkArenas> make_chunk_arenas(const EngineConfig& config) {
  // Called twice to get two separate arenas of the same page size and count; an arena error is
  // wrapped as a chunk residency error.
  auto arena = [&]() -> RenderResult<gpu::PagedArena> {
    auto made = gpu::PagedArena::create(config.arena_page_size, config.arena_page_count);
    if (!made.ok()) {
      return err(RenderError::chunk_residency(ChunkResidencyError::arena(made.error())));
    }
    return std::move(made).value();
  };
  auto first = arena();
  if (!first.ok()) return err(std::move(first).error());
  auto second = arena();
  if (!second.ok()) return err(std::move(second).error());
  const auto cluster_pages =
      cluster_page_count(config.arena_page_size, config.arena_page_count, config.residency_slots);
  if (!cluster_pages) {
    return err(chunk_residency_error(ChunkResidencyError::Kind::GpuRangeOverflow));
  }
  // One page holds one cluster, so the page count is also the number of clusters that can be
  // resident.
  auto clusters = gpu::PagedArena::create(kClusterBytes, *cluster_pages);
  if (!clusters.ok()) {
    return err(RenderError::chunk_residency(ChunkResidencyError::arena(clusters.error())));
  }
  // Only the limits are gathered and checked here. Validating them now makes a bad configuration
  // fail at construction.
  const gpu::UploadRingConfig upload{config.upload_capacity, config.upload_tickets,
                                     config.upload_epoch_budget, config.upload_in_flight_budget,
                                     config.upload_alignment};
  if (!upload.valid()) {
    return err(RenderError::chunk_residency(
        ChunkResidencyError::upload(gpu::UploadError::InvalidConfig)));
  }
  return ChunkArenas{{std::move(first).value(), std::move(second).value()},
                     std::move(clusters).value(),
                     upload};
}

// Step 9, on a device that offers timestamp queries.
RenderResult<GpuProfiler<Device>> make_profiler(const Device& device) {
  namespace usage = webgpu::BufferUsage;
  // Timestamps travel from the query set to the resolve buffer and from there to the readback
  // buffer. Two buffers are needed because WebGPU does not allow QUERY_RESOLVE and MAP_READ on the
  // same one.
  auto queries = device.create_timestamp_query_set();
  if (!queries.ok()) return err(RenderError::gpu(std::move(queries).error()));
  auto resolve = device.create_buffer(webgpu::BufferDesc{
      "frame timestamp resolve", kTimestampBufferBytes, usage::QUERY_RESOLVE | usage::COPY_SRC});
  if (!resolve.ok()) return err(RenderError::gpu(std::move(resolve).error()));
  auto readback = device.create_buffer(webgpu::BufferDesc{
      "frame timestamp readback", kTimestampBufferBytes, usage::COPY_DST | usage::MAP_READ});
  if (!readback.ok()) return err(RenderError::gpu(std::move(readback).error()));
  return GpuProfiler<Device>{std::move(queries).value(), std::move(resolve).value(),
                             std::move(readback).value()};
}

}  // namespace

// Time allowed per frame, rounded down: 60 gives 16,666,666 ns and 5000 is capped to give
// 1,000,000 ns. A rate of 0 gets a whole second, which also avoids dividing by zero.
std::uint64_t frame_budget_ns(std::uint16_t target_frame_rate) {
  if (target_frame_rate == 0) return kSecondNs;
  return kSecondNs / std::min(target_frame_rate, kHighestFrameRate);
}

// Offline rendering starts at Standard, which sample_count maps to 32 samples, and realtime at
// Reduced with 16. The target rate is stored as configured, while the budget is computed from the
// capped rate.
QualityState QualityState::initial(const EngineConfig& config) {
  QualityState state;
  // The qualifier is needed: inside this class the plain name finds the data member, not the
  // function.
  state.frame_budget_ns = render::frame_budget_ns(config.target_frame_rate);
  state.target_frame_rate = config.target_frame_rate;
  state.tier = config.offline ? QualityTier::Standard : QualityTier::Reduced;
  state.adaptive = config.adaptive;
  state.offline = config.offline;
  return state;
}

// Upper bound on the cluster pages needed, or nullopt when it overflows or does not fit u32. The
// arena's capacity in vectors is rounded up to whole clusters, and each slot adds one page, which
// covers the partly filled cluster it may end with. At 64 rows per cluster, for example, 130
// vectors and 10 slots would give 3 + 10 = 13.
std::optional<std::uint32_t> cluster_page_count(std::uint64_t page_size, std::uint32_t page_count,
                                                std::uint64_t slots) {
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(page_size, std::uint64_t{page_count}, &bytes)) return std::nullopt;
  const std::uint64_t vectors = bytes / kClusterBytes;
  // Rounds up by testing the remainder, because adding kRowsPerCluster - 1 before the division
  // could overflow.
  const std::uint64_t clusters = vectors / kRowsPerCluster + (vectors % kRowsPerCluster != 0);
  std::uint64_t count = 0;
  if (__builtin_add_overflow(clusters, slots, &count)) return std::nullopt;
  if (count > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(count);
}

// Takes ownership of the opened device and hands it to the engine on success. times may be null
// and is filled only when every step has succeeded.
RenderResult<Engine> Engine::from_opened(gpu::OpenedDevice<Device> opened,
                                         const EngineConfig& config, ConstructionTimes* times) {
  // Refers into opened, so opened must not be moved before the final return.
  const Device& device = opened.device;
  const Clock::time_point start = Clock::now();

  // 1. The presentation surface, when opening made one.
  std::uint8_t surface_format = 0;
  if (opened.surface) {
    // A size of 0 is raised to 1, since a WebGPU surface cannot be configured with an empty
    // extent.
    opened.surface->resize(std::max(config.width, 1u), std::max(config.height, 1u));
    surface_format = static_cast<std::uint8_t>(opened.surface->format_index());
  }

  // 2. The plan.
  ResolvedRenderPlan plan = config.profile.resolve();

  // 3. The frame-uniform workspace.
  const Clock::time_point scene_start = Clock::now();
  // Built before the scene because Prepared::create needs its aligned size; assemble then takes
  // the workspace itself.
  auto workspace = FrameUploadWorkspace::build(config);
  if (!workspace.ok()) return err(std::move(workspace).error());

  // 4. The GPU scene, which takes the workspace.
  auto prepared = Prepared<Device>::create(device, config, workspace.value().aligned_bytes());
  if (!prepared.ok()) return err(std::move(prepared).error());
  auto scene = assemble(device, config.picking_capacity, std::move(prepared).value(), config,
                        std::move(workspace).value());
  if (!scene.ok()) return err(std::move(scene).error());
  const Clock::time_point scene_end = Clock::now();

  // 5. The passes, built once for the presentation format: the surface's,
  // else Rgba8Unorm.
  const std::uint8_t presentation =
      opened.surface ? surface_format : transient_format::Rgba8Unorm;
  // Unless asked to compile every pipeline now, the passes' pipelines wait
  // for the first frame that sets them: most belong to forms and effects an
  // image may never use. Their modules are checked here all the same, and
  // pipelines made later (the scene's specialisations) are compiled when
  // made, so that their failures fall back as they always did.
  opened.device.defer_pipelines(!config.compile_eagerly);
  auto registry = realtime_passes(device, presentation, scene.value(), plan);
  // Switched off before the result is checked, so that deferral covers only the passes and also
  // ends when building them fails.
  opened.device.defer_pipelines(false);
  if (!registry.ok()) return err(std::move(registry).error());
  const Clock::time_point registry_end = Clock::now();

  // 6. Node list, resource table and schedule.
  std::vector<PassNode> nodes = realtime_nodes(plan, realtime_records());
  std::vector<TransientResourceDesc> resources = realtime_resources();
  // Computed from this exact node list, so nodes must keep its order from here on. The qualifier
  // picks the free function over the Engine member of the same name.
  auto order = render::schedule(nodes);
  if (!order.ok()) return err(std::move(order).error());

  // 7. The picker.
  auto picker = make_picker(device, config.picking_capacity);
  if (!picker.ok()) return err(std::move(picker).error());

  // 8. Chunk residency: arenas, upload limits and the structure-chunk
  // placeholder.
  auto arenas = make_chunk_arenas(config);
  if (!arenas.ok()) return err(std::move(arenas).error());
  auto unused_chunks = create_coordinate_buffer(device, "unused resident structure chunks");
  if (!unused_chunks.ok()) return err(std::move(unused_chunks).error());

  // 9. GPU timers, only where the device offers timestamp queries.
  std::optional<GpuProfiler<Device>> profiler;
  // A device without the capability is not an error: profiler just stays empty.
  if (device.has_capability(webgpu::kCapabilityTimestampQuery)) {
    auto made = make_profiler(device);
    if (!made.ok()) return err(std::move(made).error());
    profiler.emplace(std::move(made).value());
  }

  // 10. The remaining placeholders, bond residency, and the chunk residency
  // over it, its tables and request lists with room for every resident
  // chunk.
  auto unused_frames = create_coordinate_buffer(device, "unused resident trajectory frames");
  if (!unused_frames.ok()) return err(std::move(unused_frames).error());
  auto unused_clusters =
      create_coordinate_buffer(device, "unused resident structure chunk clusters");
  if (!unused_clusters.ok()) return err(std::move(unused_clusters).error());
  auto unused_instances = create_coordinate_buffer(device, "unused resident instance transforms");
  if (!unused_instances.ok()) return err(std::move(unused_instances).error());
  auto bonds = BondGpuResidency<Device>::create(device, config);
  if (!bonds.ok()) return err(std::move(bonds).error());
  // Takes over the bond residency, so bonds must not be used after this.
  ChunkGpuResidency<Device> chunk_residency(std::move(bonds).value());
  // Making the room now lets a failure surface as a construction error.
  if (auto reserved = chunk_residency.reserve(config.residency_slots); !reserved.ok()) {
    return err(std::move(reserved).error());
  }

  // 11. The engine.
  if (times != nullptr) {
    // The clock starts on entry, so opening the device is not included. The total is more than the
    // sum of the other two, as it also spans the steps before the scene and after the registry.
    times->gpu_scene_ns = nanoseconds(scene_start, scene_end);
    times->registry_ns = nanoseconds(scene_end, registry_end);
    times->total_ns = nanoseconds(start, Clock::now());
  }
  // surface_format was copied out earlier because opened is given away in this same call.
  return Engine(std::move(opened), surface_format, plan, config, std::move(scene).value(),
                std::move(registry).value(), std::move(nodes), std::move(resources),
                std::move(order).value(), std::move(picker).value(), std::move(arenas).value(),
                std::move(unused_chunks).value(), std::move(unused_frames).value(),
                std::move(unused_clusters).value(), std::move(unused_instances).value(),
                std::move(chunk_residency), std::move(profiler));
}

// Parameters share names with members, so inside the initialisers a name such as scene means the
// parameter. There is no parameter called surface, so output_format tests the member, and surface
// must therefore be declared before output_format in the class: members are initialised in
// declaration order, whatever order the list has.
Engine::Engine(gpu::OpenedDevice<Device> opened, std::uint8_t surface_format,
               ResolvedRenderPlan plan, const EngineConfig& config, GpuScene<Device> scene,
               PassRegistry<Device> registry, std::vector<PassNode> nodes,
               std::vector<TransientResourceDesc> resources, std::vector<std::uint32_t> schedule,
               Picker<Device> picker, ChunkArenas arenas, Device::Buffer unused_chunks,
               Device::Buffer unused_frames, Device::Buffer unused_clusters,
               Device::Buffer unused_instances, ChunkGpuResidency<Device> chunk_residency,
               std::optional<GpuProfiler<Device>> profiler)
    : device(std::move(opened.device)),
      queue(std::move(opened.queue)),
      surface(std::move(opened.surface)),
      surface_format(surface_format),
      output_format(surface ? surface_format : transient_format::Rgba8Unorm),
      plan(plan),
      width(config.width),
      height(config.height),
      scene(std::move(scene)),
      registry(std::move(registry)),
      nodes(std::move(nodes)),
      resources(std::move(resources)),
      schedule(std::move(schedule)),
      picker(std::move(picker)),
      chunk_arenas(std::move(arenas)),
      unused_chunks(std::move(unused_chunks)),
      unused_frames(std::move(unused_frames)),
      unused_clusters(std::move(unused_clusters)),
      unused_instances(std::move(unused_instances)),
      chunk_residency(std::move(chunk_residency)),
      profiler(std::move(profiler)),
      ledger(config.ledger_budget),
      host_working_set{config.host_budgets},
      quality(QualityState::initial(config)) {}

// Passes the engine's own parts to the free function, which the qualifier selects; without it the
// call would find this method. The braced list must follow the field order of PoolParts.
RenderResult<bool> Engine::rebuild_pool_if_needed() {
  return render::rebuild_pool_if_needed(PoolParts<Device>{device, nodes, schedule, resources,
                                                          registry, width, height, pool, bindings,
                                                          temporal});
}

}  // namespace vexora::render
