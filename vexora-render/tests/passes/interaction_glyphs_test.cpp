// Interaction glyphs on lavapipe, one engine for the suite: the glyph table
// the semantic driver keeps (sizes, arguments, the three change keys), the
// glyph program's strokes, patterns, arrows and depth as drawn through
// relation culling into the frame, strokes that reach behind the camera,
// and a metal coordination on 1l2y.cif picked as an edge.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame_driver.hpp"
#include "image_scenes.hpp"
#include "pass_harness.hpp"
#include "reference_png.hpp"
#include "scene_gpu/gpu_test_support.hpp"
#include "scene_gpu/row_visual_programs.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/scene_gpu/interaction_rows.hpp"
#include "vexora/render/scene_gpu/picking_pages.hpp"
#include "vexora/render/scene_gpu/relation_anchor.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/visual_program_table.hpp"

namespace vexora::render::interaction_glyphs_test {
namespace {

namespace wg = webgpu;
using math::Vec3;
using testing::PassSuite;
using testing::read_words;

constexpr std::uint32_t kSide = 96;
constexpr float kHeight = 24.0f;  // world units across the orthographic view

// The world point (z = 0) at the centre of pixel (x, y) from the top-left
// corner, under testing::orthographic(kHeight).
Vec3 world_at(float x, float y, float z = 0.0f) {
  return {(x + 0.5f) / kSide * kHeight - kHeight * 0.5f,
          kHeight * 0.5f - (y + 0.5f) / kSide * kHeight, z};
}

std::array<int, 4> pixel(const RenderedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return {std::to_integer<int>(image.pixels[at]), std::to_integer<int>(image.pixels[at + 1]),
          std::to_integer<int>(image.pixels[at + 2]), std::to_integer<int>(image.pixels[at + 3])};
}

int brightness(const RenderedImage& image, std::uint32_t x, std::uint32_t y) {
  const auto p = pixel(image, x, y);
  return p[0] + p[1] + p[2];
}

// How much darker pixel (x, y) of `drawn` is than of `empty`.
int ink(const RenderedImage& drawn, const RenderedImage& empty, std::uint32_t x, std::uint32_t y) {
  return brightness(empty, x, y) - brightness(drawn, x, y);
}

std::size_t changed_pixels(const RenderedImage& a, const RenderedImage& b) {
  std::size_t changed = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(std::to_integer<int>(a.pixels[i + c]) - std::to_integer<int>(b.pixels[i + c])) >
          2) {
        ++changed;
        break;
      }
    }
  }
  return changed;
}

std::string written(const std::string& name) {
  return std::string(VX_TEST_BINARY_DIR) + "/interaction_" + name + ".png";
}

core::AnchoredSegment guide(core::StructureHandle owner, Vec3 a, Vec3 b, std::uint32_t pattern,
                            float width) {
  core::AnchoredSegment g{owner, a, b};
  g.pattern = pattern;
  g.width = width;
  g.color = 0xFF000000u;  // black on the light backdrop
  g.opacity = 1.0f;
  return g;
}

class InteractionGlyphs : public PassSuite {
 protected:
  static RenderedImage render(const core::Scene& scene, const math::Camera& camera) {
    auto image = testing::render_image(engine(), scene, camera, kSide, kSide);
    EXPECT_TRUE(image.ok()) << image.error().text();
    return image.ok() ? std::move(image).value() : RenderedImage{};
  }

  // A lone carbon far off to the side owns the glyphs; nothing draws it.
  static std::unique_ptr<testing::Placed> owner() {
    return testing::place(testing::carbons({{500.0f, 500.0f, 0.0f}}));
  }

  static core::RawHandle add_guide(testing::Placed& p, const core::AnchoredSegment& g) {
    const core::RawHandle handle = p.scene.segments.insert(g);
    p.scene.raise_revision(core::kGuidesRevision);
    return handle;
  }
};

// ---------------------------------------------------------------------------
// The table.

