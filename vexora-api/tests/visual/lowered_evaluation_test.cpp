// A lowered style evaluated by the reference evaluator: a colour ramp over a
// property column that is absent (offset 0) draws the style's missing colour
// for every entity, temporal column or not, whatever the arena holds.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "vexora/api/visual/native.hpp"
#include "vexora/core/representation/visual/evaluator.hpp"
#include "visual/style_builders.hpp"

namespace vexora::api::visual {
namespace {

using namespace test;  // NOLINT: tree builders
namespace cv = core::visual;

TEST(LoweredEvaluation, AbsentRampColumnDrawsTheMissingColourForEveryEntity) {
  native::Bindings bindings;
  bindings.properties.emplace("b_factor", core::AtomPropertyHandle{core::RawHandle{3, 1}});
  const VisualStyle ramped =
      style(ramp(prop("b_factor"), "coolwarm", 0, 1, Color{10, 20, 30, 40}));
  auto lowered = native::lower(ramped, {}, {}, bindings, StructureId{1});
  ASSERT_TRUE(lowered.ok()) << lowered.error().text();
  const cv::VisualProgram& program = lowered.value().program();
  const std::uint8_t color_register = program.output_registers()[0];

  // Decoys wherever an offset of 0 could read: the first words, and the
  // page offset and factor a temporal column keeps before its start.
  const std::vector<std::uint32_t> arena(300, std::bit_cast<std::uint32_t>(0.25f));
  for (std::uint32_t temporal : {0u, 1u << 16, 1u << 17}) {
    cv::EvaluationEnvironment environment;
    environment.properties = arena;
    environment.attribute_layouts = {1u | temporal, 0, 0, 0};
    environment.property_end_offsets = {1, 0, 0, 0};
    environment.property_alphas = {0.5f, 0, 0, 0};
    environment.parameters = lowered.value().values();
    for (std::uint32_t entity = 0; entity < 256; ++entity) {
      cv::EvaluationInputs inputs;
      inputs.entity = entity;
      cv::RegisterFile registers{};
      const auto instructions = program.instructions();
      for (std::size_t i = 0; i < instructions.size(); ++i) {
        registers[i] = cv::evaluate_instruction(cv::VisualInstructionGpu::from(instructions[i]),
                                                inputs, environment, registers);
      }
      ASSERT_EQ(registers[color_register],
                (cv::Register{10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f}))
          << "temporal " << temporal << " entity " << entity;
    }
  }
}

}  // namespace
}  // namespace vexora::api::visual
