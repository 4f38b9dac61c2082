/*
 * Checks the bookkeeping around hardware ray tracing on the CPU side: when a placement's top-level
 * structure is refused, which cached bottom-level structures are handed to an encoder for
 * building, and how a bounding box grows around an atom. Null handles, placeholder calls and an
 * encoder that only records its arguments take the place of real ray-tracing work, so the
 * decisions can be checked on a device without ray queries. The device is shared between tests, so
 * a test that changes its capabilities has to put them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "counting_provider.hpp"
#include "gpu_helpers.hpp"
#include "gpu_test_support.hpp"
#include "vexora/render/scene_gpu/placement_acceleration.hpp"
#include "vexora/render/scene_gpu/quality_hardware.hpp"

namespace vexora::render::quality_hardware_test {
namespace {

using webgpu::WebGpuBlas;
using webgpu::WebGpuDevice;
using webgpu::WebGpuTlas;
using webgpu::testing::device;
using Placement = PlacementAcceleration<WebGpuDevice>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Restores the device's capability bits however the test ends.
class CapabilityGuard {
 public:
  // The old bits are read in the initializer list, before the body overrides them; reading them
  // afterwards would save the forced value.
  CapabilityGuard(WebGpuDevice& device, std::uint32_t bits)
      : device_(device), saved_(device.capabilities()) {
    device.override_capabilities(bits);
  }
  // Also uninstalls the ray-tracing calls, because they may hold references to locals of the test
  // that installed them.
  ~CapabilityGuard() {
    device_.override_capabilities(saved_);
    device_.install_ray_tracing(nullptr);
  }
  // A copy would restore the device a second time, possibly while another guard is still in force.
  CapabilityGuard(const CapabilityGuard&) = delete;
  CapabilityGuard& operator=(const CapabilityGuard&) = delete;

 private:
  WebGpuDevice& device_;
  std::uint32_t saved_;
};

// Ray-tracing calls that make placeholder structures and bind groups, as an
// implementation with the extension would.
std::shared_ptr<const webgpu::RayTracingCalls> placeholder_calls(int& tlas_made) {
  auto calls = std::make_shared<webgpu::RayTracingCalls>();
  // The counter is captured by reference, so it must outlive the installed calls.
  calls->create_tlas = [&tlas_made](WGPUDevice, const webgpu::TlasDescriptor&) {
    ++tlas_made;
    return webgpu::RawAccelerationStructure(std::make_shared<int>(1));
  };
  calls->create_bind_group = [](WGPUDevice, WGPUBindGroupLayout, WGPUStringView,
                                std::span<const WGPUBindGroupEntry>,
                                std::span<const webgpu::TlasBinding>) {
    return static_cast<WGPUBindGroup>(nullptr);
  };
  return calls;
}

// Disabled means all of this at once: no top-level structure, no bind group, no build waiting, and
// the expected reason code.
void expect_disabled(const Placement& placement, std::uint8_t reason) {
  EXPECT_FALSE(placement.tlas.has_value());
  EXPECT_FALSE(placement.bind_group.has_value());
  EXPECT_EQ(placement.build_pending, 0u);
  EXPECT_EQ(placement.disabled_reason, reason);
}

// Without the ray-query capability the result is reason 0, whichever of the bottom-level structure
// and the layout is given. Each case syncs twice: first from a state that looks enabled and has to
// be torn down, then from the disabled state, which must stay as it is.
TEST(PlacementAcceleration, LavapipeEndsEveryAccelerationDisabled) {
  const WebGpuDevice& gpu = device().device;
  ASSERT_EQ(gpu.capabilities() & kRayQueryCapability, 0u);
  const WebGpuBlas blas(nullptr, 0);
  const auto layout = gpu.create_bind_group_layout({"group3: quality ray-query scene", {}});
  math::Mat4 model = math::Mat4::translation({1, 2, 3});

  struct Case {
    const char* name;
    const WebGpuBlas* blas;
    const webgpu::WebGpuBindGroupLayout* layout;
  };
  const Case cases[] = {
      {"everything given", &blas, &layout},
      {"no bottom-level structure", nullptr, &layout},
      {"no layout", &blas, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement placement;
    // As if an earlier sync had enabled it.
    placement.tlas.emplace(nullptr, 1);
    placement.build_pending = 1;
    placement.disabled_reason = kPlacementEnabled;
    placement.sync(gpu, gpu.capabilities(), c.blas, c.layout, model);
    expect_disabled(placement, 0);
    placement.sync(gpu, gpu.capabilities(), c.blas, c.layout, model);
    expect_disabled(placement, 0);
  }
}

TEST(PlacementAcceleration, CapabilityWithoutInstancesIsALimit) {
  auto& opened = device();
  // Declared before the guard so that it is destroyed after it: the guard drops the calls that
  // refer to this counter while the counter still exists.
  int tlas_made = 0;
  CapabilityGuard forced(opened.device, opened.device.capabilities() | kRayQueryCapability);
  opened.device.install_ray_tracing(placeholder_calls(tlas_made));
  // The forced bit does not raise the instance limit. This test depends on that combination,
  // capability present but room for zero instances, which gives reason 1 instead of 0.
  ASSERT_EQ(opened.device.max_tlas_instances(), 0u);
  const WebGpuBlas blas(nullptr, 0);
  const auto layout = opened.device.create_bind_group_layout({"group3: rays", {}});

  Placement placement;
  placement.sync(opened.device, opened.device.capabilities(), &blas, &layout, math::Mat4{});
  expect_disabled(placement, 1);
  EXPECT_EQ(tlas_made, 0);
  // The capability mask handed in decides, not the device's own bits.
  placement.sync(opened.device, 0, &blas, &layout, math::Mat4{});
  expect_disabled(placement, 0);
}

// An encoder that can build acceleration structures, recording what it is
// asked to build.
struct BuildingEncoder {
  std::vector<QualityBlasBuild<WebGpuDevice>> blas;
  std::vector<const WebGpuTlas*> tlas;
  // Counted apart from the two lists, so that a call with nothing to build would still show up.
  int calls = 0;
  void build_acceleration_structures(std::span<const QualityBlasBuild<WebGpuDevice>> b,
                                     std::span<const WebGpuTlas* const> t) {
    ++calls;
    blas.insert(blas.end(), b.begin(), b.end());
    tlas.insert(tlas.end(), t.begin(), t.end());
  }
};
// The two assertions pin both sides of the concept: the recording encoder can build, while the
// ordinary WebGPU command encoder cannot and so takes the path that builds nothing.
static_assert(AccelerationBuildEncoder<BuildingEncoder, WebGpuDevice>);
static_assert(!AccelerationBuildEncoder<webgpu::WebGpuCommandEncoder, WebGpuDevice>);

TEST(QualityHardware, LavapipeRecordsNoBuild) {
  auto built = testing::build_scene(device().device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value());
  GpuScene<WebGpuDevice>& gpu = *built.scene;
  webgpu::WebGpuCommandEncoder encoder = device().device.create_command_encoder();
  gpu.record_quality_hardware(encoder, true);
  gpu.record_quality_hardware(encoder, false);
  EXPECT_EQ(gpu.quality_builds.blas, 0u);
  EXPECT_EQ(gpu.quality_builds.tlas, 0u);
}

// Only an entry that is both pending and has its box buffer may be built, and only when the frame
// asks for high quality. Of the three entries just the first qualifies; the second fails on its
// status and the third on its missing buffer.
TEST(QualityHardware, PendingBottomLevelStructuresBuildOnceInHighQualityFrames) {
  auto built = testing::build_scene(device().device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value());
  GpuScene<WebGpuDevice>& gpu = *built.scene;
  // Three entries: made and pending; built already; pending without boxes.
  for (std::uint64_t stamp : {1u, 2u, 3u}) {
    SharedAcceleration<WebGpuDevice> entry;
    entry.blas.emplace(nullptr, stamp);
    if (stamp != 3) {
      // Nine boxes at the expected stride of 24 bytes take 216 bytes, which fits in these 256.
      entry.ray_boxes.emplace(webgpu::testing::make_buffer(device().device, 256,
                                                           webgpu::BufferUsage::STORAGE));
    }
    entry.boxes = 9;
    entry.geometry_flags = 3;
    entry.status = AccelerationStatus{static_cast<std::uint8_t>(stamp == 2 ? 0 : 1), 0xFF};
    RecordKey key;
    // Distinct stamps keep the keys apart, so the cache holds three entries; the checks below
    // index them in insertion order.
    key.structure_stamp = stamp;
    gpu.acceleration_cache.insert(key, std::move(entry));
  }

  // A frame without high quality must leave the entry pending, otherwise the later frame would
  // never build it.
  BuildingEncoder encoder;
  gpu.record_quality_hardware(encoder, false);
  EXPECT_EQ(encoder.calls, 0);
  EXPECT_EQ(gpu.acceleration_cache.entries()[0].second.status.pending, 1u);

  gpu.record_quality_hardware(encoder, true);
  ASSERT_EQ(encoder.blas.size(), 1u);
  const auto& first = gpu.acceleration_cache.entries()[0].second;
  // The build refers to the cache's own objects by address, so the entry must stay in place while
  // the encoder uses it.
  EXPECT_EQ(encoder.blas[0].blas, &*first.blas);
  EXPECT_EQ(encoder.blas[0].boxes, &*first.ray_boxes);
  EXPECT_EQ(encoder.blas[0].offset, 0u);
  EXPECT_EQ(encoder.blas[0].stride, 24u);
  EXPECT_EQ(encoder.blas[0].count, 9u);
  EXPECT_EQ(encoder.blas[0].flags, 1u);  // only the opaque bit
  EXPECT_TRUE(encoder.tlas.empty());
  // Recording clears the pending mark and leaves the other status byte, 0xFF, alone.
  EXPECT_EQ(first.status, (AccelerationStatus{0, 0xFF}));
  EXPECT_EQ(gpu.acceleration_cache.entries()[2].second.status.pending, 1u);  // no boxes
  EXPECT_EQ(gpu.quality_builds.blas, 1u);

  // The first entry is no longer pending and the third still has no boxes, so a second
  // high-quality frame does not call the encoder at all.
  gpu.record_quality_hardware(encoder, true);
  EXPECT_EQ(encoder.calls, 1);
}

// Builds a scene with one structure over the given positions; the tests reach it through a default
// handle.
core::Scene scene_over(std::vector<math::Vec3> positions) {
  const core::MolecularSource provider =
      std::make_shared<testing::CountingProvider>(std::move(positions));
  core::Scene scene;
  auto asset = core::StructureAsset::from_source(provider, 1);
  EXPECT_TRUE(asset.ok());
  scene.add_asset(std::move(asset).value());
  return scene;
}

// The radius counts by its absolute value: atom 0 at (1, 2, 3) with radius -1.5 pulls the minimum
// to (-0.5, 0.5, 1.5). A non-finite position or radius, or an index past the last atom, leaves the
// box untouched.
TEST(ExtendSource, GrowsByTheAtomSphere) {
  core::Scene scene = scene_over({{1, 2, 3}, {kNaN, 0, 0}, {0, kInf, 0}});
  const core::PlacedStructure& placed = *scene.structure(core::StructureHandle{});
  struct Case {
    const char* name;
    std::uint32_t atom;
    float radius;
    bool grows;
  };
  const Case cases[] = {
      {"negative radius counts by size", 0, -1.5f, true},
      {"zero radius", 0, 0.0f, true},
      {"NaN position", 1, 1.0f, false},
      {"infinite position", 2, 1.0f, false},
      {"infinite radius", 0, kInf, false},
      {"NaN radius", 0, kNaN, false},
      {"index past the atoms", 3, 1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    math::Aabb box;
    // Starting from a real point makes a skipped atom visible as an unchanged box. It also lies
    // beyond the atom's sphere on the upper side, so the maximum must stay at 5.
    box.widen(math::Vec3{5, 5, 5});
    quality_hardware::extend_source(box, placed, c.atom, c.radius);
    if (!c.grows) {
      EXPECT_EQ(box.min.x, 5.0f);
      EXPECT_EQ(box.max.x, 5.0f);
      EXPECT_EQ(box.min.z, 5.0f);
      continue;
    }
    const float r = std::fabs(c.radius);
    EXPECT_EQ(box.min.x, 1.0f - r);
    EXPECT_EQ(box.min.y, 2.0f - r);
    EXPECT_EQ(box.min.z, 3.0f - r);
    EXPECT_EQ(box.max.x, 5.0f);
    EXPECT_EQ(box.max.y, 5.0f);
    EXPECT_EQ(box.max.z, 5.0f);
  }
}

// Atom 0 runs from x = 0 to x = 10, so with radius 1 the box must span -1 to 11; a sphere at the
// midpoint alone would give 4 to 6. The provider's position of 100 would stand out at once if it
// were read.
TEST(ExtendSource, CoversBothEndsOfATrajectory) {
  core::Scene scene = scene_over({{100, 100, 100}, {0, 0, 0}});
  auto frame = [](std::vector<math::Vec3> p, std::uint64_t index) {
    core::TrajectoryFrame f;
    f.positions = std::make_shared<const std::vector<math::Vec3>>(std::move(p));
    f.index = index;
    f.time = static_cast<float>(index);
    return f;
  };
  auto segment = core::TrajectorySegment::make(frame({{0, 0, 0}, {kNaN, 0, 0}}, 0),
                                               frame({{10, 0, 0}, {3, 3, 3}}, 1), 0.5f);
  ASSERT_TRUE(segment.ok());
  ASSERT_TRUE(scene.set_trajectory_segment(core::StructureHandle{}, std::move(segment).value()).ok());
  const core::PlacedStructure& placed = *scene.structure(core::StructureHandle{});

  math::Aabb box;
  quality_hardware::extend_source(box, placed, 0, 1.0f);
  EXPECT_EQ(box.min.x, -1.0f);
  EXPECT_EQ(box.max.x, 11.0f);
  EXPECT_EQ(box.min.y, -1.0f);
  EXPECT_EQ(box.max.y, 1.0f);

  // A non-finite start position is skipped; the end still counts. The
  // provider's coordinates are not read while a trajectory is present.
  math::Aabb second;
  // Only the end position (3, 3, 3) is usable, so radius 0.5 gives 2.5 to 3.5 on x.
  quality_hardware::extend_source(second, placed, 1, 0.5f);
  EXPECT_EQ(second.min.x, 2.5f);
  EXPECT_EQ(second.max.x, 3.5f);
}

}  // namespace
}  // namespace vexora::render::quality_hardware_test
