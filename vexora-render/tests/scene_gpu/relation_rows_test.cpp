// Host side of relation batches: their glyph rows, resolver records and the
// streams those are grouped into, endpoint payloads, and their picking
// pages.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/scene_gpu/interaction_rows.hpp"
#include "vexora/render/scene_gpu/picking_pages.hpp"
#include "vexora/render/scene_gpu/relation_anchor.hpp"

namespace vexora::render::relation_rows_test {
namespace {

// Every batch from batch() carries this as its dataset. It comes back as the first key of the page
// lookup and as the first field of a resolved PickHit.
constexpr std::uint64_t kOwnerKey = 77;

// A fixed point has no stream source, so a relation between two of these is written straight into
// its row and needs no resolver record.
core::RelationEndpoint world(float x, float y, float z) { return core::WorldPoint{{x, y, z}}; }

// The structure handle has index 3 and generation 1, which is what the stream key repeats as its
// source. The row number travels apart from it, in the resolver record itself.
core::RelationEndpoint atom(std::uint32_t row) {
  return core::SourceRow{core::RowDomain::atoms(core::StructureHandle{{3, 1}}), row};
}

// Fields other than the relations and the dataset keep their defaults, among them a width of 1,
// which shows up in start_width[3]. The relation list is shared and const, so it has to be
// complete before the batch is made.
core::RelationBatch batch(std::vector<core::Relation> relations) {
  core::RelationBatch b;
  b.relations = std::make_shared<const std::vector<core::Relation>>(std::move(relations));
  b.dataset = kOwnerKey;
  return b;
}

// A template of two spheres and two capsules, in an instance batch of the
// scene's slot 0.
core::InstanceBatchHandle add_template_batch(core::Scene& scene) {
  auto templ = std::make_shared<core::AnalyticTemplate>();
  templ->spheres = {{{1, 2, 3}, 0.5f}, {{4, 5, 6}, 0.5f}};
  // The third member of a capsule is its other end, not an offset. The second capsule starts away
  // from the origin to tell the two apart: the mean of its ends is (0, 4, 3), while start plus
  // half an offset would give (-1, 4, 4).
  templ->capsules = {{{0, 0, 0}, 0.2f, {2, 4, 6}}, {{-2, 0, 2}, 0.2f, {2, 8, 4}}};
  core::InstanceBatch instances;
  instances.templ = templ;
  instances.count = 3;
  return scene.instance_batches.insert(instances);
}

// The three outputs of one build belong together: the output words of a resolver record name an
// index into rows.
struct Built {
  std::vector<InteractionGpu> rows;
  std::vector<RelationRowRange> ranges;
  StreamRecords streams;
};

// Pages have to be planned before the rows are built, because each row stores the page token of
// its batch. A planning failure is recorded with EXPECT and the build still runs, so the caller
// sees the build's own result.
RenderResult<void> build(const core::Scene& scene, PickPages& pages, Built& out) {
  auto planned = plan_entity_pages(pages, scene);
  EXPECT_TRUE(planned.ok()) << (planned.ok() ? "" : planned.error().text());
  return build_relation_rows(scene, pages, out.rows, out.ranges, out.streams);
}

TEST(RelationRows, RowsCarryPatternInsetsDepthModeAndTheirOwnerPage) {
  core::Scene scene;
  core::RelationBatch dotted =
      batch({{world(1, 2, 3), world(4, 5, 6)}, {world(0, 0, 0), world(1, 1, 1)}});
  dotted.pattern = 2;
  dotted.width = 3.5f;
  dotted.color = 0x80FF4020u;  // r 0x20, g 0x40, b 0xFF, a 0x80
  dotted.opacity = 0.75f;
  dotted.start_inset = 4.0f;
  dotted.end_inset = 6.0f;
  dotted.depth_mode = -1;
  scene.relation_batches.insert(batch({}));  // empty: no rows, no page
  core::RelationBatch hidden = batch({{world(0, 0, 0), world(1, 0, 0)}});
  hidden.visible = false;
  scene.relation_batches.insert(hidden);
  // Inserted after the empty and the hidden batch, yet its rows start at 0 and it has the only
  // range: batches that draw nothing take up no row numbers.
  const core::RelationBatchHandle handle = scene.relation_batches.insert(dotted);
  PickPages pages = PickPages::create(16).value();
  Built built;
  auto done = build(scene, pages, built);
  ASSERT_TRUE(done.ok()) << done.error().text();

  const auto token =
      pages.entity_page_for(kOwnerKey, handle_key(handle), core::EntityKind::Relation);
  ASSERT_TRUE(token.has_value());
  ASSERT_EQ(built.rows.size(), 2u);
  // The second relation is the one to look at, since its index within the batch is 1 and an index
  // left at zero would show.
  const InteractionGpu& row = built.rows[1];
  EXPECT_EQ(row.start_width, (std::array<float, 4>{0, 0, 0, 3.5f}));
  EXPECT_EQ(row.end_period, (std::array<float, 4>{1, 1, 1, 6.0f}));  // dotted: period 6
  EXPECT_FLOAT_EQ(row.color[0], 0x20 / 255.0f);
  EXPECT_FLOAT_EQ(row.color[2], 1.0f);
  // Alpha keeps the colour's own 0x80. The opacity of 0.75 is not multiplied in but goes to
  // style[0].
  EXPECT_FLOAT_EQ(row.color[3], 0x80 / 255.0f);
  // The first word holds two values: 12 in the top four bits and the relation's index in the low
  // 28. The page token and the pattern number follow.
  EXPECT_EQ(row.metadata, (std::array<std::uint32_t, 4>{(12u << 28) | 1u, *token, 2, 0}));
  EXPECT_EQ(row.style, (std::array<float, 4>{0.75f, 0.2f, glyph_phase(1, 6.0f), 0.0f}));
  // The two insets sit in the middle words and the depth mode, as a float, in the last.
  EXPECT_EQ(row.animation, (std::array<float, 4>{0.0f, 4.0f, 6.0f, -1.0f}));
  EXPECT_TRUE(built.streams.empty());  // world to world: no resolver record
  ASSERT_EQ(built.ranges.size(), 1u);
  EXPECT_EQ(built.ranges[0], (RelationRowRange{1, handle_key(handle), 0, 2, 0x80FF4020u, 0.75f}));
}

TEST(RelationRows, PatternTableGivesDutyAndPeriod) {
  struct Case {
    std::uint32_t pattern;
    float duty;
    float period;
  };
  // Patterns 1 and 3 share duty and period, so only the pattern number in metadata[2] tells their
  // rows apart.
  const Case cases[] = {{0, 1.0f, 1.0f}, {1, 0.55f, 10.0f}, {2, 0.2f, 6.0f}, {3, 0.55f, 10.0f}};
  for (const Case& c : cases) {
    core::Scene scene;
    core::RelationBatch b = batch({{world(0, 0, 0), world(1, 0, 0)}});
    b.pattern = c.pattern;
    scene.relation_batches.insert(b);
    PickPages pages = PickPages::create(16).value();
    Built built;
    ASSERT_TRUE(build(scene, pages, built).ok());
    ASSERT_EQ(built.rows.size(), 1u);
    EXPECT_EQ(built.rows[0].metadata[2], c.pattern);
    EXPECT_FLOAT_EQ(built.rows[0].style[1], c.duty) << c.pattern;
    EXPECT_FLOAT_EQ(built.rows[0].end_period[3], c.period) << c.pattern;
  }
}

TEST(RelationRows, OneDynamicEndpointGivesOneRecordWhoseWorldEndHasZeroW) {
  core::Scene scene;
  scene.relation_batches.insert(
      batch({{world(1, 2, 3), world(4, 5, 6)}, {world(7, 8, 9), atom(41)}, {atom(5), atom(6)}}));
  PickPages pages = PickPages::create(16).value();
  Built built;
  ASSERT_TRUE(build(scene, pages, built).ok());
  ASSERT_EQ(built.rows.size(), 3u);
  // Dynamic rows keep zero points until resolved.
  EXPECT_EQ(built.rows[1].start_width, (std::array<float, 4>{0, 0, 0, 1.0f}));
  // The world to world relation adds no stream. The other two differ in their start kind, so they
  // land in separate streams of one record each.
  ASSERT_EQ(built.streams.size(), 2u);
  // Domain 0 stands for structures here, followed by the index and generation of the handle made
  // in atom().
  const StreamSource structure{0, 3, 1};
  const StreamKey world_atom{ResolverKind::World, ResolverKind::Atom, std::nullopt, structure};
  ASSERT_EQ(built.streams.count(world_atom), 1u);
  const std::vector<RelationResolverGpu>& records = built.streams.at(world_atom);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].start, (std::array<float, 4>{7, 8, 9, 0}));
  // The atom's row is stored as the raw bits of w, not converted to a number: 41 becomes a tiny
  // denormal float that only a bit cast turns back into 41.
  EXPECT_EQ(records[0].end, (std::array<float, 4>{0, 0, 0, std::bit_cast<float>(41u)}));
  // The first two output words both give the index of the relation's row, here 1, which ties the
  // record to the row still holding zero points.
  EXPECT_EQ(records[0].output, (std::array<std::uint32_t, 4>{1, 1, 0, 0}));
  const StreamKey atom_atom{ResolverKind::Atom, ResolverKind::Atom, structure, structure};
  ASSERT_EQ(built.streams.count(atom_atom), 1u);
  EXPECT_EQ(built.streams.at(atom_atom)[0].output, (std::array<std::uint32_t, 4>{2, 2, 0, 0}));
}

