/*
 * Computes on the CPU the result of a single visual-program instruction. evaluate_instruction
 * selects by opcode, reads up to three earlier results from the register file and returns a
 * four-float register without storing it, so the caller must run instructions in order and write
 * each result back before a later one reads it. Parameters, property columns and state words come
 * from the environment, per-entity values from the inputs. Slots and words out of range read as
 * zeros instead of failing. The visual_ helpers turn registers into truth values or replace their
 * non-finite parts.
 */
#include "vexora/core/representation/visual/evaluator.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vexora::core::visual {

namespace {

// With the sign bit masked off, the bits of a float order like its magnitude: finite values end at
// 0x7f7fffff, infinity is exactly 0x7f800000, and anything above that is a NaN.
constexpr std::uint32_t kMagnitude = 0x7fffffffu;
constexpr std::uint32_t kEvalMaxFiniteBits = 0x7f7fffffu;
constexpr std::uint32_t kExponentBits = 0x7f800000u;

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
bool is_nan(float value) { return (bits(value) & kMagnitude) > kExponentBits; }
bool is_finite(float value) { return (bits(value) & kMagnitude) <= kEvalMaxFiniteBits; }

Register scalar(float value) { return {value, 0.0f, 0.0f, 0.0f}; }
Register boolean(bool value) { return scalar(value ? 1.0f : 0.0f); }

// The shader's u32(f32): toward zero, saturated; NaN (left open by the
// language) reads as 0 here.
std::uint32_t slot_of(float value) {
  if (is_nan(value) || value <= 0.0f) return 0;
  // The literal rounds to 2^32 as a float. Values from there up must not reach the cast, which is
  // undefined for numbers that do not fit.
  if (value >= 4294967295.0f) return 0xffffffffu;
  return static_cast<std::uint32_t>(value);
}

// A word past the end reads as 0, so callers may pass a computed index unchecked.
std::uint32_t word(const EvaluationEnvironment& environment, std::uint64_t at) {
  return at < environment.properties.size() ? environment.properties[at] : 0u;
}

float word_float(const EvaluationEnvironment& environment, std::uint64_t at) {
  return std::bit_cast<float>(word(environment, at));
}

// Exact at alpha 0 and 1, so a column that does not move keeps infinities.
float interpolate(float start, float end, float alpha) {
  if (alpha == 0.0f) return start;
  if (alpha == 1.0f) return end;
  return start * (1.0f - alpha) + end * alpha;
}

// Component count for an instruction's kind. These codes are not the ones in attribute layouts:
// here 3 means three components, while in sample_property 3 is a packed four-byte value.
std::uint32_t component_count(std::uint32_t kind) {
  switch (kind) {
    case 1: return 4;
    case 3: return 3;
    default: return 1;
  }
}

template <class F>
Register componentwise(const Register& l, const Register& r, std::uint32_t kind, F f) {
  // Components beyond the kind's count stay 0.
  Register out{};
  const std::uint32_t n = component_count(kind);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = f(l[i], r[i]);
  return out;
}

// The order of tests decides the special cases. A NaN operand wins, the left one first; then a
// divisor within 1e-8 of zero gives 0, even under an infinite dividend; infinity over infinity is
// NaN, and finite over infinite is 0.
float divide(float l, float r) {
  if (is_nan(l)) return visual_nan(l);
  if (is_nan(r)) return visual_nan(r);
  if (std::fabs(r) <= 1e-8f) return 0.0f;
  if (!is_finite(l) && !is_finite(r)) return visual_nan(l);
  if (!is_finite(r)) return 0.0f;
  return l / r;
}

// Ties and signed zeros go to the left operand.
float minimum(float l, float r) {
  if (is_nan(l) || is_nan(r)) return visual_nan(l);
  return l <= r ? l : r;
}

float maximum(float l, float r) {
  if (is_nan(l) || is_nan(r)) return visual_nan(l);
  return l >= r ? l : r;
}

float clamp_value(float value, float low, float high) {
  // An infinite value is not pulled to a bound: any non-finite argument, or low above high, gives
  // NaN. Within the rules, clamping 5 to 0..1 gives 1.
  if (!(is_finite(value) && is_finite(low) && is_finite(high)) || low > high) {
    return visual_nan(value);
  }
  return value < low ? low : value > high ? high : value;
}

float step(float edge, float value) {
  // A non-finite edge or value gives 0, so positive infinity does not count as past the edge here,
  // unlike in smoothstep.
  return is_finite(edge) && is_finite(value) && value >= edge ? 1.0f : 0.0f;
}

// Edges with a NaN or not increasing give 0; a NaN value gives NaN; values at
// or beyond an edge (infinities included) give 0 or 1; between the edges an
// infinite edge makes the ratio its limit (1, 0, or 0.5 for both).
float smoothstep(float edge0, float edge1, float value) {
  if (is_nan(edge0) || is_nan(edge1) || !(edge0 < edge1)) return 0.0f;
  if (is_nan(value)) return visual_nan(value);
  if (value <= edge0) return 0.0f;
  if (value >= edge1) return 1.0f;
  const bool low_infinite = !is_finite(edge0);
  const bool high_infinite = !is_finite(edge1);
  float t = 0.0f;
  if (low_infinite && high_infinite) {
    t = 0.5f;
  } else if (low_infinite) {
    t = 1.0f;
  } else if (high_infinite) {
    t = 0.0f;
  } else {
    t = (value - edge0) / (edge1 - edge0);
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
  }
  // The cubic is flat at both ends: t = 0.25 gives 0.0625 * 2.5 = 0.15625, and t = 0.5 gives 0.5.
  return t * t * (3.0f - 2.0f * t);
}

Register normalize(const Register& v) {
  const float squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // Vectors no longer than about 1e-8, and those whose squared length overflows or is NaN, become
  // zero instead of being divided. Otherwise (3, 4, 0) has squared length 25 and turns into (0.6,
  // 0.8, 0).
  if (is_nan(squared) || !is_finite(squared) || squared <= 1e-16f) return {};
  const float inverse = 1.0f / std::sqrt(squared);
  return {v[0] * inverse, v[1] * inverse, v[2] * inverse, 0.0f};
}

Register input(std::uint32_t slot, const EvaluationInputs& inputs,
               const EvaluationEnvironment& environment) {
  switch (slot) {
    case 0: return inputs.base_color;
    case 1: return scalar(environment.material[0]);
    case 2: return scalar(environment.time);
    case 3: return inputs.local_position;
    case 4: return inputs.world_position;
    case 5: return inputs.normal;
    case 6: return inputs.view_direction;
    case 7: return scalar(inputs.camera_distance);
    // A float holds whole numbers exactly only up to 2^24, so larger entity indices may be
    // rounded.
    case 8: return scalar(static_cast<float>(inputs.entity));
    case 9: return scalar(environment.material[1]);
    case 10: return scalar(environment.material[2]);
    case 11: return scalar(environment.material[3]);
    default: return {};
  }
}

}  // namespace

