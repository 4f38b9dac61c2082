// Opening paths that a machine with a working adapter cannot show on its own,
// through the opening seam; and the choices of the window path.
#include <gtest/gtest.h>

#include <vector>

#include "test_device.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::webgpu {
namespace {

TEST(Opening, EveryFailedAttemptIsNamedInOrder) {
  for (const bool low_power : {false, true}) {
    std::vector<AdapterAttempt> attempts;
    int device_requests = 0;
    OpeningSeam seam;
    seam.request_adapter = [&attempts](const AdapterAttempt& attempt) {
      attempts.push_back(attempt);
      // The attempt is stored first, so the size is already its number: the first answers "e1",
      // the second "e2". The final text can then show which answer belongs to which attempt.
      return AdapterOutcome{nullptr, "e" + std::to_string(attempts.size())};
    };
    seam.before_device_request = [&device_requests] { ++device_requests; };
    gpu::DeviceOpenOptions options;
    options.low_power = low_power;
    // wait() drives the opening to its end within this statement, while the locals captured by the
    // seam are alive.
    auto result = WebGpuDevice::open_async(testing::library(), options, seam).wait();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), gpu::GpuError::Kind::AdapterNotFound);
    // The text names the requested preference first, then the opposite one, then the software
    // fallback, each with its own reason.
    EXPECT_EQ(result.error().text(),
              low_power ? "no compatible GPU adapter found: requested LowPower: e1; fallback "
                          "HighPerformance: e2; software fallback: e3"
                        : "no compatible GPU adapter found: requested HighPerformance: e1; "
                          "fallback LowPower: e2; software fallback: e3");
    const WGPUPowerPreference first =
        low_power ? WGPUPowerPreference_LowPower : WGPUPowerPreference_HighPerformance;
    const WGPUPowerPreference second =
        low_power ? WGPUPowerPreference_HighPerformance : WGPUPowerPreference_LowPower;
    // The third attempt asks for LowPower with the fallback flag set, whichever preference the
    // options named.
    EXPECT_EQ(attempts, (std::vector<AdapterAttempt>{
                            {first, false}, {second, false}, {WGPUPowerPreference_LowPower, true}}));
    // With no adapter found there is nothing to request a device from.
    EXPECT_EQ(device_requests, 0);
  }
}

TEST(Opening, NothingHappensUntilTheFutureIsDriven) {
  int requests = 0;
  OpeningSeam seam;
  seam.request_adapter = [&requests](const AdapterAttempt&) {
    ++requests;
    return AdapterOutcome{nullptr, "none"};
  };
  // Only the future is made here. The counter checked next shows that opening has not yet asked
  // for an adapter.
  OpenFuture future = WebGpuDevice::open_async(testing::library(), {}, seam);
  EXPECT_EQ(requests, 0);
  // The seam answers at once, so a single poll goes through all three attempts and yields the
  // final error.
  auto first = future.poll();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->ok());
  EXPECT_EQ(requests, 3);
  EXPECT_FALSE(future.poll().has_value());  // the result is handed out once
}

TEST(Opening, FirstAttemptTakesLavapipeAndTooFewStorageBuffersStopBeforeTheDevice) {
  std::vector<AdapterAttempt> found;
  int device_requests = 0;
  // request_adapter is left unset, so the real adapter is asked for. The other hooks only watch,
  // or change the limits it reports.
  OpeningSeam seam;
  seam.adapter_found = [&found](const AdapterAttempt& attempt) { found.push_back(attempt); };
  // Seven is one short of the eight required, whatever the adapter really offers.
  seam.adapter_limits = [](WGPULimits& limits) { limits.maxStorageBuffersPerShaderStage = 7; };
  seam.before_device_request = [&device_requests] { ++device_requests; };
  auto result = WebGpuDevice::open_async(testing::library(), {}, seam).wait();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "capability \"eight storage buffers per shader stage\" unavailable");
  // The requirement is checked before the device request, so the hook must not have run.
  EXPECT_EQ(device_requests, 0);
  // One entry only: an adapter with too few storage buffers ends the opening and does not lead on
  // to the fallback attempts.
  EXPECT_EQ(found, (std::vector<AdapterAttempt>{{WGPUPowerPreference_HighPerformance, false}}));
}

TEST(Opening, EightStorageBuffersPassAndARefusedLimitFailsTheDeviceRequest) {
  // The requirement's boundary passes; the device request then asks for a
  // texture size the adapter does not have, which the implementation refuses
  // with its own text (so no second device is opened here).
  int device_requests = 0;
  OpeningSeam seam;
  // Eight meets the requirement exactly. Raising the texture size by one makes the wrapper ask for
  // more than the adapter has.
  seam.adapter_limits = [](WGPULimits& limits) {
    limits.maxStorageBuffersPerShaderStage = 8;
    limits.maxTextureDimension2D += 1;
  };
  seam.before_device_request = [&device_requests] { ++device_requests; };
  auto result = WebGpuDevice::open_async(testing::library(), {}, seam).wait();
  ASSERT_FALSE(result.ok());
  // The hook ran once, so the storage buffer check passed and the failure comes from the request
  // itself.
  EXPECT_EQ(device_requests, 1);
  EXPECT_EQ(result.error().kind(), gpu::GpuError::Kind::DeviceRequest);
  const std::string text = result.error().text();
  EXPECT_EQ(text.rfind("GPU device request failed: ", 0), 0u);
  // Longer than the prefix, so the implementation's own reason was carried over.
  EXPECT_GT(text.size(), std::string("GPU device request failed: ").size());
}

TEST(SurfaceChoice, FirstReportedOrBothDefaults) {
  const WGPUTextureFormat formats[] = {WGPUTextureFormat_RGBA8UnormSrgb,
                                       WGPUTextureFormat_BGRA8Unorm};
  const WGPUCompositeAlphaMode alphas[] = {WGPUCompositeAlphaMode_Premultiplied,
                                           WGPUCompositeAlphaMode_Opaque};
  const SurfaceChoice defaults{WGPUTextureFormat_BGRA8Unorm, WGPUCompositeAlphaMode_Auto};
  // With both lists filled, the first entry of each is taken, even though the defaults differ from
  // both.
  EXPECT_EQ(choose_surface_format(formats, alphas),
            (SurfaceChoice{WGPUTextureFormat_RGBA8UnormSrgb, WGPUCompositeAlphaMode_Premultiplied}));
  // One empty list discards the other too. The reported RGBA8UnormSrgb is not paired with the
  // default alpha mode; the whole default pair is returned.
  EXPECT_EQ(choose_surface_format(formats, {}), defaults);
  EXPECT_EQ(choose_surface_format({}, alphas), defaults);
  EXPECT_EQ(choose_surface_format({}, {}), defaults);
}

TEST(SurfaceChoice, FormatIndex) {
  // Formats outside the four known ones give 3, the same index as BGRA8Unorm, so a caller cannot
  // tell the fallback from a real match.
  const std::pair<WGPUTextureFormat, std::uint32_t> cases[] = {
      {WGPUTextureFormat_RGBA8Unorm, 0},     {WGPUTextureFormat_RGBA8UnormSrgb, 2},
      {WGPUTextureFormat_BGRA8UnormSrgb, 4}, {WGPUTextureFormat_BGRA8Unorm, 3},
      {WGPUTextureFormat_RGBA16Float, 3},    {WGPUTextureFormat_RGB10A2Unorm, 3},
  };
  for (const auto& [format, index] : cases) EXPECT_EQ(surface_format_index(format), index);
}

}  // namespace
}  // namespace vexora::webgpu
