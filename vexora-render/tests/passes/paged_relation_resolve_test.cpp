// Paged relation streams on lavapipe, through the engine's resolver
// pipelines: sources bound from below their unaligned arena offsets resolve
// to the points of their own rows, a timeline weight change re-resolves
// without rebuilding the rows, and a paged rebuild that replaces the glyph
// table leaves the scene's own streams resolving into the new one.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "../scene_gpu/gpu_test_support.hpp"
#include "image_scenes.hpp"
#include "pass_harness.hpp"
#include "vexora/render/passes/relation_resolve_pass.hpp"
#include "vexora/render/scene_gpu/paged_interactions.hpp"
#include "vexora/render/scene_gpu/picking_pages.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render::paged_relation_resolve_test {
namespace {

namespace wg = webgpu;
using Device = wg::WebGpuDevice;

constexpr Mat4 kPlacement = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};

wg::WebGpuBuffer storage(Engine& e, const std::vector<float>& values, const char* label) {
  wg::WebGpuBuffer buffer = wg::testing::make_buffer(
      e.device, values.size() * 4, wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_DST, label);
  e.queue.write_buffer(buffer, 0, wg::testing::bytes_of(values.data(), values.size() * 4));
  return buffer;
}

class PagedRelationResolve : public testing::PassSuite {
 protected:
  void SetUp() override {
    Engine& e = engine();
    // Coordinates: a chunk of three atoms at byte 12, decoys around it.
    std::vector<float> coordinates(64, 500.0f);
    const float atoms[] = {7, 7, 7, 1, 2, 3, 8, 8, 8};
    std::copy(std::begin(atoms), std::end(atoms), coordinates.begin() + 3);
    coordinates_.emplace(storage(e, coordinates, "resident coordinates"));
    // Instance transforms: the start frame at byte 32 (record 1), the end
    // frame at byte 288 (record 9), two instances each; decoys elsewhere.
    std::vector<float> transforms(16 * 8, 999.0f);
    const auto put = [&](std::size_t record, float x) {
      const float frame[] = {x, 0, 0, 1, 0, 0, 0, 1};
      std::copy(std::begin(frame), std::end(frame), transforms.begin() + 8 * record);
    };
    put(1, 10.0f);
    put(2, -50.0f);
    put(9, 20.0f);
    put(10, -60.0f);
    instances_.emplace(storage(e, transforms, "resident instance transforms"));

    chunk_.occurrence = 21;
    chunk_.relations = std::make_shared<const std::vector<PagedRelation>>(3);
    chunk_.style.width = 2.0f;
    const std::uint32_t relation = 12u << 28;
    resolved_ = {
        {21, relation | 0, 5, Vec3{-1, -2, -3},
         ResidentRowLocation{ResidentRowKind::StructureAtoms, 1, 12, 36, kPlacement}},
        {21, relation | 1, 5, ResidentInstanceLocation{0, Vec3{1, 0, 0}, 32, 288, 64, 0.5f},
         Vec3{4, 5, 6}},
        {21, relation | 2, 5, Vec3{1, 1, 1}, Vec3{2, 2, 2}},
    };
  }

  PagedInteractionInputs<Device> inputs(std::span<const PagedTimelineWeight> timelines,
                                        std::uint64_t timeline_key) {
    Engine& e = engine();
    const VisualFallback<Device>& f = e.scene.fallback;
    return PagedInteractionInputs<Device>{
        std::span(&chunk_, 1),
        resolved_,
        timelines,
        &*coordinates_,
        &*instances_,
        {1, 1, 1, 1},
        {1, 1, 1},
        timeline_key,
        {},
        {&f.instructions, &f.parameters, &f.properties, &f.results, &f.configuration},
        {},
        e.scene.layout(kInteractionGlyphTableLayout),
        e.scene.layout(kRelationCullingLayout),
        &e.scene.layout(kDynamicRelationResolverLayout)};
  }

