/*
 * Describes the realtime frame as data: a table of transient textures and an ordered list of
 * passes with the resources each reads and writes. Passes name a texture by its row in the table,
 * so the id constants and the rows must stay in step. Geometry, lighting, transparency and
 * temporal passes are listed for every plan. Depth of field, motion blur and bloom depend on the
 * plan and are chained through the latest HDR image, which the tonemap finally reads.
 */
#include "vexora/render/engine/graph_setup.hpp"

namespace vexora::render {
namespace {

namespace u = transient_usage;
namespace f = transient_format;

constexpr std::uint32_t kAttachSample = u::RENDER_ATTACHMENT | u::TEXTURE_BINDING;  // 3
// Without TEXTURE_BINDING these textures cannot be sampled, only drawn to and copied out. It is
// used for the four id textures, which no pass below lists as a read.
constexpr std::uint32_t kAttachCopy = u::RENDER_ATTACHMENT | u::COPY_SRC;           // 9
constexpr std::uint32_t kAttachAll = kAttachSample | u::COPY_SRC;                   // 11

// A row's position is its ResourceId, so inserting or moving a row means renumbering the constants
// below.
constexpr std::array<TransientResourceDesc, kTransientResourceCount> kResources{{
    {"frame depth", kAttachSample, f::Depth32Float, 0, 0},
    {"gbuffer albedo material", kAttachSample, f::Rgba16Float, 0, 0},
    {"gbuffer normal roughness", kAttachSample, f::Rgba16Float, 0, 0},
    {"gbuffer entity id", kAttachCopy, f::R32Uint, 0, 0},
    {"gbuffer structure id", kAttachCopy, f::R32Uint, 0, 0},
    {"ambient visibility and contact shadow", kAttachSample, f::Rgba8Unorm, 0, 0},
    {"HDR lighting", kAttachAll, f::Rgba16Float, 0, 0},
    {"temporal history A", kAttachAll, f::Rgba16Float, 0, 1},
    {"temporal history B", kAttachAll, f::Rgba16Float, 0, 1},
    {"transparent color accumulation", kAttachAll, f::Rgba16Float, 0, 0},
    {"transparent revealage", kAttachSample, f::R8Unorm, 0, 0},
    {"composited HDR", kAttachAll, f::Rgba16Float, 0, 0},
    {"depth-of-field tile classification", kAttachSample, f::R8Unorm, 1, 0},
    {"depth-of-field resolved HDR", kAttachAll, f::Rgba16Float, 0, 0},
    {"opaque screen-space motion", kAttachSample, f::Rg16Float, 0, 0},
    {"bloom ping", kAttachSample, f::Rgba16Float, 3, 0},
    {"bloom pong", kAttachSample, f::Rgba16Float, 3, 0},
    {"bloom resolved", kAttachSample, f::Rgba16Float, 3, 0},
    {"denoised ambient visibility and contact shadow", kAttachSample, f::Rgba8Unorm, 0, 0},
    {"categorical segment source id", kAttachCopy, f::R32Uint, 0, 0},
    {"categorical segment label", kAttachCopy, f::R32Uint, 0, 0},
    {"scene-fit shadow map", kAttachSample, f::Depth32Float, 2, 0},
    {"camera-shutter motion-blurred HDR", kAttachAll, f::Rgba16Float, 0, 0},
}};

// Ids of the resource table that the node list names.
constexpr ResourceId kDepth = 0;
constexpr ResourceId kAlbedo = 1;
constexpr ResourceId kNormal = 2;
constexpr ResourceId kEntityId = 3;
constexpr ResourceId kStructureId = 4;
constexpr ResourceId kAmbient = 5;
constexpr ResourceId kHdrLighting = 6;
// The temporal resolve lists both histories as read and as written, so the node itself does not
// tell which one holds the current frame.
constexpr ResourceId kHistoryA = 7;
constexpr ResourceId kHistoryB = 8;
constexpr ResourceId kAccumulation = 9;
constexpr ResourceId kRevealage = 10;
constexpr ResourceId kComposited = 11;
constexpr ResourceId kDofTiles = 12;
constexpr ResourceId kDofResolved = 13;
constexpr ResourceId kMotion = 14;
constexpr ResourceId kBloomPing = 15;
constexpr ResourceId kBloomPong = 16;
constexpr ResourceId kBloomResolved = 17;
// Deferred lighting reads this one, while the transparent passes read the ambient texture from
// before the denoise.
constexpr ResourceId kDenoisedAmbient = 18;
constexpr ResourceId kSegmentSource = 19;
constexpr ResourceId kSegmentLabel = 20;
constexpr ResourceId kShadowMap = 21;
constexpr ResourceId kMotionBlurred = 22;

}  // namespace

// Keeps the table order, because the ids in the node list index the returned vector.
std::vector<TransientResourceDesc> realtime_resources() {
  return {kResources.begin(), kResources.end()};
}

// Lists the passes in drawing order for the given plan. Each node copies its entry from records,
// which is indexed by the numeric value of PassRecord and so needs an entry for each value used
// here.
std::vector<PassNode> realtime_nodes(const ResolvedRenderPlan& plan,
                                     const PassRecordTable& records) {
  // The targets shared by the opaque passes: colour, normal, both id textures, motion and depth.
  const ResourceList g{kAlbedo, kNormal, kEntityId, kStructureId, kMotion, kDepth};
  const ResourceList transparent{kAccumulation, kRevealage};
  const ResourceList depth_ambient{kDepth, kAmbient};
  const ResourceList none;
  auto fn = [&records](PassRecord r) { return records[static_cast<std::size_t>(r)]; };
  using R = PassRecord;

  std::vector<PassNode> nodes;
  // The longest possible list: 27 passes up to the temporal resolve, 2 for depth of field, 1 for
  // motion blur, 3 for bloom, then tonemap and overlays.
  nodes.reserve(35);
  auto add = [&](std::string_view name, PassRecord r, ResourceList reads, ResourceList writes,
                 std::uint8_t compute = 0) {
    nodes.push_back(PassNode{name, fn(r), std::move(reads), std::move(writes), compute});
  };

  // The clear and the opaque passes declare the same writes and no reads, so only their place in
  // the list shows that the clear comes first.
  add("clear gbuffer", R::ClearRecord, none, g);
  add("visibility culling", R::CullRecord, none, none, 1);
  add("scene-fit analytic shadows", R::ShadowRecord, none, {kShadowMap});
  add("sphere impostors", R::SphereRecord, none, g);
  add("atom points", R::PointRecord, none, g);
  add("bond capsules", R::BondRecord, none, g);
  add("cartoon ribbons", R::CartoonRecord, none, g);
  add("analytic primitives", R::PrimitiveRecord, none, g);
  add("implicit molecular surfaces", R::SurfaceRecord, none, g);
  add("molecular ambient occlusion", R::AmbientOcclusionRecord, {kDepth, kNormal}, {kAmbient});
  add("occlusion denoise", R::AoDenoiseRecord, {kAmbient, kDepth, kNormal}, {kDenoisedAmbient});
  add("HDR deferred lighting", R::LightingRecord,
      {kAlbedo, kNormal, kDepth, kDenoisedAmbient, kShadowMap}, {kHdrLighting});
  // These two targets are not part of the transparent set, so they need a clear of their own
  // before the segment volumes write them.
  add("clear categorical segment ids", R::ClearSegmentIds, none, {kSegmentSource, kSegmentLabel});
  add("clear transparency accumulation", R::OitClear, none, transparent);
  add("transparent sphere impostors", R::OitSpheres, depth_ambient, transparent);
  add("transparent atom points", R::OitPoints, depth_ambient, transparent);
  add("transparent bond capsules", R::OitBonds, depth_ambient, transparent);
  add("transparent cartoon ribbons", R::OitCartoons, depth_ambient, transparent);
  add("transparent implicit molecular surfaces", R::OitSurfaces, depth_ambient, transparent);
  add("transparent analytic primitives", R::OitPrimitive, depth_ambient, transparent);
  add("direct density volumes", R::OitVolumes, depth_ambient, transparent);
  add("categorical segment volumes", R::OitSegmentations, depth_ambient,
      {kAccumulation, kRevealage, kSegmentSource, kSegmentLabel});
  // Glyphs, like the labels below, go into the transparency targets and so must precede the
  // composite. They also write the entity and structure ids, which the other transparent passes
  // leave alone.
  add("molecular interaction glyphs", R::InteractionRecord, {kDepth},
      {kAccumulation, kRevealage, kEntityId, kStructureId});
  add("semantic label decluttering", R::LabelDeclutter, none, none, 1);
  add("semantic labels and measurements", R::LabelRender, {kDepth},
      {kAccumulation, kRevealage, kEntityId, kStructureId});
  add("weighted transparency composite", R::OitCompositeRecord,
      {kHdrLighting, kAccumulation, kRevealage}, {kComposited});
  add("temporal HDR resolve", R::TemporalRecord,
      {kHdrLighting, kComposited, kDepth, kHistoryA, kHistoryB, kMotion}, {kHistoryA, kHistoryB});

  // The latest HDR image: both histories until a later stage writes one.
  ResourceList latest{kHistoryA, kHistoryB};
  if (plan.depth_of_field.on()) {
    add("depth-of-field tile classification", R::DepthOfFieldClassify, {kDepth}, {kDofTiles});
    add("depth-of-field bounded gather", R::DepthOfFieldResolve,
        {kHistoryA, kHistoryB, kDepth, kDofTiles}, {kDofResolved});
    latest = {kDofResolved};
  }
  // Works on a copy of latest and replaces latest only afterwards, so that the pass reads the
  // previous stage's image and not its own output.
  if (plan.motion_blur.enabled != 0) {
    ResourceList reads = latest;
    reads.push_back(kMotion);
    add("camera-shutter motion blur", R::MotionBlurRecord, std::move(reads), {kMotionBlurred});
    latest = {kMotionBlurred};
  }
  // Bloom does not replace latest: its result is a separate input, which the tonemap reads next to
  // the unblurred image.
  const bool bloom = plan.bloom.enabled != 0;
  if (bloom) {
    add("bloom bright pass", R::BloomBright, latest, {kBloomPing});
    add("bloom horizontal blur", R::BloomHorizontal, {kBloomPing}, {kBloomPong});
    add("bloom vertical blur", R::BloomVertical, {kBloomPong}, {kBloomResolved});
  }
  // With depth of field and bloom on and motion blur off, this becomes {kDofResolved,
  // kBloomResolved}; with all three off it is the two histories.
  ResourceList tonemap_reads = latest;
  if (bloom) tonemap_reads.push_back(kBloomResolved);
  add("HDR tonemap", R::TonemapRecord, std::move(tonemap_reads), {kOutputTarget});
  // Listed after the tonemap, as both write the output target and the overlays belong on top of
  // the finished image.
  add("screen overlays", R::OverlayRecord, none, {kOutputTarget});
  return nodes;
}

}  // namespace vexora::render
