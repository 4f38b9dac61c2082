// The "generic relation culling" module on lavapipe: per-relation evaluation
// of a batch's program, width scaling, write-back of hidden relations,
// emission, clip-plane drops, and the compacted list, whose set (not order)
// and count must equal the host's expectation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "vexora/render/engine/frame_uniforms.hpp"
#include "visual_module_support.hpp"

namespace vexora::render::testing {
namespace {

using cv::Register;

// Host copy of one relation record. The xyz lanes of the first two registers are the end points,
// their w lanes the width and the period, and style[0] is the opacity. The defaulted comparison is
// exact, so the test feeds it only values whose products and sums are exact in binary, such as 3 *
// 0.5 and 0.5 + 0.25.
struct RelationGlyph {
  Register start_width{};
  Register end_period{};
  Register color{};
  std::array<std::uint32_t, 4> metadata{};
  Register style{};
  Register animation{};
  friend bool operator==(const RelationGlyph&, const RelationGlyph&) = default;
};
// Six registers of 16 bytes. Padding or a new member would shift every record after the first in
// the storage buffers.
static_assert(sizeof(RelationGlyph) == 96);

core::AtomPropertyHandle property(std::uint32_t index) {
  return core::AtomPropertyHandle{core::RawHandle{index, 1}};
}

// Not zero, so that a row index and a table index differ: row r lives at kFirst + r, and the three
// records before it must stay untouched.
constexpr std::uint32_t kFirst = 3;
constexpr std::uint32_t kRows = 150;  // three workgroups, the last one partial

struct Row {
  float width_scale;
  std::uint32_t state;
  float base_opacity;
  float base_alpha;
  bool clipped;
};

// Gives the inputs of row r. The upload loop and the expectation loop both call it, so they can't
// drift apart. The divisors are different primes, which makes the cases overlap: row 37 is both
// clipped (37 % 11 = 4) and of zero width (37 % 5 = 2).
Row row_of(std::uint32_t r) {
  Row row{0.5f, 0, 0.75f, 1.0f, false};
  switch (r % 5) {
    case 0:
      row.width_scale = 6.0f;
      break;  // factor 4
    case 1:
      row.width_scale = NAN;
      break;  // factor 1
    case 2:
      row.width_scale = -1.0f;
      break;  // factor 0: nothing to draw
    default:
      break;
  }
  if (r % 7 == 3) row.state |= 1;  // hidden by the program
  if (r % 3 == 1) row.state |= 2;  // glows
  if (r % 13 == 6) row.base_opacity = 0.0f;
  // Zero alpha differs from zero opacity: the row is still styled and written as a visible one,
  // but it isn't listed for drawing.
  if (r % 17 == 8) row.base_alpha = 0.0f;
  row.clipped = r % 11 == 4;
  return row;
}

TEST(RelationCulling, StylesWritesBackAndListsTheKeptRelations) {
  // WidthScale from a per-relation column, Visibility unless state bit 0,
  // Emission (0.25, 0, 0) where state bit 1 is set.
  cv::VisualProgramBuilder b;
  const auto p0 = built(b.property(property(0)));
  const auto glow = built(b.select_color(built(b.state_test(2)), built(b.color(0.25f, 0, 0, 0)),
                                         built(b.color(0, 0, 0, 0))));
  EXPECT_TRUE(b.set_output(cv::VisualOutput::WidthScale, p0).ok());
  EXPECT_TRUE(
      b.set_output(cv::VisualOutput::Visibility, built(b.not_(built(b.state_test(1))))).ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Emission, glow).ok());
  const cv::VisualProgram program = built(std::move(b).finish());

  VisualConfig config = config_for(program, kRows, 0, 0);
  // The width column starts at word 8 and the state words follow it at 8 + kRows = 158. Both must
  // agree with the fill loop below.
  config.property_offsets = {8, 0, 0, 0};
  config.attribute_layouts = {1, 0, 0, 0};
  config.arena_offsets = {0, 0, 8 + kRows, 0};
  std::vector<std::uint32_t> properties(8 + 2 * kRows, 0);
  properties[0] = 0x7fc00000u;
  std::vector<RelationGlyph> base(kFirst + kRows);
  // Marks records the module leaves alone. Style 77 occurs in no base record, so any write shows
  // up in the comparison.
  RelationGlyph sentinel;
  sentinel.style = {77, 77, 77, 77};
  std::vector<RelationGlyph> styled(kFirst + kRows, sentinel);
  for (std::uint32_t r = 0; r < kRows; ++r) {
    const Row row = row_of(r);
    properties[8 + r] = bits_of(row.width_scale);
    properties[8 + kRows + r] = row.state;
    RelationGlyph& g = base[kFirst + r];
    // Inside the clip volume of an identity projection, or both ends beyond
    // x = w. The points are read from the working table, where the host
    // uploads them and the resolver writes a dynamic row's: such a row (r %
    // 19 == 5) keeps zero points in the base table.
    const float x = row.clipped ? 2.0f : 0.25f;
    RelationGlyph& placed = styled[kFirst + r];
    // The w lanes are zero here but 3 and 8 in the base table, so a result shows that width and
    // period came from the base record.
    placed.start_width = {x, 0.0f, 0.5f, 0.0f};
    placed.end_period = {x + 0.5f, 0.5f, 0.5f, 0.0f};
    const bool dynamic = r % 19 == 5;
    g.start_width = dynamic ? Register{0.0f, 0.0f, 0.0f, 3.0f} : Register{x, 0.0f, 0.5f, 3.0f};
    g.end_period =
        dynamic ? Register{0.0f, 0.0f, 0.0f, 8.0f} : Register{x + 0.5f, 0.5f, 0.5f, 8.0f};
    g.color = {0.5f, 0.25f, 0.125f, row.base_alpha};
    g.metadata = {r, 0, 0, 0};
    g.style = {row.base_opacity, 0.5f, 0.0f, 4.0f};
  }

