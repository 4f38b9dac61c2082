/*
 * Checks that the WebGPU library loads and that a device opened on lavapipe, a Vulkan driver that
 * runs on the CPU, has the limits, capabilities and counters asked for. Limits are covered from
 * two sides: required_limits is fed an invented adapter and compared with a written-out table, and
 * an opened device is compared with what the same function gives for the real adapter. The cases
 * that need a device share the one from testing::device() and submit no work to it.
 */
#include "vexora/webgpu/backend/device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "test_device.hpp"

namespace vexora::webgpu {
namespace {

TEST(WgpuLibrary, LoadsTheBuiltForRelease) {
  // The comparison is exact, so loading a library of another version fails here before the
  // behaviour tests become confusing.
  EXPECT_EQ(testing::library()->wgpuGetVersion(), 0x1D000101u);
}

TEST(WgpuLibrary, MissingFileIsARuntimeError) {
  auto result = WgpuLibrary::load("/nonexistent/libwgpu_native-release.so");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), gpu::GpuError::Kind::Runtime);
  // Only the beginning is compared. What follows "loaded: " is the reason for the failure, which
  // is not fixed by this test.
  EXPECT_EQ(result.error().text().rfind("GPU runtime operation failed: WebGPU implementation "
                                        "/nonexistent/libwgpu_native-release.so could not be "
                                        "loaded: ",
                                        0),
            0u);
}

TEST(Lavapipe, IsAVulkanCpuAdapter) {
  const WebGpuDevice& device = testing::device().device;
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  ASSERT_EQ(device.library().wgpuAdapterGetInfo(device.adapter(), &info), WGPUStatus_Success);
  EXPECT_EQ(info.backendType, WGPUBackendType_Vulkan);
  EXPECT_EQ(info.adapterType, WGPUAdapterType_CPU);
  // The strings in info were allocated for the caller and have to be given back. The EXPECT lines
  // above do not return on failure, so this is still reached.
  device.library().wgpuAdapterInfoFreeMembers(info);
}

TEST(Lavapipe, CapabilitiesHoldOnlyTheTimestampsAndIndirectFirstInstanceTheAdapterOffers) {
  const WebGpuDevice& device = testing::device().device;
  // Timestamps may or may not be offered, so the expected mask is built from the adapter's answer
  // instead of being fixed.
  const bool adapter_timestamps =
      device.library().wgpuAdapterHasFeature(device.adapter(), WGPUFeatureName_TimestampQuery);
  // lavapipe offers indirect first instance; the paged spacefill draw needs it.
  EXPECT_TRUE(device.library().wgpuAdapterHasFeature(device.adapter(),
                                                     WGPUFeatureName_IndirectFirstInstance));
  // The whole mask is compared, so one unexpected bit fails the case. An adapter without
  // timestamps must leave just the indirect-first-instance bit.
  EXPECT_EQ(device.capabilities(),
            (adapter_timestamps ? kCapabilityTimestampQuery : 0u) |
                kCapabilityIndirectFirstInstance);
  // lavapipe offers ray queries, subgroups and non-uniform indexing; opening
  // requests none of them.
  EXPECT_TRUE(device.library().wgpuAdapterHasFeature(
      device.adapter(), static_cast<WGPUFeatureName>(WGPUNativeFeature_RayQuery)));
  // The equality above already fixes the mask; these lines check that has_capability agrees with
  // it for bits that are not set, even where the adapter has the feature.
  EXPECT_FALSE(device.has_capability(kCapabilityRayQuery));
  EXPECT_FALSE(device.has_capability(kCapabilitySubgroup));
  EXPECT_FALSE(device.has_capability(kCapabilityNonUniformIndexing));
  EXPECT_FALSE(device.has_capability(1u << 1));
}

// Applies X to each limit name, so that one list serves both the comparison with a live device and
// the name and value table further down. A name added here also needs a row in that expected
// table, or the size check there fails. maxBindGroupsPlusVertexBuffers is kept out because a
// device does not report it back as requested; both users handle it separately.
#define VX_STANDARD_LIMITS(X)                                                                  \
  X(maxTextureDimension1D) X(maxTextureDimension2D) X(maxTextureDimension3D)                   \
  X(maxTextureArrayLayers) X(maxBindGroups)                                                   \
  X(maxBindingsPerBindGroup) X(maxDynamicUniformBuffersPerPipelineLayout)                      \
  X(maxDynamicStorageBuffersPerPipelineLayout) X(maxSampledTexturesPerShaderStage)             \
  X(maxSamplersPerShaderStage) X(maxStorageBuffersPerShaderStage)                              \
  X(maxStorageTexturesPerShaderStage) X(maxUniformBuffersPerShaderStage)                       \
  X(maxUniformBufferBindingSize) X(maxStorageBufferBindingSize)                                \
  X(minUniformBufferOffsetAlignment) X(minStorageBufferOffsetAlignment) X(maxVertexBuffers)    \
  X(maxBufferSize) X(maxVertexAttributes) X(maxVertexBufferArrayStride)                        \
  X(maxInterStageShaderVariables) X(maxColorAttachments) X(maxColorAttachmentBytesPerSample)   \
  X(maxComputeWorkgroupStorageSize) X(maxComputeInvocationsPerWorkgroup)                       \
  X(maxComputeWorkgroupSizeX) X(maxComputeWorkgroupSizeY) X(maxComputeWorkgroupSizeZ)          \
  X(maxComputeWorkgroupsPerDimension) X(maxImmediateSize)

