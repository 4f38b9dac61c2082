// Opening a renderer on a machine without a Vulkan driver. The loader reads
// its driver list from the environment when the implementation first
// starts, so this runs in a process of its own whose VK_ICD_FILENAMES names
// a missing file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vexora/api/render/renderer.hpp"

namespace vexora::api {
namespace {

TEST(RendererWithoutDriver, OpeningFailsWithTheDevicesOwnText) {
  const char* drivers = std::getenv("VK_ICD_FILENAMES");
  ASSERT_NE(drivers, nullptr) << "run through ctest, which hides the driver";
  ASSERT_FALSE(std::filesystem::exists(drivers)) << drivers;
  ::unsetenv("VK_DRIVER_FILES");
  ::unsetenv("VK_ADD_DRIVER_FILES");

  auto library = webgpu::WgpuLibrary::load(VX_WGPU_NATIVE_LIBRARY);
  ASSERT_TRUE(library.ok()) << library.error().text();
  auto opened = Renderer::with_profile(library.value(), 60, kQualityPublication);
  ASSERT_FALSE(opened.ok()) << "a renderer opened without a Vulkan driver";
  ASSERT_EQ(opened.error().kind(), Error::Kind::Render);
  ASSERT_NE(opened.error().render(), nullptr);
  EXPECT_EQ(opened.error().render()->kind(), render::RenderError::Kind::Gpu);
  const std::string text = opened.error().text();
  EXPECT_EQ(text.rfind("no compatible GPU adapter found: ", 0), 0u) << text;
}

}  // namespace
}  // namespace vexora::api
