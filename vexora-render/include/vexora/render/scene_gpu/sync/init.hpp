// GPU scene construction in two steps: Prepared::create makes everything
// that depends only on the device and the engine configuration, and
// assemble moves it into a new, empty GpuScene and adds the visual-program
// fallbacks. The first failure ends construction; whatever was made so far
// is released with the locals that hold it, so no partial scene escapes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexora/gpu/error.hpp"
#include "vexora/gpu/residency/paged_arena.hpp"
#include "vexora/render/engine/config.hpp"
#include "vexora/render/scene_gpu/asset_arena_error.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render {

// Both arena sizes in create are whole multiples of this page, so the division that yields the
// page count leaves no remainder.
inline constexpr std::uint64_t kAssetArenaPage = 256;
// A starting size, not a ceiling: 4096 pages of 256 bytes, cut down when the device's binding
// limit is smaller.
inline constexpr std::uint64_t kAssetArenaInitialBytes = 1048576;
// Multiplied by the residency slots to size the chunk placement staging. As the larger of the two
// per-slot sizes, it is also the one the overflow check divides by.
inline constexpr std::uint64_t kPlacementRecordBytes = 112;
inline constexpr std::uint64_t kBondPlacementBytes = 96;
// Paged rows are addressed chunk-locally in u32 words of 16-byte vectors.
inline constexpr std::uint64_t kPagedRowCapacityLimit = std::uint64_t{1} << 36;
// Compared with the device limit before the per-representation and quality-tracing layouts are
// made. A limit of 8 passes and 7 is refused.
inline constexpr std::uint32_t kMinStorageBuffersPerStage = 8;

// Labels of the objects construction makes, in the order it makes them;
// tests read the order and how far a failed construction got.
using CreationLog = std::vector<std::string>;

// Carries the finished device objects from create to assemble. It is filled by position, so the
// member order here must match the braces at the end of create.
template <class D>
struct Prepared {
  typename D::Buffer screen_tile_visibility;
  typename D::Buffer frame_uniforms;
  typename D::BindGroup per_frame;
  // In creation order. One layout is pushed first, so layouts 2 to 34 sit at index number - 1;
  // pushing another in between would shift all that follow.
  std::vector<typename D::BindGroupLayout> layouts;
  SurfaceInit<D> surface;
  typename D::Buffer asset_arena_buffer;
  gpu::PagedArena asset_arena;
  // The device's storage-binding limit rounded down to whole pages. The buffer may start far below
  // it, which is why the limit travels separately to the AssetArena.
  std::uint64_t asset_arena_limit = 0;
  PagedStaging paged_staging;

  // `log` may be null, in which case nothing is recorded.
  static RenderResult<Prepared> create(const D& device, const EngineConfig& config,
                                       std::uint64_t frame_uniform_bytes,
                                       CreationLog* log = nullptr);
};