// Sets the exponent and quiet bits and keeps the payload's sign and lower mantissa bits, so any
// input becomes a NaN: 1.0 gives 0x7fc00000 and -1.0 gives 0xffc00000.
float visual_nan(float payload) { return std::bit_cast<float>(bits(payload) | 0x7fc00000u); }

// Reads the first component only. Both zeros, infinities and NaN are false; any other number,
// negative or subnormal included, is true.
bool visual_truth(const Register& value) {
  const std::uint32_t magnitude = bits(value[0]) & kMagnitude;
  return magnitude != 0 && magnitude <= kEvalMaxFiniteBits;
}

Register visual_finite_or(const Register& value, const Register& fallback) {
  Register out{};
  // Each component is chosen by itself, so one NaN does not discard its finite neighbours.
  for (std::size_t i = 0; i < 4; ++i) out[i] = is_finite(value[i]) ? value[i] : fallback[i];
  return out;
}

float visual_scalar_or(float value, float fallback) { return is_finite(value) ? value : fallback; }

// Reads one entity's value from a column in the shared word array. The layout word holds the
// stride in its low byte and the kind in the next; bits 16 and 17 tell where to find the second
// column to blend with.
Register sample_property(const EvaluationEnvironment& environment, std::uint32_t slot,
                         std::uint32_t entity) {
  if (slot >= 4) return {};
  const std::uint32_t offset = environment.property_offsets[slot];
  const std::uint32_t layout = environment.attribute_layouts[slot];
  const std::uint32_t kind = (layout >> 8) & 0xffu;
  // Offset 0 stands for an absent column. The components its kind would fill become NaN, which
  // visual_finite_or and visual_scalar_or can then replace with a fallback.
  if (offset == 0) {
    const float missing = visual_nan(0.0f);
    switch (kind) {
      case 2: return {missing, missing, missing, 0.0f};
      case 3: return {missing, missing, missing, missing};
      default: return scalar(missing);
    }
  }
  // The shader computes in 32 bits; so does this.
  const std::uint32_t stride = std::max(layout & 0xffu, 1u);
  // With offset 10 and stride 3, entity 2 starts at word 16, and a three-float value takes words
  // 16 to 18.
  const std::uint32_t base = offset + entity * stride;
  float alpha = 0.0f;
  std::uint32_t end = base;
  if ((layout & 0x10000u) != 0) {
    // In this form two words sit just before the column: the end column's offset, then the blend
    // factor as float bits. Bit 16 wins if bit 17 is set too.
    alpha = word_float(environment, offset - 1u);
    end = word(environment, offset - 2u) + entity * stride;
  } else if ((layout & 0x20000u) != 0) {
    alpha = environment.property_alphas[slot];
    end = environment.property_end_offsets[slot] + entity * stride;
  }
  switch (kind) {
    // Kind 1 stores integers, converted by value and not blended; the packed bytes of kind 3 are
    // not blended either.
    case 1: return scalar(static_cast<float>(word(environment, base)));
    case 2: {
      Register out{};
      for (std::uint32_t i = 0; i < 3; ++i) {
        out[i] = interpolate(word_float(environment, base + i), word_float(environment, end + i),
                             alpha);
      }
      return out;
    }
    case 3: {
      const std::uint32_t packed = word(environment, base);
      Register out{};
      for (std::uint32_t i = 0; i < 4; ++i) {
        // The lowest byte becomes component 0, and 255 maps to 1.0: a byte of 128 gives about
        // 0.502.
        out[i] = static_cast<float>((packed >> (8 * i)) & 0xffu) / 255.0f;
      }
      return out;
    }
    default:
      return scalar(
          interpolate(word_float(environment, base), word_float(environment, end), alpha));
  }
}