TEST(RelationRows, MissingOwnerPageFails) {
  core::Scene scene;
  scene.relation_batches.insert(batch({{world(0, 0, 0), world(1, 0, 0)}}));
  PickPages pages = PickPages::create(16).value();  // never planned
  Built built;
  // Calls the row build directly, since build() would plan the pages first and the owner would
  // then be found.
  auto done = build_relation_rows(scene, pages, built.rows, built.ranges, built.streams);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "picking entity owner is not resident");
}

TEST(RelationRows, RelationPagesResolvePicksThroughTheBatchRemap) {
  core::Scene scene;
  core::RelationBatch b =
      batch({{world(0, 0, 0), world(1, 0, 0)}, {world(0, 1, 0), world(1, 1, 0)}});
  b.row_remap =
      std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{90, 91});
  const core::RelationBatchHandle handle = scene.relation_batches.insert(b);
  PickPages pages = PickPages::create(16).value();
  Built built;
  ASSERT_TRUE(build(scene, pages, built).ok());
  const std::uint32_t token = built.rows[1].metadata[1];
  const std::vector<PickSnapshotEntry> snapshot = pages.snapshot();
  // The mask drops the 12 in the top four bits and leaves the relation's index, 1. The remap then
  // turns it into 91, the row reported in the hit.
  auto hit = pages.resolve(token, built.rows[1].metadata[0] & 0x0FFFFFFFu, snapshot);
  ASSERT_TRUE(hit.ok()) << hit.error().text();
  EXPECT_EQ(hit.value(), (PickHit{kOwnerKey, handle_key(handle), 91, core::EntityKind::Relation}));
}

