#include "vexora/render/shaders/visual_emission.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>

namespace vexora::render::shaders {

namespace cv = core::visual;
using trevanix::core::err;

namespace {

constexpr std::uint32_t kMagnitude = 0x7fffffffu;
constexpr std::uint32_t kExponentBits = 0x7f800000u;

// The shader's u32(f32) as the interpreter applies it to a payload word:
// toward zero, saturated, NaN reading as 0 (the reference evaluator's rule).
std::uint32_t slot_of(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  if ((bits & kMagnitude) > kExponentBits || value <= 0.0f) return 0;
  if (value >= 4294967295.0f) return 0xffffffffu;
  return static_cast<std::uint32_t>(value);
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08xu", value);
  return text;
}

std::string unsigned_literal(std::uint32_t value) { return std::to_string(value) + "u"; }

// The register an operand byte names; the interpreter clamps to the file.
std::string operand(std::uint8_t index) {
  return "registers[" + std::to_string(std::min<unsigned>(index, 63u)) + "]";
}

std::string scalar_result(const std::string& value) {
  return "vec4<f32>(" + value + ", 0.0, 0.0, 0.0)";
}

std::string call(std::string_view name, std::initializer_list<std::string> arguments) {
  std::string out(name);
  out += '(';
  bool first = true;
  for (const std::string& a : arguments) {
    if (!first) out += ", ";
    out += a;
    first = false;
  }
  out += ')';
  return out;
}

// A word the compiler cannot prove to be zero but that is: the instruction
// count of a program that can be emitted stays below 2^28. Each `shift`
// (28 to 31) gives a zero of its own, so that the operands of one
// instruction stay apart and two masks never cancel (x ^ z ^ z).
std::string opaque_zero(int shift) {
  return "vec4<u32>(visual_config.counts.x >> " + std::to_string(shift) + "u)";
}

// The interpreter's operands and payloads are loads the compiler knows
// nothing of; the unit's registers are values it can see through. WGSL
// leaves arithmetic on NaN and infinities to the implementation, and a
// compiler that sees a known zero lane, a literal, or one register on both
// sides (`a - a`) may fold it (0 x inf to 0, NaN - NaN to 0) where the
// interpreter computes it. So the arithmetic opcodes read their operands,
// and constants are made, through an identity on the bits that the compiler
// cannot see through.
std::string opaque(const std::string& value, int shift) {
  return "bitcast<vec4<f32>>(bitcast<vec4<u32>>(" + value + ") ^ " + opaque_zero(shift) + ")";
}

// The payload as a vector of its raw bits, made at run time (WGSL also
// refuses NaN and infinite constant expressions).
std::string constant(const std::array<float, 4>& data) {
  std::string words;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) words += ", ";
    words += hex(std::bit_cast<std::uint32_t>(data[i]));
  }
  return "bitcast<vec4<f32>>(vec4<u32>(" + words + ") ^ " + opaque_zero(28) + ")";
}

std::string_view unsupported_name(std::uint32_t opcode) {
  switch (static_cast<cv::Opcode>(opcode)) {
    case cv::Opcode::Property: return "property";
    case cv::Opcode::StateTest: return "state";
    default: return {};
  }
}

}  // namespace

std::optional<std::string> emission_refusal(std::span<const cv::Instruction> program) {
  if (program.size() > kMaxEmittedInstructions) {
    return "instruction-limit:" + std::to_string(program.size());
  }
  for (std::size_t i = 0; i < program.size(); ++i) {
    const std::string_view name = unsupported_name(program[i].opcode);
    if (!name.empty()) return "unsupported-opcode:" + std::string(name) + "@" + std::to_string(i);
  }
  return std::nullopt;
}

