// The CommandEncoder, ComputePassEncoder and RenderPassEncoder interfaces of a
// device type D (operations in interface order). A pass ends when its value is
// dropped; an encoder ends when a queue submission consumes it.
#pragma once

#include <concepts>
#include <cstdint>

#include "vexora/gpu/device.hpp"

namespace vexora::gpu {

template <class E, class D>
concept CommandEncoder = requires(E& encoder, const typename D::RenderPassDesc& render,
                                  const typename D::ComputePassDesc& compute,
                                  const typename D::Buffer& buffer,
                                  const typename D::Texture& texture, std::uint32_t u32,
                                  std::uint64_t u64) {
  { encoder.begin_render_pass(render) } -> std::same_as<typename D::RenderPass>;
  { encoder.begin_compute_pass(compute) } -> std::same_as<typename D::ComputePass>;
  { encoder.copy_buffer_to_buffer(buffer, buffer, u64) } -> std::same_as<void>;
  // texture, origin x, origin y, width, height, bytes per row, destination
  // offset, destination buffer
  { encoder.copy_texture_to_buffer(texture, u32, u32, u32, u32, u32, u64, buffer) }
      -> std::same_as<void>;
};

template <class P, class D>
concept ComputePassEncoder = requires(P& pass, const typename D::Pipeline& pipeline,
                                      const typename D::BindGroup& group, std::uint32_t u32) {
  { pass.set_pipeline(pipeline) } -> std::same_as<void>;
  { pass.set_bind_group(u32, group) } -> std::same_as<void>;
  { pass.dispatch(u32, u32, u32) } -> std::same_as<void>;
};

template <class P, class D>
concept RenderPassEncoder = requires(P& pass, const typename D::Pipeline& pipeline,
                                     const typename D::BindGroup& group,
                                     const typename D::Buffer& buffer, std::uint32_t u32,
                                     std::uint64_t u64) {
  { pass.set_pipeline(pipeline) } -> std::same_as<void>;
  { pass.draw_indirect(buffer, u64) } -> std::same_as<void>;
  { pass.set_bind_group(u32, group) } -> std::same_as<void>;
  // vertex count, instance range start..end
  { pass.draw(u32, u32, u32) } -> std::same_as<void>;
};

}  // namespace vexora::gpu
