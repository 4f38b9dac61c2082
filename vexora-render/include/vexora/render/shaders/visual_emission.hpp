// Straight-line emission of visual programs: which programs qualify, the WGSL
// unit that evaluates one program without a loop, and the "generated" source
// made from a base source that carries the visual-program placeholder.
//
// The unit must give the interpreter's results bit for bit, so every
// expression calls the same evaluator functions the interpreter's switch
// calls, with the opcode, value kind, operands and payload written in as
// literals.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "trevanix/core/result.hpp"
#include "vexora/core/representation/visual/types.hpp"

namespace vexora::render::shaders {

// The line of a base source that the unit replaces, and the interpreter
// include that a generated source drops so that the unit's `visual_resolve`
// is the only one.
inline constexpr std::string_view kVisualProgramPlaceholder = "// {{visual_program}}";
inline constexpr std::string_view kInterpreterInclude = "#include \"visual/interpreter.wgsl\"";

// The mode text of an accepted program.
inline constexpr std::string_view kStraightLineMode = "emitted-straight-line";
inline constexpr std::size_t kMaxEmittedInstructions = 64;

// The refusal of a program that cannot be emitted ("instruction-limit:65",
// "unsupported-opcode:property@3"), or none when it can.
std::optional<std::string> emission_refusal(std::span<const core::visual::Instruction> program);

// The WGSL expression computing instruction `instruction` from
// `registers[...]` and `inputs`.
std::string instruction_expression(const core::visual::Instruction& instruction);

// The unit: a `visual_resolve` with one statement per instruction.
std::string straight_line_unit(std::span<const core::visual::Instruction> program);

// `base` with its placeholder line replaced by the unit of `program` and its
// interpreter include line removed; every other byte unchanged. Fails when
// the base does not carry the placeholder line exactly once. The program
// must be one that emission_refusal accepts.
trevanix::core::Result<std::string, std::string> generated_source(
    std::string_view base, std::span<const core::visual::Instruction> program);

}  // namespace vexora::render::shaders
