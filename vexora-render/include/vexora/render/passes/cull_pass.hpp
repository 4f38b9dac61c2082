// CullPass: the compute pass "visibility culling", which decides every frame
// on the GPU which atoms and bonds of each representation slot are drawn,
// writing the compacted index lists and the instance counts of the slots'
// indirect draws (shaders/cull.wgsl), and runs the compute part of the
// slots' visual programs around it; then it culls the paged chunk and bond
// batches (shaders/paged_structure_chunks.wgsl, paged_provider_bonds.wgsl).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "vexora/render/error.hpp"
#include "vexora/render/passes/cull_plan.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/slot_types.hpp"
#include "vexora/render/shaders/visual_modules.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct FrameContext;

namespace shaders {
inline constexpr ComputeModule kCull{"cull", "cull.wgsl"};
inline constexpr ComputeModule kAttributeTimeline{"attribute timeline", "attribute_timeline.wgsl"};
}  // namespace shaders

// The layouts the culling pipelines are made with, in the order the pass
// is given them. The three slot layouts, the per-frame and paged layouts
// (the compute layouts "paged structure chunks" and "paged provider
// bonds") and the attribute timeline layout are used so far; the generic
// and relation pipelines, which take the others, join later.
struct CullLayouts {
  using Layout = webgpu::WebGpuDevice::BindGroupLayout;
  const Layout* atom_cull_slot = nullptr;
  const Layout* bond_cull_slot = nullptr;
  const Layout* visual_evaluation_slot = nullptr;
  const Layout* per_frame = nullptr;
  const Layout* paged_structure_chunks = nullptr;
  const Layout* paged_provider_bonds = nullptr;
  const Layout* generic_point_culling = nullptr;
  const Layout* generic_instance_culling = nullptr;
  const Layout* relation_culling = nullptr;
  const Layout* generic_instance_timeline = nullptr;
  const Layout* attribute_timeline = nullptr;
};

// The three bind groups through which a slot is culled; null where absent.
struct CullSlotGroups {
  using Group = webgpu::WebGpuDevice::BindGroup;
  const Group* atom = nullptr;
  const Group* bond = nullptr;
  const Group* visual = nullptr;

  const Group* of(CullGroup group) const {
    return group == CullGroup::Atom ? atom : group == CullGroup::Bond ? bond : visual;
  }
};

struct SlotCull {
  CullSlotInputs inputs;
  CullSlotGroups groups;
};

// What culling reads of a representation slot: its counts, visual lanes,
// cull bind groups and the visibility key the slot step gave it.
SlotCull slot_cull(const GpuSlot<webgpu::WebGpuDevice>& slot);

// Which evaluation steps a generic batch's visual program asks culling
// for: geometry or offset lanes before it, colour, emission or response
// lanes after it. Nothing without a program.
struct GenericVisualLanes {
  bool geometry = false;
  bool shading = false;
  friend bool operator==(const GenericVisualLanes&, const GenericVisualLanes&) = default;
};
GenericVisualLanes generic_visual_lanes(const GenericVisualState<webgpu::WebGpuDevice>& visual);

struct CullPass {
  using Device = webgpu::WebGpuDevice;

  // The slot pipelines, indexed by CullStep: "reset indirect arguments" ...
  // "evaluate all visuals". The generic point, instance and relation, and
  // their timeline pipelines follow them once their programs exist.
  std::array<Device::Pipeline, kCullSlotPipelineCount> slot_pipelines;
  // "materialize attribute timeline"; made when the layouts name the
  // attribute timeline layout (the pass set always does).
  std::optional<Device::Pipeline> attribute_timeline;
  // "reset generic relations" and "cull generic relations"; made when the
  // layouts name the relation culling layout (the pass set always does).
  struct RelationPipelines {
    Device::Pipeline reset;
    Device::Pipeline cull;
  };
  std::optional<RelationPipelines> relations;

  // Pipelines 11-15, over "paged structure chunks" and "paged provider
  // bonds"; made when the layouts name both paged layouts and the
  // per-frame one (the pass set always does).
  struct PagedPipelines {
    Device::Pipeline reset_chunks;  // "reset paged chunks"
    Device::Pipeline interpolate;   // "interpolate paged trajectory"
    Device::Pipeline cull_chunks;   // "cull paged chunks"
    Device::Pipeline reset_bonds;   // "reset paged bonds"
    Device::Pipeline cull_bonds;    // "cull paged bonds"
  };
  std::optional<PagedPipelines> paged;

