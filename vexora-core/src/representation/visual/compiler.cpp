// `finish`: validates the outputs, drops instructions no output reaches,
// renumbers the survivors densely and freezes the program.
#include <array>
#include <memory>

#include "vexora/core/representation/visual/builder.hpp"

namespace vexora::core::visual {

using trevanix::core::err;

namespace {

// Every shared array is made as a mutable vector so that a sole holder may
// later write through it (parameter values, copy-on-write).
template <class T>
SharedArray<T> freeze(std::vector<T>&& list) {
  // A moved vector keeps its capacity, so spare room is given up here, before the array settles
  // into shared storage.
  list.shrink_to_fit();
  return std::make_shared<std::vector<T>>(std::move(list));
}

// Marks a dropped instruction in the renumbering table. A kept number cannot equal it, because a
// program holds at most 64 instructions.
constexpr std::uint8_t kDead = 0xFF;

}  // namespace

// Callable on an expiring builder only, since success moves its lists into the program. All checks
// come before the first write, so an error return leaves the instruction list and output registers
// as they were.
VisualResult<VisualProgram> VisualProgramBuilder::finish() && {
  if (output_mask_ == 0) return err(VisualError(VisualError::Tag::NoOutput));
  for (VisualOutput output :
       {VisualOutput::RadiusScale, VisualOutput::WidthScale, VisualOutput::PositionOffset}) {
    if ((output_mask_ & output_bit(output)) == 0) continue;
    std::uint8_t r = output_registers_[static_cast<std::size_t>(output)];
    if (r >= instructions_.size()) return err(VisualError(VisualError::Tag::MalformedStream));
    // These three outputs may not come from a fragment-stage result. The test reads the stage
    // recorded on the output's own instruction and does not walk its operands.
    if (instructions_[r].stage == static_cast<std::uint8_t>(types::VisualStage::Fragment)) {
      return err(VisualError(VisualError::Tag::FragmentGeometry, output));
    }
  }

  std::array<bool, kMaxInstructions> live{};
  for (std::size_t slot = 0; slot < kOutputCount; ++slot) {
    if ((output_mask_ & (1u << slot)) == 0) continue;
    std::uint8_t r = output_registers_[slot];
    if (r >= instructions_.size()) return err(VisualError(VisualError::Tag::MalformedStream));
    live[r] = true;
  }
  // One backward pass is enough because operands have lower indices than their reader. If output
  // register 4 reads 2 and 2 reads 0, visiting 4 marks 2 before the loop gets there, and 2 then
  // marks 0; 1 and 3 stay dead.
  for (std::size_t i = instructions_.size(); i-- > 0;) {
    if (!live[i]) continue;
    const Instruction& instruction = instructions_[i];
    std::array<std::uint8_t, 3> operands = {instruction.a, instruction.b, instruction.c};
    for (std::uint32_t k = 0; k < operand_count(instruction.opcode); ++k) {
      // Operands always precede their reader; anything else is corrupt.
      if (operands[k] >= i) return err(VisualError(VisualError::Tag::MalformedStream));
      live[operands[k]] = true;
    }
  }

  // Survivors are numbered in their old order, so operands still precede readers: live 0, 2 and 4
  // become 0, 1 and 2.
  std::array<std::uint8_t, kMaxInstructions> renumbered{};
  renumbered.fill(kDead);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < instructions_.size(); ++i) {
    if (live[i]) renumbered[i] = static_cast<std::uint8_t>(kept++);
  }
  for (std::size_t i = 0; i < instructions_.size(); ++i) {
    if (!live[i]) continue;
    Instruction instruction = instructions_[i];
    std::uint32_t used = operand_count(instruction.opcode);
    // Only operands the opcode reads are mapped, since liveness was traced through those alone. An
    // unused operand byte keeps its old value.
    if (used > 0) instruction.a = renumbered[instruction.a];
    if (used > 1) instruction.b = renumbered[instruction.b];
    if (used > 2) instruction.c = renumbered[instruction.c];
    // Compacting in place works because a new number is never above the old one, so this write
    // cannot hit an instruction still to be read.
    instructions_[renumbered[i]] = instruction;
  }
  instructions_.resize(kept);
  for (std::size_t slot = 0; slot < kOutputCount; ++slot) {
    if ((output_mask_ & (1u << slot)) != 0) {
      output_registers_[slot] = renumbered[output_registers_[slot]];
    }
  }

  VisualProgram program;
  // Must run before the moves below, which empty the lists, and after the renumbering, so that
  // unreachable instructions have no effect on the hash.
  program.fingerprint_ =
      program_fingerprint(instructions_, attributes_, parameter_kinds_, parameter_values_,
                          output_mask_, output_registers_, maximum_displacement_);
  program.instructions_ = freeze(std::move(instructions_));
  program.attributes_ = freeze(std::move(attributes_));
  program.atom_properties_ = freeze(std::move(atom_properties_));
  program.parameter_kinds_ = freeze(std::move(parameter_kinds_));
  program.parameter_defaults_ = freeze(std::move(parameter_values_));
  program.owner_ = owner_;
  program.maximum_displacement_ = maximum_displacement_;
  program.output_mask_ = output_mask_;
  program.output_registers_ = output_registers_;
  return program;
}

}  // namespace vexora::core::visual
