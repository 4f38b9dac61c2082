// The dynamic relation resolver on lavapipe, one engine for the suite: its
// 16 pipelines run over hand-built streams (resolver records bound as a
// range, sources, models and configurations), and what they leave in the
// glyph table is read back.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frame_driver.hpp"
#include "pass_harness.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/passes/relation_resolve_pass.hpp"
#include "vexora/render/scene_gpu/interaction_rows.hpp"
#include "vexora/render/scene_gpu/relation_anchor.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render::relation_resolver_test {
namespace {

namespace wg = webgpu;
using Vec = std::array<float, 3>;

using Kind = ResolverKind;
using Record = RelationResolverGpu;
constexpr Kind kWorld = Kind::World;
constexpr Kind kPoint = Kind::Point;
constexpr Kind kAtom = Kind::Atom;
constexpr Kind kRigid = Kind::Rigid;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float row_payload(std::uint32_t row) { return std::bit_cast<float>(row); }

void push(std::vector<std::uint32_t>& words, std::initializer_list<float> values) {
  for (const float v : values) words.push_back(bits(v));
}

using Matrix = std::array<float, 16>;  // column-major

Matrix translate_scale(Vec t, float s) {
  return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, t[0], t[1], t[2], 1};
}

// One endpoint side of a stream: its payload, its two sources (u32 words,
// each bound from a byte offset to the buffer's end), model and
// configuration (counts, picking style, bounds as raw words).
struct Side {
  std::array<float, 4> payload{};
  std::vector<std::uint32_t> a;
  std::vector<std::uint32_t> b;
  std::uint64_t a_offset = 0;
  std::uint64_t b_offset = 0;
  Matrix model = translate_scale({0, 0, 0}, 1);
  std::array<std::uint32_t, 12> config{};

  void bounds(float x, float y, float z) {
    config[8] = bits(x);
    config[9] = bits(y);
    config[10] = bits(z);
  }
};

// A glyph row whose every field is distinct, so that a write to anything
// but the six point components shows.
InteractionGpu sentinel_row(std::uint32_t i) {
  const float f = static_cast<float>(i);
  InteractionGpu row;
  row.start_width = {-1.0f - f, -2.0f, -3.0f, 1.5f + f};
  row.end_period = {-4.0f, -5.0f - f, -6.0f, 9.0f + f};
  row.color = {0.1f, 0.2f, 0.3f, 0.4f};
  row.metadata = {(12u << 28) | i, 77u, 1u, 2u};
  row.style = {0.5f, 0.55f, 3.0f, 8.0f};
  row.animation = {0.25f, 1.0f, 2.0f, 0.0f};
  return row;
}

bool same_bytes(const InteractionGpu& a, const InteractionGpu& b) {
  return std::memcmp(&a, &b, sizeof(InteractionGpu)) == 0;
}

class RelationResolver : public testing::PassSuite {
 protected:
  static wg::WebGpuBuffer storage(const std::vector<std::uint32_t>& words, const char* label,
                                  std::uint32_t extra_usage = 0) {
    Engine& e = engine();
    const std::uint64_t size = std::max<std::uint64_t>(256, words.size() * 4);
    wg::WebGpuBuffer buffer = wg::testing::make_buffer(
        e.device, (size + 3) / 4 * 4,
        wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_DST | extra_usage, label);
    if (!words.empty()) {
      e.queue.write_buffer(buffer, 0, wg::testing::bytes_of(words.data(), words.size() * 4));
    }
    return buffer;
  }

  static wg::WebGpuBuffer uniform(const void* data, std::uint64_t size, const char* label) {
    Engine& e = engine();
    wg::WebGpuBuffer buffer = wg::testing::make_buffer(
        e.device, size, wg::BufferUsage::UNIFORM | wg::BufferUsage::COPY_DST, label);
    e.queue.write_buffer(buffer, 0, wg::testing::bytes_of(data, size));
    return buffer;
  }