  FrameUniforms frame{};
  frame.inv_view = math::Mat4::translation({0.0f, 0.0f, 10.0f});
  const std::array<std::uint32_t, 4> range{kFirst, kRows, 0, 0};
  std::vector<cv::VisualInstructionGpu> instructions;
  for (const cv::Instruction& i : program.instructions()) {
    instructions.push_back(cv::VisualInstructionGpu::from(i));
  }
  WebGpuBuffer frame_buffer = uniform_of(frame, "frame");
  WebGpuBuffer base_buffer = storage_of(base, "base relations");
  WebGpuBuffer relations = storage_of(styled, "relations");
  // The fill value is no valid relation index, which lets the end of the test count the slots that
  // were never written.
  WebGpuBuffer visible = storage_of(std::vector<std::uint32_t>(kRows, 0xffffffffu), "visible");
  // Indirect draw arguments: six vertices and a stale instance count. 12345 has to be cleared by
  // the reset entry point, otherwise the final count is wrong.
  WebGpuBuffer args = storage_of(std::vector<std::uint32_t>{6, 12345, 0, 0}, "relation args");
  WebGpuBuffer range_buffer = uniform_of(range, "relation cull range");
  WebGpuBuffer instructions_buffer = storage_of(instructions);
  WebGpuBuffer parameters = storage_of(std::vector<Register>{{0, 0, 0, 0}});
  WebGpuBuffer properties_buffer = storage_of(properties);
  WebGpuBuffer results = storage_of(std::vector<std::uint32_t>{0});
  WebGpuBuffer config_buffer = uniform_of(config);
  auto text = shaders::compose_file(shaders::kRelationCulling.path);
  ASSERT_TRUE(text.ok());
  auto module = module_of(text.value(), std::string(shaders::kRelationCulling.label));
  // Rounds up: (150 + 63) / 64 = 3 groups, so 192 invocations run and the last 42 fall outside the
  // range.
  const std::uint32_t groups = (kRows + 63) / 64;
  // The reset has to run before the culling, which counts up from its zero. The outer list is
  // indexed by bind group; the entries with two false flags are the ones read back afterwards.
  dispatch({"group1: relation culling",
            &module,
            {{{0, &frame_buffer, true}},
             {{0, &base_buffer},
              {1, &relations, false, false},
              {2, &visible, false, false},
              {3, &args, false, false},
              {4, &range_buffer, true},
              {5, &instructions_buffer},
              {6, &parameters},
              {7, &properties_buffer},
              {8, &results},
              {9, &config_buffer, true}}}},
           {{std::string(shaders::kResetRelations.name), {1, 1, 1}},
            {std::string(shaders::kCullRelations.name), {groups, 1, 1}}});

  const std::vector<RelationGlyph> uploaded = styled;
  const auto written = read_as<RelationGlyph>(relations, kFirst + kRows);
  const auto listed = read_as<std::uint32_t>(visible, kRows);
  const auto draw_args = read_as<std::uint32_t>(args, 4);

  std::set<std::uint32_t> expected_kept;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    const Row row = row_of(r);
    const RelationGlyph& g = base[kFirst + r];
    // Expected factors of the raw scales: 6 is held at 4, -1 at 0, NaN counts as 1 and 0.5 passes
    // through.
    const float factor = r % 5 == 0 ? 4.0f : r % 5 == 2 ? 0.0f : r % 5 == 1 ? 1.0f : 0.5f;
    const RelationGlyph& placed = uploaded[kFirst + r];
    // Base record with the working table's points and the scaled width; row 0 gets 3 * 4 = 12.
    RelationGlyph expected = g;
    for (std::size_t c = 0; c < 3; ++c) {
      expected.start_width[c] = placed.start_width[c];
      expected.end_period[c] = placed.end_period[c];
    }
    expected.start_width[3] = g.start_width[3] * factor;
    const bool hidden = (row.state & 1) != 0 || factor == 0.0f || row.base_opacity <= 0.0f;
    // Tested before clipping: a hidden row is written back with opacity 0 even if it's also
    // clipped, like row 37. A row that's only clipped, like row 4, keeps its uploaded record,
    // style 77 included.
    if (hidden) {
      expected.style[0] = 0.0f;
    } else if (row.clipped) {
      expected = placed;
    } else {
      // Only visible rows receive the emission: row 1 goes from red 0.5 to 0.75.
      if ((row.state & 2) != 0) expected.color[0] += 0.25f;
      if (row.base_alpha > 0.0f) expected_kept.insert(kFirst + r);
    }
    EXPECT_EQ(written[kFirst + r], expected) << "row " << r;
  }
  // One workgroup can list 64 rows at most, so a larger count means that several groups appended
  // to the same list.
  ASSERT_GT(expected_kept.size(), 64u) << "the kept rows span workgroups";
  EXPECT_EQ(draw_args[1], expected_kept.size()) << "instance count";
  EXPECT_EQ(draw_args[0], 6u);
  // Order between workgroups isn't fixed, hence sets. A duplicate would shrink the set and fail
  // the comparison.
  const std::set<std::uint32_t> got(listed.begin(), listed.begin() + expected_kept.size());
  EXPECT_EQ(got, expected_kept);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), 0xffffffffu),
            static_cast<long>(kRows - expected_kept.size()))
      << "nothing listed beyond the count";
  for (std::uint32_t i = 0; i < kFirst; ++i) EXPECT_EQ(written[i], sentinel) << "outside the range";
}

}  // namespace
}  // namespace vexora::render::testing
