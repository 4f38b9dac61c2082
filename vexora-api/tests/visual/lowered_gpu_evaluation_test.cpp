// A lowered colour ramp run by the GPU visual-program evaluator on lavapipe
// gives, per entity, the colour word of the host's reference evaluator:
// values at and beyond both ends, on both sides of the middle stop, between
// the stops, infinite and missing, for domains of three scales. The ends and
// the middle give the palette's stops exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vexora/api/color.hpp"
#include "vexora/api/visual/native.hpp"
#include "vexora/core/representation/visual/evaluator.hpp"
#include "vexora/render/scene_gpu/visual_property_table.hpp"
#include "visual/style_builders.hpp"
#include "visual_module_support.hpp"

namespace vexora::api::visual {
namespace {

using namespace test;  // NOLINT: tree builders
namespace cv = core::visual;
namespace rt = render::testing;

constexpr std::uint32_t kSentinel = 0xdeadbeefu;
constexpr std::uint32_t kRecordColor = 0x40302010u;
constexpr std::uint32_t kFirstValue = 2;  // the arena's missing word, then one spare
constexpr float kInf = std::numeric_limits<float>::infinity();

// The colour of one entity by the host evaluator and the colour lane's rule:
// the BaseColor register, the record colour where it is not finite.
cv::Register reference_color(const rt::EvaluatorRun& run, const cv::VisualProgram& program,
                             std::uint32_t row) {
  cv::EvaluationInputs inputs;
  for (std::size_t c = 0; c < 4; ++c) {
    inputs.base_color[c] = static_cast<float>((kRecordColor >> (8 * c)) & 0xffu) / 255.0f;
  }
  inputs.entity = row;
  cv::EvaluationEnvironment environment;
  environment.material = run.config.material;
  environment.parameters = run.parameters;
  environment.properties = run.properties;
  environment.property_offsets = run.config.property_offsets;
  environment.attribute_layouts = run.config.attribute_layouts;
  environment.state_offset = run.config.arena_offsets[2];
  cv::RegisterFile registers{};
  for (std::size_t i = 0; i < run.instructions.size(); ++i) {
    registers[i] = cv::evaluate_instruction(run.instructions[i], inputs, environment, registers);
  }
  return cv::visual_finite_or(registers[program.output_registers()[0]], inputs.base_color);
}

// Whether the GPU's byte is the reference channel packed. The other rounding
// is allowed only where the reference lies within a few ulps of a half step:
// there the last bits of the device's own multiply and add decide (a mix of
// 76 and 221 at 0.5 is 148.5 exactly).
bool channel_matches(std::uint32_t byte, float reference) {
  const std::uint32_t nearest = rt::unorm8(reference);
  if (byte == nearest) return true;
  const float scaled = 255.0f * std::min(std::max(reference, 0.0f), 1.0f);
  const float half = std::floor(scaled) + 0.5f;
  return std::fabs(scaled - half) <= 1e-4f &&
         (byte == static_cast<std::uint32_t>(std::floor(scaled)) ||
          byte == static_cast<std::uint32_t>(std::floor(scaled)) + 1);
}

// The colour word: rgb from the colour, and, the opacity being a uniform
// output, the base opacity.
bool word_matches(std::uint32_t word, const cv::Register& color, float opacity) {
  return channel_matches(rt::channel(word, 0), color[0]) &&
         channel_matches(rt::channel(word, 1), color[1]) &&
         channel_matches(rt::channel(word, 2), color[2]) &&
         rt::channel(word, 3) == rt::unorm8(opacity);
}

std::uint32_t stop_word(const Color& stop) {
  // Ramp stops enter as channel / 255; the lane carries the base opacity.
  return std::uint32_t{stop.r} | std::uint32_t{stop.g} << 8 | std::uint32_t{stop.b} << 16 |
         255u << 24;
}

TEST(LoweredGpuEvaluation, ColourRampMatchesTheHostEvaluatorAcrossItsDomain) {
  struct Case {
    const char* palette;
    float low;
    float high;
  };
  const std::vector<Case> cases = {{"viridis", 0.0f, 1.0f},
                                   {"coolwarm", -2.0f, 6.0f},
                                   {"plasma", -1500.0f, 250000.0f}};
  const Color missing{10, 20, 30, 40};
  native::Bindings bindings;
  bindings.properties.emplace("b_factor", core::AtomPropertyHandle{core::RawHandle{3, 1}});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.palette) + " over [" + std::to_string(c.low) + ", " +
                 std::to_string(c.high) + "]");
    auto lowered = native::lower(style(ramp(prop("b_factor"), c.palette, c.low, c.high, missing)),
                                 {}, {}, bindings, StructureId{1});
    ASSERT_TRUE(lowered.ok()) << lowered.error().text();
    const cv::VisualProgram& program = lowered.value().program();
    ASSERT_EQ(program.instructions()[program.output_registers()[0]].stage, 1u)
        << "the ramp must be evaluated per entity";

