// The posed-vertex buffer of a ribbon slot on lavapipe: made while the
// poses fit the device's storage limit (exactly at it, too), grown to a
// power of two and kept while it holds the mesh, dropped one word past the
// limit and for an empty mesh, so that such a slot deforms per vertex
// invocation instead of failing.
#include "vexora/render/scene_gpu/ribbon_poses.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "gpu_test_support.hpp"

namespace vexora::render::ribbon_poses_test {
namespace {

using webgpu::WebGpuDevice;
using webgpu::testing::device;

TEST(RibbonPoses, KeptWhileTheyFitTheStorageLimit) {
  struct Case {
    const char* name;
    std::uint64_t vertices;
    std::uint64_t limit;
    std::uint64_t capacity;  // 0: no buffer
  };
  const Case cases[] = {
      {"exactly at the limit", 1000, 36000, 36000},
      {"one word past the limit", 1000, 35996, 0},
      {"grown to a power of two", 1000, 1u << 20, 65536},
      {"at least 256 bytes", 5, 1u << 20, 256},
      {"an empty mesh", 0, 1u << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::StorageLimitGuard narrow(device().device, c.limit, 8);
    RibbonSlot<WebGpuDevice> ribbon;
    keep_ribbon_poses(device().device, ribbon, c.vertices);
    EXPECT_EQ(ribbon.posed_vertex_count, c.vertices);
    EXPECT_EQ(ribbon.poses.has_value(), c.capacity != 0);
    EXPECT_EQ(ribbon.pose_capacity, c.capacity);
    if (ribbon.poses) {
      EXPECT_EQ(ribbon.poses->size(), c.capacity);
    }
    EXPECT_EQ(bound_pose_bytes(ribbon), c.vertices * kRibbonPosedBytes);
  }
  EXPECT_EQ(webgpu::testing::check_text(device().device), "ok");
}

TEST(RibbonPoses, ABufferIsKeptWhileItHoldsTheMeshAndDroppedPastTheLimit) {
  const testing::StorageLimitGuard narrow(device().device, 1u << 20, 8);
  RibbonSlot<WebGpuDevice> ribbon;
  keep_ribbon_poses(device().device, ribbon, 1000);
  ASSERT_TRUE(ribbon.poses.has_value());
  const WGPUBuffer first = ribbon.poses->raw();
  // A smaller mesh, and one that just fills the grown buffer: the same one.
  for (const std::uint64_t vertices : {std::uint64_t{10}, std::uint64_t{65536 / 36}}) {
    keep_ribbon_poses(device().device, ribbon, vertices);
    ASSERT_TRUE(ribbon.poses.has_value());
    EXPECT_EQ(ribbon.poses->raw(), first) << vertices;
    EXPECT_EQ(ribbon.pose_capacity, 65536u);
  }
  // One vertex more than it holds: a new, larger buffer.
  keep_ribbon_poses(device().device, ribbon, 65536 / 36 + 1);
  ASSERT_TRUE(ribbon.poses.has_value());
  EXPECT_EQ(ribbon.pose_capacity, 131072u);
  // Past the limit: no buffer at all, not the old one.
  keep_ribbon_poses(device().device, ribbon, (1u << 20) / 36 + 1);
  EXPECT_FALSE(ribbon.poses.has_value());
  EXPECT_EQ(ribbon.pose_capacity, 0u);
}

}  // namespace
}  // namespace vexora::render::ribbon_poses_test
