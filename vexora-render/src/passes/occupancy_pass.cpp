/*
 * Builds the five compute pipelines for temporal occupancy, which clear, decay, deposit, resolve
 * and compute bounds. They come from one shader module and share one bind group layout, so a group
 * made for that layout fits each of them. Creation stops at the first failure and returns it.
 */
#include "vexora/render/passes/occupancy_pass.hpp"

#include <utility>

namespace vexora::render {

using trevanix::core::err;

RenderResult<OccupancyPass> OccupancyPass::create(const PipelineMaker<Device>& maker,
                                                  const Device::BindGroupLayout& layout) {
  auto module = maker.module("temporal occupancy accumulation", "volume/occupancy.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // Wraps the device's error into a RenderError. The explicit return type is needed because one
  // path returns an error and the other a pipeline.
  const auto make = [&](const char* label, const char* entry) -> RenderResult<Device::Pipeline> {
    auto made = maker.device.create_compute_pipeline({label, {&layout}, module.value(), entry});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    return std::move(made).value();
  };
  auto clear = make("clear temporal occupancy", "clear_occupancy");
  if (!clear.ok()) return err(std::move(clear).error());
  auto decay = make("decay temporal occupancy", "decay_occupancy");
  if (!decay.ok()) return err(std::move(decay).error());
  auto deposit = make("deposit temporal occupancy", "deposit_occupancy");
  if (!deposit.ok()) return err(std::move(deposit).error());
  auto resolve = make("resolve temporal occupancy", "resolve_occupancy");
  if (!resolve.ok()) return err(std::move(resolve).error());
  auto bounds = make("resolve temporal occupancy bounds", "resolve_occupancy_bounds");
  if (!bounds.ok()) return err(std::move(bounds).error());
  // The five values have the same type and are placed by position, so this order must follow the
  // member order.
  return OccupancyPass{std::move(clear).value(), std::move(decay).value(),
                       std::move(deposit).value(), std::move(resolve).value(),
                       std::move(bounds).value()};
}

}  // namespace vexora::render