  // Records the resolver as the frame prologue does and reads the points of
  // the glyph rows back.
  std::vector<std::array<float, 6>> resolve(GpuInteractions<Device>& interactions) {
    Engine& e = engine();
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    const std::span<const Device::Pipeline> pipelines(e.registry.relation_resolve->pipelines);
    EXPECT_TRUE(interactions.record_dynamic_relations(encoder, pipelines, false));
    e.queue.submit(std::move(encoder));
    const std::uint32_t bytes =
        static_cast<std::uint32_t>(interactions.rows.size() * sizeof(InteractionGpu));
    const std::vector<std::uint32_t> words = testing::read_words(e, *interactions.glyphs, bytes);
    EXPECT_EQ(wg::testing::check_text(e.device), "ok");
    std::vector<std::array<float, 6>> points;
    for (std::size_t row = 0; row * 24 < words.size(); ++row) {
      std::array<float, 6> p{};
      for (std::size_t c = 0; c < 3; ++c) {
        p[c] = std::bit_cast<float>(words[row * 24 + c]);
        p[3 + c] = std::bit_cast<float>(words[row * 24 + 4 + c]);
      }
      points.push_back(p);
    }
    return points;
  }

  std::optional<wg::WebGpuBuffer> coordinates_;
  std::optional<wg::WebGpuBuffer> instances_;
  ResidentRelationChunkPlacement chunk_;
  std::vector<PagedRelationRow> resolved_;
};

TEST_F(PagedRelationResolve, SourcesBelowTheStorageAlignmentResolveToTheirOwnRows) {
  Engine& e = engine();
  GpuInteractions<Device> interactions;
  const std::vector<PagedTimelineWeight> timelines{{32, 288, 0.5f}};
  auto synced = interactions.sync_paged(e.device, e.queue, inputs(timelines, 1));
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  ASSERT_TRUE(synced.value());
  ASSERT_EQ(interactions.relation_streams.size(), 2u);
  EXPECT_EQ(interactions.resolver_records.size(), 5u);  // 1 record, 3 padding, 1 record

  const auto points = resolve(interactions);
  ASSERT_EQ(points.size(), 3u);
  // Atom 1 of the chunk at byte 12 is (1, 2, 3); placed: x2 + (10, 20, 30).
  EXPECT_EQ(points[0], (std::array<float, 6>{-1, -2, -3, 12, 24, 36}));
  // Instance 0: record 1 at x = 10 and record 9 at x = 20, mixed half-way,
  // plus its local offset.
  EXPECT_EQ(points[1], (std::array<float, 6>{16, 0, 0, 4, 5, 6}));
  EXPECT_EQ(points[2], (std::array<float, 6>{1, 1, 1, 2, 2, 2}));
}

TEST_F(PagedRelationResolve, AWeightChangeRewritesTheWeightAndResolvesAgainWithoutRows) {
  Engine& e = engine();
  GpuInteractions<Device> interactions;
  std::vector<PagedTimelineWeight> timelines{{32, 288, 0.5f}};
  ASSERT_TRUE(interactions.sync_paged(e.device, e.queue, inputs(timelines, 1)).ok());
  ASSERT_EQ(resolve(interactions)[1][0], 16.0f);

  // Unchanged keys: nothing to do.
  auto same = interactions.sync_paged(e.device, e.queue, inputs(timelines, 1));
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same.value());

  const std::uint64_t writes = interactions.paged_weight_writes;
  timelines[0].weight = 0.25f;
  testing::CountingQueue queue{e.queue};
  auto moved = interactions.sync_paged(e.device, queue, inputs(timelines, 2));
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  EXPECT_TRUE(moved.value());
  EXPECT_EQ(interactions.paged_rebuilds, 1u);
  EXPECT_EQ(interactions.paged_weight_writes, writes + 1);  // the one instance endpoint
  EXPECT_EQ(queue.writes, 1);
  EXPECT_TRUE(interactions.dynamic_dirty);
  const auto points = resolve(interactions);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1], (std::array<float, 6>{13.5f, 0, 0, 4, 5, 6}));
  EXPECT_EQ(points[0], (std::array<float, 6>{-1, -2, -3, 12, 24, 36}));
}