TEST_F(InteractionGlyphs, TheTableOfAnEmptySceneAndItsThreeChangeKeys) {
  Engine& e = engine();
  auto built = testing::build_scene(e.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value());
  GpuScene<wg::WebGpuDevice>& gpu = *built.scene;
  auto p = owner();
  GpuInteractions<wg::WebGpuDevice> table;
  const InteractionOwner owners[] = {{p->structure, 5, 6}};
  const StructureStamp stamps[] = {{p->structure, 1}};
  auto inputs = [&](VisualTableRevisions visual) {
    return InteractionSyncInputs<wg::WebGpuDevice>{
        p->scene,
        owners,
        stamps,
        1,
        0,
        visual,
        RelationVisualBindings<wg::WebGpuDevice>{
            &gpu.fallback.instructions, &gpu.fallback.parameters, &gpu.fallback.properties,
            &gpu.fallback.results, &gpu.fallback.configuration},
        false,
        gpu.layout(kInteractionGlyphTableLayout),
        gpu.layout(kRelationCullingLayout)};
  };
  testing::CountingQueue first{e.queue};
  auto synced = table.sync(e.device, first, inputs({}));
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_TRUE(synced.value());
  EXPECT_EQ(table.base_capacity, 256u);
  EXPECT_EQ(table.glyph_capacity, 256u);
  EXPECT_EQ(table.visible_capacity, 256u);
  EXPECT_EQ(table.glyph_count, 0u);
  EXPECT_TRUE(table.draw_group.has_value());
  EXPECT_TRUE(table.cull_streams.empty());
  ASSERT_TRUE(table.arguments.has_value());
  EXPECT_EQ(read_words(e, *table.arguments, 16), (std::vector<std::uint32_t>{6, 0, 0, 0}));

  // Unchanged: the keys are compared and nothing is written or rebuilt.
  testing::CountingQueue second{e.queue};
  auto again = table.sync(e.device, second, inputs({}));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
  EXPECT_EQ(second.writes, 0);
  EXPECT_EQ(table.row_rebuilds, 1u);

  // Rows: one kind-0 range and its cull stream.
  add_guide(*p, guide(p->structure, {0, 0, 0}, {1, 0, 0}, 0, 2.0f));
  ASSERT_TRUE(table.sync(e.device, e.queue, inputs({})).ok());
  EXPECT_EQ(table.glyph_count, 1u);
  EXPECT_EQ(table.row_rebuilds, 2u);
  ASSERT_EQ(table.cull_streams.size(), 1u);
  EXPECT_EQ(table.cull_stream_builds, 1u);
  EXPECT_EQ(table.cull_streams[0].dispatch, (std::array<std::uint32_t, 2>{1, 1}));
  const wg::WebGpuBuffer* glyph_buffer = &*table.glyphs;

  // A style counter alone: the rows stay, and the stream whose change key
  // did not move is kept.
  p->scene.raise_revision(core::kVisualAttributesRevision);
  testing::CountingQueue style{e.queue};
  auto restyled = table.sync(e.device, style, inputs({}));
  ASSERT_TRUE(restyled.ok());
  EXPECT_TRUE(restyled.value());
  EXPECT_EQ(style.writes, 0);
  EXPECT_EQ(table.row_rebuilds, 2u);
  EXPECT_EQ(table.cull_stream_builds, 1u);
  EXPECT_EQ(&*table.glyphs, glyph_buffer);
  // A visual table revision moves the stream's change key: only it is made
  // again.
  testing::CountingQueue visual{e.queue};
  ASSERT_TRUE(table.sync(e.device, visual, inputs({0, 0, 7})).ok());
  EXPECT_EQ(table.row_rebuilds, 2u);
  EXPECT_EQ(table.cull_stream_builds, 2u);
  EXPECT_EQ(visual.writes, 1);  // the new stream's range uniform
  EXPECT_EQ(table.cull_streams[0].change_key, (std::array<std::uint64_t, 4>{0, 0, 7, 0}));
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// ---------------------------------------------------------------------------
// Relation batches: resolver streams, their bind groups and recording.

core::RelationBatch relation_batch(std::vector<core::Relation> relations, std::uint64_t owner) {
  core::RelationBatch b;
  b.relations = std::make_shared<const std::vector<core::Relation>>(std::move(relations));
  b.dataset = owner;
  b.width = 3.0f;
  b.color = 0xFF000000u;  // black on the light backdrop
  return b;
}

TEST_F(InteractionGlyphs, RelationStreamsBindTheirSourcesAndRecordOnlyWhenStale) {
  Engine& e = engine();
  auto built = testing::build_scene(e.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value());
  GpuScene<wg::WebGpuDevice>& gpu = *built.scene;
  auto p = owner();
  const core::RowDomain atoms = core::RowDomain::atoms(p->structure);
  const core::RelationBatchHandle handle = p->scene.relation_batches.insert(
      relation_batch({{core::WorldPoint{{0, 0, 0}}, core::WorldPoint{{1, 0, 0}}},
                      {core::WorldPoint{{2, 0, 0}}, core::SourceRow{atoms, 0}},
                      {core::SourceRow{atoms, 0}, core::WorldPoint{{3, 0, 0}}},
                      {core::WorldPoint{{4, 0, 0}}, core::SourceRow{atoms, 0}}},
                     7));
  PickPages pages = PickPages::create(16).value();
  ASSERT_TRUE(plan_entity_pages(pages, p->scene).ok());
  const auto storage = wg::WebGpuDevice::Values::usage_storage;
  const auto uniform = wg::WebGpuDevice::Values::usage_uniform;
  auto coordinates = e.device.create_buffer({"test coordinates", 256, storage}).value();
  auto model = e.device.create_buffer({"test model", 256, uniform}).value();
  const RelationAtomSource<wg::WebGpuDevice> sources[] = {
      {p->structure, &coordinates, 0, 0, &model}};
  GpuInteractions<wg::WebGpuDevice> table;
  auto inputs = [&](VisualTableRevisions visual) {
    InteractionSyncInputs<wg::WebGpuDevice> in{
        p->scene,
        {},
        {},
        1,
        0,
        visual,
        RelationVisualBindings<wg::WebGpuDevice>{
            &gpu.fallback.instructions, &gpu.fallback.parameters, &gpu.fallback.properties,
            &gpu.fallback.results, &gpu.fallback.configuration},
        false,
        gpu.layout(kInteractionGlyphTableLayout),
        gpu.layout(kRelationCullingLayout)};
    in.pages = &pages;
    in.atoms = sources;
    in.resolver_layout = &gpu.layout(kDynamicRelationResolverLayout);
    in.shared = {&gpu.fallback.instructions, &gpu.fallback.parameters, &gpu.fallback.properties};
    return in;
  };
  auto synced = table.sync(e.device, e.queue, inputs({}));
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  ASSERT_EQ(table.rows.size(), 4u);
  // World to atom (pipeline 2) holds two records, atom to world (8) one;
  // the second stream starts on the next 256-byte boundary.
  ASSERT_EQ(table.relation_streams.size(), 2u);
  EXPECT_EQ(table.relation_streams[0].pipeline, 2);
  EXPECT_EQ(table.relation_streams[1].pipeline, 8);
  EXPECT_TRUE(table.relation_streams[0].dynamic);
  EXPECT_EQ(table.relation_streams[0].dispatch, (std::array<std::uint32_t, 2>{1, 1}));
  EXPECT_EQ(table.stream_plans[1].first, 4u);
  ASSERT_TRUE(table.resolver_table.has_value());
  const std::vector<std::uint32_t> records = read_words(e, *table.resolver_table, 5 * 64);
  EXPECT_EQ(records[8], 1u);                                       // first record: glyph row 1
  EXPECT_EQ(records[16 + 8], 3u);                                  // second: glyph row 3
  EXPECT_EQ(records[32 + 8], 0u);                                  // padding
  EXPECT_EQ(records[64 + 8], 2u);                                  // the atom-to-world stream
  EXPECT_EQ(records[64], 0u);                                      // atom payload (0, 0, 0, row)
  EXPECT_EQ(records[64 + 4], std::bit_cast<std::uint32_t>(3.0f));  // world end (3, 0, 0, 0)
  // The fallbacks the world ends bind.
  EXPECT_TRUE(table.identity_model.has_value() && table.static_timeline.has_value() &&
              table.unused_source.has_value());
  // Two ranges' worth of cull streams: none for edges, one for the batch,
  // which binds its own visual state.
  ASSERT_EQ(table.cull_streams.size(), 1u);
  EXPECT_EQ(table.cull_streams[0].kind, 1u);
  EXPECT_EQ(table.cull_streams[0].key, handle_key(handle));
  EXPECT_EQ(table.relation_visuals.size(), 1u);

  // Recording: stale after a rebuild; then only when sources move.
  const std::vector<wg::WebGpuDevice::Pipeline> none;
  const std::span<const wg::WebGpuDevice::Pipeline> pipelines(none);
  EXPECT_TRUE(table.dynamic_dirty);
  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  EXPECT_TRUE(table.record_dynamic_relations(encoder, pipelines, false));
  EXPECT_FALSE(table.dynamic_dirty);
  EXPECT_FALSE(table.record_dynamic_relations(encoder, pipelines, false));
  EXPECT_TRUE(table.record_dynamic_relations(encoder, pipelines, true));
  e.queue.submit(std::move(encoder));

  // A style-only change keeps the relation streams and every cull stream
  // whose visual inputs stand; a visual table revision remakes the batch's.
  const std::uint64_t relation_builds = table.relation_stream_builds;
  const std::uint64_t cull_builds = table.cull_stream_builds;
  p->scene.raise_revision(core::kRowVisualsRevision);
  ASSERT_TRUE(table.sync(e.device, e.queue, inputs({})).ok());
  EXPECT_EQ(table.relation_stream_builds, relation_builds);
  EXPECT_EQ(table.cull_stream_builds, cull_builds);
  ASSERT_TRUE(table.sync(e.device, e.queue, inputs({0, 4, 0})).ok());
  EXPECT_EQ(table.relation_stream_builds, relation_builds);
  EXPECT_EQ(table.cull_stream_builds, cull_builds + 1);
  EXPECT_EQ(table.row_rebuilds, 1u);
  EXPECT_FALSE(table.dynamic_dirty);
  // Moved structures alone: nothing rebuilt, the dynamic streams re-resolve.
  p->scene.raise_revision(core::kStructuresRevision);
  auto moved = table.sync(e.device, e.queue, inputs({0, 4, 0}));
  ASSERT_TRUE(moved.ok());
  EXPECT_TRUE(moved.value());
  EXPECT_TRUE(table.dynamic_dirty);
  EXPECT_EQ(table.row_rebuilds, 1u);

  // A template-part endpoint passes the row rebuild and fails when its
  // stream is bound.
  const core::InstanceBatchHandle instances{{0, 0}};
  p->scene.relation_batches.insert(
      relation_batch({{core::WorldPoint{{0, 0, 0}},
                       core::SourceRow{core::RowDomain::template_parts(instances), 0}}},
                     7));
  p->scene.raise_revision(core::kRelationBatchesRevision);
  ASSERT_TRUE(plan_entity_pages(pages, p->scene).ok());
  auto failed = table.sync(e.device, e.queue, inputs({0, 4, 0}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(),
            "dynamic relation source TemplateParts(InstanceBatchHandle(RawHandle { index: 0, "
            "generation: 0 })) is not resident");
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(InteractionGlyphs, AStyleChangeOfOneBatchRemakesOnlyThatBatchsCullStream) {
  // Two batches of world-to-atom relations, each with its own stream and
  // cull stream. A row program given to the first alone grows its results
  // past the 256 bytes a batch without a program holds (40 rows, two lanes),
  // which replaces its slot's buffers; the second batch's inputs stand.
  Engine& e = engine();
  auto built = testing::build_scene(e.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value());
  GpuScene<wg::WebGpuDevice>& gpu = *built.scene;
  auto p = owner();
  const core::RowDomain atoms = core::RowDomain::atoms(p->structure);
  std::vector<core::Relation> many;
  for (std::uint32_t i = 0; i < 40; ++i) {
    many.push_back({core::WorldPoint{{static_cast<float>(i), 0, 0}}, core::SourceRow{atoms, 0}});
  }
  const core::RelationBatchHandle first = p->scene.relation_batches.insert(relation_batch(many, 7));
  const core::RelationBatchHandle second = p->scene.relation_batches.insert(
      relation_batch({{core::SourceRow{atoms, 0}, core::WorldPoint{{0, 1, 0}}}}, 7));
  PickPages pages = PickPages::create(16).value();
  ASSERT_TRUE(plan_entity_pages(pages, p->scene).ok());
  const auto program = testing::row_programs::rows_hidden_coloured_scaled();
  VisualProgramTable<wg::WebGpuDevice> programs;
  ASSERT_TRUE(programs.intern(program).ok());
  const auto storage = wg::WebGpuDevice::Values::usage_storage;
  const auto uniform = wg::WebGpuDevice::Values::usage_uniform;
  auto coordinates = e.device.create_buffer({"test coordinates", 256, storage}).value();
  auto model = e.device.create_buffer({"test model", 256, uniform}).value();
  const RelationAtomSource<wg::WebGpuDevice> sources[] = {
      {p->structure, &coordinates, 0, 0, &model}};
  GpuInteractions<wg::WebGpuDevice> table;
  InteractionSyncInputs<wg::WebGpuDevice> inputs{
      p->scene,
      {},
      {},
      1,
      0,
      {},
      RelationVisualBindings<wg::WebGpuDevice>{&gpu.fallback.instructions, &gpu.fallback.parameters,
                                               &gpu.fallback.properties, &gpu.fallback.results,
                                               &gpu.fallback.configuration},
      false,
      gpu.layout(kInteractionGlyphTableLayout),
      gpu.layout(kRelationCullingLayout)};
  inputs.pages = &pages;
  inputs.atoms = sources;
  inputs.resolver_layout = &gpu.layout(kDynamicRelationResolverLayout);
  inputs.shared = {&gpu.fallback.instructions, &gpu.fallback.parameters, &gpu.fallback.properties};
  inputs.visual_tables.programs = &programs;
  auto synced = table.sync(e.device, e.queue, inputs);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  ASSERT_EQ(table.relation_streams.size(), 2u);
  ASSERT_EQ(table.cull_streams.size(), 2u);
  EXPECT_EQ(table.cull_streams[0].key, handle_key(first));
  EXPECT_EQ(table.cull_streams[1].key, handle_key(second));
  const std::array<std::uint64_t, 4> kept = table.cull_streams[1].change_key;
  const std::array<std::uint64_t, 4> moved = table.cull_streams[0].change_key;
  const std::uint64_t relation_builds = table.relation_stream_builds;
  const std::uint64_t cull_builds = table.cull_stream_builds;

  p->scene.row_visuals[core::RowDomain::relations(first)] = {program};
  p->scene.raise_revision(core::kRowVisualsRevision);
  auto restyled = table.sync(e.device, e.queue, inputs);
  ASSERT_TRUE(restyled.ok()) << restyled.error().text();
  EXPECT_TRUE(restyled.value());
  EXPECT_EQ(table.row_rebuilds, 1u);
  EXPECT_EQ(table.relation_stream_builds, relation_builds);
  EXPECT_EQ(table.cull_stream_builds, cull_builds + 1);
  ASSERT_EQ(table.cull_streams.size(), 2u);
  EXPECT_NE(table.cull_streams[0].change_key, moved);
  EXPECT_EQ(table.cull_streams[0].change_key[3],
            table.relation_visuals.at({core::raw_of(first).index, core::raw_of(first).generation})
                .slot->generation);
  EXPECT_EQ(table.cull_streams[1].change_key, kept);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(InteractionGlyphs, RelationsBetweenAnInstanceAndAnAtomDrawAndPickAsRelations) {
  // An atom at (6, -6), not drawn, and one instance of a unit sphere at
  // (-6, 6); a relation joins them across the view's centre, resolved on
  // the GPU (both rows hold zero points on the host).
  auto p = testing::place(testing::carbons({{6.0f, -6.0f, 0.0f}}));
  auto templ = std::make_shared<core::AnalyticTemplate>();
  templ->spheres.push_back({{0, 0, 0}, 1.0f});
  templ->bound_radius = 1.0f;
  core::InstanceBatch instances;
  instances.templ = templ;
  instances.count = 1;
  instances.transforms = std::make_shared<const std::vector<core::RigidTransform>>(
      std::vector<core::RigidTransform>{{{-6.0f, 6.0f, 0.0f, 1.0f}, {0, 0, 0, 1}}});
  instances.color = 0xFF2020E0u;
  instances.dataset = 5;
  const core::InstanceBatchHandle batch = p->scene.instance_batches.insert(instances);
  p->scene.raise_revision(core::kGenericBatchesRevision);
  const math::Camera camera = testing::orthographic(kHeight);
  const RenderedImage empty = render(p->scene, camera);
  const core::RelationBatchHandle handle = p->scene.relation_batches.insert(
      relation_batch({{core::WorldPoint{{-8, -8, 0}}, core::WorldPoint{{-8, -7, 0}}},
                      {core::SourceRow{core::RowDomain::instances(batch), 0},
                       core::SourceRow{core::RowDomain::atoms(p->structure), 0}}},
                     9));
  p->scene.raise_revision(core::kRelationBatchesRevision);
  const RenderedImage drawn = render(p->scene, camera);
  testing::write_actual_png(written("relation"), drawn.pixels, kSide, kSide);
  // On the diagonal, clear of the sphere (4 px) and of the atom's end.
  for (const float t : {-3.0f, -1.0f, 1.0f, 3.0f}) {
    const Vec3 at{t, -t, 0.0f};
    const auto x = static_cast<std::uint32_t>((at.x + kHeight * 0.5f) / kHeight * kSide);
    const auto y = static_cast<std::uint32_t>((kHeight * 0.5f - at.y) / kHeight * kSide);
    EXPECT_GT(ink(drawn, empty, x, y), 100) << t;
    // Off the line, nothing.
    EXPECT_LE(std::abs(ink(drawn, empty, x + 8, y)), 6) << t;
    auto picked = testing::pick(engine(), x, y);
    ASSERT_TRUE(picked.ok()) << picked.error().text();
    ASSERT_TRUE(picked.value().has_value()) << t;
    EXPECT_EQ(picked.value()->kind, core::EntityKind::Relation);
    EXPECT_EQ(picked.value()->row, 1u);  // the relation's index in its batch
    EXPECT_EQ(picked.value()->dataset, 9u);
    EXPECT_EQ(picked.value()->chunk, handle_key(handle));
  }
  EXPECT_EQ(wg::testing::check_text(engine().device), "ok");
}

TEST_F(InteractionGlyphs, ARelationHiddenByItsBatchProgramIsWrittenBackTransparentAndNotListed) {
  // Two horizontal relations; the batch's row program hides row 0 and
  // colours row 1 red.
  Engine& e = engine();
  auto p = owner();
  const math::Camera camera = testing::orthographic(kHeight);
  const RenderedImage empty = render(p->scene, camera);
  const Vec3 a0 = world_at(10, 30), b0 = world_at(86, 30);
  const Vec3 a1 = world_at(10, 66), b1 = world_at(86, 66);
  const core::RelationBatchHandle handle = p->scene.relation_batches.insert(
      relation_batch({{core::WorldPoint{{a0.x, a0.y, a0.z}}, core::WorldPoint{{b0.x, b0.y, b0.z}}},
                      {core::WorldPoint{{a1.x, a1.y, a1.z}}, core::WorldPoint{{b1.x, b1.y, b1.z}}}},
                     9));
  p->scene.row_visuals[core::RowDomain::relations(handle)] = {
      testing::row_programs::rows_hidden_coloured_scaled()};
  p->scene.raise_revision(core::kRelationBatchesRevision);
  p->scene.raise_revision(core::kRowVisualsRevision);
  const RenderedImage drawn = render(p->scene, camera);
  testing::write_actual_png(written("relation_hidden"), drawn.pixels, kSide, kSide);
  EXPECT_LE(std::abs(ink(drawn, empty, 48, 30)), 6);
  EXPECT_GT(ink(drawn, empty, 48, 66), 100);
  const auto red = pixel(drawn, 48, 66);
  EXPECT_GT(red[0], red[2] + 60);

  const auto& table = e.scene.semantic.interactions;
  ASSERT_EQ(table.rows.size(), 2u);
  ASSERT_EQ(table.cull_streams.size(), 1u);
  EXPECT_NE(table.cull_streams[0].change_key[3], 0u);  // bound to the batch's own state
  const std::vector<std::uint32_t> rows = read_words(e, *table.glyphs, 2 * 96);
  EXPECT_EQ(rows[16], 0u);                                       // row 0: opacity 0
  EXPECT_EQ(rows[24 + 16], std::bit_cast<std::uint32_t>(1.0f));  // row 1 kept opaque
  EXPECT_EQ(read_words(e, *table.arguments, 16)[1], 1u);         // one listed
  EXPECT_EQ(read_words(e, *table.visible_rows, 4)[0], 1u);       // and it is row 1
}

TEST_F(InteractionGlyphs, APagedChunksProgramHidesAndColoursItsRelations) {
  // Three horizontal relations of one resident chunk, placed straight into
  // the engine's chunk residency; its descriptor's program hides row 0,
  // colours row 1 red and row 2 blue. A second chunk without a descriptor
  // draws its one relation in its own black.
  Engine& e = engine();
  constexpr std::uint32_t side = 64;
  const auto at = [](float x, float y) {
    return std::array<float, 3>{(x + 0.5f) / side * kHeight - kHeight * 0.5f,
                                kHeight * 0.5f - (y + 0.5f) / side * kHeight, 0.0f};
  };
  const auto line = [&](float y) { return PagedRelation{at(6, y), at(58, y)}; };
  const auto draw = [&](const core::Scene& scene) {
    auto image = testing::render_image(e, scene, testing::orthographic(kHeight), side, side);
    EXPECT_TRUE(image.ok()) << image.error().text();
    return image.ok() ? std::move(image).value() : RenderedImage{};
  };
  auto p = owner();
  const RenderedImage empty = draw(p->scene);
  const ResidentPayloadKey programmed{7, 5, core::PayloadKind::RelationBatch, 700};
  const ResidentPayloadKey plain{7, 6, core::PayloadKind::RelationBatch, 701};
  RelationStyle style;
  style.width = 3.0f;
  style.color = 0xFF000000u;  // black on the light backdrop
  auto descriptor = std::make_shared<ChunkVisualDescriptor>();
  descriptor->program = testing::row_programs::rows_hidden_coloured_scaled();
  ChunkGpuResidency<wg::WebGpuDevice>& residency = e.chunk_residency;
  residency.insert_relation_batch({3000, 3, programmed});
  residency.insert_relation_batch({4000, 1, plain});
  residency.add_relation_placement({programmed, 21,
                                    std::make_shared<const std::vector<PagedRelation>>(
                                        std::vector<PagedRelation>{line(12), line(28), line(44)}),
                                    style, descriptor});
  residency.add_relation_placement(
      {plain, 22, std::make_shared<const std::vector<PagedRelation>>(1, line(56)), style, nullptr});
  residency.raise_plan_revision();
  const RenderedImage drawn = draw(p->scene);
  testing::write_actual_png(written("paged_program"), drawn.pixels, side, side);

  const auto& table = e.scene.semantic.interactions;
  ASSERT_EQ(table.rows.size(), 4u);
  ASSERT_EQ(table.ranges.size(), 2u);
  EXPECT_EQ(table.ranges[0].kind, 2u);
  EXPECT_EQ(table.ranges[1].kind, 0u);
  ASSERT_EQ(table.paged_visuals.size(), 1u);
  ASSERT_EQ(table.cull_streams.size(), 2u);
  // The chunk's stream binds its own state and the paged arenas.
  EXPECT_EQ(table.cull_streams[0].change_key,
            (std::array<std::uint64_t, 4>{table.paged_visual_arenas.revision, 0, 0,
                                          table.paged_visuals.at(21).revision}));
  EXPECT_LE(std::abs(ink(drawn, empty, 32, 12)), 6);  // hidden
  const auto red = pixel(drawn, 32, 28);
  EXPECT_GT(red[0], red[2] + 60);
  EXPECT_GT(ink(drawn, empty, 32, 28), 100);
  const auto blue = pixel(drawn, 32, 44);
  EXPECT_GT(blue[2], blue[0] + 60);
  EXPECT_GT(ink(drawn, empty, 32, 56), 300);  // black, no program
  const std::vector<std::uint32_t> rows = read_words(e, *table.glyphs, 4 * 96);
  EXPECT_EQ(rows[16], 0u);                                // row 0 written back transparent
  EXPECT_EQ(read_words(e, *table.arguments, 16)[1], 3u);  // and not listed

  // The chunks leave: the states go with them.
  residency.clear_plans();
  residency.evict(programmed);
  residency.evict(plain);
  residency.raise_plan_revision();
  const RenderedImage cleared = draw(p->scene);
  EXPECT_TRUE(table.rows.empty());
  EXPECT_TRUE(table.paged_visuals.empty());
  EXPECT_LE(std::abs(ink(cleared, empty, 32, 28)), 6);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(InteractionGlyphs, APagedRelationAwayFromTheDrawnAtomsStillShows) {
  // A drawn atom at the centre bounds what the scene itself draws; the
  // paged relation lies along the top edge, far outside that.
  Engine& e = engine();
  constexpr std::uint32_t side = 64;
  const auto at = [](float x, float y) {
    return std::array<float, 3>{(x + 0.5f) / side * kHeight - kHeight * 0.5f,
                                kHeight * 0.5f - (y + 0.5f) / side * kHeight, 0.0f};
  };
  const auto draw = [&](const core::Scene& scene) {
    auto image = testing::render_image(e, scene, testing::orthographic(kHeight), side, side);
    EXPECT_TRUE(image.ok()) << image.error().text();
    return image.ok() ? std::move(image).value() : RenderedImage{};
  };
  auto p = testing::place(testing::carbons({{0.0f, 0.0f, 0.0f}}));
  p->show(testing::of_kind(core::RepresentationKind::Spacefill));
  const RenderedImage empty = draw(p->scene);
  const ResidentPayloadKey key{7, 5, core::PayloadKind::RelationBatch, 700};
  RelationStyle style;
  style.width = 3.0f;
  style.color = 0xFF000000u;
  ChunkGpuResidency<wg::WebGpuDevice>& residency = e.chunk_residency;
  residency.insert_relation_batch({3000, 1, key});
  residency.add_relation_placement(
      {key, 21,
       std::make_shared<const std::vector<PagedRelation>>(1, PagedRelation{at(4, 6), at(60, 6)}),
       style, nullptr});
  residency.raise_plan_revision();
  const RenderedImage drawn = draw(p->scene);
  testing::write_actual_png(written("paged_away"), drawn.pixels, side, side);
  residency.clear_plans();
  residency.evict(key);
  residency.raise_plan_revision();
  for (const std::uint32_t x : {8u, 32u, 56u}) EXPECT_GT(ink(drawn, empty, x, 6), 300) << x;
  // The atom is drawn as before.
  EXPECT_LE(std::abs(ink(drawn, empty, 32, 32)), 6);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// ---------------------------------------------------------------------------
// The glyph program, through culling and the frame.

TEST_F(InteractionGlyphs, ADashedStrokeCoversTheFirstPartOfEachPeriod) {
  auto p = owner();
  const math::Camera camera = testing::orthographic(kHeight);
  const RenderedImage empty = render(p->scene, camera);
  // Period 9, duty 0.52 (a hydrogen bond's dashes), from pixel 10 to 86 on
  // row 48.
  core::AnchoredSegment dashed = guide(p->structure, world_at(10, 48), world_at(86, 48), 1, 2.0f);
  dashed.period = 9.0f;
  dashed.duty = 0.52f;
  const core::RawHandle handle = add_guide(*p, dashed);
  const RenderedImage drawn = render(p->scene, camera);
  testing::write_actual_png(written("dashed"), drawn.pixels, kSide, kSide);
  const float phase = glyph_phase(handle.index, 9.0f) / 9.0f;
  int on = 0;
  int off = 0;
  for (std::uint32_t x = 14; x < 82; ++x) {
    const float along = static_cast<float>(x) - 10.0f;
    const float cell = along / 9.0f + phase - std::floor(along / 9.0f + phase);
    const int lit = ink(drawn, empty, x, 48);
    // Clear of the 0.75-pixel soft edges (and the subpixel jitter).
    if (cell > 0.12f && cell < 0.40f) {
      EXPECT_GT(lit, 150) << x;
      ++on;
    } else if (cell > 0.70f && cell < 0.95f) {
      EXPECT_LE(std::abs(lit), 6) << x;
      ++off;
    }
  }
  EXPECT_GT(on, 12);
  EXPECT_GT(off, 10);
  // Picked as the guide it is.
  for (std::uint32_t x = 14; x < 82; ++x) {
    const float along = static_cast<float>(x) - 10.0f;
    const float cell = along / 9.0f + phase - std::floor(along / 9.0f + phase);
    if (cell < 0.15f || cell > 0.35f) continue;
    auto picked = testing::pick(engine(), x, 48);
    ASSERT_TRUE(picked.ok()) << picked.error().text();
    ASSERT_TRUE(picked.value().has_value()) << x;
    EXPECT_EQ(picked.value()->kind, core::EntityKind::Guide);
    EXPECT_EQ(picked.value()->row, handle.index);
    break;
  }
}

TEST_F(InteractionGlyphs, DotsSitMidPeriodAndTheSpringWavesAcrossTheAxis) {
  const math::Camera camera = testing::orthographic(kHeight);
  auto p = owner();
  const RenderedImage empty = render(p->scene, camera);
  // The cell of pixel x along a stroke from pixel 10 of period `period`.
  auto cell_at = [](std::uint32_t x, float period, float phase) {
    const float t = (static_cast<float>(x) - 10.0f) / period + phase;
    return t - std::floor(t);
  };
  {
    // Dotted, period 8, radius 1.5: round dots of 1.5 px radius centred
    // half way through each period.
    auto q = owner();
    core::AnchoredSegment dotted = guide(q->structure, world_at(10, 48), world_at(86, 48), 2, 3.0f);
    dotted.period = 8.0f;
    const core::RawHandle handle = add_guide(*q, dotted);
    const RenderedImage drawn = render(q->scene, camera);
    const float phase = glyph_phase(handle.index, 8.0f) / 8.0f;
    int centres = 0;
    int gaps = 0;
    for (std::uint32_t x = 14; x < 82; ++x) {
      const float from_centre = std::abs(cell_at(x, 8.0f, phase) - 0.5f);
      if (from_centre < 0.07f) {
        EXPECT_GT(ink(drawn, empty, x, 48), 100) << x;
        ++centres;
      } else if (from_centre > 0.42f) {
        EXPECT_LE(std::abs(ink(drawn, empty, x, 48)), 6) << x;
        ++gaps;
      }
    }
    EXPECT_GT(centres, 5);
    EXPECT_GT(gaps, 5);
  }
  {
    // Spring, period 16, radius 1.5: a sine of 3.3 px amplitude; where it
    // peaks (cell 0.25) the stroke lies 3.3 px below the axis (y down), and
    // the axis itself is bare.
    auto q = owner();
    core::AnchoredSegment spring = guide(q->structure, world_at(10, 48), world_at(86, 48), 3, 3.0f);
    spring.period = 16.0f;
    const core::RawHandle handle = add_guide(*q, spring);
    const RenderedImage drawn = render(q->scene, camera);
    testing::write_actual_png(written("spring"), drawn.pixels, kSide, kSide);
    const float phase = glyph_phase(handle.index, 16.0f) / 16.0f;
    int peaks = 0;
    for (std::uint32_t x = 14; x < 82; ++x) {
      if (std::abs(cell_at(x, 16.0f, phase) - 0.25f) > 0.035f) continue;
      EXPECT_GT(ink(drawn, empty, x, 51), 100) << x;
      EXPECT_LE(std::abs(ink(drawn, empty, x, 48)), 6) << x;
      EXPECT_LE(std::abs(ink(drawn, empty, x, 45)), 6) << x;
      ++peaks;
    }
    EXPECT_GE(peaks, 3);
  }
}

TEST_F(InteractionGlyphs, SegmentsOfAtMostOnePixelDrawNothing) {
  auto p = owner();
  const math::Camera camera = testing::orthographic(kHeight);
  const RenderedImage empty = render(p->scene, camera);
  add_guide(*p, guide(p->structure, world_at(40, 40), world_at(40.9f, 40), 0, 3.0f));
  add_guide(*p, guide(p->structure, world_at(60, 60), world_at(60, 60), 0, 3.0f));
  const RenderedImage drawn = render(p->scene, camera);
  EXPECT_EQ(changed_pixels(drawn, empty), 0u);
  // Two pixels long is drawn.
  add_guide(*p, guide(p->structure, world_at(20, 20), world_at(23, 20), 0, 3.0f));
  const RenderedImage longer = render(p->scene, camera);
  EXPECT_GT(changed_pixels(longer, empty), 3u);
}

TEST_F(InteractionGlyphs, TheArrowNeedsADirectionBitAndSitsBeforeTheEnd) {
  const math::Camera camera = testing::orthographic(kHeight);
  // A solid stroke 2 px wide, arrow size 10, from pixel 10 to 80 on row 48:
  // the chevron's tip lies 7.2 px before the end, its arms widen 0.62 px per
  // pixel back from it.
  auto draw = [&](std::uint8_t direction) {
    auto p = owner();
    core::AnchoredSegment g = guide(p->structure, world_at(10, 48), world_at(80, 48), 0, 2.0f);
    g.arrow_size = 10.0f;
    g.direction = direction;
    add_guide(*p, g);
    return render(p->scene, camera);
  };
  auto p = owner();
  const RenderedImage empty = render(p->scene, camera);
  const RenderedImage plain = draw(0);
  const RenderedImage arrow = draw(1);
  testing::write_actual_png(written("arrow"), arrow.pixels, kSide, kSide);
  // Five pixels back from the tip (x = 80 - 7.2 - 5), an arm 3.1 px off the
  // axis.
  for (const std::uint32_t y : {45u, 51u}) {
    EXPECT_GT(ink(arrow, empty, 68, y), 100) << y;
    EXPECT_LE(std::abs(ink(plain, empty, 68, y)), 6) << y;
  }
  // Nothing of the chevron beyond its tip, off the stroke.
  for (const std::uint32_t y : {44u, 52u}) {
    EXPECT_LE(std::abs(ink(arrow, empty, 76, y)), 6) << y;
  }
}

TEST_F(InteractionGlyphs, AStrokeReachingBehindTheCameraKeepsOnlyItsPartInFront) {
  // Looking down -z from z = 20: the start lies in front of the camera at
  // the centre-left, the end behind it.
  const math::Camera camera = testing::perspective(20.0f);
  auto p = owner();
  const RenderedImage empty = render(p->scene, camera);
  add_guide(*p, guide(p->structure, {-4.0f, 0.0f, 0.0f}, {6.0f, 0.0f, 40.0f}, 0, 3.0f));
  const RenderedImage drawn = render(p->scene, camera);
  testing::write_actual_png(written("behind"), drawn.pixels, kSide, kSide);
  // The start projects left of the centre; the visible part runs from it
  // away to the right edge (towards where the end would be were it in
  // front), never to the left of the start.
  std::size_t left = 0;
  std::size_t right = 0;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      if (std::abs(ink(drawn, empty, x, y)) <= 6) continue;
      // The start projects to pixel 24.8 (45-degree field of view); its
      // round cap reaches 2.25 px further.
      (x < 21 ? left : right) += 1;
    }
  }
  EXPECT_GT(right, 40u);
  EXPECT_EQ(left, 0u);

  // Both ends behind: nothing.
  auto q = owner();
  add_guide(*q, guide(q->structure, {-4.0f, 0.0f, 30.0f}, {6.0f, 0.0f, 40.0f}, 0, 3.0f));
  const RenderedImage behind = render(q->scene, camera);
  EXPECT_EQ(changed_pixels(behind, empty), 0u);
}

// Rewrites the first row of the base table the culling restyles from; the
// working table follows in the next frame, which uploads nothing itself
// while the row keys stand.
void rewrite_first_row(Engine& e, const std::function<void(InteractionGpu&)>& change) {
  auto& table = e.scene.semantic.interactions;
  ASSERT_FALSE(table.rows.empty());
  ASSERT_TRUE(table.base_table.has_value());
  InteractionGpu row = table.rows[0];
  change(row);
  e.queue.write_buffer(*table.base_table, 0, grow_detail::bytes_of(&row, sizeof(row)));
}

TEST_F(InteractionGlyphs, InsetsShortenTheStrokeAndLongerOnesLeaveNothing) {
  Engine& e = engine();
  auto p = owner();
  const math::Camera camera = testing::orthographic(kHeight);
  const RenderedImage empty = render(p->scene, camera);
  add_guide(*p, guide(p->structure, world_at(10, 48), world_at(86, 48), 0, 3.0f));
  const RenderedImage whole = render(p->scene, camera);
  EXPECT_GT(ink(whole, empty, 20, 48), 100);
  const std::uint64_t rebuilds = e.scene.semantic.interactions.row_rebuilds;
  // The picking pages are rebuilt every frame; the rows are not.
  render(p->scene, camera);
  EXPECT_EQ(e.scene.semantic.interactions.row_rebuilds, rebuilds);
  rewrite_first_row(e, [](InteractionGpu& row) { row.animation = {0.0f, 20.0f, 10.0f, 0.0f}; });
  const RenderedImage inset = render(p->scene, camera);
  EXPECT_LE(std::abs(ink(inset, empty, 20, 48)), 6);  // 10 px along, under the start inset
  EXPECT_GT(ink(inset, empty, 40, 48), 100);
  EXPECT_LE(std::abs(ink(inset, empty, 82, 48)), 6);  // 72 px along, under the end inset
  // Insets of 50 px each on a 76 px segment: the start inset is held to half
  // of it and the end inset takes the rest.
  rewrite_first_row(e, [](InteractionGpu& row) { row.animation = {0.0f, 50.0f, 50.0f, 0.0f}; });
  const RenderedImage none = render(p->scene, camera);
  EXPECT_EQ(changed_pixels(none, empty), 0u);
}

TEST_F(InteractionGlyphs, DepthModeDrawsTheStrokeAtTheFarPlane) {
  Engine& e = engine();
  auto p = testing::place(testing::carbons({{0.0f, 0.0f, 0.0f}}));
  p->show(testing::of_kind(core::RepresentationKind::Spacefill));
  const math::Camera camera = testing::orthographic(kHeight);
  // In front of the atom, across its centre (pixel 48, 48).
  add_guide(*p, guide(p->structure, world_at(10, 48, 3.0f), world_at(86, 48, 3.0f), 0, 3.0f));
  render(p->scene, camera);
  auto in_front = testing::pick(e, 48, 48);
  ASSERT_TRUE(in_front.ok()) << in_front.error().text();
  ASSERT_TRUE(in_front.value().has_value());
  EXPECT_EQ(in_front.value()->kind, core::EntityKind::Guide);
  rewrite_first_row(e, [](InteractionGpu& row) { row.animation[3] = 1.0f; });
  const RenderedImage far = render(p->scene, camera);
  testing::write_actual_png(written("depth_mode"), far.pixels, kSide, kSide);
  auto behind = testing::pick(e, 48, 48);
  ASSERT_TRUE(behind.ok()) << behind.error().text();
  ASSERT_TRUE(behind.value().has_value());
  EXPECT_EQ(behind.value()->kind, core::EntityKind::Atom);
  // Away from the atom it is still drawn.
  auto beside = testing::pick(e, 12, 48);
  ASSERT_TRUE(beside.ok()) << beside.error().text();
  ASSERT_TRUE(beside.value().has_value());
  EXPECT_EQ(beside.value()->kind, core::EntityKind::Guide);
}

TEST_F(InteractionGlyphs, EveryCullStreamAppendsAfterOneReset) {
  Engine& e = engine();
  auto p = owner();
  const math::Camera camera = testing::orthographic(kHeight);
  const RenderedImage empty = render(p->scene, camera);
  add_guide(*p, guide(p->structure, world_at(10, 20), world_at(86, 20), 0, 3.0f));
  add_guide(*p, guide(p->structure, world_at(10, 70), world_at(86, 70), 0, 3.0f));
  render(p->scene, camera);
  // Split the one range in two, each with its own stream; the keys stand,
  // so the next frame culls through both.
  GpuScene<wg::WebGpuDevice>& gpu = e.scene;
  auto& table = gpu.semantic.interactions;
  ASSERT_EQ(table.ranges.size(), 1u);
  table.ranges = {RelationRowRange{0, 0, 0, 1, 0xFFFFFFFFu, 1.0f},
                  RelationRowRange{0, 0, 1, 1, 0xFFFFFFFFu, 1.0f}};
  table.range_count = 2;
  table.cull_streams.clear();
  const InteractionOwner owners[] = {{p->structure, 0, 0}};
  const InteractionSyncInputs<wg::WebGpuDevice> inputs{
      p->scene,
      owners,
      {},
      0,
      0,
      {},
      RelationVisualBindings<wg::WebGpuDevice>{&gpu.fallback.instructions, &gpu.fallback.parameters,
                                               &gpu.fallback.properties, &gpu.fallback.results,
                                               &gpu.fallback.configuration},
      false,
      gpu.layout(kInteractionGlyphTableLayout),
      gpu.layout(kRelationCullingLayout)};
  ASSERT_TRUE(table.rebuild_cull_streams(e.device, e.queue, inputs).ok());
  ASSERT_EQ(table.cull_streams.size(), 2u);
  const RenderedImage both = render(p->scene, camera);
  ASSERT_EQ(table.cull_streams.size(), 2u);
  EXPECT_GT(ink(both, empty, 48, 20), 100);  // the first stream's row survives the second
  EXPECT_GT(ink(both, empty, 48, 70), 100);
}

// ---------------------------------------------------------------------------
// A metal coordination on a real entry.

TEST_F(InteractionGlyphs, AMetalCoordinationOn1l2yIsPickedAsAnEdge) {
  if (!std::ifstream(std::string(VX_TESTDATA_DIR) + "/1l2y.cif").good()) {
    GTEST_SKIP() << "1l2y.cif is not in the test data";
  }
  Engine& e = engine();
  auto p = testing::place(core::testing::provider_for("1l2y.cif"));
  const auto coordinates = p->placed().provider->coordinates();
  ASSERT_GT(coordinates.size(), 150u);
  const Vec3 a = coordinates[5];
  const Vec3 b = coordinates[150];
  const Vec3 middle{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
  const float span = std::hypot(b.x - a.x, b.y - a.y);
  const math::Camera camera{{middle.x, middle.y, middle.z + 60.0f},
                            middle,
                            {0.0f, 1.0f, 0.0f},
                            math::Projection::Orthographic{span / 0.6f, 1.0f, 1.0f, 200.0f}};
  const RenderedImage empty = render(p->scene, camera);
  EXPECT_FALSE(e.scene.has_translucency());

  core::InteractionEdge edge;
  edge.structure = p->structure;
  edge.a = a;
  edge.b = b;
  edge.style = 4;  // metal_coordination: solid, 2.1 px
  auto added = p->scene.add_interaction(edge);
  ASSERT_TRUE(added.ok());
  const RenderedImage drawn = render(p->scene, camera);
  testing::write_actual_png(written("1l2y_metal"), drawn.pixels, kSide, kSide);
  EXPECT_TRUE(e.scene.has_translucency());
  auto picked = testing::pick(e, kSide / 2, kSide / 2);
  ASSERT_TRUE(picked.ok()) << picked.error().text();
  ASSERT_TRUE(picked.value().has_value());
  EXPECT_EQ(picked.value()->kind, core::EntityKind::Edge);
  EXPECT_EQ(picked.value()->dataset, p->placed().asset.dataset_id());
  EXPECT_EQ(picked.value()->chunk, 0u);
  EXPECT_EQ(picked.value()->row, 0u);
  EXPECT_GT(changed_pixels(drawn, empty), 60u);
  EXPECT_NE(pixel(drawn, kSide / 2, kSide / 2), pixel(empty, kSide / 2, kSide / 2));
  for (std::size_t i = 3; i < drawn.pixels.size(); i += 4) {
    ASSERT_EQ(std::to_integer<int>(drawn.pixels[i]), 255) << i / 4;
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

}  // namespace
}  // namespace vexora::render::interaction_glyphs_test
