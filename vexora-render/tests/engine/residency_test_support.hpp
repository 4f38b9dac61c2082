// The chunk residency tests' scene: one GPU scene on the binary's device,
// placeholder arenas and a residency built as the engine builds them, with
// helpers that make resident entries and placements.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../scene_gpu/gpu_test_support.hpp"
#include "vexora/render/engine/chunk_residency.hpp"

namespace vexora::render::testing {

using core::PayloadKind;
using webgpu::testing::device;

inline std::string residency_text(std::string_view reason) {
  return "residency operation failed: " + std::string(reason);
}

inline constexpr std::array<float, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

inline ResidentPayloadKey chunk_key(std::uint64_t chunk,
                                    PayloadKind kind = PayloadKind::Structure) {
  return ResidentPayloadKey{7, chunk, kind, 100 + chunk};
}

inline ResidentRange chunk_range(std::uint64_t chunk, std::uint32_t rows) {
  ResidentRange range;
  range.coordinate_offset = 12 * 64 * chunk;
  range.cluster_offset = 16 * chunk;
  range.rows = rows;
  range.cluster_count = (rows + 63) / 64;
  range.radius_base = static_cast<std::uint32_t>(64 * chunk);
  range.largest_radius = 1.5f;
  range.first_row = 1000 * chunk;
  range.key = chunk_key(chunk);
  return range;
}

inline ChunkPlacement placement(std::uint64_t chunk, PagedRepresentation representation,
                         float size = 2.0f) {
  return ChunkPlacement{chunk_key(chunk), kIdentity, representation, size, 0xFF00FF00u};
}

// One scene, its placeholder arenas and a residency, as the engine builds them.
struct Fixture {
  EngineConfig config;
  GpuScene<WebGpuDevice> scene;
  WebGpuBuffer coordinates;
  WebGpuBuffer clusters;
  WebGpuBuffer frames;
  ChunkGpuResidency<WebGpuDevice> residency;
  DerivedCache ledger;
  std::uint64_t frame = 1;

  PagedSources<WebGpuDevice> sources() const {
    return {std::cref(coordinates), std::cref(clusters), std::cref(frames),
            std::cref(residency.bonds().placeholder())};
  }
  RenderResult<void> sync(CountingQueue& queue) {
    return residency.sync_scene(scene, device().device, queue, ledger, frame++, sources());
  }
};

inline Fixture make_fixture(std::uint32_t visible_rows = 1024, std::uint32_t visible_bonds = 1024) {
  const WebGpuDevice& gpu = device().device;
  EngineConfig config;
  auto built = testing::build_scene(gpu, config);
  if (!built.scene) {
    ADD_FAILURE() << built.error->text();
    std::abort();
  }
  auto bonds = BondGpuResidency<WebGpuDevice>::create(gpu, config);
  auto coordinates = create_coordinate_buffer(gpu, "test paged coordinates");
  auto clusters = create_coordinate_buffer(gpu, "unused resident structure chunk clusters");
  auto frames = create_coordinate_buffer(gpu, "unused resident trajectory frames");
  if (!bonds.ok() || !coordinates.ok() || !clusters.ok() || !frames.ok()) {
    ADD_FAILURE() << "placeholder creation failed";
    std::abort();
  }
  Fixture f{config,
            std::move(*built.scene),
            std::move(coordinates).value(),
            std::move(clusters).value(),
            std::move(frames).value(),
            ChunkGpuResidency<WebGpuDevice>(std::move(bonds).value()),
            DerivedCache{}};
  // The engine's scene sync makes the visual parameter arena before the
  // residency runs; paged instance batches need it for their visual state.
  if (auto arena = f.scene.visual_parameters.reserve(gpu, 1); !arena.ok()) {
    ADD_FAILURE() << arena.error().text();
    std::abort();
  }
  f.scene.paged_chunks.visible_row_capacity = visible_rows;
  f.scene.paged_bonds.visible_bond_capacity = visible_bonds;
  return f;
}


}  // namespace vexora::render::testing
