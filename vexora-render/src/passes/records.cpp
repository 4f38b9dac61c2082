/*
 * Builds the table that maps each PassRecord value to the function that records that pass into a
 * FrameContext. The table is first filled with a function that does nothing, then single entries
 * are overwritten, so an index without a recorder of its own can still be called. Most entries
 * point straight at a pass function; the primitives entry points at a local wrapper because two
 * passes share that index. The table carries functions and no scene state, so what a pass needs
 * must reach it through the FrameContext.
 */
#include "vexora/render/passes/records.hpp"

#include "vexora/render/passes/ambient_occlusion_pass.hpp"
#include "vexora/render/passes/ao_denoise_pass.hpp"
#include "vexora/render/passes/bloom_pass.hpp"
#include "vexora/render/passes/clear_pass.hpp"
#include "vexora/render/passes/cull_pass.hpp"
#include "vexora/render/passes/depth_of_field_pass.hpp"
#include "vexora/render/passes/generic_instance_pass.hpp"
#include "vexora/render/passes/geometry_passes.hpp"
#include "vexora/render/passes/interaction_pass.hpp"
#include "vexora/render/passes/label_pass.hpp"
#include "vexora/render/passes/lighting_pass.hpp"
#include "vexora/render/passes/motion_blur_pass.hpp"
#include "vexora/render/passes/oit_pass.hpp"
#include "vexora/render/passes/primitive_pass.hpp"
#include "vexora/render/passes/shadow_pass.hpp"
#include "vexora/render/passes/surface_passes.hpp"
#include "vexora/render/passes/temporal_pass.hpp"
#include "vexora/render/passes/tonemap_pass.hpp"

namespace vexora::render {
namespace {

// Default for indexes that get no recorder, so a caller can run any entry without testing it
// first.
void record_nothing(FrameContext&) {}

// The analytic primitives node draws the rigid instance batches, then the
// primitive table and the ligand poses, each pass into the G-buffer.
void record_primitives(FrameContext& context) {
  // One table index holds one function, so both passes run from here, one directly after the
  // other.
  GenericInstancePass::record(context);
  PrimitivePass::record(context);
}

}  // namespace

PassRecordTable realtime_records() {
  PassRecordTable table;
  // Has to come before the set calls, since a later fill would wipe the recorders. It also gives a
  // defined value to a table declared without an initializer.
  table.fill(&record_nothing);
  auto set = [&](PassRecord record, RecordFn fn) {
    // The enumerator value is the index itself and is not range checked here, so a new PassRecord
    // value must fit the table's size. The order of the calls below does not set the order of the
    // frame.
    table[static_cast<std::size_t>(record)] = fn;
  };
  set(PassRecord::ClearRecord, &ClearPass::record);
  set(PassRecord::CullRecord, &CullPass::record);
  set(PassRecord::SphereRecord, &SpherePass::record);
  set(PassRecord::PointRecord, &PointPass::record);
  set(PassRecord::PrimitiveRecord, &record_primitives);
  set(PassRecord::BondRecord, &BondPass::record);
  set(PassRecord::CartoonRecord, &CartoonPass::record);
  set(PassRecord::SurfaceRecord, &SurfacePass::record);
  set(PassRecord::AmbientOcclusionRecord, &AmbientOcclusionPass::record);
  set(PassRecord::AoDenoiseRecord, &AoDenoisePass::record);
  set(PassRecord::ShadowRecord, &ShadowPass::record);
  set(PassRecord::LightingRecord, &LightingPass::record);
  set(PassRecord::ClearSegmentIds, &ClearPass::segment_ids);
  set(PassRecord::OitClear, &OitPass::clear);
  set(PassRecord::OitSpheres, &OitPass::spheres);
  set(PassRecord::OitPoints, &OitPass::points);
  set(PassRecord::OitBonds, &OitPass::bonds);
  set(PassRecord::OitCartoons, &OitPass::cartoons);
  set(PassRecord::OitSurfaces, &OitPass::surfaces);
  set(PassRecord::OitPrimitive, &OitPass::primitive);
  set(PassRecord::OitVolumes, &OitPass::volumes);
  set(PassRecord::OitSegmentations, &OitPass::segmentations);
  set(PassRecord::InteractionRecord, &InteractionPass::record);
  set(PassRecord::LabelDeclutter, &LabelPass::record_declutter);
  set(PassRecord::LabelRender, &LabelPass::render);
  set(PassRecord::OitCompositeRecord, &OitCompositePass::record);
  set(PassRecord::TemporalRecord, &TemporalPass::record);
  set(PassRecord::DepthOfFieldClassify, &DepthOfFieldPass::classify);
  set(PassRecord::DepthOfFieldResolve, &DepthOfFieldPass::resolve);
  set(PassRecord::MotionBlurRecord, &MotionBlurPass::record);
  set(PassRecord::BloomBright, &BloomPass::bright);
  set(PassRecord::BloomHorizontal, &BloomPass::horizontal);
  set(PassRecord::BloomVertical, &BloomPass::vertical);
  set(PassRecord::TonemapRecord, &TonemapPass::record);
  set(PassRecord::OverlayRecord, &OverlayPass::record);
  return table;
}

}  // namespace vexora::render