  // Pipelines 16-20 over the per-frame and "group1: generic point culling"
  // layouts; made when the layouts name both.
  struct PointPipelines {
    Device::Pipeline reset;                // "reset generic points"
    Device::Pipeline bin;                  // "cull generic points"
    Device::Pipeline compact;              // "compact generic points"
    Device::Pipeline evaluate_cull;        // "evaluate point cull visuals"
    Device::Pipeline evaluate_appearance;  // "evaluate point appearance"
  };
  std::optional<PointPipelines> points;
  // "materialize generic point timeline", over "group0: generic instance
  // timeline" (both timelines bind three storage buffers and one uniform);
  // made when the layouts name it.
  std::optional<Device::Pipeline> point_timeline;

  // Pipelines 21-24 over the per-frame and "group1: generic instance
  // culling" layouts; made when the layouts name both.
  struct InstancePipelines {
    Device::Pipeline reset;                // "reset generic instances"
    Device::Pipeline cull;                 // "cull generic instances"
    Device::Pipeline evaluate_cull;        // "evaluate instance cull visuals"
    Device::Pipeline evaluate_appearance;  // "evaluate instance appearance"
  };
  std::optional<InstancePipelines> instances;
  // Pipeline 28, "materialize generic instance timeline", over "group0:
  // generic instance timeline"; made when the layouts name it.
  std::optional<Device::Pipeline> instance_timeline;

  // Creates the "cull" and "visual program evaluator" modules and the ten
  // slot pipelines, then the "attribute timeline" module and its pipeline;
  // the first failure is returned as a GPU error and what was built is
  // released. The modules are released once the pipelines exist.
  static RenderResult<CullPass> create(const Device& device, const CullLayouts& layouts);

  // The attribute timeline materialisations of the frame prologue: one
  // compute pass "attribute timeline materialization" over the scene's
  // resident timelines, then its paged ones, each with its own group 0 and
  // precomputed dispatch; nothing when both lists are empty.
  static void record_attribute_timelines(const Device::Pipeline& pipeline,
                                         const GpuScene<Device>& scene,
                                         Device::CommandEncoder& encoder);

  // The point timeline materialisations of the frame prologue: one compute
  // pass "generic point timeline materialization" over the batches holding
  // a materialisation, in table order, each with its own group 0; nothing
  // when none does. True when the pass was recorded.
  static bool record_point_timelines(const Device::Pipeline& pipeline,
                                     const PointBatchTable<Device>& points,
                                     Device::CommandEncoder& encoder);

  // The rigid instance materialisations of the frame prologue: one compute
  // pass "generic instance timeline materialization" over the instance
  // batches that have one, each with its group 0 and a dispatch over its
  // instances; nothing (and false) when none has one.
  static bool record_instance_timelines(const Device::Pipeline& pipeline,
                                        const GpuScene<Device>& scene,
                                        Device::CommandEncoder& encoder);

  // The paged trajectory windows of the frame prologue: one compute pass
  // "paged trajectory interpolation" with the per-frame group at 0 and the
  // chunk batch's compute group at 1, one workgroup row per window; nothing
  // without the group or with no (or 2^32 or more) windows. True when the
  // pass was recorded.
  static bool record_paged_trajectories(const Device::Pipeline& pipeline,
                                        const GpuScene<Device>& scene,
                                        Device::CommandEncoder& encoder);

  // The "visibility culling" node: one compute pass walking the scene's
  // slots in their order, then the relation table's cull streams, then the
  // paged chunk and bond culls.
  static void record(FrameContext& context);

  // The paged chunk reset and cull, then the bond reset and cull, each
  // batch only when it has its compute group and 1 to 2^32 - 1 placements.
  void record_paged(Device::ComputePass& pass, const GpuScene<Device>& scene) const;

  // Every generic point batch with its cull group, in table order: its
  // program's geometry lanes, reset its count and the tiles, bin its
  // points, compact the tile winners, then its program's appearance lanes.
  void record_points(Device::ComputePass& pass, const GpuScene<Device>& scene) const;

  // Every rigid instance batch with its cull group, in table order: its
  // program's geometry lanes, reset both part counts, cull its instances,
  // then its program's appearance lanes.
  void record_instances(Device::ComputePass& pass, const GpuScene<Device>& scene) const;

  // Records one slot's plan: each command binds its group at 0 when the
  // previous command bound another one. A command whose group is missing
  // records nothing.
  void record_slot(Device::ComputePass& pass, const CullSlotPlan& plan,
                   const CullSlotGroups& groups) const;

  // The relation cull streams: one reset, then every stream appends to the
  // same visible-row list and draw arguments. Nothing without streams.
  void record_relations(Device::ComputePass& pass, const GpuScene<Device>& scene) const;

  const Device::Pipeline& pipeline(CullStep step) const {
    return slot_pipelines[static_cast<std::size_t>(step)];
  }
};

}  // namespace vexora::render
