// The vocabulary of visual programs: value kinds, evaluation stages, output
// slots, opcodes, the host instruction record, the builder's typed handles and
// the error every visual-program operation returns.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "vexora/core/storage/error.hpp"

namespace vexora::core::visual {

enum class ValueKind : std::uint8_t { Scalar = 0, Color = 1, Bool = 2, Vector = 3 };

namespace types {
// Ordered: an instruction's stage is the largest among its operands'.
enum class VisualStage : std::uint8_t { Uniform = 0, Entity = 1, Fragment = 2 };
std::string_view debug_name(VisualStage stage);
}  // namespace types

enum class VisualOutput : std::uint8_t {
  BaseColor = 0,
  Opacity = 1,
  Emission = 2,
  Roughness = 3,
  Specular = 4,
  MaterialStrength = 5,
  Visibility = 6,
  SilhouetteSoftness = 7,
  RadiusScale = 8,
  WidthScale = 9,
  PositionOffset = 10,
};
inline constexpr std::size_t kOutputCount = 11;
inline constexpr std::uint16_t output_bit(VisualOutput output) {
  return static_cast<std::uint16_t>(1u << static_cast<unsigned>(output));
}
std::string_view debug_name(VisualOutput output);

enum class Opcode : std::uint32_t {
  Constant = 0,
  Input = 1,
  Property = 2,
  Parameter = 3,
  Add = 4,
  Subtract = 5,
  Multiply = 6,
  Divide = 7,
  Abs = 8,
  Min = 9,
  Max = 10,
  Clamp = 11,
  Step = 12,
  SmoothStep = 13,
  Sin = 14,
  Mix = 15,
  Less = 16,
  Greater = 17,
  And = 18,
  Or = 19,
  Not = 20,
  Select = 21,
  Dot = 22,
  Normalize = 23,
  StateTest = 24,
};
inline constexpr std::uint32_t kOpcodeCount = 25;
// How many operand registers (a, then b, then c) an opcode reads; 0 for a
// code outside the table.
std::uint32_t operand_count(std::uint32_t opcode);

// Renderer inputs read by the `Input` opcode, by slot.
enum class InputSlot : std::uint32_t {
  BaseColor = 0,
  BaseOpacity = 1,
  Time = 2,
  LocalPosition = 3,
  WorldPosition = 4,
  Normal = 5,
  ViewDirection = 6,
  CameraDistance = 7,
  EntityIndex = 8,
  BaseRoughness = 9,
  BaseSpecular = 10,
  BaseMaterialStrength = 11,
};
inline constexpr std::uint32_t kInputCount = 12;

struct Instruction {
  std::uint32_t opcode = 0;
  std::array<float, 4> data{};  // unused words are 0
  std::uint8_t stage = 0;
  std::uint8_t kind = 0;
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  std::uint8_t c = 0;
};

inline constexpr std::size_t kMaxInstructions = 64;
inline constexpr std::size_t kMaxAtomProperties = 4;
inline constexpr std::size_t kMaxParameters = 16;

namespace types {
// A value produced by one builder: its owner id and register. The kind lives
// in the type only; one distinct type per kind keeps operands apart.
template <ValueKind K>
struct Handle {
  std::uint64_t owner = 0;
  std::uint8_t register_index = 0;
  friend bool operator==(const Handle&, const Handle&) = default;
};
using ScalarExpr = Handle<ValueKind::Scalar>;
using ColorExpr = Handle<ValueKind::Color>;
using BoolExpr = Handle<ValueKind::Bool>;
using VectorExpr = Handle<ValueKind::Vector>;

// Owner ids of builders; starts at 1 and is never reused in a process.
extern std::atomic<std::uint64_t> NEXT_PROGRAM_OWNER;
}  // namespace types

class VisualError {
 public:
  enum class Tag : std::uint8_t {
    ForeignExpression = 0,
    InstructionLimit = 1,
    AtomPropertyLimit = 2,
    ParameterLimit = 3,
    NonFinite = 4,
    BadRange = 5,
    NoOutput = 6,
    OutputAssigned = 7,
    UnsupportedOutput = 8,
    ParameterMismatch = 9,
    PagedColumns = 10,
    FragmentGeometry = 11,
    MalformedStream = 12,
  };

  explicit VisualError(Tag tag, VisualOutput output = VisualOutput::BaseColor)
      : tag_(tag), output_(output) {}

  Tag tag() const { return tag_; }
  // Meaningful for tags 7, 8 and 11 only.
  VisualOutput output() const { return output_; }
  std::string text() const;

  friend bool operator==(const VisualError& x, const VisualError& y) {
    if (x.tag_ != y.tag_) return false;
    bool carries = x.tag_ == Tag::OutputAssigned || x.tag_ == Tag::UnsupportedOutput ||
                   x.tag_ == Tag::FragmentGeometry;
    return !carries || x.output_ == y.output_;
  }

 private:
  Tag tag_;
  VisualOutput output_;
};

// The core store's wrapped visual-program error: "invalid visual program: "
// and the visual error's text.
inline CoreError to_core_error(const VisualError& error) {
  return CoreError::invalid_visual_program(error.text());
}

}  // namespace vexora::core::visual
