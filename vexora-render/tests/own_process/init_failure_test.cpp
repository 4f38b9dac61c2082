// Engine construction on lavapipe that fails part-way: the first failing step
// ends it with its error, no engine exists, and the opened device with
// everything made on it is released. The device's error record is shared by
// the device and by every object made on it, so it is gone only when all of
// them are.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_device.hpp"
#include "vexora/render/engine/init.hpp"

namespace vexora::render {
namespace {

using webgpu::DeviceErrors;
using webgpu::GpuMemoryCounters;

struct DropProbe {
  std::weak_ptr<DeviceErrors> errors;
  std::weak_ptr<GpuMemoryCounters> memory;

  explicit DropProbe(const webgpu::WebGpuDevice& device)
      : errors(device.errors()), memory(device.memory()) {}
  bool released() const { return errors.expired() && memory.expired(); }
};

TEST(EngineConstruction, FirstFailureEndsItAndReleasesTheDevice) {
  struct Case {
    const char* name;
    EngineConfig config;
    std::string text;
  };
  auto with = [](auto change) {
    EngineConfig config;
    change(config);
    return config;
  };
  const std::vector<Case> cases = {
      {"alignment not a power of two", with([](EngineConfig& c) { c.upload_alignment = 384; }),
       "residency operation failed: invalid frame upload configuration"},
      // The in-flight budget may not pass the capacity either; lowered with
      // it, the configuration is valid and only the 1,280-byte block is not.
      {"aligned block above the capacity", with([](EngineConfig& c) {
         c.upload_capacity = 1024;
         c.upload_in_flight_budget = 1024;
       }),
       "residency operation failed: frame uniform exceeds the configured upload budget"},
      {"in-flight budget above the capacity",
       with([](EngineConfig& c) { c.upload_capacity = 1024; }),
       "residency operation failed: invalid frame upload configuration"},
      {"no residency slot", with([](EngineConfig& c) { c.residency_slots = 0; }),
       "residency operation failed: residency machine has no frame-uniform slot"},
      // Fails in the GPU scene's assembly, after its layouts, buffers and
      // textures were made.
      {"no picking page", with([](EngineConfig& c) { c.picking_capacity = 0; }),
       "picking resolver capacity must be non-zero"},
      // Two faults: the earlier step's is the one reported.
      {"bad alignment and no picking page", with([](EngineConfig& c) {
         c.upload_alignment = 384;
         c.picking_capacity = 0;
       }),
       "residency operation failed: invalid frame upload configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = webgpu::testing::take_device();
    const DropProbe probe(opened.device);
    auto engine = Engine::from_opened(std::move(opened), c.config);
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error().text(), c.text);
    EXPECT_TRUE(probe.released());
  }
}

// The probe itself: a built engine keeps its device until it is dropped.
TEST(EngineConstruction, BuiltEngineHoldsTheDeviceUntilDropped) {
  auto opened = webgpu::testing::take_device();
  const DropProbe probe(opened.device);
  {
    auto engine = Engine::from_opened(std::move(opened), EngineConfig{});
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    EXPECT_FALSE(probe.released());
  }
  EXPECT_TRUE(probe.released());
}

}  // namespace
}  // namespace vexora::render
