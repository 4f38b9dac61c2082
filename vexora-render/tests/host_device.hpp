// GPU objects as plain numbers, for host tests of code that is generic over
// the device: it only tests presence and hands out addresses.
#pragma once

namespace vexora::render::testing {

struct HostDevice {
  using Buffer = int;
  using BindGroup = int;
  using BindGroupLayout = int;
  using BufferBinding = int;
  using Pipeline = int;
  using Texture = int;
  using TextureView = int;
  using Blas = int;
  using Tlas = int;
  using TlasInstance = int;
};

}  // namespace vexora::render::testing