TEST(RelationAnchors, TemplateElementsSelectSpheresThenCapsuleMidpoints) {
  core::Scene scene;
  const core::InstanceBatchHandle instances = add_template_batch(scene);
  struct Case {
    std::uint32_t element;
    std::array<float, 3> local;
  };
  // Elements count through the spheres first and then the capsules, so with two of each, 2 and 3
  // are the capsules. Element 3 gives the mean of (-2, 0, 2) and (2, 8, 4), which is (0, 4, 3).
  const Case cases[] = {{0, {1, 2, 3}}, {1, {4, 5, 6}}, {2, {1, 2, 3}}, {3, {0, 4, 3}}};
  for (const Case& c : cases) {
    // The payload keeps the point in the template's own space. The instance number, 2, goes beside
    // it as the raw bits of w.
    auto payload = anchor_payload(scene, core::TemplateAnchor{instances, 2, c.element});
    ASSERT_TRUE(payload.ok()) << c.element;
    EXPECT_EQ(payload.value(),
              (std::array<float, 4>{c.local[0], c.local[1], c.local[2], std::bit_cast<float>(2u)}))
        << c.element;
  }
}

TEST(RelationAnchors, UnresolvableTemplateAnchorsFailNamingTheInstanceBatch) {
  core::Scene scene;
  const core::InstanceBatchHandle instances = add_template_batch(scene);
  // Slot 0 is occupied, but by generation 0. Matching the index alone would wrongly accept this
  // handle.
  const core::InstanceBatchHandle stale{{0, 7}};
  const std::string batch0 =
      "dynamic relation source Instances(InstanceBatchHandle(RawHandle { index: 0, generation: 0 "
      "})) is not resident";
  const std::string stale0 =
      "dynamic relation source Instances(InstanceBatchHandle(RawHandle { index: 0, generation: 7 "
      "})) is not resident";
  struct Case {
    core::TemplateAnchor anchor;
    std::string message;
  };
  // The template has four elements, so 4 is the first index past the end. The message names the
  // batch handle but not the element.
  const Case cases[] = {{{instances, 0, 4}, batch0},  // beyond the capsules
                        {{stale, 0, 0}, stale0}};     // generation differs
  for (const Case& c : cases) {
    auto payload = anchor_payload(scene, c.anchor);
    ASSERT_FALSE(payload.ok());
    EXPECT_EQ(payload.error().text(), c.message);
  }
  // The failure aborts the row build.
  scene.relation_batches.insert(batch({{world(0, 0, 0), core::TemplateAnchor{instances, 0, 4}}}));
  PickPages pages = PickPages::create(16).value();
  Built built;
  // Planning succeeds here, so the error comes from the row build, which passes on the anchor's
  // message unchanged instead of leaving the relation out.
  auto done = build(scene, pages, built);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), batch0);
}

