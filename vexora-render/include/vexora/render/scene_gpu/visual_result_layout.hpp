// The layout of a program's per-entity result lanes for a row stride r: the
// lane mask, the mask of outputs folded on the host, the word where the
// offset lane begins and r; and the number of result words it needs.
#pragma once

#include <array>
#include <bit>
#include <optional>
#include <cstdint>

#include "vexora/core/representation/visual/program.hpp"
#include "vexora/render/scene_gpu/visual_config.hpp"

namespace vexora::render {

inline std::uint32_t saturate_u32(std::uint64_t value) {
  return value > 0xffffffffull ? 0xffffffffu : static_cast<std::uint32_t>(value);
}

// The stage of the instruction that computes `output`, when the program
// declares it and its register names an instruction.
inline std::optional<std::uint8_t> visual_output_stage(const core::visual::VisualProgram& program,
                                                       std::size_t output) {
  if ((program.output_mask() & (1u << output)) == 0) return std::nullopt;
  const std::uint8_t reg = program.output_registers()[output];
  const auto instructions = program.instructions();
  if (reg >= instructions.size()) return std::nullopt;
  return instructions[reg].stage;
}

inline std::array<std::uint32_t, 4> result_layout(const core::visual::VisualProgram& program,
                                                  std::uint64_t row_stride) {
  // Lane of each output, by output index.
  constexpr std::array<std::uint32_t, core::visual::kOutputCount> kLane{
      visual_lane::kColor,    visual_lane::kColor,    visual_lane::kEmission,
      visual_lane::kResponse, visual_lane::kResponse, visual_lane::kResponse,
      visual_lane::kGeometry, visual_lane::kGeometry, visual_lane::kGeometry,
      visual_lane::kGeometry, visual_lane::kOffset};
  std::uint32_t lanes = 0;
  std::uint32_t uniform = 0;
  for (std::size_t output = 0; output < core::visual::kOutputCount; ++output) {
    const auto stage = visual_output_stage(program, output);
    if (stage == 1) lanes |= kLane[output];
    if (stage == 0) uniform |= 1u << output;
  }
  const std::uint64_t packed = static_cast<std::uint64_t>(std::popcount(lanes & 15u));
  // packed <= 4, so the product fits in 64 bits.
  const std::uint32_t offset_base =
      (lanes & visual_lane::kOffset) != 0 ? saturate_u32(packed * row_stride) : kVisualMissing;
  return {lanes, uniform, offset_base, saturate_u32(row_stride)};
}

// Words the results buffer must hold for `layout` (saturating at
// 0xFFFFFFFF): one per row for each packed lane, three with the offset lane.
inline std::uint32_t result_words(const std::array<std::uint32_t, 4>& layout) {
  const std::uint64_t rows = layout[3];
  std::uint64_t words = static_cast<std::uint64_t>(std::popcount(layout[0] & 15u)) * rows;
  if ((layout[0] & visual_lane::kOffset) != 0) words += 3 * rows;
  return saturate_u32(words);
}

}  // namespace vexora::render
