/*
 * Provides what a finished visual program needs after it is built: packing of instructions for the
 * GPU, a check against the outputs a drawable supports, equality, and a content hash. The hash is
 * taken by the builder when it freezes a program and stored there; equality compares the contents
 * and that stored value. A style keeps a program together with its own parameter values, which it
 * may share with other holders until it first changes one.
 */
#include "vexora/core/representation/visual/program.hpp"

#include <bit>

#include "trevanix/query/execution/fingerprint.hpp"
#include "vexora/core/representation/visual/builder.hpp"

namespace vexora::core::visual {

using trevanix::core::err;

// Packs the three operand indices into one word, a in the lowest byte: a = 1, b = 2, c = 3 gives
// 0x00030201. evaluate_instruction unpacks the same layout, so the two must change together.
VisualInstructionGpu VisualInstructionGpu::from(const Instruction& instruction) {
  VisualInstructionGpu record;
  record.control = {instruction.opcode, instruction.kind,
                    static_cast<std::uint32_t>(instruction.a) |
                        (static_cast<std::uint32_t>(instruction.b) << 8) |
                        (static_cast<std::uint32_t>(instruction.c) << 16),
                    instruction.stage};
  for (std::size_t i = 0; i < 4; ++i) {
    // Copies the bits, not the value, because a data word may hold a raw mask that a numeric
    // conversion would destroy.
    record.data[i] = std::bit_cast<std::uint32_t>(instruction.data[i]);
  }
  return record;
}

// Reports the first output, in slot order, that the program writes and the given mask lacks.
// Supported outputs that the program leaves unwritten are no error.
trevanix::core::Result<void, VisualError> VisualProgram::validate_compatibility(
    std::uint16_t supported) const {
  for (std::size_t slot = 0; slot < kOutputCount; ++slot) {
    auto output = static_cast<VisualOutput>(slot);
    if ((output_mask_ & output_bit(output)) != 0 && (supported & output_bit(output)) == 0) {
      return err(VisualError(VisualError::Tag::UnsupportedOutput, output));
    }
  }
  return {};
}

namespace {

bool same_instruction(const Instruction& x, const Instruction& y) {
  return x.opcode == y.opcode && x.kind == y.kind && x.stage == y.stage && x.a == y.a &&
         x.b == y.b && x.c == y.c && x.data == y.data;  // float compare: NaN unequal, -0 == 0
}

template <class T, class Same>
bool same_lists(std::span<const T> x, std::span<const T> y, Same same) {
  // Must come first, since the loop indexes y by the length of x.
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!same(x[i], y[i])) return false;
  }
  return true;
}

}  // namespace

// The owner is left out, so two separately built programs with the same contents can be equal,
// although set_parameter still tells their owners apart. Atom properties are compared here but are
// not part of the fingerprint.
bool operator==(const VisualProgram& x, const VisualProgram& y) {
  auto equal = [](const auto& p, const auto& q) { return p == q; };
  return same_lists(x.instructions(), y.instructions(), same_instruction) &&
         x.output_mask_ == y.output_mask_ && x.output_registers_ == y.output_registers_ &&
         same_lists(x.attributes(), y.attributes(), equal) &&
         same_lists(x.atom_properties(), y.atom_properties(), equal) &&
         same_lists(x.parameter_kinds(), y.parameter_kinds(), equal) &&
         same_lists(x.parameter_defaults(), y.parameter_defaults(), equal) &&
         x.maximum_displacement_ == y.maximum_displacement_ && x.fingerprint_ == y.fingerprint_;
}

// Feeds the fields to the encoder in a fixed order, so reordering, adding or dropping one changes
// the resulting hashes. Registers of unwritten outputs are hashed too, and so are operand bytes
// the opcode does not use.
std::uint64_t program_fingerprint(std::span<const Instruction> instructions,
                                  std::span<const VisualAttributeRef> attributes,
                                  std::span<const ValueKind> parameter_kinds,
                                  std::span<const ParameterValue4> parameter_defaults,
                                  std::uint16_t output_mask,
                                  const std::array<std::uint8_t, kOutputCount>& output_registers,
                                  float maximum_displacement) {
  trevanix::query::Encoder fnv;
  auto floats = [&fnv](const std::array<float, 4>& words) {
    // Hashes the bits, so 0.0 and -0.0 count as different here although same_instruction treats
    // them as equal.
    for (float w : words) fnv.whole(std::bit_cast<std::uint32_t>(w));
  };
  for (const Instruction& i : instructions) {
    fnv.whole(i.opcode);
    fnv.whole(i.kind);
    fnv.whole(i.stage);
    fnv.whole(i.a);
    fnv.whole(i.b);
    fnv.whole(i.c);
    floats(i.data);
  }
  for (const VisualAttributeRef& reference : attributes) {
    // The alternative's index goes in ahead of its fields, so that references of different types
    // holding the same numbers do not feed the same sequence.
    fnv.whole(reference.index());
    if (const auto* column = std::get_if<ColumnAttributeRef>(&reference)) {
      fnv.whole(column->first);
      fnv.whole(column->second);
      fnv.whole(column->third);
    } else if (const auto* property = std::get_if<AtomPropertyAttributeRef>(&reference)) {
      fnv.whole(property->index);
      fnv.whole(property->generation);
    } else if (const auto* paged = std::get_if<PagedAttributeRef>(&reference)) {
      fnv.whole(paged->key);
      fnv.whole(paged->word);
    }
  }
  for (ValueKind kind : parameter_kinds) fnv.whole(static_cast<std::uint8_t>(kind));
  for (const ParameterValue4& value : parameter_defaults) floats(value);
  fnv.whole(output_mask);
  for (std::uint8_t r : output_registers) fnv.whole(r);
  fnv.whole(std::bit_cast<std::uint32_t>(maximum_displacement));
  return fnv.state;
}

namespace program {

// Owner, slot range and exact kind must all match. Every check precedes the write, so a refused
// call leaves the current values alone.
trevanix::core::Result<void, VisualError> VisualStyle::set_parameter(
    std::uint64_t owner, std::uint8_t slot, ValueKind kind, const ParameterValue4& value) {
  std::span<const ValueKind> kinds = program_.parameter_kinds();
  if (owner != program_.owner() || slot >= kinds.size() || kinds[slot] != kind) {
    return err(VisualError(VisualError::Tag::ParameterMismatch));
  }
  // All four words must be finite, including those that a kind with fewer components does not use.
  for (float word : value) {
    if (!is_finite_bits(word)) return err(VisualError(VisualError::Tag::NonFinite));
  }
  // With other holders present the array is cloned first, so they keep seeing the old values. A
  // sole holder writes in place and avoids the copy.
  if (values_.use_count() != 1) {
    values_ = std::make_shared<std::vector<ParameterValue4>>(*values_);
  }
  // The array is ours alone now, and every shared array is made as a mutable
  // vector (see the builder's freeze), so writing through it is sound.
  const_cast<std::vector<ParameterValue4>&>(*values_)[slot] = value;
  return {};
}

}  // namespace program
}  // namespace vexora::core::visual