    const float middle =
        static_cast<float>((static_cast<double>(c.low) + static_cast<double>(c.high)) / 2.0);
    const std::vector<float> values = {
        -kInf,
        c.low - (c.high - c.low),
        c.low,
        std::nextafter(c.low, kInf),
        c.low + (middle - c.low) / 4.0f,
        c.low + (middle - c.low) / 2.0f,
        std::nextafter(middle, -kInf),
        middle,
        std::nextafter(middle, kInf),
        middle + (c.high - middle) * 0.3f,
        middle + (c.high - middle) * 0.75f,
        std::nextafter(c.high, -kInf),
        c.high,
        c.high + 1.0f,
        kInf,
        std::numeric_limits<float>::quiet_NaN(),
    };
    const auto entities = static_cast<std::uint32_t>(values.size());

    rt::EvaluatorRun run;
    run.load(program);
    run.config = rt::config_for(program, entities, render::visual_lane::kColor, entities);
    run.config.material = {1.0f, 0.5f, 0.5f, 0.0f};
    run.config.property_offsets = {kFirstValue, 0, 0, 0};
    run.config.attribute_layouts = {1, 0, 0, 0};  // one float per entity
    run.config.arena_offsets = {0, 0, cv::kNoStateWords, 0};
    run.properties.assign(kFirstValue + entities, 0);
    run.properties[0] = render::kVisualMissingWord;
    for (std::uint32_t row = 0; row < entities; ++row) {
      run.properties[kFirstValue + row] = std::bit_cast<std::uint32_t>(values[row]);
      core::AtomGpu atom;
      atom.entity_id = row;
      atom.color = kRecordColor;
      run.atoms.push_back(atom);
    }
    run.coordinates.assign(3 * std::size_t{entities}, 0.0f);
    run.results.assign(entities, kSentinel);
    const std::vector<std::uint32_t> gpu = run.run({render::shaders::kEvaluateAllVisuals});

    for (std::uint32_t row = 0; row < entities; ++row) {
      const cv::Register reference = reference_color(run, program, row);
      EXPECT_TRUE(word_matches(gpu[row], reference, run.config.material[0]))
          << "value " << values[row] << ": GPU " << std::hex << gpu[row] << ", host "
          << rt::pack_unorm(reference[0], reference[1], reference[2], run.config.material[0]);
    }

    // The ends and the middle are the palette's stops exactly, beyond the
    // ends too; a missing value draws the missing colour.
    const auto stops = palette(c.palette);
    ASSERT_TRUE(stops.ok());
    const auto word_of = [&](float value) {
      for (std::uint32_t row = 0; row < entities; ++row) {
        if (std::bit_cast<std::uint32_t>(values[row]) == std::bit_cast<std::uint32_t>(value)) {
          return gpu[row];
        }
      }
      ADD_FAILURE() << "no entity holds " << value;
      return kSentinel;
    };
    for (const float v : {-kInf, c.low - (c.high - c.low), c.low}) {
      EXPECT_EQ(word_of(v), stop_word(stops.value()[0])) << v;
    }
    EXPECT_EQ(word_of(middle), stop_word(stops.value()[1]));
    for (const float v : {c.high, c.high + 1.0f, kInf}) {
      EXPECT_EQ(word_of(v), stop_word(stops.value()[2])) << v;
    }
    EXPECT_EQ(gpu[entities - 1], rt::pack_unorm(10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f));
  }
}

}  // namespace
}  // namespace vexora::api::visual
