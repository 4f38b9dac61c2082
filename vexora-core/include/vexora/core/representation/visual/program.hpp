// A finished visual program: immutable, its lists shared by reference count
// so copies are cheap; and `program::VisualStyle`, a program with its current
// parameter values, written copy-on-write.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/representation/visual/types.hpp"
#include "vexora/core/storage/handle.hpp"

namespace vexora::core::visual {

// Code 0: a column named by three words.
struct ColumnAttributeRef {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t third = 0;
  friend bool operator==(const ColumnAttributeRef&, const ColumnAttributeRef&) = default;
};
// Code 1: a stored per-atom scalar property.
struct AtomPropertyAttributeRef {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  friend bool operator==(const AtomPropertyAttributeRef&,
                         const AtomPropertyAttributeRef&) = default;
};
// Code 2: a column named by a long word and a word.
struct PagedAttributeRef {
  std::uint64_t key = 0;
  std::uint32_t word = 0;
  friend bool operator==(const PagedAttributeRef&, const PagedAttributeRef&) = default;
};
// The variant index is the code the fingerprint mixes in; the position of a
// reference in a program's list is its property slot.
using VisualAttributeRef =
    std::variant<ColumnAttributeRef, AtomPropertyAttributeRef, PagedAttributeRef>;

// The 32-byte GPU record, little-endian, byte-exact with the WGSL struct.
struct VisualInstructionGpu {
  std::array<std::uint32_t, 4> control{};  // opcode, kind, a | b << 8 | c << 16, stage
  std::array<std::uint32_t, 4> data{};     // raw bits of the data words

  static VisualInstructionGpu from(const Instruction& instruction);
};
static_assert(sizeof(VisualInstructionGpu) == 32);

template <class T>
using SharedArray = std::shared_ptr<const std::vector<T>>;

using ParameterValue4 = std::array<float, 4>;

class VisualProgram {
 public:
  std::span<const Instruction> instructions() const { return *instructions_; }
  std::span<const VisualAttributeRef> attributes() const { return *attributes_; }
  std::span<const AtomPropertyHandle> atom_properties() const { return *atom_properties_; }
  std::span<const ValueKind> parameter_kinds() const { return *parameter_kinds_; }
  std::span<const ParameterValue4> parameter_defaults() const { return *parameter_defaults_; }
  const SharedArray<ParameterValue4>& shared_parameter_defaults() const {
    return parameter_defaults_;
  }
  std::uint64_t owner() const { return owner_; }
  std::uint64_t fingerprint() const { return fingerprint_; }
  float maximum_displacement() const { return maximum_displacement_; }
  std::uint16_t output_mask() const { return output_mask_; }
  const std::array<std::uint8_t, kOutputCount>& output_registers() const {
    return output_registers_;
  }

  // Fails with tag 8 naming the first written output, in slot order, that
  // `supported` lacks.
  trevanix::core::Result<void, VisualError> validate_compatibility(std::uint16_t supported) const;

  // Contents only: floats by value, owner ignored, fingerprint last.
  friend bool operator==(const VisualProgram& x, const VisualProgram& y);

 private:
  friend class VisualProgramBuilder;

  SharedArray<Instruction> instructions_;
  SharedArray<VisualAttributeRef> attributes_;
  SharedArray<AtomPropertyHandle> atom_properties_;
  SharedArray<ValueKind> parameter_kinds_;
  SharedArray<ParameterValue4> parameter_defaults_;
  std::uint64_t owner_ = 0;
  std::uint64_t fingerprint_ = 0;
  float maximum_displacement_ = 0.0f;
  std::uint16_t output_mask_ = 0;
  std::array<std::uint8_t, kOutputCount> output_registers_{};
};

// The fingerprint of a program's contents: 64-bit FNV-1a over whole values.
std::uint64_t program_fingerprint(std::span<const Instruction> instructions,
                                  std::span<const VisualAttributeRef> attributes,
                                  std::span<const ValueKind> parameter_kinds,
                                  std::span<const ParameterValue4> parameter_defaults,
                                  std::uint16_t output_mask,
                                  const std::array<std::uint8_t, kOutputCount>& output_registers,
                                  float maximum_displacement);

namespace program {

class VisualStyle {
 public:
  // Starts from the program's defaults, sharing their array.
  explicit VisualStyle(VisualProgram program)
      : program_(std::move(program)), values_(program_.shared_parameter_defaults()) {}

  const VisualProgram& program() const { return program_; }
  std::span<const ParameterValue4> values() const { return *values_; }

  // Writes one slot; copies the values first when another holder shares
  // them. A failure leaves the values unchanged.
  trevanix::core::Result<void, VisualError> set_parameter(std::uint64_t owner, std::uint8_t slot,
                                                          ValueKind kind,
                                                          const ParameterValue4& value);

 private:
  VisualProgram program_;
  SharedArray<ParameterValue4> values_;
};

}  // namespace program
}  // namespace vexora::core::visual
