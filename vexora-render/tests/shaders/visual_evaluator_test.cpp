// The "visual program evaluator" module on lavapipe: lanes and their
// packing, lane-bit row order, the entry points and the lanes each writes,
// bounded offsets, fallbacks for Uniform-stage and unwritten outputs, and the
// missing value of absent property columns.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "visual_module_support.hpp"

namespace vexora::render::testing::visual_evaluator_test {
namespace {

constexpr float kEvalInf = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kEvalSentinel = 0xdeadbeefu;
constexpr std::uint32_t kRows = 8;
constexpr std::uint32_t kAtoms = 6;
constexpr std::uint32_t kLanes =
    visual_lane::kColor | visual_lane::kResponse | visual_lane::kGeometry | visual_lane::kOffset;
// Present lanes take consecutive rows in lane-bit order; emission is absent,
// so the response row follows the colour row directly.
constexpr std::uint32_t kColorRow = 0, kResponseRow = 8, kGeometryRow = 16, kOffsetBlock = 24;

core::AtomPropertyHandle property(std::uint32_t index) {
  return core::AtomPropertyHandle{core::RawHandle{index, 1}};
}

// Atom i draws source row 5 - i; its entity id carries kind bits above the
// row, which the evaluator must mask off.
struct LaneFixture {
  EvaluatorRun run;