  // Runs pipeline `index` over records [first, first + count) of
  // `records`, dispatched (x, y, 1), and returns the glyph table after.
  static std::vector<InteractionGpu> resolve(std::uint8_t index, const std::vector<Record>& records,
                                             std::uint32_t first, std::uint32_t count,
                                             const std::vector<InteractionGpu>& rows,
                                             const Side& start, const Side& end,
                                             std::array<std::uint32_t, 2> dispatch) {
    Engine& e = engine();
    const wg::WebGpuDevice& device = e.device;
    std::vector<std::uint32_t> record_words(records.size() * 16);
    std::memcpy(record_words.data(), records.data(), records.size() * sizeof(Record));
    const wg::WebGpuBuffer resolvers = storage(record_words, "dynamic relation resolver table");
    std::vector<std::uint32_t> row_words(rows.size() * 24);
    std::memcpy(row_words.data(), rows.data(), rows.size() * sizeof(InteractionGpu));
    const wg::WebGpuBuffer glyphs =
        storage(row_words, "interaction glyph table", wg::BufferUsage::COPY_SRC);
    const wg::WebGpuBuffer start_a = storage(start.a, "start source a");
    const wg::WebGpuBuffer start_b = storage(start.b, "start source b");
    const wg::WebGpuBuffer end_a = storage(end.a, "end source a");
    const wg::WebGpuBuffer end_b = storage(end.b, "end source b");
    // Models are the 240-byte blocks the scene binds; only the first
    // matrix is read.
    std::array<float, 60> start_block{};
    std::array<float, 60> end_block{};
    std::copy(start.model.begin(), start.model.end(), start_block.begin());
    std::copy(end.model.begin(), end.model.end(), end_block.begin());
    const wg::WebGpuBuffer start_model = uniform(start_block.data(), 240, "start model");
    const wg::WebGpuBuffer end_model = uniform(end_block.data(), 240, "end model");
    const wg::WebGpuBuffer start_config = uniform(start.config.data(), 48, "start config");
    const wg::WebGpuBuffer end_config = uniform(end.config.data(), 48, "end config");
    const wg::WebGpuBindGroup group =
        device.create_bind_group({"group1: dynamic relation resolver",
                                  std::cref(e.scene.layout(kDynamicRelationResolverLayout)),
                                  {{0, wg::BufferRangeBinding{resolvers, std::uint64_t{first} * 64,
                                                              std::uint64_t{count} * 64}},
                                   {1, wg::BufferRangeBinding{start_a, start.a_offset, 0}},
                                   {2, wg::BufferRangeBinding{end_a, end.a_offset, 0}},
                                   {3, wg::BufferBinding{glyphs}},
                                   {4, wg::BufferBinding{start_model}},
                                   {5, wg::BufferBinding{end_model}},
                                   {6, wg::BufferRangeBinding{start_b, start.b_offset, 0}},
                                   {7, wg::BufferRangeBinding{end_b, end.b_offset, 0}},
                                   {8, wg::BufferBinding{start_config}},
                                   {9, wg::BufferBinding{end_config}}}});
    const std::uint64_t bytes = rows.size() * sizeof(InteractionGpu);
    wg::WebGpuBuffer staging = wg::testing::make_buffer(
        device, bytes, wg::BufferUsage::MAP_READ | wg::BufferUsage::COPY_DST, "glyph readback");
    wg::WebGpuCommandEncoder encoder = device.create_command_encoder();
    {
      wg::WebGpuComputePass pass =
          encoder.begin_compute_pass({"dynamic relation resolver", std::nullopt});
      pass.set_pipeline(e.registry.relation_resolve->pipelines.at(index));
      pass.set_bind_group(1, group);
      pass.dispatch(dispatch[0], dispatch[1], 1);
    }
    encoder.copy_buffer_to_buffer(glyphs, staging, bytes);
    e.queue.submit(std::move(encoder));
    auto read = e.queue.read_buffer_blocking(device, staging, bytes);
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().text());
    EXPECT_EQ(wg::testing::check_text(device), "ok");
    std::vector<InteractionGpu> out(rows.size());
    if (read.ok()) std::memcpy(out.data(), read.value().data(), bytes);
    return out;
  }

  // One record resolved into row 1 of three; the other rows and every
  // field but the points of row 1 must come back as they were.
  static std::array<Vec, 2> resolve_one(std::uint8_t index, const Side& start, const Side& end) {
    std::vector<InteractionGpu> rows{sentinel_row(0), sentinel_row(1), sentinel_row(2)};
    Record record;
    record.start = start.payload;
    record.end = end.payload;
    record.output = {1, 5, 0, 0};
    const std::vector<InteractionGpu> out =
        resolve(index, {record}, 0, 1, rows, start, end, relation_dispatch(1));
    if (out.size() != 3) return {};
    EXPECT_TRUE(same_bytes(out[0], rows[0]));
    EXPECT_TRUE(same_bytes(out[2], rows[2]));
    InteractionGpu expected = rows[1];
    expected.start_width = {out[1].start_width[0], out[1].start_width[1], out[1].start_width[2],
                            rows[1].start_width[3]};
    expected.end_period = {out[1].end_period[0], out[1].end_period[1], out[1].end_period[2],
                           rows[1].end_period[3]};
    EXPECT_TRUE(same_bytes(out[1], expected)) << "a field beside the points moved";
    return {Vec{out[1].start_width[0], out[1].start_width[1], out[1].start_width[2]},
            Vec{out[1].end_period[0], out[1].end_period[1], out[1].end_period[2]}};
  }
};