TEST(Lavapipe, DeviceHasTheRequestedLimitsAndCachesTheAdaptersSizes) {
  const WebGpuDevice& device = testing::device().device;
  WGPULimits adapter = WGPU_LIMITS_INIT;
  ASSERT_EQ(device.library().wgpuAdapterGetLimits(device.adapter(), &adapter), WGPUStatus_Success);
  WGPULimits actual = WGPU_LIMITS_INIT;
  ASSERT_EQ(device.library().wgpuDeviceGetLimits(device.raw(), &actual), WGPUStatus_Success);
  // Computed from the adapter the device was opened on, so the entries that depend on the adapter
  // can be compared exactly.
  const WGPULimits expected = required_limits(adapter);
// The stringised name is added to the message, since the expanded checks all sit on one source
// line.
#define VX_EXPECT_LIMIT(name) EXPECT_EQ(actual.name, expected.name) << #name;
  VX_STANDARD_LIMITS(VX_EXPECT_LIMIT)
#undef VX_EXPECT_LIMIT

  // wgpu-native 29 does not track this limit: it accepts the requested 24 and
  // reports the limit as undefined.
  EXPECT_EQ(expected.maxBindGroupsPlusVertexBuffers, 24u);
  EXPECT_EQ(actual.maxBindGroupsPlusVertexBuffers, WGPU_LIMIT_U32_UNDEFINED);

  // A few table values spelled out, and the seven that come from the adapter.
  EXPECT_EQ(actual.maxBindGroups, 4u);
  // The adapter offers more than 8, as checked at the end, so this value shows that the request
  // was used and not the adapter's maximum.
  EXPECT_EQ(actual.maxStorageBuffersPerShaderStage, 8u);
  EXPECT_EQ(actual.maxUniformBufferBindingSize, 65536u);
  EXPECT_EQ(actual.maxComputeWorkgroupSizeZ, 64u);
  EXPECT_EQ(actual.maxTextureArrayLayers, 256u);
  EXPECT_EQ(actual.maxTextureDimension1D, adapter.maxTextureDimension1D);
  EXPECT_EQ(actual.maxBufferSize, adapter.maxBufferSize);
  EXPECT_EQ(actual.minUniformBufferOffsetAlignment, adapter.minUniformBufferOffsetAlignment);
  EXPECT_EQ(actual.minStorageBufferOffsetAlignment, adapter.minStorageBufferOffsetAlignment);

  // These getters are compared with the adapter's values, which the device was also asked for. The
  // storage buffer count at the end is the exception: it gives the requested 8.
  EXPECT_EQ(device.max_storage_buffer_binding_size(), adapter.maxStorageBufferBindingSize);
  EXPECT_EQ(device.max_texture_dimension_2d(), adapter.maxTextureDimension2D);
  EXPECT_EQ(device.max_texture_dimension_3d(), adapter.maxTextureDimension3D);
  EXPECT_EQ(device.max_storage_buffers_per_shader_stage(), 8u);
  // lavapipe reports more than the defaults, so the adapter values are visible.
  EXPECT_GT(adapter.maxStorageBuffersPerShaderStage, 8u);
}

