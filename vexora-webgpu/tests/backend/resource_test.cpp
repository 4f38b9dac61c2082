// Buffers and textures on lavapipe: device limits, the memory charge and its
// release, and the translation of the program's usage bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "gpu_helpers.hpp"

namespace vexora::webgpu {
namespace {

using testing::make_buffer;
using testing::make_texture;

// A snapshot of the memory counters. The defaulted comparison covers all four fields, so comparing
// whole snapshots also pins the peak, while tests that let the peak move compare single fields
// instead.
struct Counters {
  std::uint64_t buffer, texture, total, peak;
  friend bool operator==(const Counters&, const Counters&) = default;
};

// The four values are read by separate loads, so a snapshot is only consistent while nothing else
// creates or drops resources on the same device.
Counters counters(const WebGpuDevice& device) {
  const GpuMemoryCounters& memory = *device.memory();
  return {memory.buffer_bytes.load(), memory.texture_bytes.load(), memory.total_bytes.load(),
          memory.peak_bytes.load()};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Counters. With it, a failed comparison prints named values rather than raw bytes.
void PrintTo(const Counters& c, std::ostream* os) {
  *os << "{buffer " << c.buffer << ", texture " << c.texture << ", total " << c.total << ", peak "
      << c.peak << "}";
}

TEST(BufferUsage, EachBitMapsByTheTable) {
  // All rows but the last two test a single bit. 72 is 64 + 8 and must give both CopyDst and
  // Storage, which shows that translated bits are combined rather than matched as one value.
  const std::pair<std::uint32_t, WGPUBufferUsage> cases[] = {
      {BufferUsage::VERTEX, WGPUBufferUsage_Vertex},
      {BufferUsage::INDEX, WGPUBufferUsage_Index},
      {BufferUsage::UNIFORM, WGPUBufferUsage_Uniform},
      {BufferUsage::STORAGE, WGPUBufferUsage_Storage},
      {BufferUsage::INDIRECT, WGPUBufferUsage_Indirect},
      {BufferUsage::COPY_SRC, WGPUBufferUsage_CopySrc},
      {BufferUsage::COPY_DST, WGPUBufferUsage_CopyDst},
      {BufferUsage::MAP_READ, WGPUBufferUsage_MapRead},
      {BufferUsage::QUERY_RESOLVE, WGPUBufferUsage_QueryResolve},
      // Acceleration-structure inputs have no usage in this implementation;
      // bits above 512 are ignored.
      {BufferUsage::ACCELERATION_INPUT, WGPUBufferUsage_None},
      {1024u | 1u << 31, WGPUBufferUsage_None},
      {72, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst},
  };
  for (const auto& [bits, expected] : cases) {
    EXPECT_EQ(wgpu_buffer_usage(bits), expected) << bits;
  }
}

TEST(TextureUsage, EachBitMapsByTheTable) {
  const std::pair<std::uint32_t, WGPUTextureUsage> cases[] = {
      {TextureUsage::RENDER_ATTACHMENT, WGPUTextureUsage_RenderAttachment},
      {TextureUsage::TEXTURE_BINDING, WGPUTextureUsage_TextureBinding},
      {TextureUsage::STORAGE_BINDING, WGPUTextureUsage_StorageBinding},
      {TextureUsage::COPY_SRC, WGPUTextureUsage_CopySrc},
      {TextureUsage::COPY_DST, WGPUTextureUsage_CopyDst},
      {32, WGPUTextureUsage_None},
  };
  for (const auto& [bits, expected] : cases) {
    EXPECT_EQ(wgpu_texture_usage(bits), expected) << bits;
  }
}

TEST(TextureFormat, IndexTableAndTexelSizes) {
  const std::tuple<TextureFormat, WGPUTextureFormat, std::uint32_t> cases[] = {
      {TextureFormat::Rgba8Unorm, WGPUTextureFormat_RGBA8Unorm, 4},
      {TextureFormat::Rgba8Snorm, WGPUTextureFormat_RGBA8Snorm, 4},
      {TextureFormat::Rgba8UnormSrgb, WGPUTextureFormat_RGBA8UnormSrgb, 4},
      {TextureFormat::Bgra8Unorm, WGPUTextureFormat_BGRA8Unorm, 4},
      {TextureFormat::Bgra8UnormSrgb, WGPUTextureFormat_BGRA8UnormSrgb, 4},
      {TextureFormat::Rgba16Float, WGPUTextureFormat_RGBA16Float, 8},
      {TextureFormat::Rg16Float, WGPUTextureFormat_RG16Float, 4},
      {TextureFormat::Rg32Float, WGPUTextureFormat_RG32Float, 8},
      {TextureFormat::R8Unorm, WGPUTextureFormat_R8Unorm, 1},
      {TextureFormat::R32Uint, WGPUTextureFormat_R32Uint, 4},
      {TextureFormat::R32Float, WGPUTextureFormat_R32Float, 4},
      {TextureFormat::Depth32Float, WGPUTextureFormat_Depth32Float, 4},
  };
  for (const auto& [format, wgpu, bytes] : cases) {
    // The cast makes the failure message show the index as a number, even if its type is
    // character-sized.
    EXPECT_EQ(wgpu_texture_format(index_of(format)), wgpu) << int(index_of(format));
    EXPECT_EQ(bytes_per_texel(index_of(format)), bytes) << int(index_of(format));
  }
  // An index without a format yields Undefined and zero bytes per texel instead of failing.
  EXPECT_EQ(wgpu_texture_format(12), WGPUTextureFormat_Undefined);
  EXPECT_EQ(bytes_per_texel(12), 0u);
}

TEST(LavapipeBuffers, StorageIsCappedByTheBindingSizeAndRefusalChargesNothing) {
  const WebGpuDevice& device = testing::device().device;
  const std::uint64_t limit =
      std::min(device.max_buffer_size(), device.max_storage_buffer_binding_size());
  // lavapipe binds less storage than it allows in a buffer, so the two cases
  // differ.
  ASSERT_LT(limit, device.max_buffer_size());
  // Expectations are relative to this snapshot, since the device comes from a shared helper and
  // may already have a history of charges and a peak.
  const Counters before = counters(device);
  // One byte past the smaller limit. The strict inequality asserted above means this size still
  // fits the plain buffer limit, so only the storage usage can cause the refusal.
  auto refused = device.create_buffer(BufferDesc{"big table", limit + 1, BufferUsage::STORAGE});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "resource \"big table\" exceeds device limit " + std::to_string(limit));
  // Comparing the whole snapshot means a refused request may not even raise the peak for a moment.
  EXPECT_EQ(counters(device), before);

  {
    // The same size without the storage usage is accepted and charged in full. The enclosing block
    // drops the buffer before the total is checked again.
    WebGpuBuffer plain = make_buffer(device, limit + 1, BufferUsage::COPY_DST, "big plain");
    EXPECT_EQ(plain.charged_bytes(), limit + 1);
    EXPECT_EQ(counters(device).buffer, before.buffer + limit + 1);
  }
  // Only the total is compared, because the buffer just dropped may have left a higher peak
  // behind.
  EXPECT_EQ(counters(device).total, before.total);
  EXPECT_EQ(testing::check_text(device), "ok");
}

TEST(LavapipeBuffers, BeyondTheBufferSizeLimitFailsWithoutStorageToo) {
  const WebGpuDevice& device = testing::device().device;
  const Counters before = counters(device);
  auto refused =
      device.create_buffer(BufferDesc{"huge", device.max_buffer_size() + 1, BufferUsage::COPY_DST});
  ASSERT_FALSE(refused.ok());
  // Without the storage usage the message names the buffer size limit, not the smaller binding
  // limit of the previous test.
  EXPECT_EQ(refused.error().text(),
            "resource \"huge\" exceeds device limit " + std::to_string(device.max_buffer_size()));
  EXPECT_EQ(counters(device), before);
}

TEST(LavapipeBuffers, ReadbackUsageAndEmptyBuffer) {
  const WebGpuDevice& device = testing::device().device;
  // 192 is 128 + 64, the program's bits for MAP_READ and COPY_DST.
  WebGpuBuffer readback = make_buffer(device, 64, 192);
  EXPECT_EQ(readback.usage(), WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
  EXPECT_EQ(readback.size(), 64u);
  // Taken after the readback buffer exists, so its 64 bytes are already included and any
  // difference would come from the empty buffer.
  const Counters before = counters(device);
  WebGpuBuffer empty = make_buffer(device, 0, BufferUsage::STORAGE);
  EXPECT_EQ(empty.charged_bytes(), 0u);
  EXPECT_EQ(counters(device), before);
  EXPECT_EQ(testing::check_text(device), "ok");
}

TEST(LavapipeMemoryLimit, ExactlyTheLimitFitsAndADropFreesRoomButNotThePeak) {
  // A device of its own with a small limit lets this test state absolute counter values, peak
  // included, instead of differences.
  gpu::DeviceOpenOptions options;
  options.memory_limit = 4096;
  gpu::OpenedDevice<WebGpuDevice> opened = testing::open_device(options);
  const WebGpuDevice& device = opened.device;

  // Held in an optional so that it can be dropped midway while the other resources stay alive.
  std::optional<WebGpuBuffer> first = make_buffer(device, 3000, BufferUsage::COPY_DST, "first");
  WebGpuTexture texels =
      make_texture(device, TextureDesc{"texels", 16, 16, 1, TextureUsage::COPY_DST,
                                       index_of(TextureFormat::R8Unorm), 0});  // 256 bytes
  WebGpuBuffer rest = make_buffer(device, 4096 - 3000 - 256, BufferUsage::COPY_DST, "rest");
  // Buffers hold 3000 + 840 = 3840 bytes and the texture 16 * 16 * 1 = 256, which together reach
  // 4096 exactly. The limit itself is therefore allowed.
  EXPECT_EQ(counters(device), (Counters{3840, 256, 4096, 4096}));

  auto over = device.create_buffer(BufferDesc{"one more", 1, BufferUsage::COPY_DST});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "resource \"one more\" exceeds device limit 4096");
  // A single R8 texel costs one byte, so textures are held to the same shared limit as buffers.
  auto over_texture = device.create_texture(
      TextureDesc{"one texel", 1, 1, 1, 0, index_of(TextureFormat::R8Unorm), 0});
  ASSERT_FALSE(over_texture.ok());
  EXPECT_EQ(over_texture.error().text(), "resource \"one texel\" exceeds device limit 4096");
  EXPECT_EQ(counters(device), (Counters{3840, 256, 4096, 4096}));

  // Dropping 3000 bytes leaves 840 in buffers and 1096 in total, while the peak stays at 4096.
  first.reset();
  EXPECT_EQ(counters(device), (Counters{840, 256, 1096, 4096}));
  // 1096 + 3000 is 4096 again, so this only succeeds if the drop really gave its room back.
  WebGpuBuffer again = make_buffer(device, 3000, BufferUsage::COPY_DST, "again");
  EXPECT_EQ(counters(device).total, 4096u);
  EXPECT_EQ(testing::check_text(device), "ok");
}

TEST(LavapipeTextures, ChargesBytesPerTexelAndRaisesZeroSides) {
  const WebGpuDevice& device = testing::device().device;
  struct Case {
    TextureDesc desc;
    std::uint64_t bytes;
    WGPUExtent3D size;
    WGPUTextureDimension dimension;
  };
  // Expected bytes are width * height * depth * texel size: 1024 * 512 * 8 = 4194304 and 64 * 64 *
  // 64 * 1 = 262144. Zero sides are raised to one before charging, so the empty texture costs 1 *
  // 1 * 1 * 8 = 8. The last descriptor field selects the dimension, 0 for 2D and 1 for 3D.
  const Case cases[] = {
      {{"hdr", 1024, 512, 1, TextureUsage::RENDER_ATTACHMENT, index_of(TextureFormat::Rgba16Float),
        0},
       4194304,
       {1024, 512, 1},
       WGPUTextureDimension_2D},
      {{"volume", 64, 64, 64, TextureUsage::TEXTURE_BINDING, index_of(TextureFormat::R8Unorm), 1},
       262144,
       {64, 64, 64},
       WGPUTextureDimension_3D},
      {{"empty", 0, 0, 0, TextureUsage::TEXTURE_BINDING, index_of(TextureFormat::Rgba16Float), 0},
       8,
       {1, 1, 1},
       WGPUTextureDimension_2D},
  };
  for (const Case& c : cases) {
    const Counters before = counters(device);
    {
      WebGpuTexture texture = make_texture(device, c.desc);
      EXPECT_EQ(texture.charged_bytes(), c.bytes) << c.desc.label;
      EXPECT_EQ(texture.size().width, c.size.width) << c.desc.label;
      EXPECT_EQ(texture.size().height, c.size.height) << c.desc.label;
      EXPECT_EQ(texture.size().depthOrArrayLayers, c.size.depthOrArrayLayers) << c.desc.label;
      EXPECT_EQ(texture.dimension(), c.dimension) << c.desc.label;
      EXPECT_EQ(texture.mip_level_count(), 1u);
      const Counters during = counters(device);
      EXPECT_EQ(during.texture, before.texture + c.bytes) << c.desc.label;
      EXPECT_EQ(during.total, before.total + c.bytes) << c.desc.label;
      EXPECT_EQ(during.buffer, before.buffer) << c.desc.label;
    }
    // The texture was destroyed at the end of the block above. The peak is left out, since it does
    // not fall with a release.
    const Counters after = counters(device);
    EXPECT_EQ(after.texture, before.texture) << c.desc.label;
    EXPECT_EQ(after.total, before.total) << c.desc.label;
  }
  EXPECT_EQ(testing::check_text(device), "ok");
}

TEST(LavapipeTextures, OverflowingByteCountIsRefusedUnchanged) {
  const WebGpuDevice& device = testing::device().device;
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  const Counters before = counters(device);
  // The true size is near 2^98 bytes. Plain 64-bit multiplication would wrap to 51539607548, a
  // believable size, so the overflow has to be detected rather than compared after wrapping.
  auto refused = device.create_texture(
      TextureDesc{"giant", max, max, max, 0, index_of(TextureFormat::Rgba8Unorm), 1});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "resource \"giant\" exceeds device limit 18446744073709551615");
  EXPECT_EQ(counters(device), before);
}

TEST(LavapipeTextures, DimensionBeyondTheDeviceLimitIsChargedAndReportedLater) {
  // Texture limits are the implementation's to enforce: the call succeeds with
  // an invalid texture, charged until dropped, and the error waits for a check.
  const WebGpuDevice& device = testing::device().device;
  const Counters before = counters(device);
  {
    WebGpuTexture wide = make_texture(
        device, TextureDesc{"wide", device.max_texture_dimension_2d() + 1, 1, 1,
                            TextureUsage::TEXTURE_BINDING, index_of(TextureFormat::R8Unorm), 0});
    // With a height of one and one byte per texel, the charge equals the width, even though the
    // texture is invalid.
    EXPECT_EQ(counters(device).texture, before.texture + device.max_texture_dimension_2d() + 1);
  }
  EXPECT_EQ(counters(device).total, before.total);
  // The check comes after the texture is gone, so the error must outlive the resource that caused
  // it.
  const std::string text = testing::check_text(device);
  // Searching backwards from position 0 makes this a prefix test. The rest of the message is left
  // open and printed on failure.
  EXPECT_EQ(text.rfind("GPU runtime operation failed: ", 0), 0u) << text;
}

}  // namespace
}  // namespace vexora::webgpu