void expect_near(const Vec& actual, const Vec& expected, const std::string& what) {
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(actual[c], expected[c], 1.0e-5f) << what << " component " << c;
  }
}

// Endpoint data of each kind, different for the start and the end side,
// with a decoy at the rows not named, so that a wrong row, a swapped side
// or a swapped source shows in the point.
struct KindCase {
  Side side;
  Vec expected;
};

KindCase start_of(Kind kind) {
  Side s;
  switch (kind) {
    case kWorld:
      s.payload = {1.0f, 2.0f, 3.0f, 0.0f};
      return {s, {1.0f, 2.0f, 3.0f}};
    case kPoint:
      // Row 1 from (1, 1, 1) to (3, 5, 7) at 0.25.
      s.payload = {0, 0, 0, row_payload(1)};
      push(s.a, {100, 100, 100, 1, 1, 1});
      push(s.b, {200, 200, 200, 3, 5, 7});
      s.bounds(0.25f, 0.0f, 0.0f);
      return {s, {1.5f, 2.0f, 2.5f}};
    case kAtom:
      // Atom 2 at (1, 2, 3), scaled by 2 and moved by (10, 20, 30); the
      // second source is never read for atoms.
      s.payload = {0, 0, 0, row_payload(2)};
      push(s.a, {50, 50, 50, 60, 60, 60, 1, 2, 3});
      push(s.b, {9, 9, 9, 9, 9, 9, 9, 9, 9});
      s.model = translate_scale({10, 20, 30}, 2);
      return {s, {12.0f, 24.0f, 36.0f}};
    case kRigid:
      // Instance 1 from (1, 0, 0) unrotated to (3, 0, 0) turned 90 degrees
      // about z, half way: (2, 0, 0) turned 45 degrees, local (1, 0, 0) at
      // scale 2.
      s.payload = {1.0f, 0.0f, 0.0f, row_payload(1)};
      push(s.a, {40, 40, 40, 1, 0, 0, 0, 1, 1, 0, 0, 2, 0, 0, 0, 1});
      push(s.b, {40, 40, 40, 1, 0, 0, 0, 1, 3, 0, 0, 2, 0, 0, std::sqrt(0.5f), std::sqrt(0.5f)});
      s.bounds(7.0f, 0.5f, 1.0f);
      return {s, {2.0f + std::sqrt(2.0f), std::sqrt(2.0f), 0.0f}};
  }
  return {};
}

KindCase end_of(Kind kind) {
  Side s;
  switch (kind) {
    case kWorld:
      s.payload = {-4.0f, 5.0f, -6.0f, 0.0f};
      return {s, {-4.0f, 5.0f, -6.0f}};
    case kPoint:
      // Row 2 from the origin to (10, -10, 20) at 0.5.
      s.payload = {0, 0, 0, row_payload(2)};
      push(s.a, {70, 70, 70, 80, 80, 80, 0, 0, 0});
      push(s.b, {90, 90, 90, 95, 95, 95, 10, -10, 20});
      s.bounds(0.5f, 0.0f, 0.0f);
      return {s, {5.0f, -5.0f, 10.0f}};
    case kAtom:
      // Atom 0 at (-1, 0, 1) moved by (0, 0, -5).
      s.payload = {0, 0, 0, row_payload(0)};
      push(s.a, {-1, 0, 1, 30, 30, 30});
      push(s.b, {8, 8, 8});
      s.model = translate_scale({0, 0, -5}, 1);
      return {s, {-1.0f, 0.0f, -4.0f}};
    case kRigid:
      // Instance 0 at (0, 0, 5) turned 180 degrees about x in both frames:
      // local (0, 1, 0) lands at (0, -1, 5).
      s.payload = {0.0f, 1.0f, 0.0f, row_payload(0)};
      push(s.a, {0, 0, 5, 1, 1, 0, 0, 0, 60, 60, 60, 1, 0, 0, 0, 1});
      push(s.b, {0, 0, 5, 1, 1, 0, 0, 0, 61, 61, 61, 1, 0, 0, 0, 1});
      s.bounds(0.0f, 0.25f, 1.0f);
      return {s, {0.0f, -1.0f, 5.0f}};
  }
  return {};
}

