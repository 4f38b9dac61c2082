// The reference evaluator's documented results: the rules that decide
// non-finite, signed-zero and subnormal operands by bits, the missing value
// of absent property columns, and state masks taken as raw bits.
#include "vexora/core/representation/visual/evaluator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vexora::core::visual {
namespace {

constexpr float kEvaluatorInf = std::numeric_limits<float>::infinity();
// Results are compared as bits because float equality treats 0.0f and -0.0f as equal and a NaN as
// unequal even to itself.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// Evaluates `opcode` over scalar operands held in registers 0, 1, 2.
Register apply(std::uint32_t opcode, float l, float r = 0.0f, float t = 0.0f,
               std::uint32_t kind = 0) {
  RegisterFile registers{};
  registers[0] = {l, 0, 0, 0};
  registers[1] = {r, 0, 0, 0};
  registers[2] = {t, 0, 0, 0};
  VisualInstructionGpu ins;
  // Operand registers are packed one per byte, a lowest, so this word makes a, b and c name
  // registers 0, 1 and 2. The inputs and environment can stay empty, as these opcodes read
  // registers only.
  ins.control = {opcode, kind, 0u | 1u << 8 | 2u << 16, 0};
  return evaluate_instruction(ins, {}, {}, registers);
}

// The special values are fixed to exact bits because ordinary float arithmetic leaves some of them
// open, such as which NaN comes out or how subnormals are treated.
TEST(VisualReference, ScalarRulesGiveTheDocumentedValues) {
  // A quiet NaN with a recognisable payload, so that an operand passed through can be told from a
  // newly made 0x7fc00000.
  const float payload = from_bits(0x7fc01234u);
  // Zero exponent with a nonzero fraction: a float comparison that flushes subnormals would take
  // it for zero, but a test on bits counts it as true.
  const float subnormal = from_bits(0x00000100u);
  struct Case {
    const char* name;
    std::uint32_t opcode;
    // In a, b, c order. Clamp takes value, low, high; step takes edge, value; smoothstep takes low
    // edge, high edge, value.
    float l, r, t;
    std::uint32_t expected;  // result bits
  };
  // An expected `bits(x) | 0x7fc00000u` is an operand forced into a quiet NaN: for -2.0f,
  // 0xc0000000 becomes 0xffc00000, keeping the sign. Division yields 0 for a divisor up to and
  // including 1e-8, and +0 for 3 / -inf. Smoothstep examines its edges before its value, so equal
  // edges give 0 even for NaN. Infinite edges need results of their own, since the usual formula
  // would divide infinity by infinity.
  const Case cases[] = {
      {"divide by 1e-9", 7, 1.0f, 1e-9f, 0, bits(0.0f)},
      {"divide at the 1e-8 bound", 7, 1.0f, 1e-8f, 0, bits(0.0f)},
      {"divide one ulp above the bound", 7, 1.0f, std::nextafter(1e-8f, 1.0f), 0,
       bits(1.0f / std::nextafter(1e-8f, 1.0f))},
      {"divide by NaN", 7, 1.0f, payload, 0, 0x7fc01234u},
      {"divide by infinity", 7, 3.0f, -kEvaluatorInf, 0, bits(0.0f)},
      {"divide", 7, 6.0f, -3.0f, 0, bits(-2.0f)},
      {"min keeps the left payload", 9, payload, 1.0f, 0, 0x7fc01234u},
      {"min with a NaN right", 9, -2.0f, payload, 0, bits(-2.0f) | 0x7fc00000u},
      {"min of signed zeros keeps the left", 9, 0.0f, -0.0f, 0, bits(0.0f)},
      {"min", 9, 3.0f, -kEvaluatorInf, 0, bits(-kEvaluatorInf)},
      {"max keeps the left payload", 10, payload, 1.0f, 0, 0x7fc01234u},
      {"max", 10, 3.0f, -kEvaluatorInf, 0, bits(3.0f)},
      {"clamp with low above high", 11, 0.5f, 2.0f, 1.0f, bits(0.5f) | 0x7fc00000u},
      {"clamp of infinity", 11, kEvaluatorInf, 0.0f, 1.0f, 0x7fc00000u | bits(kEvaluatorInf)},
      {"clamp with a NaN bound", 11, 0.5f, payload, 1.0f, bits(0.5f) | 0x7fc00000u},
      {"clamp above", 11, 7.0f, 0.0f, 1.0f, bits(1.0f)},
      {"clamp below", 11, -7.0f, 0.0f, 1.0f, bits(0.0f)},
      {"step with an infinite value", 12, 0.0f, kEvaluatorInf, 0, bits(0.0f)},
      {"step with an infinite edge", 12, -kEvaluatorInf, 0.0f, 0, bits(0.0f)},
      {"step at the edge", 12, 1.0f, 1.0f, 0, bits(1.0f)},
      {"step below the edge", 12, 1.0f, 0.5f, 0, bits(0.0f)},
      {"smoothstep halfway", 13, 0.0f, 1.0f, 0.5f, bits(0.5f)},
      {"smoothstep with equal edges", 13, 1.0f, 1.0f, 5.0f, bits(0.0f)},
      {"smoothstep with equal edges and a NaN value", 13, 1.0f, 1.0f, payload, bits(0.0f)},
      {"smoothstep with reversed edges", 13, 1.0f, 0.0f, 0.5f, bits(0.0f)},
      {"smoothstep with a NaN edge", 13, payload, 1.0f, 0.5f, bits(0.0f)},
      {"smoothstep of NaN", 13, 0.0f, 1.0f, payload, 0x7fc01234u},
      {"smoothstep of +inf", 13, 0.0f, 1.0f, kEvaluatorInf, bits(1.0f)},
      {"smoothstep of -inf", 13, 0.0f, 1.0f, -kEvaluatorInf, bits(0.0f)},
      {"smoothstep under an infinite low edge", 13, -kEvaluatorInf, 0.0f, -1.0f, bits(1.0f)},
      {"smoothstep under an infinite high edge", 13, 0.0f, kEvaluatorInf, 1.0f, bits(0.0f)},
      {"smoothstep between infinite edges", 13, -kEvaluatorInf, kEvaluatorInf, 1.0f, bits(0.5f)},
      {"less with NaN", 16, payload, 1.0f, 0, bits(0.0f)},
      {"greater of infinities", 17, kEvaluatorInf, -kEvaluatorInf, 0, bits(1.0f)},
      {"and: subnormal is true", 18, subnormal, 1.0f, 0, bits(1.0f)},
      {"and: infinity is false", 18, kEvaluatorInf, 1.0f, 0, bits(0.0f)},
      {"or: NaN and -0 are false", 19, payload, -0.0f, 0, bits(0.0f)},
      {"not NaN", 20, payload, 0, 0, bits(1.0f)},
      {"abs keeps a NaN payload", 8, from_bits(0xffc01234u), 0, 0, 0x7fc01234u},
      {"sine of infinity", 14, kEvaluatorInf, 0, 0, bits(kEvaluatorInf) | 0x7fc00000u},
      {"unknown opcode", 25, 1.0f, 1.0f, 1.0f, bits(0.0f)},
      {"unknown opcode far out", 0xffffffffu, 1.0f, 1.0f, 1.0f, bits(0.0f)},
  };
  for (const Case& c : cases) {
    const Register result = apply(c.opcode, c.l, c.r, c.t);
    EXPECT_EQ(bits(result[0]), c.expected) << c.name << ": got " << result[0];
    // A scalar result must leave the second lane at zero.
    EXPECT_EQ(result[1], 0.0f) << c.name;
  }
}

TEST(VisualReference, SelectAndVectorRules) {
  RegisterFile registers{};
  registers[0] = {from_bits(0x7fc00000u), 0, 0, 0};  // not true
  // These two registers differ in all four lanes, so the results show which register was chosen
  // and how many lanes were written.
  registers[1] = {1, 2, 3, 4};
  registers[2] = {5, 6, 7, 8};
  // The two short-circuit cases for normalising: a length too small to divide by, and, in register
  // 5, components whose squares overflow to infinity. Both give a zero vector.
  registers[3] = {1e-9f, 1e-9f, 0, 0};
  // Length 5 over the first three lanes, giving 0.6 and 0.8. The 9 in the fourth lane would change
  // the length if it were counted.
  registers[4] = {3, 4, 0, 9};
  registers[5] = {3e38f, 3e38f, 0, 0};
  auto run = [&](std::uint32_t opcode, std::uint32_t kind, std::uint32_t a, std::uint32_t b,
                 std::uint32_t c) {
    VisualInstructionGpu ins;
    ins.control = {opcode, kind, a | b << 8 | c << 16, 0};
    return evaluate_instruction(ins, {}, {}, registers);
  };
  EXPECT_EQ(run(21, 1, 0, 1, 2), (Register{5, 6, 7, 8}));
  // The condition is the first lane of register 4, which is 3: any finite nonzero value counts as
  // true, not just 1.
  EXPECT_EQ(run(21, 1, 4, 1, 2), (Register{1, 2, 3, 4}));
  EXPECT_EQ(run(23, 3, 3, 0, 0), (Register{0, 0, 0, 0})) << "a 1e-9 vector";
  EXPECT_EQ(run(23, 3, 5, 0, 0), (Register{0, 0, 0, 0})) << "an overflowing length";
  EXPECT_EQ(run(23, 3, 0, 0, 0), (Register{0, 0, 0, 0})) << "a NaN vector";
  const Register unit = run(23, 3, 4, 0, 0);
  EXPECT_FLOAT_EQ(unit[0], 0.6f);
  EXPECT_FLOAT_EQ(unit[1], 0.8f);
  EXPECT_EQ(unit[3], 0.0f);
  // Componentwise over the kind's components only; a vector times a scalar.
  EXPECT_EQ(run(4, 1, 1, 2, 0), (Register{6, 8, 10, 12}));
  // Kind 3 covers three lanes and clears the fourth; kind 0 below covers one.
  EXPECT_EQ(run(4, 3, 1, 2, 0), (Register{6, 8, 10, 0}));
  EXPECT_EQ(run(4, 0, 1, 2, 0), (Register{6, 0, 0, 0}));
  // For a vector kind, multiplication scales by the first lane of the second operand: {1, 2, 3} *
  // 5, not {5, 12, 21}.
  EXPECT_EQ(run(6, 3, 1, 2, 0), (Register{5, 10, 15, 0}));
  // 1*3 + 2*4 + 3*0 = 11; the fourth lanes would add 36.
  EXPECT_EQ(run(22, 0, 1, 4, 0), (Register{11, 0, 0, 0}));
}

TEST(VisualReference, StateMasksAreRawBits) {
  // States start at word 1, so entity e reads word 1 + e. As floats, 0x80000000 is -0 and
  // 0xffffffff is a NaN, so a test by float value would get entities 4 and 5 wrong.
  const std::vector<std::uint32_t> arena{0x7fc00000u, 0, 1, 2, 3, 0x80000000u, 0xffffffffu};
  EvaluationEnvironment environment;
  environment.properties = arena;
  environment.state_offset = 1;
  struct Case {
    std::uint32_t mask;
    std::vector<float> expected;  // per entity 0..5
  };
  const Case cases[] = {
      {2, {0, 0, 1, 1, 0, 1}},
      {1, {0, 1, 0, 1, 0, 1}},
      {0x80000000u, {0, 0, 0, 0, 1, 1}},
      {0, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    VisualInstructionGpu ins;
    ins.control = {24, 2, 0, 1};
    ins.data = {c.mask, 0, 0, 0};
    for (std::uint32_t e = 0; e < 6; ++e) {
      EvaluationInputs inputs;
      inputs.entity = e;
      const Register r = evaluate_instruction(ins, inputs, environment, RegisterFile{});
      const float hit = c.expected[e];
      // The answer is repeated in all four lanes.
      EXPECT_EQ(r, (Register{hit, hit, hit, hit})) << "mask " << c.mask << " entity " << e;
    }
  }
}

TEST(VisualReference, AbsentColumnIsMissingForEveryKindWithoutReadingTheArena) {
  // Decoys where an offset of 0 would read: word 0 and the words a temporal
  // column keeps before its start (which would wrap below 0).
  const std::vector<std::uint32_t> arena{std::bit_cast<std::uint32_t>(5.0f), 7, 9, 11};
  EvaluationEnvironment environment;
  environment.properties = arena;
  for (std::uint32_t kind = 0; kind < 5; ++kind) {
    for (std::uint32_t temporal : {0u, 1u << 16, 1u << 17}) {
      // Only the layout is set; the offset of slot 0 stays at its default. The kind sits from bit
      // 8 up, and bits 16 and 17 mark temporal columns.
      environment.attribute_layouts[0] = 1u | kind << 8 | temporal;
      // Entity 255 lies far beyond the four-word arena, so the absent check has to come before any
      // address is formed.
      for (std::uint32_t entity : {0u, 1u, 255u}) {
        const Register r = sample_property(environment, 0, entity);
        EXPECT_TRUE(std::isnan(r[0])) << "kind " << kind << " temporal " << temporal;
        // The missing value is this exact NaN, not just some NaN.
        EXPECT_EQ(bits(r[0]), 0x7fc00000u);
      }
    }
  }
}

TEST(VisualReference, ColumnsReadByKindAndInterpolateTemporalPages) {
  std::vector<std::uint32_t> arena(32, 0);
  arena[0] = 0x7fc00000u;
  arena[2] = bits(2.0f);         // float column at 2
  arena[3] = bits(kEvaluatorInf);
  arena[5] = 42;                 // unsigned column at 5
  arena[8] = 20;                 // temporal float column at 10: end page at 20
  arena[9] = bits(0.25f);        // and alpha
  arena[10] = bits(4.0f);
  arena[11] = bits(kEvaluatorInf);
  arena[20] = bits(8.0f);
  arena[21] = bits(kEvaluatorInf);
  arena[24] = 0xff804020u;       // packed colour at 24
  EvaluationEnvironment environment;
  environment.properties = arena;
  // Slot n pairs offset n with layout n: a float, an unsigned, a temporal float and a packed
  // colour column.
  environment.property_offsets = {2, 5, 10, 24};
  environment.attribute_layouts = {1, 1 | 1 << 8, 1 | 1 << 16, 1 | 3 << 8};
  EXPECT_EQ(sample_property(environment, 0, 0)[0], 2.0f);
  EXPECT_EQ(sample_property(environment, 0, 1)[0], kEvaluatorInf) << "a column that does not move";
  // The unsigned word 42 is converted by value; read as float bits it would be a tiny subnormal.
  EXPECT_EQ(sample_property(environment, 1, 0)[0], 42.0f);
  // The two words before a temporal column hold its end page and alpha: 4 + (8 - 4) * 0.25 = 5.
  EXPECT_EQ(sample_property(environment, 2, 0)[0], 5.0f);
  // Red is the lowest byte: 0xff804020 unpacks to 0x20, 0x40, 0x80, 0xff, each divided by 255.
  EXPECT_EQ(sample_property(environment, 3, 0),
            (Register{32 / 255.0f, 64 / 255.0f, 128 / 255.0f, 1.0f}));
  // A slot outside 0 to 3 gives zeros, unlike an absent column, which gives NaN.
  EXPECT_EQ(sample_property(environment, 4, 0), (Register{0, 0, 0, 0})) << "no fifth slot";
}

}  // namespace
}  // namespace vexora::core::visual
