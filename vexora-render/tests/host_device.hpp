// GPU objects as plain numbers, for host tests of code that is generic over
// the device: it only tests presence and hands out addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  struct BindGroupDesc {
    std::vector<int> entries;
  };
};

// A render pass of the host device that writes every call as text,
// pipelines by value.
struct TracePass {
  std::vector<std::string> calls;
  void set_pipeline(const int& pipeline) {
    calls.push_back("pipeline " + std::to_string(pipeline));
  }
  void set_bind_group(std::uint32_t index, const int& group) {
    calls.push_back("group " + std::to_string(index) + " " + std::to_string(group));
  }
  void draw(std::uint32_t vertices, std::uint32_t first_instance, std::uint32_t end_instance) {
    calls.push_back("draw " + std::to_string(vertices) + " x" +
                    std::to_string(end_instance - first_instance));
  }
  void draw_indirect(const int& buffer, std::uint64_t offset) {
    calls.push_back("draw " + std::to_string(buffer) + " @" + std::to_string(offset));
  }
};

}  // namespace vexora::render::testing