TEST_F(RelationResolver, EveryPipelineResolvesItsOwnKindPairIntoTheRecordsRow) {
  for (std::uint8_t s = 0; s < 4; ++s) {
    for (std::uint8_t t = 0; t < 4; ++t) {
      const std::uint8_t index = relation_pipeline(static_cast<Kind>(s), static_cast<Kind>(t));
      SCOPED_TRACE(kRelationResolveEntries[index]);
      const KindCase start = start_of(static_cast<Kind>(s));
      const KindCase end = end_of(static_cast<Kind>(t));
      const std::array<Vec, 2> points = resolve_one(index, start.side, end.side);
      expect_near(points[0], start.expected, "start");
      expect_near(points[1], end.expected, "end");
    }
  }
}

TEST_F(RelationResolver, PointEndpointsMixTheirTwoSourcesByTheConfigurationFactor) {
  struct Case {
    float factor;
    Vec expected;  // row 1 from (2, -4, 6) to (6, 4, -2)
  };
  const std::vector<Case> cases = {
      {0.0f, {2.0f, -4.0f, 6.0f}},
      {1.0f, {6.0f, 4.0f, -2.0f}},
      {0.25f, {3.0f, -2.0f, 4.0f}},
      {0.75f, {5.0f, 2.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    Side start;
    start.payload = {0, 0, 0, row_payload(1)};
    push(start.a, {0, 0, 0, 2, -4, 6});
    push(start.b, {0, 0, 0, 6, 4, -2});
    start.bounds(c.factor, 0.0f, 0.0f);
    // The end reads the same frames the other way round at the same
    // factor, so it lands at the mirrored point.
    Side end = start;
    std::swap(end.a, end.b);
    const std::array<Vec, 2> points = resolve_one(relation_pipeline(kPoint, kPoint), start, end);
    expect_near(points[0], c.expected, "start");
    const Vec mirrored{8.0f - c.expected[0], -c.expected[1], 4.0f - c.expected[2]};
    expect_near(points[1], mirrored, "end");
  }
}

TEST_F(RelationResolver, RigidFramesInterpolateAlongTheShorterArc) {
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* name;
    std::array<float, 4> qa;
    std::array<float, 4> qb;
    float alpha;
    float blend;   // bounds.z: 0 when the transforms are already interpolated
    Vec expected;  // local (1, 0, 0) at scale 2 about the origin
  };
  const float r = std::sqrt(2.0f);
  const std::vector<Case> cases = {
      // q and -q are one rotation; mixing towards -q unflipped would swing
      // through 135 degrees the other way to (-r, -r, 0).
      {"opposite signs, half way", {0, 0, 0, 1}, {0, 0, -h, -h}, 0.5f, 1.0f, {r, r, 0}},
      {"same signs, half way", {0, 0, 0, 1}, {0, 0, h, h}, 0.5f, 1.0f, {r, r, 0}},
      {"negated first frame", {0, 0, 0, -1}, {0, 0, h, h}, 0.5f, 1.0f, {r, r, 0}},
      {"opposite signs, at the end", {0, 0, 0, 1}, {0, 0, -h, -h}, 1.0f, 1.0f, {0, 2, 0}},
      {"already interpolated", {0, 0, 0, 1}, {0, 0, -h, -h}, 0.5f, 0.0f, {2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side;
    side.payload = {1.0f, 0.0f, 0.0f, row_payload(0)};
    push(side.a, {0, 0, 0, 2, c.qa[0], c.qa[1], c.qa[2], c.qa[3]});
    push(side.b, {0, 0, 0, 2, c.qb[0], c.qb[1], c.qb[2], c.qb[3]});
    side.bounds(0.0f, c.alpha, c.blend);
    const std::array<Vec, 2> points = resolve_one(relation_pipeline(kRigid, kRigid), side, side);
    expect_near(points[0], c.expected, "start");
    expect_near(points[1], c.expected, "end");
  }
}

TEST_F(RelationResolver, InvocationsBeyondTheStreamLeaveEveryOtherRowUntouched) {
  // Twelve rows; the stream holds records from 4 on, and the records around
  // it name the other rows, so reading past the bound range would move them.
  struct Case {
    std::uint32_t count;
    std::array<std::uint32_t, 2> dispatch;
  };
  const std::vector<Case> cases = {
      {3, {1, 1}},    // 61 idle invocations
      {100, {1, 2}},  // a second dispatch row reaches records 64..99
      {100, {2, 1}},
      {100, {3, 2}},  // far more workgroups than records
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.count << " records, dispatch " << c.dispatch[0] << " x " << c.dispatch[1]);
    const std::uint32_t first = 4;
    const std::uint32_t total_rows = c.count + 12;
    std::vector<InteractionGpu> rows;
    for (std::uint32_t i = 0; i < total_rows; ++i) rows.push_back(sentinel_row(i));
    // The stream's records name rows 8, 9, ...; records 0..3 name rows 0..3
    // and those after the stream the rows after its own.
    std::vector<Record> records(first + c.count + 4);
    for (std::uint32_t i = 0; i < records.size(); ++i) {
      const std::uint32_t row = i < first ? i : 8 + (i - first);
      records[i].start = {static_cast<float>(i), 1.0f, 2.0f, 0.0f};
      records[i].end = {3.0f, static_cast<float>(i), 4.0f, 0.0f};
      records[i].output = {row, i, 0, 0};
    }
    const Side none;
    const std::vector<InteractionGpu> out = resolve(relation_pipeline(kWorld, kWorld), records,
                                                    first, c.count, rows, none, none, c.dispatch);
    ASSERT_EQ(out.size(), rows.size());
    std::uint32_t resolved = 0;
    for (std::uint32_t row = 0; row < total_rows; ++row) {
      const bool named = row >= 8 && row < 8 + c.count;
      if (!named) {
        EXPECT_TRUE(same_bytes(out[row], rows[row])) << "row " << row;
        continue;
      }
      const float i = static_cast<float>(row - 8 + first);
      InteractionGpu expected = rows[row];
      expected.start_width = {i, 1.0f, 2.0f, rows[row].start_width[3]};
      expected.end_period = {3.0f, i, 4.0f, rows[row].end_period[3]};
      resolved += same_bytes(out[row], expected) ? 1 : 0;
    }
    EXPECT_EQ(resolved, c.count);
  }
}

TEST_F(RelationResolver, SourcesBoundBelowTheirDataReadFromTheOffsetsTheirConfigurationCarries) {
  // A storage range can only start at a multiple of the device's offset
  // alignment (256 here), so a source whose data starts at byte 268 (atoms)
  // or 288 (rigid frames) is bound from 256 and its configuration carries
  // the rest: 3 words, 1 record, and 2 records for the end frame at 576.
  Side start;
  start.payload = {0, 0, 0, row_payload(1)};
  start.a.assign(67, bits(-50.0f));
  push(start.a, {1, 1, 1, 4, 5, 6});
  start.a_offset = 256;
  start.config[7] = 3;  // picking_style.w: first word of source A
  start.model = translate_scale({0, 0, 1}, 1);

  Side end;
  end.payload = {1.0f, 0.0f, 0.0f, row_payload(1)};
  // Source A: one decoy record at 256, instance 0 at 288, instance 1 at 320.
  end.a.assign(72, bits(-9.0f));
  push(end.a, {70, 70, 70, 1, 0, 0, 0, 1, 2, 0, 0, 1, 0, 0, 0, 1});
  end.a_offset = 256;
  // Source B: end frames from 576 (two records above 512), instance 1 at 608.
  end.b.assign(144, bits(-7.0f));
  push(end.b, {80, 80, 80, 1, 0, 0, 0, 1, 4, 0, 0, 1, 0, 0, 0, 1});
  end.b_offset = 512;
  end.config[7] = 1;   // picking_style.w: first record of source A
  end.config[11] = 2;  // bits of bounds.w: first record of source B
  end.bounds(0.0f, 0.5f, 1.0f);
  ASSERT_EQ(end.a.size() * 4, 256u + 32u + 64u);
  ASSERT_EQ(end.b.size() * 4, 512u + 64u + 64u);

  const std::array<Vec, 2> points = resolve_one(relation_pipeline(kAtom, kRigid), start, end);
  expect_near(points[0], {4.0f, 5.0f, 7.0f}, "atom");
  expect_near(points[1], {4.0f, 0.0f, 0.0f}, "rigid");
}

// Two carbon atoms shown as spheres, and one relation from atom 1 to a
// fixed world point.
core::Scene relation_scene() {
  auto made = core::Scene::from_source(
      core::testing::plain_provider({{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}, {6, 6}));
  EXPECT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  auto all = scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  EXPECT_TRUE(all.ok());
  core::StoredRepresentation stored;
  stored.representation.kind = core::RepresentationKind::Spacefill;
  stored.representation.target =
      core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
  scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  core::RelationBatch batch;
  batch.relations = std::make_shared<const std::vector<core::Relation>>(std::vector<core::Relation>{
      {core::SourceRow{core::RowDomain::atoms(core::StructureHandle{}), 1},
       core::WorldPoint{{0.0f, 3.0f, 0.0f}}}});
  batch.width = 2.0f;
  scene.relation_batches.insert(std::move(batch));
  scene.raise_revision(core::kRelationBatchesRevision);
  return scene;
}

TEST_F(RelationResolver, AnAtomEndpointFollowsItsStructuresTrajectoryWheneverThatMoves) {
  Engine& e = engine();
  core::Scene scene = relation_scene();
  const math::Camera camera{{0.0f, 0.0f, 10.0f},
                            {0.0f, 0.0f, 0.0f},
                            {0.0f, 1.0f, 0.0f},
                            math::Projection::Perspective{0.7853982f, 1.0f, 1.0f, 100.0f}};
  // The glyph row's two points after a frame.
  const auto row_points = [&]() -> std::array<Vec, 2> {
    const auto& table = e.scene.semantic.interactions;
    EXPECT_EQ(table.glyph_count, 1u);
    EXPECT_EQ(table.relation_streams.size(), 1u);
    if (!table.glyphs || table.glyph_count != 1) return {};
    const std::vector<std::uint32_t> words = testing::read_words(e, *table.glyphs, 96);
    if (words.size() != 24) return {};
    const auto f = [&](std::size_t i) { return std::bit_cast<float>(words[i]); };
    return {Vec{f(0), f(1), f(2)}, Vec{f(4), f(5), f(6)}};
  };
  struct Step {
    float alpha;  // 0: no trajectory
    Vec expected;
  };
  // Atom 1 goes from (1, 0, 0) to (3, 2, -2).
  const std::vector<Step> steps = {
      {0.0f, {1.0f, 0.0f, 0.0f}},
      {0.25f, {1.5f, 0.5f, -0.5f}},
      {0.75f, {2.5f, 1.5f, -1.5f}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.alpha);
    if (step.alpha > 0.0f) {
      testing::play_trajectory(scene, {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
           {{0.0f, 0.0f, 0.0f}, {3.0f, 2.0f, -2.0f}}, step.alpha);
    }
    testing::FrameTimes times;
    auto image = testing::render_image(e, scene, camera, 32, 32, &times);
    ASSERT_TRUE(image.ok()) << image.error().text();
    EXPECT_EQ(wg::testing::check_text(e.device), "ok");
    if (step.alpha > 0.0f) {
      // The trajectory pass moved the atoms in the frame's first sample.
      ASSERT_FALSE(times.prologues.empty());
      EXPECT_TRUE(times.prologues.front().trajectories);
      EXPECT_TRUE(times.prologues.front().sources_moved);
    }
    const std::array<Vec, 2> points = row_points();
    expect_near(points[0], step.expected, "atom");
    expect_near(points[1], {0.0f, 3.0f, 0.0f}, "world");
  }

  // With the scene unchanged, only the trajectory pass running again makes
  // the prologue resolve: stale points written over the row come back only
  // then.
  auto& table = e.scene.semantic.interactions;
  ASSERT_TRUE(table.glyphs.has_value());
  ASSERT_FALSE(table.dynamic_dirty);
  for (const bool trajectory_runs : {false, true}) {
    SCOPED_TRACE(trajectory_runs);
    const std::array<float, 8> stale{9, 9, 9, 2, 9, 9, 9, 1};
    e.queue.write_buffer(*table.glyphs, 0, wg::testing::bytes_of(stale.data(), 32));
    e.scene.structures.front().interpolation_pending = trajectory_runs;
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    const FramePrologue done = record_frame_prologue(e.scene, e.registry, encoder, false);
    e.queue.submit(std::move(encoder));
    EXPECT_EQ(done.sources_moved, trajectory_runs);
    const std::array<Vec, 2> points = row_points();
    expect_near(points[0], trajectory_runs ? Vec{2.5f, 1.5f, -1.5f} : Vec{9, 9, 9}, "atom");
    expect_near(points[1], trajectory_runs ? Vec{0.0f, 3.0f, 0.0f} : Vec{9, 9, 9}, "world");
  }
}

TEST_F(RelationResolver, APointEndpointFollowsItsBatchsTimelineMaterialisedOrNot) {
  Engine& e = engine();
  core::Scene scene;
  // The batch's own point is far off; its frames move it from (-5, 4, 0) to
  // (5, 4, 0), a quarter of the way at this factor.
  core::PointBatch batch;
  batch.count = 1;
  batch.positions = std::make_shared<const std::vector<float>>(std::vector<float>{-7, -7, 0});
  batch.box = core::point_batch_box(*batch.positions, batch.radius);
  batch.dataset = 11;
  const core::PointBatchHandle handle = scene.point_batches.insert(std::move(batch));
  const auto frame = [](std::vector<float> p) {
    return std::make_shared<const std::vector<float>>(std::move(p));
  };
  scene.temporal_points[handle] = {frame({-5, 4, 0}), frame({5, 4, 0}), 0.25f};
  core::RelationBatch relations;
  relations.relations =
      std::make_shared<const std::vector<core::Relation>>(std::vector<core::Relation>{
          {core::SourceRow{core::RowDomain::points(handle), 0}, core::WorldPoint{{0, -3, 0}}}});
  scene.relation_batches.insert(std::move(relations));
  scene.raise_revision(core::kRelationBatchesRevision);
  const math::Camera camera{{0.0f, 0.0f, 20.0f},
                            {0.0f, 0.0f, 0.0f},
                            {0.0f, 1.0f, 0.0f},
                            math::Projection::Perspective{0.7853982f, 1.0f, 1.0f, 100.0f}};
  const auto& points = e.scene.semantic.point_batches.batches;
  const auto start_point = [&]() -> Vec {
    const auto& table = e.scene.semantic.interactions;
    EXPECT_EQ(table.relation_streams.size(), 1u);
    if (!table.glyphs) return {};
    const std::vector<std::uint32_t> words = testing::read_words(e, *table.glyphs, 96);
    if (words.size() != 24) return {};
    return {std::bit_cast<float>(words[0]), std::bit_cast<float>(words[1]),
            std::bit_cast<float>(words[2])};
  };

  // Materialised: the point timeline pass writes the batch's output, bound
  // at both ends with factor 0.
  testing::FrameTimes times;
  auto image = testing::render_image(e, scene, camera, 32, 32, &times);
  ASSERT_TRUE(image.ok()) << image.error().text();
  ASSERT_FALSE(times.prologues.empty());
  EXPECT_TRUE(times.prologues.front().sources_moved);
  ASSERT_EQ(points.size(), 1u);
  ASSERT_TRUE(points[0].materialization.has_value());
  expect_near(start_point(), {-2.5f, 4.0f, 0.0f}, "materialised");

  // Another product takes the whole budget: the materialisation is dropped,
  // and the endpoint mixes the two frames by the batch's factor itself.
  const DerivedCacheKey hog{core::InstanceBatchHandle{{7, 7}}};
  ASSERT_TRUE(e.ledger.retain(hog, eviction_class::kTimeline, e.ledger.byte_budget(),
                              std::numeric_limits<std::uint64_t>::max()));
  scene.raise_revision(core::kGenericFramesRevision);
  auto evicted = testing::render_image(e, scene, camera, 32, 32);
  e.ledger.release(hog);
  ASSERT_TRUE(evicted.ok()) << evicted.error().text();
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
  ASSERT_EQ(points.size(), 1u);
  ASSERT_FALSE(points[0].materialization.has_value());
  EXPECT_EQ(points[0].config.timeline[0], 0.25f);
  expect_near(start_point(), {-2.5f, 4.0f, 0.0f}, "mixed by the factor");
}

}  // namespace
}  // namespace vexora::render::relation_resolver_test
