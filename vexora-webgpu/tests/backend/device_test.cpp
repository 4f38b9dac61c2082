#include "vexora/webgpu/backend/device.hpp"

#include <gtest/gtest.h>

#include "test_device.hpp"

namespace vexora::webgpu {
namespace {

TEST(WgpuLibrary, LoadsTheBuiltForRelease) {
  EXPECT_EQ(testing::library()->wgpuGetVersion(), 0x1D000101u);
}

TEST(WgpuLibrary, MissingFileIsARuntimeError) {
  auto result = WgpuLibrary::load("/nonexistent/libwgpu_native-release.so");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), gpu::GpuError::Kind::Runtime);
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
  device.library().wgpuAdapterInfoFreeMembers(info);
}

TEST(Lavapipe, CapabilitiesHoldOnlyTheTimestampsTheAdapterOffers) {
  const WebGpuDevice& device = testing::device().device;
  const bool adapter_timestamps =
      device.library().wgpuAdapterHasFeature(device.adapter(), WGPUFeatureName_TimestampQuery);
  EXPECT_EQ(device.capabilities(), adapter_timestamps ? kCapabilityTimestampQuery : 0u);
  // lavapipe offers ray queries, subgroups and non-uniform indexing; opening
  // requests none of them.
  EXPECT_TRUE(device.library().wgpuAdapterHasFeature(
      device.adapter(), static_cast<WGPUFeatureName>(WGPUNativeFeature_RayQuery)));
  EXPECT_FALSE(device.has_capability(kCapabilityRayQuery));
  EXPECT_FALSE(device.has_capability(kCapabilitySubgroup));
  EXPECT_FALSE(device.has_capability(kCapabilityNonUniformIndexing));
  EXPECT_FALSE(device.has_capability(1u << 1));
}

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
  const WGPULimits expected = required_limits(adapter);
#define VX_EXPECT_LIMIT(name) EXPECT_EQ(actual.name, expected.name) << #name;
  VX_STANDARD_LIMITS(VX_EXPECT_LIMIT)
#undef VX_EXPECT_LIMIT

  // wgpu-native 29 does not track this limit: it accepts the requested 24 and
  // reports the limit as undefined.
  EXPECT_EQ(expected.maxBindGroupsPlusVertexBuffers, 24u);
  EXPECT_EQ(actual.maxBindGroupsPlusVertexBuffers, WGPU_LIMIT_U32_UNDEFINED);

  // A few table values spelled out, and the seven that come from the adapter.
  EXPECT_EQ(actual.maxBindGroups, 4u);
  EXPECT_EQ(actual.maxStorageBuffersPerShaderStage, 8u);
  EXPECT_EQ(actual.maxUniformBufferBindingSize, 65536u);
  EXPECT_EQ(actual.maxComputeWorkgroupSizeZ, 64u);
  EXPECT_EQ(actual.maxTextureArrayLayers, 256u);
  EXPECT_EQ(actual.maxTextureDimension1D, adapter.maxTextureDimension1D);
  EXPECT_EQ(actual.maxBufferSize, adapter.maxBufferSize);
  EXPECT_EQ(actual.minUniformBufferOffsetAlignment, adapter.minUniformBufferOffsetAlignment);
  EXPECT_EQ(actual.minStorageBufferOffsetAlignment, adapter.minStorageBufferOffsetAlignment);

  EXPECT_EQ(device.max_storage_buffer_binding_size(), adapter.maxStorageBufferBindingSize);
  EXPECT_EQ(device.max_texture_dimension_2d(), adapter.maxTextureDimension2D);
  EXPECT_EQ(device.max_texture_dimension_3d(), adapter.maxTextureDimension3D);
  EXPECT_EQ(device.max_storage_buffers_per_shader_stage(), 8u);
  // lavapipe reports more than the defaults, so the adapter values are visible.
  EXPECT_GT(adapter.maxStorageBuffersPerShaderStage, 8u);
}

TEST(Lavapipe, DeviceHasTheRequestedNativeLimits) {
  const WebGpuDevice& device = testing::device().device;
  WGPUNativeLimits native = WGPU_NATIVE_LIMITS_INIT;
  WGPULimits actual = WGPU_LIMITS_INIT;
  actual.nextInChain = &native.chain;
  ASSERT_EQ(device.library().wgpuDeviceGetLimits(device.raw(), &actual), WGPUStatus_Success);
  EXPECT_EQ(native.maxNonSamplerBindings, 1000000u);
  EXPECT_EQ(native.maxBindingArrayElementsPerShaderStage, 0u);
  EXPECT_EQ(native.maxBindingArraySamplerElementsPerShaderStage, 0u);
  EXPECT_EQ(native.maxMultiviewViewCount, 0u);
}

TEST(Lavapipe, OpensWithFreshCountersAndNoErrors) {
  auto& opened = testing::device();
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