  explicit LaneFixture(float maximum_displacement) {
    cv::VisualProgramBuilder b;
    const auto p0 = built(b.property(property(0)));
    const auto p1 = built(b.property(property(1)));
    const auto p2 = built(b.property(property(2)));
    const auto offset = built(b.scale_vector(built(b.vector_constant(1, 0, 0)), p2));
    const auto five = built(b.scalar(5.0f));
    const auto hovered = built(b.state_test(2));
    const auto red = built(b.color(1, 0, 0, 1));
    const auto blue = built(b.color(0, 0, 1, 1));
    EXPECT_TRUE(b.set_output(cv::VisualOutput::RadiusScale, p0).ok());
    EXPECT_TRUE(b.set_output(cv::VisualOutput::Roughness, p1).ok());
    EXPECT_TRUE(b.set_output(cv::VisualOutput::Opacity, p1).ok());
    EXPECT_TRUE(b.set_output(cv::VisualOutput::PositionOffset, offset).ok());
    EXPECT_TRUE(b.set_output(cv::VisualOutput::Visibility, built(b.less(p0, five))).ok());
    EXPECT_TRUE(b.set_output(cv::VisualOutput::Specular, built(b.scalar(0.9f))).ok());
    EXPECT_TRUE(
        b.set_output(cv::VisualOutput::BaseColor, built(b.select_color(hovered, red, blue))).ok());
    const cv::VisualProgram program = built(std::move(b).finish());

    run.load(program);
    run.config = config_for(program, kAtoms, kLanes, kRows, kOffsetBlock);
    run.config.material = {0.2f, 0.4f, 0.8f, 0.6f};
    run.config.presentation = {0.0f, maximum_displacement, 0.0f, 0.0f};
    // Columns by source row: p0 at 8, p1 at 16, p2 at 24; state words at 32.
    const std::array<float, kAtoms> p0_values{6.0f, NAN, 3.0f, -1.0f, kEvalInf, 0.5f};
    const std::array<float, kAtoms> p1_values{0.0f, 1.0f, 0.2f, NAN, 2.0f, -3.0f};
    const std::array<float, kAtoms> p2_values{10.0f, 1.0f, NAN, 2.0f, -kEvalInf, 0.0f};
    const std::array<std::uint32_t, kAtoms> states{2, 0, 3, 1, 0xffffffffu, 0x80000000u};
    run.properties.assign(40, 0);
    run.properties[0] = 0x7fc00000u;
    for (std::uint32_t row = 0; row < kAtoms; ++row) {
      run.properties[8 + row] = bits_of(p0_values[row]);
      run.properties[16 + row] = bits_of(p1_values[row]);
      run.properties[24 + row] = bits_of(p2_values[row]);
      run.properties[32 + row] = states[row];
    }
    run.config.property_offsets = {8, 16, 24, 0};
    run.config.attribute_layouts = {1, 1, 1, 0};
    run.config.arena_offsets = {0, 0, 32, 0};
    for (std::uint32_t i = 0; i < kAtoms; ++i) {
      core::AtomGpu atom;
      atom.entity_id = (kAtoms - 1 - i) | 2u << 29;
      atom.color = 0x80402010u;
      run.atoms.push_back(atom);
    }
    run.coordinates.assign(3 * kRows, 0.0f);
    run.results.assign(kOffsetBlock + 3 * kRows, kEvalSentinel);
  }
};

std::uint32_t word(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}

// Expected words by source row 0..5, from the documented rules: colour red
// where the state has bit 1; opacity p1 (fallback 0.2); roughness p1 in
// [0.05, 0.92] (fallback 0.4); specular is Uniform-stage, so 0.8 from the
// material; strength unwritten, 0.6; visible where p0 < 5; softness
// unwritten, 0; radius p0 / 4 (fallback 1); width unwritten, 1.
const std::array<std::uint32_t, kAtoms> kColorWords{
    word(255, 0, 0, 0), word(0, 0, 255, 255), word(255, 0, 0, 51),
    word(0, 0, 255, 51), word(255, 0, 0, 255), word(0, 0, 255, 0)};
const std::array<std::uint32_t, kAtoms> kResponseWords{
    word(13, 204, 153, 0), word(235, 204, 153, 0), word(51, 204, 153, 0),
    word(102, 204, 153, 0), word(235, 204, 153, 0), word(13, 204, 153, 0)};
const std::array<std::uint32_t, kAtoms> kGeometryWords{
    word(0, 0, 255, 64), word(0, 0, 64, 64), word(255, 0, 191, 64),
    word(255, 0, 0, 64), word(0, 0, 64, 64), word(255, 0, 32, 64)};

TEST(VisualEvaluatorModule, CullEntryWritesGeometryAndBoundedOffsetsOnly) {
  LaneFixture fixture(2.0f);
  const auto results = fixture.run.run({shaders::kEvaluateCullVisuals});
  // Offsets by row: length 10 bounded to 2; 1 kept; NaN and -inf give zero;
  // length 2 equals the bound and is kept.
  const std::array<std::array<float, 3>, kAtoms> offsets{
      {{2, 0, 0}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  for (std::uint32_t row = 0; row < kAtoms; ++row) {
    EXPECT_EQ(results[kGeometryRow + row], kGeometryWords[row]) << "row " << row;
    for (std::uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(float_of(results[kOffsetBlock + 3 * row + k]), offsets[row][k])
          << "row " << row << " component " << k;
    }
    EXPECT_EQ(results[kColorRow + row], kEvalSentinel);
    EXPECT_EQ(results[kResponseRow + row], kEvalSentinel);
  }
  // Rows no atom draws are not touched.
  for (std::uint32_t row = kAtoms; row < kRows; ++row) {
    EXPECT_EQ(results[kGeometryRow + row], kEvalSentinel);
  }
}

TEST(VisualEvaluatorModule, ZeroMaximumDisplacementGivesZeroOffsets) {
  LaneFixture fixture(0.0f);
  const auto results = fixture.run.run({shaders::kEvaluateCullVisuals});
  for (std::uint32_t k = 0; k < 3 * kAtoms; ++k) {
    EXPECT_EQ(results[kOffsetBlock + k], 0u) << "word " << k;
  }
}

TEST(VisualEvaluatorModule, ShadingEntryWritesColourAndResponseOfEveryEntity) {
  LaneFixture fixture(2.0f);
  const auto results = fixture.run.run({shaders::kEvaluateAllVisuals});
  for (std::uint32_t row = 0; row < kAtoms; ++row) {
    EXPECT_EQ(results[kColorRow + row], kColorWords[row]) << "row " << row;
    EXPECT_EQ(results[kResponseRow + row], kResponseWords[row]) << "row " << row;
    EXPECT_EQ(results[kGeometryRow + row], kEvalSentinel);
  }
}

TEST(VisualEvaluatorModule, CompactShadingEvaluatesOnlyTheListedEntities) {
  LaneFixture fixture(2.0f);
  fixture.run.visible = {1, 4, 0};  // atoms 1 and 4 (rows 4 and 1); the third is past the count
  fixture.run.instance_count = 2;
  const auto results = fixture.run.run({shaders::kEvaluateCompactVisuals});
  for (std::uint32_t row = 0; row < kAtoms; ++row) {
    const bool listed = row == 4 || row == 1;
    EXPECT_EQ(results[kColorRow + row], listed ? kColorWords[row] : kEvalSentinel) << "row " << row;
  }
}

TEST(VisualEvaluatorModule, ColourAndEmissionLanesFallBackWhenUnwrittenOrUniform) {
  // A program whose colour is a Uniform constant and whose only per-entity
  // output is opacity: the colour lane keeps the record colour.
  cv::VisualProgramBuilder b;
  const auto p0 = built(b.property(property(0)));
  EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor, built(b.color(0, 1, 0, 1))).ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Opacity, p0).ok());
  const cv::VisualProgram program = built(std::move(b).finish());
  EvaluatorRun run;
  run.load(program);
  const std::uint32_t lanes = visual_lane::kColor | visual_lane::kEmission;
  run.config = config_for(program, 2, lanes, 2);
  EXPECT_EQ(run.config.result_layout[1], 1u) << "BaseColor is uniform";
  run.config.material = {0.2f, 0.4f, 0.8f, 0.6f};
  run.properties = {0x7fc00000u, bits_of(0.6f), bits_of(NAN)};
  run.config.property_offsets = {1, 0, 0, 0};
  run.config.attribute_layouts = {1, 0, 0, 0};
  for (std::uint32_t row = 0; row < 2; ++row) {
    core::AtomGpu atom;
    atom.entity_id = row;
    atom.color = 0xff336699u;
    run.atoms.push_back(atom);
  }
  run.coordinates.assign(6, 0.0f);
  run.results.assign(4, kEvalSentinel);
  const auto results = run.run({shaders::kEvaluateAllVisuals});
  EXPECT_EQ(results[0], word(0x99, 0x66, 0x33, 153));
  EXPECT_EQ(results[1], word(0x99, 0x66, 0x33, 51)) << "NaN opacity takes the material's";
  EXPECT_EQ(results[2], 0u) << "unwritten emission is 0";
  EXPECT_EQ(results[3], 0u);
}

// Absent columns (offset 0), temporal or not, give every entity the missing
// value; decoys sit where an offset of 0 would read, and where a temporal
// column keeps its page offset and factor.
TEST(VisualEvaluatorModule, AbsentColumnsGiveEveryEntityItsFallback) {
  constexpr std::uint32_t kEntities = 256;
  for (std::uint32_t temporal : {0u, visual_column::kTemporal, visual_column::kPagedTemporal}) {
    cv::VisualProgramBuilder b;
    const auto p0 = built(b.property(property(0)));
    const std::array<cv::VisualProgramBuilder::Rgba8, 3> stops{
        {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}};
    const auto ramped = built(b.ramp(p0, {0.0f, 0.5f, 1.0f}, stops, {17, 34, 51, 68}));
    EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor, ramped).ok());
    EXPECT_TRUE(b.set_output(cv::VisualOutput::Opacity, p0).ok());
    EXPECT_TRUE(b.set_output(cv::VisualOutput::RadiusScale, p0).ok());
    const cv::VisualProgram program = built(std::move(b).finish());
    EvaluatorRun run;
    run.load(program);
    run.config = config_for(program, kEntities, visual_lane::kColor | visual_lane::kGeometry,
                            kEntities);
    run.config.material = {0.2f, 0.4f, 0.8f, 0.6f};
    run.config.attribute_layouts = {1u | temporal, 0, 0, 0};
    run.config.property_end_offsets = {1, 0, 0, 0};
    run.config.property_alphas = {0.5f, 0, 0, 0};
    run.properties.assign(kEntities + 4, bits_of(0.75f));
    run.properties[0] = bits_of(0.25f);
    for (std::uint32_t row = 0; row < kEntities; ++row) {
      core::AtomGpu atom;
      atom.entity_id = row;
      atom.color = 0xffffffffu;
      run.atoms.push_back(atom);
    }
    run.coordinates.assign(3 * kEntities, 0.0f);
    run.results.assign(2 * kEntities, kEvalSentinel);
    const auto results = run.run({shaders::kEvaluateAllVisuals, shaders::kEvaluateCullVisuals});
    for (std::uint32_t row = 0; row < kEntities; ++row) {
      // The ramp's missing colour, the material's opacity, radius scale 1.
      ASSERT_EQ(results[row], word(17, 34, 51, 51)) << "temporal " << temporal << " row " << row;
      ASSERT_EQ(results[kEntities + row], word(255, 0, 64, 64)) << "row " << row;
    }
  }
}

}  // namespace
}  // namespace vexora::render::testing::visual_evaluator_test

