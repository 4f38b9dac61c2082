// Opening on a machine without a Vulkan driver. The loader reads its driver
// list from the environment when the implementation first starts, so this
// runs in a process of its own whose VK_ICD_FILENAMES names a missing file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vexora/webgpu/backend/device.hpp"

namespace vexora::webgpu {
namespace {

TEST(NoVulkanDriver, OpeningFailsWithTheAdapterTextAndTriesNoOtherBackend) {
  const char* drivers = std::getenv("VK_ICD_FILENAMES");
  ASSERT_NE(drivers, nullptr) << "run through ctest, which hides the driver";
  ASSERT_FALSE(std::filesystem::exists(drivers)) << drivers;
  // These would add or name drivers past VK_ICD_FILENAMES.
  ::unsetenv("VK_DRIVER_FILES");
  ::unsetenv("VK_ADD_DRIVER_FILES");

  auto library = WgpuLibrary::load(VX_WGPU_NATIVE_LIBRARY);
  ASSERT_TRUE(library.ok()) << library.error().text();
  int adapters = 0;
  int device_requests = 0;
  OpeningSeam seam;
  seam.adapter_found = [&adapters](const AdapterAttempt&) { ++adapters; };
  seam.before_device_request = [&device_requests] { ++device_requests; };
  auto result = WebGpuDevice::open_async(library.value(), {}, seam).wait();
  ASSERT_FALSE(result.ok()) << "a device opened without a Vulkan driver";
  EXPECT_EQ(result.error().kind(), gpu::GpuError::Kind::AdapterNotFound);
  const std::string text = result.error().text();
  EXPECT_EQ(text.rfind("no compatible GPU adapter found: requested HighPerformance: ", 0), 0u)
      << text;
  EXPECT_NE(text.find("; fallback LowPower: "), std::string::npos) << text;
  EXPECT_NE(text.find("; software fallback: "), std::string::npos) << text;
  EXPECT_EQ(adapters, 0);
  EXPECT_EQ(device_requests, 0);
}

}  // namespace
}  // namespace vexora::webgpu