namespace init_detail {

// Takes the entry type from the descriptor's own list, so a device type need not name it. The
// decltype of a plain member access is the member's declared type, not a reference, which is what
// lets ::value_type follow.
template <class D>
using LayoutEntryOf = typename decltype(std::declval<typename D::BindGroupLayoutDesc>()
                                            .entries)::value_type;

// Translates a device-independent layout entry into the constants of D::Values. Binding numbers
// pass through unchanged.
template <class D>
LayoutEntryOf<D> device_entry(const SceneLayoutEntry& entry) {
  using V = typename D::Values;
  // Stages are mapped bit by bit because the device's flags need not have the same values as
  // SceneStage. An entry seen by vertex and fragment ends with both device flags set.
  std::uint32_t stages = 0;
  if ((entry.stages & SceneStage::VERTEX) != 0) stages |= V::stage_vertex;
  if ((entry.stages & SceneStage::FRAGMENT) != 0) stages |= V::stage_fragment;
  if ((entry.stages & SceneStage::COMPUTE) != 0) stages |= V::stage_compute;
  std::uint8_t kind = 0;
  // Stays 0 for the kinds that set no parameter: uniform, read-write storage and 3D uint textures.
  std::uint8_t param = 0;
  switch (entry.kind) {
    case SceneBinding::Uniform:
      kind = V::kind_uniform;
      break;
    case SceneBinding::StorageRead:
      kind = V::kind_storage;
      param = V::param_read_only;
      break;
    // Shares its kind with read-only storage; the parameter alone tells the two apart.
    case SceneBinding::StorageReadWrite:
      kind = V::kind_storage;
      break;
    case SceneBinding::Texture3dFloat:
      kind = V::kind_texture_3d_float;
      param = V::param_unfilterable;
      break;
    case SceneBinding::Texture3dUint:
      kind = V::kind_texture_3d_uint;
      break;
    case SceneBinding::StorageTexture3d:
      kind = V::kind_storage_texture_3d;
      // Whatever is neither R32Float nor Rg32Float becomes rgba8 snorm, so a new storage format
      // needs its own arm here.
      param = entry.format == StorageFormat::R32Float    ? V::format_r32_float
              : entry.format == StorageFormat::Rg32Float ? V::format_rg32_float
                                                         : V::format_rgba8_snorm;
      break;
  }
  return LayoutEntryOf<D>{entry.binding, stages, kind, param};
}

template <class D>
typename D::BindGroupLayout make_layout(const D& device, std::size_t number, CreationLog* log) {
  // Layout numbers count from 1: number 33 reads element 32. Zero would wrap to a huge index, so
  // callers must pass 1 or more.
  const SceneLayout& layout = scene_layouts()[number - 1];
  typename D::BindGroupLayoutDesc desc{std::string(layout.label), {}};
  desc.entries.reserve(layout.entries.size());
  for (const SceneLayoutEntry& entry : layout.entries) {
    desc.entries.push_back(device_entry<D>(entry));
  }
  // Logged before the call, unlike buffers and textures, because layout creation returns no result
  // that could report a failure.
  if (log != nullptr) log->push_back(desc.label);
  return device.create_bind_group_layout(desc);
}

template <class D>
RenderResult<typename D::Buffer> make_buffer(const D& device, std::string_view label,
                                             std::uint64_t size, std::uint32_t usage,
                                             CreationLog* log) {
  auto buffer = device.create_buffer(typename D::BufferDesc{std::string(label), size, usage});
  // A device failure is wrapped as a RenderError and returns before the log line, so the log names
  // only buffers that were made.
  if (!buffer.ok()) return trevanix::core::err(RenderError::gpu(std::move(buffer).error()));
  if (log != nullptr) log->emplace_back(label);
  return std::move(buffer).value();
}

template <class D>
RenderResult<typename D::Texture> make_texture(const D& device, std::string_view label,
                                               std::uint8_t format, CreationLog* log) {
  using V = typename D::Values;
  // A tiny 3D placeholder with texture-binding usage alone, so it can be bound for reading but is
  // neither a copy target nor a storage texture.
  auto texture = device.create_texture(
      typename D::TextureDesc{std::string(label), 2, 2, 2, V::texture_binding, format,
                              V::dimension_3d});
  if (!texture.ok()) return trevanix::core::err(RenderError::gpu(std::move(texture).error()));
  if (log != nullptr) log->emplace_back(label);
  return std::move(texture).value();
}

// The device must give every stage the storage buffers a layout puts in one.
template <class D>
std::optional<RenderError> check_storage_per_stage(const D& device, std::size_t number) {
  const std::uint32_t limit = device.max_storage_buffers_per_shader_stage();
  if (limit >= kMinStorageBuffersPerStage) return std::nullopt;
  // `number` only picks the label reported with the device's limit; the threshold is the same
  // whichever layout is asked about.
  return RenderError::gpu(
      gpu::GpuError::resource_limit(std::string(scene_layouts()[number - 1].label), limit));
}

}  // namespace init_detail