std::string instruction_expression(const cv::Instruction& instruction) {
  const std::string l = operand(instruction.a);
  const std::string r = operand(instruction.b);
  const std::string t = operand(instruction.c);
  // Operands of the IEEE arithmetic opcodes, hidden from folding.
  const std::string al = "(" + opaque(l, 31) + ")";
  const std::string ar = "(" + opaque(r, 30) + ")";
  const std::string at = "(" + opaque(t, 29) + ")";
  const std::string kind = unsigned_literal(instruction.kind);
  const std::uint32_t slot = slot_of(instruction.data[0]);
  switch (instruction.opcode) {
    case 0: return constant(instruction.data);
    case 1: return call("visual_input", {unsigned_literal(slot), "inputs"});
    case 2: return call("visual_property", {unsigned_literal(slot), "inputs.entity"});
    case 3: return call("visual_parameter", {unsigned_literal(slot)});
    case 4: return call("visual_keep_components", {al + " + " + ar, kind});
    case 5: return call("visual_keep_components", {al + " - " + ar, kind});
    case 6:
      if (instruction.kind == 3) return "vec4<f32>(" + al + ".xyz * " + ar + ".x, 0.0)";
      return call("visual_keep_components", {al + " * " + ar, kind});
    case 7: return scalar_result(call("visual_divide", {l + ".x", r + ".x"}));
    case 8: return scalar_result("bitcast<f32>(bitcast<u32>(" + l + ".x) & 0x7fffffffu)");
    case 9: return scalar_result(call("visual_min", {l + ".x", r + ".x"}));
    case 10: return scalar_result(call("visual_max", {l + ".x", r + ".x"}));
    case 11: return scalar_result(call("visual_clamp", {l + ".x", r + ".x", t + ".x"}));
    case 12: return scalar_result(call("visual_step", {l + ".x", r + ".x"}));
    case 13: return scalar_result(call("visual_smoothstep", {l + ".x", r + ".x", t + ".x"}));
    case 14: return scalar_result(call("visual_sin", {l + ".x"}));
    case 15: return al + " * (1.0 - " + at + ".x) + " + ar + " * " + at + ".x";
    case 16: return call("visual_bool", {call("visual_less", {l + ".x", r + ".x"})});
    case 17: return call("visual_bool", {call("visual_greater", {l + ".x", r + ".x"})});
    case 18:
      return call("visual_bool", {call("visual_truth", {l}) + " && " + call("visual_truth", {r})});
    case 19:
      return call("visual_bool", {call("visual_truth", {l}) + " || " + call("visual_truth", {r})});
    case 20: return call("visual_bool", {"!" + call("visual_truth", {l})});
    case 21: return call("select", {t, r, call("visual_truth", {l})});
    case 22: return scalar_result("dot(" + al + ".xyz, " + ar + ".xyz)");
    case 23: return call("visual_normalize", {al});
    case 24: {
      const std::string mask = hex(std::bit_cast<std::uint32_t>(instruction.data[0]));
      return "vec4<f32>(select(0.0, 1.0, (visual_state_word(inputs.entity) & " + mask +
             ") != 0u))";
    }
    default: return "vec4<f32>(0.0)";
  }
}

std::string straight_line_unit(std::span<const cv::Instruction> program) {
  std::string unit =
      "fn visual_resolve(\n"
      "    inputs: VisualEvaluationInputs,\n"
      "    fallback: VisualFragmentResult,\n"
      ") -> VisualFragmentResult {\n"
      "    if !VISUAL_FRAGMENT_ENABLED || visual_config.counts.z == 0u {\n"
      "        return fallback;\n"
      "    }\n"
      "    var registers: array<vec4f, 64>;\n";
  for (std::size_t i = 0; i < program.size(); ++i) {
    unit += "    registers[" + std::to_string(i) + "] = " + instruction_expression(program[i]) +
            ";\n";
  }
  unit +=
      "    return visual_resolve_registers(&registers, fallback);\n"
      "}\n";
  return unit;
}

namespace {

std::string_view trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

}  // namespace

trevanix::core::Result<std::string, std::string> generated_source(
    std::string_view base, std::span<const cv::Instruction> program) {
  std::string out;
  out.reserve(base.size() + 96 * program.size() + 512);
  std::size_t placeholders = 0;
  for (std::size_t at = 0; at < base.size();) {
    std::size_t end = base.find('\n', at);
    end = end == std::string_view::npos ? base.size() : end + 1;
    const std::string_view line = base.substr(at, end - at);
    at = end;
    const std::string_view content = trimmed(line);
    if (content == kVisualProgramPlaceholder) {
      ++placeholders;
      out += straight_line_unit(program);
    } else if (content != kInterpreterInclude) {
      out += line;
    }
  }
  if (placeholders != 1) {
    return err("the base source carries the line `" + std::string(kVisualProgramPlaceholder) +
               "` " + std::to_string(placeholders) + " times, not once");
  }
  return out;
}

}  // namespace vexora::render::shaders