namespace vexora::render::testing::visual_evaluator_test {
namespace {

// The builder's three-stop ramp evaluated per entity: exact end and middle
// colours at and beyond the stops, infinities included, and smooth blends
// strictly between them.
TEST(VisualEvaluatorModule, BuilderRampGivesExactColoursAtAndBeyondItsStops) {
  const std::array<float, 11> values{-kEvalInf, -1.0f, 0.0f,     0.25f, 0.5f, 0.75f,
                                     1.0f,      2.0f,  kEvalInf, NAN,   0.5f};
  const std::array<cv::VisualProgramBuilder::Rgba8, 3> colors{
      {{200, 10, 0, 255}, {0, 100, 0, 128}, {0, 0, 250, 0}}};
  cv::VisualProgramBuilder b;
  const auto p0 = built(b.property(property(0)));
  EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor,
                           built(b.ramp(p0, {0.0f, 0.5f, 1.0f}, colors, {9, 9, 9, 9})))
                  .ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Opacity, built(b.base_opacity())).ok());
  const cv::VisualProgram program = built(std::move(b).finish());
  EvaluatorRun run;
  const std::uint32_t n = static_cast<std::uint32_t>(values.size());
  run.load(program);
  run.config = config_for(program, n, visual_lane::kColor, n);
  run.config.material = {1.0f, 0.4f, 0.8f, 0.6f};
  run.properties = {0x7fc00000u};
  for (std::uint32_t row = 0; row < n; ++row) {
    run.properties.push_back(bits_of(values[row]));
    core::AtomGpu atom;
    atom.entity_id = row;
    run.atoms.push_back(atom);
  }
  run.config.property_offsets = {1, 0, 0, 0};
  run.config.attribute_layouts = {1, 0, 0, 0};
  run.coordinates.assign(3 * n, 0.0f);
  run.results.assign(n, kEvalSentinel);
  const auto results = run.run({shaders::kEvaluateAllVisuals});
  const std::uint32_t first = word(200, 10, 0, 255);
  const std::uint32_t middle = word(0, 100, 0, 255);
  const std::uint32_t last = word(0, 0, 250, 255);
  // Opacity comes from the base opacity (1), so alpha is 255 throughout.
  const std::array<std::uint32_t, 11> exact{first, first, first, 0,    middle, 0,
                                            last,  last,  last,  word(9, 9, 9, 255), middle};
  for (std::uint32_t row = 0; row < n; ++row) {
    if (exact[row] != 0) {
      EXPECT_EQ(results[row], exact[row]) << "value " << values[row];
    }
  }
  // 0.25 is halfway through the lower segment: the smooth blend is the mean.
  EXPECT_NEAR(channel(results[3], 0), 100, 1);
  EXPECT_NEAR(channel(results[3], 1), 55, 1);
  EXPECT_NEAR(channel(results[5], 1), 50, 1);
  EXPECT_NEAR(channel(results[5], 2), 125, 1);
}

}  // namespace
}  // namespace vexora::render::testing::visual_evaluator_test