// Works through one fixed sequence: the frame buffers, the layouts with the placeholder textures
// among them, the asset arena, then the paged staging. Moving a step changes the creation log and
// what already exists when a later step fails.
template <class D>
RenderResult<Prepared<D>> Prepared<D>::create(const D& device, const EngineConfig& config,
                                              std::uint64_t frame_uniform_bytes,
                                              CreationLog* log) {
  using trevanix::core::err;
  using V = typename D::Values;
  using init_detail::make_buffer;
  using init_detail::make_layout;

  auto screen = make_buffer(device, "screen tile visibility", 256, V::usage_storage, log);
  if (!screen.ok()) return err(std::move(screen).error());
  // Has copy-destination usage so its contents can be uploaded later; the screen tile buffer above
  // is storage only. The size comes from the caller and is not checked here.
  auto frame = make_buffer(device, "frame uniforms", frame_uniform_bytes,
                           V::usage_uniform | V::usage_copy_dst, log);
  if (!frame.ok()) return err(std::move(frame).error());

  std::vector<typename D::BindGroupLayout> layouts;
  // Reserving first keeps later pushes from reallocating, and so from moving the layout that the
  // per-frame bind group is given by reference, as long as the count covers every push.
  layouts.reserve(kSceneLayoutCount);
  layouts.push_back(make_layout(device, kPerFrameLayout, log));
  // Needs both the first layout and the frame buffer, so it is made as soon as that layout exists.
  // The frame buffer is bound at binding 0.
  auto per_frame = device.create_bind_group(typename D::BindGroupDesc{
      "group0: per-frame",
      std::cref(layouts.front()),
      {{0, typename D::BufferBinding{std::cref(frame.value())}}}});
  if (log != nullptr) log->emplace_back("group0: per-frame");

  for (std::size_t number = 2; number <= 27; ++number) {
    if (number == kPerRepresentationLayout || number == kQualityTracingLayout) {
      // Asked before the layout is made, so a refused layout never reaches the log, while those
      // before it are already there.
      if (auto refused = init_detail::check_storage_per_stage(device, number)) {
        return err(std::move(*refused));
      }
    }
    layouts.push_back(make_layout(device, number, log));
  }

  auto field = init_detail::make_texture(device, "unused surface field", V::format_r32_float, log);
  if (!field.ok()) return err(std::move(field).error());
  // The view is taken while the texture is still a local; both are moved into the result together
  // at the end.
  auto field_view = device.create_texture_view(field.value());
  auto normals =
      init_detail::make_texture(device, "unused surface normals", V::format_rgba8_snorm, log);
  if (!normals.ok()) return err(std::move(normals).error());
  auto normals_view = device.create_texture_view(normals.value());
  for (std::size_t number = 28; number <= 32; ++number) {
    layouts.push_back(make_layout(device, number, log));
  }

  const std::uint64_t limit = device.max_storage_buffer_binding_size();
  // A limit below one page would round down to zero pages, so it is refused before the rounding.
  if (limit < kAssetArenaPage) {
    return err(RenderError::asset_arena(AssetArenaError::cannot_fit(kAssetArenaPage, limit)));
  }
  // Integer division drops the partial page: a limit of 1000 gives 3 pages, or 768 bytes.
  const std::uint64_t arena_limit = limit / kAssetArenaPage * kAssetArenaPage;
  // Both operands are multiples of 256, so the minimum is too. It is at most 1048576, so the page
  // count is at most 4096 and the narrowing to u32 below loses nothing.
  const std::uint64_t arena_bytes = std::min(arena_limit, kAssetArenaInitialBytes);
  auto arena_buffer =
      make_buffer(device, "immutable asset arena", arena_bytes,
                  V::usage_storage | V::usage_copy_src | V::usage_copy_dst, log);
  if (!arena_buffer.ok()) return err(std::move(arena_buffer).error());
  auto arena = gpu::PagedArena::create(
      kAssetArenaPage, static_cast<std::uint32_t>(arena_bytes / kAssetArenaPage));
  if (!arena.ok()) {
    return err(RenderError::asset_arena(AssetArenaError::arena(std::move(arena).error())));
  }

  // page size (u64) x page count (u32) < 2^36, without overflowing.
  const std::uint64_t page_count = config.arena_page_count;
  // The right side is 2^36 / count rounded up, and a page size at or above it is exactly one whose
  // product reaches 2^36. For 3 pages the bound is 22906492246: a size of 22906492245 passes with
  // a product of 2^36 - 1, and one byte more is refused. A count of zero is skipped, which also
  // avoids dividing by it.
  if (page_count != 0 && config.arena_page_size >= kPagedRowCapacityLimit / page_count +
                                                       (kPagedRowCapacityLimit % page_count != 0)) {
    return err(RenderError::residency("paged visible row capacity exceeds local u32 addressing"));
  }

  layouts.push_back(make_layout(device, 33, log));
  PagedStaging staging;
  try {
    // Keeps slots x 112 from wrapping to a small reservation that would appear to succeed. The
    // bond product uses 96 and so is covered by the same check. The throw joins the path of a
    // reserve that is too large.
    if (config.residency_slots > SIZE_MAX / kPlacementRecordBytes) throw std::length_error("");
    staging.chunk_placements.reserve(
        static_cast<std::size_t>(config.residency_slots * kPlacementRecordBytes));
    // These three layouts come between the two reservations, so a failed bond reservation leaves
    // them in the log and a failed chunk reservation does not.
    layouts.push_back(make_layout(device, 34, log));
    layouts.push_back(make_layout(device, kPagedChunkDrawingLayout, log));
    layouts.push_back(make_layout(device, kPagedBondDrawingLayout, log));
    // Reserves capacity only; the staging stays empty. With 1000 slots the two reservations are
    // 112000 and 96000.
    staging.bond_placements.reserve(
        static_cast<std::size_t>(config.residency_slots * kBondPlacementBytes));
  } catch (const std::bad_alloc&) {
    // Running out of memory and exceeding what a container can hold are reported alike, as an
    // error result, so neither exception leaves create from this block.
    return err(RenderError::residency("invalid workspace configuration"));
  } catch (const std::length_error&) {
    return err(RenderError::residency("invalid workspace configuration"));
  }
  layouts.push_back(make_layout(device, kRibbonPosesLayout, log));

  // Everything fallible is done by now, so the locals can be moved out without a partly filled
  // Prepared ever being returned.
  return Prepared{std::move(screen).value(),
                  std::move(frame).value(),
                  std::move(per_frame),
                  std::move(layouts),
                  SurfaceInit<D>{std::move(field).value(), std::move(field_view),
                                 std::move(normals).value(), std::move(normals_view)},
                  std::move(arena_buffer).value(),
                  std::move(arena).value(),
                  arena_limit,
                  std::move(staging)};
}