TEST(RelationStreams, StreamsStartOnFourRecordBoundariesWithZerosBetween) {
  // Five keys given out of order: the plans follow StreamKey order, an
  // absent source first.
  const StreamSource points{1, 0, 0};
  const StreamSource atoms{0, 2, 0};
  const StreamKey keys[] = {
      {ResolverKind::Point, ResolverKind::Atom, points, atoms},
      {ResolverKind::World, ResolverKind::Point, std::nullopt, points},
      {ResolverKind::Atom, ResolverKind::World, atoms, std::nullopt},
      {ResolverKind::World, ResolverKind::Atom, std::nullopt, atoms},
      {ResolverKind::Rigid, ResolverKind::Rigid, StreamSource{2, 0, 0}, StreamSource{2, 1, 0}},
  };
  // In key order these hold 3, 1, 4, 1 and 5 records.
  const std::uint32_t sizes[] = {4, 3, 1, 1, 5};
  StreamRecords streams;
  std::uint32_t serial = 1;
  // Every record gets its own serial, so one copied to the wrong place is noticed. Serials start
  // at 1 and therefore never look like the zero padding.
  for (std::size_t k = 0; k < 5; ++k) {
    for (std::uint32_t r = 0; r < sizes[k]; ++r) {
      RelationResolverGpu record;
      record.output = {serial++, 0, 0, 0};
      streams[keys[k]].push_back(record);
    }
  }
  std::vector<RelationResolverGpu> table;
  auto plans = flatten_streams(streams, table);
  ASSERT_TRUE(plans.ok());
  // Each stream starts at the end of the one before, rounded up to a multiple of four: 0 + 3 gives
  // 4, 4 + 1 gives 8, 8 + 4 gives 12 and 12 + 1 gives 16.
  const std::uint32_t firsts[] = {0, 4, 8, 12, 16};
  const std::uint32_t counts[] = {3, 1, 4, 1, 5};
  // Kinds are compared before sources. World to Point comes ahead of World to Atom although its
  // source {1, 0, 0} is the greater one.
  const StreamKey order[] = {keys[1], keys[3], keys[0], keys[2], keys[4]};
  ASSERT_EQ(plans.value().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(plans.value()[i], (StreamPlan{order[i], firsts[i], counts[i]})) << i;
  }
  // The last stream ends at 16 + 5 = 21. No padding follows it, as there is no further stream to
  // align.
  ASSERT_EQ(table.size(), 21u);
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::uint32_t r = 0; r < kResolverRecordsPerBlock; ++r) {
      const RelationResolverGpu& record = table[firsts[i] + r];
      if (r < counts[i]) {
        EXPECT_EQ(record, streams.at(order[i])[r]) << i << " " << r;
      } else if (firsts[i] + r < table.size()) {
        EXPECT_EQ(record, RelationResolverGpu{}) << "padding " << i << " " << r;
      }
    }
  }
}

