/*
 * Compiles one compute pipeline for each entry point in kRelationResolveEntries, all from a single
 * shader module, and stops at the first error.
 */
#include "vexora/render/passes/relation_resolve_pass.hpp"

#include <string>
#include <utility>

namespace vexora::render {

RenderResult<RelationResolvePass> RelationResolvePass::create(
    const PipelineMaker<Device>& maker, const Device::BindGroupLayout& resolver) {
  using trevanix::core::err;
  auto module = maker.module("dynamic relation resolver", "interaction/resolver.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  RelationResolvePass pass;
  pass.pipelines.reserve(kRelationResolveEntries.size());
  // Pipelines are appended in entry order, so an index into kRelationResolveEntries also selects
  // the matching element of pass.pipelines.
  for (const std::string_view entry : kRelationResolveEntries) {
    auto pipeline = maker.device.create_compute_pipeline(
        {"dynamic relation resolver", {nullptr, &resolver}, module.value(), std::string(entry)});
    if (!pipeline.ok()) return err(RenderError::gpu(std::move(pipeline).error()));
    pass.pipelines.push_back(std::move(pipeline).value());
  }
  return pass;
}

}  // namespace vexora::render