TEST(RequiredLimits, FixedValuesAndTheSevenTakenFromTheAdapter) {
  // An adapter whose every limit is distinct from the fixed values, so each
  // adapter-derived entry shows where it came from.
  WGPULimits adapter = WGPU_LIMITS_INIT;
  // Consecutive numbers make a mix-up visible: if the 2D limit were filled from the 3D one, 10003
  // would appear where 10002 is expected.
  adapter.maxTextureDimension1D = 10001;
  adapter.maxTextureDimension2D = 10002;
  adapter.maxTextureDimension3D = 10003;
  adapter.maxStorageBufferBindingSize = 10004;
  adapter.maxBufferSize = 10005;
  // WebGPU requires offset alignments to be powers of two, so these two use 64 and 128 instead of
  // continuing the sequence.
  adapter.minUniformBufferOffsetAlignment = 64;
  adapter.minStorageBufferOffsetAlignment = 128;
  // The adapter offers 99 here and for storage buffers, but the table below expects 4 and 8: a
  // larger offer must not raise a fixed limit.
  adapter.maxBindGroups = 99;
  adapter.maxStorageBuffersPerShaderStage = 99;
  const WGPULimits limits = required_limits(adapter);
  // Rows are matched by name, so their order need not follow the macro's list.
  const std::pair<const char*, std::uint64_t> expected[] = {
      {"maxTextureDimension1D", 10001},
      {"maxTextureDimension2D", 10002},
      {"maxTextureDimension3D", 10003},
      {"maxTextureArrayLayers", 256},
      {"maxBindGroups", 4},
      {"maxBindGroupsPlusVertexBuffers", 24},
      {"maxBindingsPerBindGroup", 1000},
      {"maxDynamicUniformBuffersPerPipelineLayout", 8},
      {"maxDynamicStorageBuffersPerPipelineLayout", 4},
      {"maxSampledTexturesPerShaderStage", 16},
      {"maxSamplersPerShaderStage", 16},
      {"maxStorageBuffersPerShaderStage", 8},
      {"maxStorageTexturesPerShaderStage", 4},
      {"maxUniformBuffersPerShaderStage", 12},
      {"maxUniformBufferBindingSize", 65536},
      {"maxStorageBufferBindingSize", 10004},
      {"maxVertexBuffers", 8},
      {"maxBufferSize", 10005},
      {"maxVertexAttributes", 16},
      {"maxVertexBufferArrayStride", 2048},
      {"maxInterStageShaderVariables", 16},
      {"minUniformBufferOffsetAlignment", 64},
      {"minStorageBufferOffsetAlignment", 128},
      {"maxColorAttachments", 8},
      {"maxColorAttachmentBytesPerSample", 32},
      {"maxComputeWorkgroupStorageSize", 16384},
      {"maxComputeInvocationsPerWorkgroup", 256},
      {"maxComputeWorkgroupSizeX", 256},
      {"maxComputeWorkgroupSizeY", 256},
      {"maxComputeWorkgroupSizeZ", 64},
      {"maxComputeWorkgroupsPerDimension", 65535},
      {"maxImmediateSize", 0},
  };
  // The 31 names of the list plus the one added by hand make 32 rows, the same as in the expected
  // table.
  const std::pair<const char*, std::uint64_t> actual[] = {
#define VX_LIMIT_VALUE(name) {#name, limits.name},
      VX_STANDARD_LIMITS(VX_LIMIT_VALUE)
#undef VX_LIMIT_VALUE
      {"maxBindGroupsPlusVertexBuffers", limits.maxBindGroupsPlusVertexBuffers},
  };
  // Equal sizes, together with every expected name being found below, mean that neither table has
  // a limit the other lacks.
  ASSERT_EQ(std::size(actual), std::size(expected));
  for (const auto& [name, value] : expected) {
    const auto* found = std::find_if(std::begin(actual), std::end(actual), [&](const auto& a) {
      // Wrapping one side in a string_view compares characters; two plain char pointers would
      // compare addresses.
      return std::string_view(a.first) == name;
    });
    // Has to stop the case, because the next line dereferences the result and the end pointer is
    // not a row.
    ASSERT_NE(found, std::end(actual)) << name;
    EXPECT_EQ(found->second, value) << name;
  }

  // Takes no adapter, so these values are the same whatever the hardware offers.
  const WGPUNativeLimits native = required_native_limits();
  EXPECT_EQ(native.maxNonSamplerBindings, 1000000u);
  EXPECT_EQ(native.maxBindingArrayElementsPerShaderStage, 0u);
  EXPECT_EQ(native.maxBindingArraySamplerElementsPerShaderStage, 0u);
  EXPECT_EQ(native.maxMultiviewViewCount, 0u);
}

TEST(Lavapipe, DeviceHasTheRequestedNativeLimits) {
  const WebGpuDevice& device = testing::device().device;
  WGPUNativeLimits native = WGPU_NATIVE_LIMITS_INIT;
  WGPULimits actual = WGPU_LIMITS_INIT;
  // The limits query fills native only if it is linked into the chain. Without this line native
  // would keep its initial values and the checks below would say nothing about the device.
  actual.nextInChain = &native.chain;
  ASSERT_EQ(device.library().wgpuDeviceGetLimits(device.raw(), &actual), WGPUStatus_Success);
  EXPECT_EQ(native.maxNonSamplerBindings, 1000000u);
  EXPECT_EQ(native.maxBindingArrayElementsPerShaderStage, 0u);
  EXPECT_EQ(native.maxBindingArraySamplerElementsPerShaderStage, 0u);
  EXPECT_EQ(native.maxMultiviewViewCount, 0u);
}

TEST(Lavapipe, OpensWithFreshCountersAndNoErrors) {
  // The device is shared, so the values below hold only while no earlier case in the same process
  // has made a tracked submission or counted memory on it.
  auto& opened = testing::device();
  // Submission numbers start at 1, which leaves 0 free to mean that nothing has completed yet.
  EXPECT_EQ(opened.queue.next_submission(), 1u);
  EXPECT_EQ(opened.queue.completed_submission(), 0u);
  EXPECT_FALSE(opened.surface.has_value());
  const GpuMemoryCounters& memory = *opened.device.memory();
  EXPECT_FALSE(memory.limit.has_value());
  EXPECT_EQ(memory.total_bytes.load() + memory.buffer_bytes.load() + memory.texture_bytes.load() +
                memory.peak_bytes.load(),
            0u);
  EXPECT_TRUE(opened.device.errors()->check().ok());
}

}  // namespace
}  // namespace vexora::webgpu
