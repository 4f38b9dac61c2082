/*
 * Holds the tables and wording that the visual-program code shares: names of stages and outputs,
 * the number of operands per opcode, and the message for each error. The tables are indexed by
 * numeric value, so their order must follow the enumerators and opcode numbers. Values outside a
 * table get a fixed answer instead of an out-of-bounds read.
 */
#include "vexora/core/representation/visual/types.hpp"

namespace vexora::core::visual {

namespace types {

// Atomic, so threads that increment it at the same time do not receive the same number.
std::atomic<std::uint64_t> NEXT_PROGRAM_OWNER{1};

std::string_view debug_name(VisualStage stage) {
  switch (stage) {
    case VisualStage::Uniform:
      return "Uniform";
    case VisualStage::Entity:
      return "Entity";
    case VisualStage::Fragment:
      return "Fragment";
  }
  // Reached only by a value that is none of the enumerators, as a cast from an integer can
  // produce.
  return "Uniform";
}

}  // namespace types

std::string_view debug_name(VisualOutput output) {
  static constexpr std::array<std::string_view, kOutputCount> kNames = {
      "BaseColor",  "Opacity",          "Emission",    "Roughness",
      "Specular",   "MaterialStrength", "Visibility",  "SilhouetteSoftness",
      "RadiusScale", "WidthScale",      "PositionOffset"};
  auto slot = static_cast<std::size_t>(output);
  return slot < kNames.size() ? kNames[slot] : std::string_view("BaseColor");
}

// The builder's finish relies on these counts to find live instructions and renumber operands. A
// count too low would let it drop an instruction that is still read. Positions match the opcode
// cases in evaluate_instruction: entry 21, Select, reads three. Unknown opcodes count as reading
// none.
std::uint32_t operand_count(std::uint32_t opcode) {
  static constexpr std::array<std::uint8_t, kOpcodeCount> kCounts = {
      0, 0, 0, 0,           // Constant, Input, Property, Parameter
      2, 2, 2, 2,           // Add, Subtract, Multiply, Divide
      1, 2, 2, 3, 2, 3, 1,  // Abs, Min, Max, Clamp, Step, SmoothStep, Sin
      3, 2, 2, 2, 2, 1,     // Mix, Less, Greater, And, Or, Not
      3, 2, 1, 0};          // Select, Dot, Normalize, StateTest
  return opcode < kCounts.size() ? kCounts[opcode] : 0;
}

std::string VisualError::text() const {
  // Only messages that name an output use output_, for example "visual output Opacity is already
  // assigned".
  auto with_output = [this](std::string_view before, std::string_view after) {
    std::string out(before);
    out += debug_name(output_);
    out += after;
    return out;
  };
  switch (tag_) {
    case Tag::ForeignExpression:
      return "expression belongs to another visual-program builder";
    case Tag::InstructionLimit:
      // The limits in these messages are plain text, so a changed limit needs its wording changed
      // as well.
      return "visual program exceeds its 64-instruction limit";
    case Tag::AtomPropertyLimit:
      return "visual program references more than four atom properties";
    case Tag::ParameterLimit:
      return "visual program declares more than sixteen parameters";
    case Tag::NonFinite:
      return "visual constants and parameter values must be finite";
    case Tag::BadRange:
      return "visual range must be finite and strictly increasing";
    case Tag::NoOutput:
      return "visual program must write at least one output";
    case Tag::OutputAssigned:
      return with_output("visual output ", " is already assigned");
    case Tag::UnsupportedOutput:
      return with_output("visual output ", " is unsupported by this drawable");
    case Tag::ParameterMismatch:
      return "visual parameter does not belong to this program";
    case Tag::PagedColumns:
      return "paged visual columns must be bound exactly once with matching keys";
    case Tag::FragmentGeometry:
      return with_output("visual output ", " depends on fragment-only inputs");
    case Tag::MalformedStream:
      return "visual program instruction stream is malformed";
  }
  return "visual program instruction stream is malformed";
}

}  // namespace vexora::core::visual
