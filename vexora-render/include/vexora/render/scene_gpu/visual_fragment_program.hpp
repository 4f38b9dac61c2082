// VisualFragmentProgram: the 2,304-byte uniform copy of a whole program that
// fragment shaders interpret: 64 instruction records (instruction i at index
// i) and then 16 parameter vectors (slot s at index s); unused entries zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#include "vexora/core/representation/visual/program.hpp"

namespace vexora::render {

struct VisualFragmentProgram {
  std::array<core::visual::VisualInstructionGpu, core::visual::kMaxInstructions> instructions{};
  std::array<core::visual::ParameterValue4, core::visual::kMaxParameters> parameters{};

  // The program's instructions and the given parameter values (at most the
  // first sixteen are taken).
  static VisualFragmentProgram of(const core::visual::VisualProgram& program,
                                  std::span<const core::visual::ParameterValue4> values) {
    VisualFragmentProgram block;
    const auto instructions = program.instructions();
    for (std::size_t i = 0; i < instructions.size() && i < block.instructions.size(); ++i) {
      block.instructions[i] = core::visual::VisualInstructionGpu::from(instructions[i]);
    }
    for (std::size_t s = 0; s < values.size() && s < block.parameters.size(); ++s) {
      block.parameters[s] = values[s];
    }
    return block;
  }

  std::array<std::byte, 2304> bytes() const {
    std::array<std::byte, 2304> out;
    std::memcpy(out.data(), this, out.size());
    return out;
  }
};

static_assert(sizeof(VisualFragmentProgram) == 2304);
static_assert(offsetof(VisualFragmentProgram, parameters) == 2048);

}  // namespace vexora::render