TEST_F(PagedRelationResolve, APagedRebuildThatReplacesTheGlyphTableRebindsTheScenesStreams) {
  // The scene's own relation, a world point to atom 0 at (1, 2, 3), fills
  // the 256-byte glyph table's first row; the three paged rows behind it
  // need 384 bytes, so the paged rebuild replaces the table after the
  // scene's stream was bound. The frame resolves once, after both syncs.
  Engine& e = engine();
  auto p = testing::place(testing::carbons({{0.0f, 0.0f, 0.0f}}));
  core::RelationBatch batch;
  batch.relations = std::make_shared<const std::vector<core::Relation>>(std::vector<core::Relation>{
      {core::WorldPoint{{-4, 0, 0}}, core::SourceRow{core::RowDomain::atoms(p->structure), 0}}});
  batch.dataset = 7;
  p->scene.relation_batches.insert(batch);
  PickPages pages = PickPages::create(16).value();
  ASSERT_TRUE(plan_entity_pages(pages, p->scene).ok());
  std::vector<float> atoms(64, 0.0f);
  atoms[0] = 1;
  atoms[1] = 2;
  atoms[2] = 3;
  const wg::WebGpuBuffer coordinates = storage(e, atoms, "scene coordinates");
  std::vector<float> identity(64, 0.0f);
  for (std::size_t i = 0; i < 4; ++i) identity[i * 5] = 1.0f;
  const wg::WebGpuBuffer model = wg::testing::make_buffer(
      e.device, 256, wg::BufferUsage::UNIFORM | wg::BufferUsage::COPY_DST, "scene model");
  e.queue.write_buffer(model, 0, wg::testing::bytes_of(identity.data(), 256));
  const RelationAtomSource<Device> sources[] = {{p->structure, &coordinates, 0, 0, &model}};
  const VisualFallback<Device>& f = e.scene.fallback;
  InteractionSyncInputs<Device> scene_inputs{
      p->scene,
      {},
      {},
      1,
      0,
      {},
      {&f.instructions, &f.parameters, &f.properties, &f.results, &f.configuration},
      false,
      e.scene.layout(kInteractionGlyphTableLayout),
      e.scene.layout(kRelationCullingLayout)};
  scene_inputs.pages = &pages;
  scene_inputs.atoms = sources;
  scene_inputs.resolver_layout = &e.scene.layout(kDynamicRelationResolverLayout);
  scene_inputs.shared = {&f.instructions, &f.parameters, &f.properties};

  GpuInteractions<Device> interactions;
  auto scene = interactions.sync(e.device, e.queue, scene_inputs);
  ASSERT_TRUE(scene.ok()) << scene.error().text();
  ASSERT_EQ(interactions.built_streams, 1u);
  ASSERT_EQ(interactions.glyph_capacity, 256u);
  const std::vector<PagedTimelineWeight> timelines{{32, 288, 0.5f}};
  PagedInteractionInputs<Device> paged = inputs(timelines, 1);
  paged.atoms = sources;
  auto synced = interactions.sync_paged(e.device, e.queue, paged);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  ASSERT_GT(interactions.glyph_capacity, 256u);
  ASSERT_EQ(interactions.relation_streams.size(), 3u);
  // Nothing is left for the scene's next sync to redo.
  EXPECT_TRUE(interactions.row_key.has_value());

  const auto points = resolve(interactions);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0], (std::array<float, 6>{-4, 0, 0, 1, 2, 3}));
  EXPECT_EQ(points[1], (std::array<float, 6>{-1, -2, -3, 12, 24, 36}));
  EXPECT_EQ(points[2], (std::array<float, 6>{16, 0, 0, 4, 5, 6}));
}

}  // namespace
}  // namespace vexora::render::paged_relation_resolve_test