namespace vexora::render::testing::visual_evaluator_test {
namespace {

// A two-dimensional dispatch (2 x 3 workgroups of 64) covers 384
// invocations: entity id.x + id.y x 2 x 64 reaches each of 300 entities, and
// the invocations beyond the count write nothing.
TEST(VisualEvaluatorModule, TwoDimensionalDispatchReachesEveryEntity) {
  constexpr std::uint32_t kEntities = 300;
  constexpr std::uint32_t kStride = 384;
  cv::VisualProgramBuilder b;
  const auto share = built(b.multiply(built(b.entity_index()), built(b.scalar(1.0f / 300.0f))));
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Opacity, share).ok());
  const cv::VisualProgram program = built(std::move(b).finish());
  EvaluatorRun run;
  run.load(program);
  run.config = config_for(program, kEntities, visual_lane::kColor, kStride);
  for (std::uint32_t i = 0; i < kStride; ++i) {
    core::AtomGpu atom;
    atom.entity_id = i;
    run.atoms.push_back(atom);
  }
  run.coordinates.assign(3 * kStride, 0.0f);
  run.results.assign(kStride, kEvalSentinel);
  run.grid = {2, 3, 1};
  const auto results = run.run({shaders::kEvaluateAllVisuals});
  for (std::uint32_t row = 0; row < kEntities; ++row) {
    ASSERT_NEAR(static_cast<double>(channel(results[row], 3)), row * 255.0 / 300.0, 0.51)
        << "row " << row;
  }
  for (std::uint32_t row = kEntities; row < kStride; ++row) {
    EXPECT_EQ(results[row], kEvalSentinel) << "row " << row;
  }
}

}  // namespace
}  // namespace vexora::render::testing::visual_evaluator_test