TEST(RelationStreams, PipelineIsStartKindTimesFourPlusEndKind) {
  // The four values fix the numbering of the kinds: World 0, Point 1, Atom 2 and Rigid 3. Atom to
  // Point is then 2 * 4 + 1 = 9. Reordering the enum would change the pipeline chosen for a
  // stream.
  EXPECT_EQ(relation_pipeline(ResolverKind::World, ResolverKind::World), 0);
  EXPECT_EQ(relation_pipeline(ResolverKind::World, ResolverKind::Rigid), 3);
  EXPECT_EQ(relation_pipeline(ResolverKind::Atom, ResolverKind::Point), 9);
  EXPECT_EQ(relation_pipeline(ResolverKind::Rigid, ResolverKind::Rigid), 15);
  // Endpoint kinds by domain: instances and template parts are rigid.
  const core::InstanceBatchHandle instances{{1, 0}};
  EXPECT_EQ(
      resolver_kind(core::SourceRow{core::RowDomain::points(core::PointBatchHandle{{1, 0}}), 0}),
      ResolverKind::Point);
  EXPECT_EQ(resolver_kind(core::SourceRow{core::RowDomain::template_parts(instances), 0}),
            ResolverKind::Rigid);
  EXPECT_EQ(resolver_kind(core::TemplateAnchor{instances, 0, 0}), ResolverKind::Rigid);
  EXPECT_EQ(stream_source(core::TemplateAnchor{instances, 0, 0}), (StreamSource{2, 1, 0}));
  EXPECT_EQ(stream_source(world(0, 0, 0)), std::nullopt);
}

TEST(RelationStreams, IdentityModelBlockLayout) {
  const std::array<std::byte, 240> block = identity_model_block();
  // Words are read as bits because a float comparison treats 0.0 and -0.0 as equal and would miss
  // the sign of the zeros in the second matrix.
  const auto word = [&](std::size_t i) {
    std::uint32_t w = 0;
    std::memcpy(&w, block.data() + 4 * i, 4);
    return w;
  };
  // Three 4x4 matrices fill words 0 to 47. The diagonal of each is at 0, 5, 10 and 15, the
  // multiples of five.
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
    const bool diagonal = i % 5 == 0;
    EXPECT_EQ(word(i), diagonal ? one : 0u) << i;
    EXPECT_EQ(word(16 + i), diagonal ? one : 0x80000000u) << i;  // negative zeros
    EXPECT_EQ(word(32 + i), diagonal ? one : 0u) << i;
  }
  for (std::size_t i = 48; i < 56; ++i) EXPECT_EQ(word(i), 0u) << i;
  EXPECT_EQ(word(56), 0u);
  EXPECT_EQ(word(57), 0xFFFFFFFFu);
  EXPECT_EQ(word(59), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vexora::render::relation_rows_test