// Consumes `prepared` and the frame-upload workspace; the picking capacity
// is checked before any fallback buffer is made.
template <class D>
RenderResult<GpuScene<D>> assemble(const D& device, std::uint32_t picking_capacity,
                                   Prepared<D> prepared, const EngineConfig& config,
                                   FrameUploadWorkspace workspace, CreationLog* log = nullptr) {
  using trevanix::core::err;
  using V = typename D::Values;
  using init_detail::make_buffer;

  // `prepared` and `workspace` are held by value, so a failure here or below destroys them on
  // return, and a retry has to start from create again.
  auto pages = PickPages::create(picking_capacity);
  if (!pages.ok()) return err(std::move(pages).error());

  // Copy-destination usage on both masks lets the fallbacks be written after creation; this
  // function allocates them without filling them.
  const std::uint32_t storage = V::usage_storage | V::usage_copy_dst;
  const std::uint32_t uniform = V::usage_uniform | V::usage_copy_dst;
  auto instructions = make_buffer(device, "disabled visual instructions", 32, storage, log);
  if (!instructions.ok()) return err(std::move(instructions).error());
  auto parameters = make_buffer(device, "disabled visual parameters", 16, storage, log);
  if (!parameters.ok()) return err(std::move(parameters).error());
  auto properties = make_buffer(device, "disabled visual properties", 4, storage, log);
  if (!properties.ok()) return err(std::move(properties).error());
  auto results = make_buffer(device, "disabled visual results", 32, storage, log);
  if (!results.ok()) return err(std::move(results).error());
  auto configuration = make_buffer(device, "disabled visual configuration", 256, uniform, log);
  if (!configuration.ok()) return err(std::move(configuration).error());
  // Like the configuration buffer above, this is bound as a uniform, while the first four
  // fallbacks are storage buffers.
  auto fragment = make_buffer(device, "disabled fragment visual program", 2304, uniform, log);
  if (!fragment.ok()) return err(std::move(fragment).error());

  // Filled by position, so the order must follow GpuScene's members. The arena's page allocator,
  // its buffer and its limit are joined into one AssetArena here.
  GpuScene<D> scene{std::move(prepared.layouts),
                     std::move(prepared.screen_tile_visibility),
                     std::move(prepared.frame_uniforms),
                     std::move(prepared.per_frame),
                     std::move(prepared.surface),
                     AssetArena<D>(std::move(prepared.asset_arena),
                                   std::move(prepared.asset_arena_buffer),
                                   prepared.asset_arena_limit),
                     std::move(prepared.paged_staging),
                     std::move(workspace),
                     IndirectArgsArena<D>{},
                     std::move(pages).value(),
                     SpecializedPipelines<typename D::Pipeline>{kSpecializedPipelineCapacity},
                     VisualFallback<D>{std::move(instructions).value(),
                                       std::move(parameters).value(),
                                       std::move(properties).value(), std::move(results).value(),
                                       std::move(configuration).value(),
                                       std::move(fragment).value()},
                     PagedChunkBatch<D>{},
                     PagedBondBatch<D>{}};
  // Prepared::create bounded page size x page count below 2^36, so the
  // visible rows (one 16-byte vector of arena each) fit u32.
  const auto slots = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(config.residency_slots, UINT32_MAX));
  // Below 2^36 / 16 = 2^32, so the cast keeps the value: 256 pages of 65536 bytes give 1048576
  // rows. The bound is not checked again, so `config` must hold the same page size and count that
  // create was given.
  const auto visible =
      static_cast<std::uint32_t>(config.arena_page_size * config.arena_page_count / 16);
  // Slot counts beyond the u32 range are clamped to its maximum instead of wrapping to a small
  // capacity.
  scene.paged_chunks.placement_capacity = slots;
  scene.paged_chunks.window_capacity = slots;
  scene.paged_chunks.visible_row_capacity = visible;
  scene.paged_bonds.placement_capacity = slots;
  // Bonds get the same bound as the chunk rows, both being derived from the whole arena.
  scene.paged_bonds.visible_bond_capacity = visible;
  return scene;
}

}  // namespace vexora::render
