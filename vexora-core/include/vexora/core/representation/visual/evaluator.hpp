// The host's copy of the GPU visual-program evaluator: the value of one
// instruction record under the same rules as the WGSL interpreter, bit for
// bit where the shader decides by bits (truth, NaN and infinity rules, the
// NaN payloads of min, max, clamp and divide), so host folding and the GPU
// agree. Arithmetic (add, mix, sin, dot, inverse square root) is the host's
// own and may differ from a device in the last bits.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "vexora/core/representation/visual/program.hpp"

namespace vexora::core::visual {

using Register = std::array<float, 4>;
using RegisterFile = std::array<Register, kMaxInstructions>;

// The per-invocation inputs of an evaluation; positions and directions have
// w = 0.
struct EvaluationInputs {
  Register base_color{};
  Register local_position{};
  Register world_position{};
  Register normal{};
  Register view_direction{};
  float camera_distance = 0.0f;
  std::uint32_t entity = 0;  // source row
};

// What the configuration and arenas give an evaluation. The property arena
// is read as the GPU reads `visual_properties`; a word outside it reads 0.
struct EvaluationEnvironment {
  Register material{};  // base opacity, roughness, specular, strength
  float time = 0.0f;
  std::span<const ParameterValue4> parameters;  // by slot
  std::span<const std::uint32_t> properties;    // the property arena
  std::array<std::uint32_t, 4> property_offsets{};
  std::array<std::uint32_t, 4> attribute_layouts{};
  std::array<std::uint32_t, 4> property_end_offsets{};
  std::array<float, 4> property_alphas{};
  std::uint32_t state_offset = 0;  // first interaction-state word
};

// The state offset of a consumer without interaction-state words: every
// state-bit test gives 0.
inline constexpr std::uint32_t kNoStateWords = 0xffffffffu;

// A quiet NaN keeping `payload`'s sign and mantissa.
float visual_nan(float payload);
// Not 0, not NaN, not infinite.
bool visual_truth(const Register& value);
Register visual_finite_or(const Register& value, const Register& fallback);
float visual_scalar_or(float value, float fallback);

// Opcode 2: the value of property slot `slot` for `entity`; an offset of 0
// is the missing value without reading the arena.
Register sample_property(const EvaluationEnvironment& environment, std::uint32_t slot,
                         std::uint32_t entity);

// The value of `instruction` over the registers evaluated so far.
Register evaluate_instruction(const VisualInstructionGpu& instruction,
                              const EvaluationInputs& inputs,
                              const EvaluationEnvironment& environment,
                              const RegisterFile& registers);

}  // namespace vexora::core::visual