Register evaluate_instruction(const VisualInstructionGpu& instruction,
                              const EvaluationInputs& inputs,
                              const EvaluationEnvironment& environment,
                              const RegisterFile& registers) {
  auto operand = [&](std::uint32_t which) -> const Register& {
    // One byte per operand, the first in the lowest: 0x00020100 names registers 0, 1 and 2. All
    // three are looked up even when the opcode uses fewer, so the cap at 63 also covers bytes that
    // mean nothing.
    return registers[std::min((instruction.control[2] >> (8 * which)) & 0xffu, 63u)];
  };
  const Register& l = operand(0);
  const Register& r = operand(1);
  const Register& t = operand(2);
  const std::uint32_t kind = instruction.control[1];
  const Register data{std::bit_cast<float>(instruction.data[0]),
                      std::bit_cast<float>(instruction.data[1]),
                      std::bit_cast<float>(instruction.data[2]),
                      std::bit_cast<float>(instruction.data[3])};
  switch (instruction.control[0]) {
    case 0: return data;
    // Opcodes 1 to 3 carry their slot number as a float in the first data word.
    case 1: return input(slot_of(data[0]), inputs, environment);
    case 2: return sample_property(environment, slot_of(data[0]), inputs.entity);
    case 3: {
      const std::uint32_t slot = slot_of(data[0]);
      return slot < environment.parameters.size() ? environment.parameters[slot] : Register{};
    }
    case 4: return componentwise(l, r, kind, [](float a, float b) { return a + b; });
    case 5: return componentwise(l, r, kind, [](float a, float b) { return a - b; });
    case 6:
      // Kind 3 scales a vector by the right operand's first component: (1, 2, 3) times 2 gives (2,
      // 4, 6).
      if (kind == 3) return {l[0] * r[0], l[1] * r[0], l[2] * r[0], 0.0f};
      return componentwise(l, r, kind, [](float a, float b) { return a * b; });
    case 7: return scalar(divide(l[0], r[0]));
    case 8: return scalar(std::bit_cast<float>(bits(l[0]) & kMagnitude));
    case 9: return scalar(minimum(l[0], r[0]));
    case 10: return scalar(maximum(l[0], r[0]));
    case 11: return scalar(clamp_value(l[0], r[0], t[0]));
    case 12: return scalar(step(l[0], r[0]));
    case 13: return scalar(smoothstep(l[0], r[0], t[0]));
    case 14: return scalar(is_finite(l[0]) ? std::sin(l[0]) : visual_nan(l[0]));
    case 15: {
      Register out{};
      // The first component of t weighs all four lanes. Unlike interpolate, there is no shortcut
      // at 0 or 1, so an infinite operand with weight 0 gives NaN.
      for (std::size_t i = 0; i < 4; ++i) out[i] = l[i] * (1.0f - t[0]) + r[i] * t[0];
      return out;
    }
    case 16: return boolean(!is_nan(l[0]) && !is_nan(r[0]) && l[0] < r[0]);
    case 17: return boolean(!is_nan(l[0]) && !is_nan(r[0]) && l[0] > r[0]);
    case 18: return boolean(visual_truth(l) && visual_truth(r));
    case 19: return boolean(visual_truth(l) || visual_truth(r));
    case 20: return boolean(!visual_truth(l));
    // The condition is the first operand, and the chosen register is passed on whole.
    case 21: return visual_truth(l) ? r : t;
    case 22: return scalar(l[0] * r[0] + l[1] * r[1] + l[2] * r[2]);
    case 23: return normalize(l);
    case 24: {
      // The mask travels as raw bits: as a float most masks are subnormal.
      // Offset 0xFFFFFFFF: the consumer has no state words; nothing is set.
      const std::uint32_t state =
          environment.state_offset == kNoStateWords
              ? 0u
              : word(environment, std::uint64_t{environment.state_offset} + inputs.entity);
      const float hit = (state & instruction.data[0]) != 0 ? 1.0f : 0.0f;
      return {hit, hit, hit, hit};
    }
    default: return {};
  }
}

}  // namespace vexora::core::visual
