// RelationResolvePass: the 16 compute pipelines of the "dynamic relation
// resolver" program (shaders/interaction/resolver.wgsl), one per pair of
// start and end endpoint kinds. A resolver stream names its pipeline by
// index start kind × 4 + end kind, kinds world 0, point 1, atom 2, rigid 3;
// the relation tables record the dispatches before the frame's passes.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "vexora/render/error.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

// The entry points in pipeline order (`relation_pipeline` of the resolver
// kinds).
inline constexpr std::array<std::string_view, 16> kRelationResolveEntries{
    "resolve_world_world", "resolve_world_point", "resolve_world_atom", "resolve_world_rigid",
    "resolve_point_world", "resolve_point_point", "resolve_point_atom", "resolve_point_rigid",
    "resolve_atom_world",  "resolve_atom_point",  "resolve_atom_atom",  "resolve_atom_rigid",
    "resolve_rigid_world", "resolve_rigid_point", "resolve_rigid_atom", "resolve_rigid_rigid"};

struct RelationResolvePass {
  using Device = webgpu::WebGpuDevice;

  // All labelled "dynamic relation resolver", in the order of the entries.
  std::vector<Device::Pipeline> pipelines;

  // One module, then the 16 pipelines over [absent group 0, `resolver`
  // ("group1: dynamic relation resolver")]; the first failure is returned.
  static RenderResult<RelationResolvePass> create(const PipelineMaker<Device>& maker,
                                                  const Device::BindGroupLayout& resolver);
};

}  // namespace vexora::render
