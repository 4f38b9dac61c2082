// The WGSL instruction evaluator against the host's reference evaluator on
// lavapipe: every opcode over a grid of finite, signed-zero, subnormal, NaN
// and infinite operands, and the inputs, properties, parameters and state
// tests of an environment.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "visual_harness.hpp"

namespace vexora::render::testing::visual_opcode_test {
namespace {

namespace cv = core::visual;
using cv::Register;
using cv::VisualInstructionGpu;

// Runs program `id.y` on input `id.x`, one instruction per register, and copies out all 64
// registers. The block for a pair starts at (program * entities + entity) * 64, which the host
// side repeats when it compares. The entity test is needed because a workgroup has 64 invocations:
// with 8 entities the other 56 must stop, or they would write into the blocks of the next
// programs. A program can hold at most 64 instructions.
constexpr const char* kOpcodeHarness = R"(
#include "visual/evaluator.wgsl"
@group(0) @binding(0) var<storage, read> programs: array<vec4<u32>>;
@group(0) @binding(1) var<storage, read> visual_instructions: array<VisualInstruction>;
@group(0) @binding(2) var<storage, read> visual_parameters: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read> visual_properties: array<u32>;
@group(0) @binding(4) var<storage, read_write> registers_out: array<vec4<f32>>;
@group(0) @binding(5) var<storage, read> visual_results: array<u32>;
@group(0) @binding(6) var<storage, read> harness_inputs: array<VisualEvaluationInputs>;
@group(0) @binding(7) var<uniform> visual_config: VisualConfig;

fn visual_parameter(index: u32) -> vec4<f32> { return visual_parameters[index]; }

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let entities = visual_config.counts.y;
  if id.x >= entities {
    return;
  }
  let program = programs[id.y];
  var registers: array<vec4<f32>, 64>;
  for (var i = 0u; i < program.y; i += 1u) {
    registers[i] = visual_evaluate_instruction(visual_instructions[program.x + i],
                                               harness_inputs[id.x], &registers);
  }
  let out = (id.y * entities + id.x) * 64u;
  for (var i = 0u; i < 64u; i += 1u) {
    registers_out[out + i] = registers[i];
  }
}
)";

// The WGSL VisualEvaluationInputs in a storage array: 96 bytes.
struct OpcodeInputsGpu {
  Register base_color{};
  Register local_position{};
  Register world_position{};
  Register normal{};
  Register view_direction{};
  float camera_distance = 0.0f;
  std::uint32_t entity = 0;
  // The five registers take 80 bytes and the two scalars 8, so these two words bring the size to
  // 96, a multiple of the 16-byte alignment that vec4 members force on the array stride.
  std::uint32_t pad[2]{};
};
static_assert(sizeof(OpcodeInputsGpu) == 96);

// The three operand registers share one word, eight bits each from the lowest up, so a = 1, b = 2,
// c = 3 gives 0x030201. Each must stay below 256 or it would spill into the next operand.
VisualInstructionGpu record(std::uint32_t opcode, std::uint32_t kind, std::uint32_t a,
                            std::uint32_t b, std::uint32_t c, std::array<std::uint32_t, 4> data,
                            std::uint32_t stage = 0) {
  VisualInstructionGpu r;
  r.control = {opcode, kind, a | b << 8 | c << 16, stage};
  r.data = data;
  return r;
}

// The values travel as integer bits, so NaN payloads and the sign of a zero reach the shader
// unchanged.
VisualInstructionGpu constant(std::array<float, 4> value, std::uint32_t kind = 0) {
  return record(0, kind, 0, 0, 0,
                {bits_of(value[0]), bits_of(value[1]), bits_of(value[2]), bits_of(value[3])});
}

// The defaults give one parameter, one property word and one input, so a test that needs none of
// these can fill in `programs` alone.
struct Suite {
  std::vector<std::vector<VisualInstructionGpu>> programs;
  std::vector<Register> parameters{{0.0f, 0.0f, 0.0f, 0.0f}};
  std::vector<std::uint32_t> properties{0x7fc00000u};
  std::vector<OpcodeInputsGpu> inputs{OpcodeInputsGpu{}};
  VisualConfig config;
};

// Takes its values from the same configuration lanes that are uploaded for the shader, so both
// evaluators see equal data. A field added to the configuration and used by the evaluator has to
// be passed on here too.
cv::EvaluationEnvironment environment_of(const Suite& suite) {
  cv::EvaluationEnvironment environment;
  environment.material = suite.config.material;
  environment.time = suite.config.presentation[0];
  environment.parameters = suite.parameters;
  environment.properties = suite.properties;
  environment.property_offsets = suite.config.property_offsets;
  environment.attribute_layouts = suite.config.attribute_layouts;
  environment.property_end_offsets = suite.config.property_end_offsets;
  environment.property_alphas = suite.config.property_alphas;
  environment.state_offset = suite.config.arena_offsets[2];
  return environment;
}

cv::EvaluationInputs inputs_of(const OpcodeInputsGpu& gpu_inputs) {
  return {gpu_inputs.base_color,     gpu_inputs.local_position, gpu_inputs.world_position,
          gpu_inputs.normal,         gpu_inputs.view_direction, gpu_inputs.camera_distance,
          gpu_inputs.entity};
}

// Registers of every program for every entity, as the GPU computed them.
std::vector<Register> run_on_gpu(Suite& suite) {
  std::vector<std::array<std::uint32_t, 4>> ranges;
  std::vector<VisualInstructionGpu> arena;
  for (const auto& program : suite.programs) {
    // Pairs of first instruction and length in the joined arena: programs of 64 and 40
    // instructions give {0, 64} and {64, 40}. The range must be taken before the insert, while the
    // arena's size is still the start of this program.
    ranges.push_back({static_cast<std::uint32_t>(arena.size()),
                      static_cast<std::uint32_t>(program.size()), 0, 0});
    arena.insert(arena.end(), program.begin(), program.end());
  }
  const std::uint32_t entities = static_cast<std::uint32_t>(suite.inputs.size());
  // The shader takes its entity limit and its output stride from this word, so it must be set
  // before the configuration is uploaded.
  suite.config.counts[1] = entities;
  const std::size_t register_count = suite.programs.size() * entities * 64;
  std::vector<Register> zeros(register_count);
  WebGpuBuffer programs = storage_of(ranges);
  WebGpuBuffer instructions = storage_of(arena);
  WebGpuBuffer parameters = storage_of(suite.parameters);
  WebGpuBuffer properties = storage_of(suite.properties);
  WebGpuBuffer out = storage_of(zeros);
  WebGpuBuffer results = storage_of(std::vector<std::uint32_t>{0});
  WebGpuBuffer inputs = storage_of(suite.inputs);
  WebGpuBuffer config = uniform_of(suite.config);
  auto module = module_of(composed(kOpcodeHarness), "evaluator harness");
  // X counts workgroups of 64 entities, rounded up, and Y has one row per program. The registers
  // start as zeros, and those past a program's end are zero in the shader as well.
  dispatch({"evaluator harness",
            &module,
            {{{0, &programs},
              {1, &instructions},
              {2, &parameters},
              {3, &properties},
              {4, &out, false, false},
              {5, &results},
              {6, &inputs},
              {7, &config, true}}}},
           {{"main", {(entities + 63) / 64, static_cast<std::uint32_t>(ranges.size()), 1}}});
  return read_as<Register>(out, register_count);
}

// Opcodes whose rules are decided by bits and selection: their results must
// match exactly, NaN payloads included.
bool exact_opcode(std::uint32_t opcode) {
  switch (opcode) {
    case 0: case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: case 16:
    case 17: case 18: case 19: case 20: case 21: case 24:
      return true;
    default:
      // Numbers past the known opcodes are held to the exact rule too.
      return opcode >= cv::kOpcodeCount;
  }
}

bool same_component(float gpu_value, float cpu_value, std::uint32_t opcode, float operand) {
  // Equal bits settle the matter first, which is what lets equal NaN payloads and equally signed
  // zeros pass the stricter tests below.
  if (bits_of(gpu_value) == bits_of(cpu_value)) return true;
  if (std::isnan(cpu_value)) {
    // The rules that make NaN by bits keep the left operand's payload.
    return std::isnan(gpu_value) && !exact_opcode(opcode);
  }
  if (std::isnan(gpu_value)) return false;
  if (exact_opcode(opcode)) {
    // Selections keep the sign of a zero; only subnormals may differ.
    if (gpu_value == 0.0f && cpu_value == 0.0f) return false;
    return gpu_value == cpu_value || (tiny(gpu_value) && tiny(cpu_value));
  }
  if (tiny(gpu_value) && tiny(cpu_value)) return true;
  // Infinities must be handled before the tolerance: an infinite scale makes the tolerance
  // infinite, and a finite value against infinity would then pass.
  if (std::isinf(cpu_value) || std::isinf(gpu_value)) return gpu_value == cpu_value;
  if (opcode == 14 && std::fabs(operand) > 100.0f) {
    // Large arguments: only the range is portable.
    return std::fabs(gpu_value) <= 1.0f;
  }
  const float scale = std::max(std::fabs(gpu_value), std::fabs(cpu_value));
  // The relative part rules for magnitudes above 0.2 and the fixed 2e-6 below that. At 100 the
  // allowed difference is about 1e-3, at 0.01 it is 2e-6.
  return std::fabs(gpu_value - cpu_value) <= std::max(1e-5f * scale, 2e-6f);
}

// A device may flush subnormal operands to zero (keeping their sign).
cv::RegisterFile flushed(const cv::RegisterFile& registers) {
  cv::RegisterFile out = registers;
  for (Register& r : out) {
    for (float& c : r) {
      // The first test leaves both zeros untouched, and NaN is never tiny, so only subnormals
      // change: 0x000116c2 becomes +0.
      if (c != 0.0f && tiny(c)) c = std::signbit(c) ? -0.0f : 0.0f;
    }
  }
  return out;
}

std::string describe(const Register& r) {
  std::string text;
  // The bits are printed in decimal beside the value because `to_string` shows a subnormal as
  // 0.000000 and hides NaN payloads.
  for (float c : r) text += std::to_string(c) + "/" + std::to_string(bits_of(c)) + " ";
  return text;
}

// Every register of every program and entity matches the reference (or the
// reference over flushed subnormal operands).
void expect_matches_reference(Suite& suite) {
  const std::vector<Register> gpu = run_on_gpu(suite);
  const cv::EvaluationEnvironment environment = environment_of(suite);
  const std::size_t entities = suite.inputs.size();
  for (std::size_t p = 0; p < suite.programs.size(); ++p) {
    for (std::size_t e = 0; e < entities; ++e) {
      const cv::EvaluationInputs inputs = inputs_of(suite.inputs[e]);
      cv::RegisterFile registers{};
      for (std::size_t i = 0; i < suite.programs[p].size(); ++i) {
        const VisualInstructionGpu& ins = suite.programs[p][i];
        // Both references start from the host's own registers, of which only the exact result is
        // kept for later instructions. The shader goes on from its own registers, so a difference
        // in an early instruction can show up again in those that read it.
        const Register exact = cv::evaluate_instruction(ins, inputs, environment, registers);
        const Register flush =
            cv::evaluate_instruction(ins, inputs, environment, flushed(registers));
        registers[i] = exact;
        const Register& got = gpu[(p * entities + e) * 64 + i];
        // The first component of operand a, which `same_component` looks at only for opcode 14.
        const float operand = registers[ins.control[2] & 0xffu][0];
        bool exact_match = true;
        bool flush_match = true;
        // All four components must agree with the same reference. Two separate flags keep a result
        // from passing with some lanes matching the exact operands and others only the flushed
        // ones.
        for (int c = 0; c < 4; ++c) {
          exact_match = exact_match && same_component(got[c], exact[c], ins.control[0], operand);
          flush_match = flush_match && same_component(got[c], flush[c], ins.control[0], operand);
        }
        EXPECT_TRUE(exact_match || flush_match)
            << "program " << p << " entity " << e << " instruction " << i << " opcode "
            << ins.control[0] << " operands " << describe(registers[ins.control[2] & 0xffu])
            << "| " << describe(registers[(ins.control[2] >> 8) & 0xffu]) << "| "
            << describe(registers[(ins.control[2] >> 16) & 0xffu]) << "\n gpu " << describe(got)
            << "\n cpu " << describe(exact);
      }
    }
  }
}

const float kOpcodeInf = std::numeric_limits<float>::infinity();

// Operand values held in registers 0..11 of every grid program.
std::vector<Register> grid_operands() {
  const float nan_payload = float_of(0x7fc01234u);
  const float negative_nan = float_of(0xffc00005u);
  const float subnormal = float_of(0x000116c2u);
  const std::array<float, 12> values{0.0f,       -0.0f,       1.0f,      -2.5f,
                                     0.5f,       1e-9f,       subnormal, nan_payload,
                                     kOpcodeInf, -kOpcodeInf, 3.4e38f,   negative_nan};
  std::vector<Register> operands;
  for (float v : values) operands.push_back({v, 1.0f, -2.0f, v});
  // The tested value sits in the first and last lanes, with ordinary numbers between them, so
  // vector forms meet special and normal lanes in one operand.
  return operands;
}

TEST(VisualOpcodes, EveryOpcodeOverTheOperandGridMatchesTheReference) {
  const std::vector<Register> operands = grid_operands();
  const std::uint32_t n = static_cast<std::uint32_t>(operands.size());
  struct Op {
    std::uint32_t opcode, kind, arity;
  };
  // Kinds as the builder emits them, plus the colour and vector forms of
  // the componentwise opcodes.
  const std::vector<Op> ops = {
      {4, 0, 2},  {4, 1, 2},  {4, 3, 2},  {5, 0, 2},  {5, 1, 2},  {6, 0, 2},  {6, 1, 2},
      {6, 3, 2},  {7, 0, 2},  {8, 0, 1},  {9, 0, 2},  {10, 0, 2}, {11, 0, 3}, {12, 0, 2},
      {13, 0, 3}, {14, 0, 1}, {15, 1, 3}, {16, 2, 2}, {17, 2, 2}, {18, 2, 2}, {19, 2, 2},
      {20, 2, 1}, {21, 1, 3}, {22, 0, 2}, {23, 3, 1}, {25, 0, 2}, {99, 1, 3},
  };
  std::vector<VisualInstructionGpu> body;
  for (const Op& op : ops) {
    // Operands an opcode does not take stay at register 0. With 12 values, arity 1 gives 12
    // records, arity 2 gives 144 and arity 3 gives 1728.
    const std::uint32_t bs = op.arity >= 2 ? n : 1;
    const std::uint32_t cs = op.arity >= 3 ? n : 1;
    for (std::uint32_t a = 0; a < n; ++a) {
      for (std::uint32_t b = 0; b < bs; ++b) {
        for (std::uint32_t c = 0; c < cs; ++c) {
          body.push_back(record(op.opcode, op.kind, a, b, c, {0, 0, 0, 0}));
        }
      }
    }
  }
  Suite suite;
  // Each program spends its first 12 registers on the operand constants, which leaves 52 for
  // records. The 11280 records therefore fill 217 programs, the last with 48. Records read only
  // registers 0 to 11 and write from 12 up, so one wrong result cannot disturb another.
  const std::size_t per_program = 64 - n;
  for (std::size_t at = 0; at < body.size(); at += per_program) {
    std::vector<VisualInstructionGpu> program;
    for (const Register& v : operands) program.push_back(constant(v, 1));
    for (std::size_t i = at; i < std::min(body.size(), at + per_program); ++i) {
      program.push_back(body[i]);
    }
    suite.programs.push_back(std::move(program));
  }
  expect_matches_reference(suite);
}

TEST(VisualOpcodes, InputsPropertiesParametersAndStateWordsMatchTheReference) {
  Suite suite;
  suite.config.material = {0.75f, 0.3f, 0.6f, 0.9f};
  suite.config.presentation = {12.5f, 0.0f, 0.0f, 0.0f};
  suite.parameters = {{1.0f, 2.0f, 3.0f, 4.0f}, {-1.0f, 0.0f, 0.0f, 0.0f}};
  constexpr std::uint32_t kEntities = 8;
  // Arena: word 0 the missing value; a float column at 4, an unsigned one at
  // 12, a temporal vector column at 30 (end page at 60, alpha 0.25), a
  // packed colour column at 90 and the state words at 100.
  suite.properties.assign(110, 0u);
  suite.properties[0] = 0x7fc00000u;
  const std::array<float, kEntities> floats{
      1.5f, -kOpcodeInf,           kOpcodeInf, float_of(0x7fc00077u),
      0.0f, float_of(0x000116c2u), 3.0f,       -7.0f};
  const std::array<std::uint32_t, kEntities> unsigneds{0, 1, 7, 0xffffffffu, 65537, 2, 3, 4};
  const std::array<std::uint32_t, kEntities> states{0, 1, 2, 3, 0x80000000u, 0xffffffffu, 4, 2};
  suite.properties[28] = 60;
  suite.properties[29] = bits_of(0.25f);
  // The columns are packed for exactly 8 entities: the floats fill words 4 to 11 and the unsigned
  // values start at 12. The vector column ends at word 53 and its end page at 83, before the
  // colours at 90. More entities would need new offsets.
  for (std::uint32_t e = 0; e < kEntities; ++e) {
    suite.properties[4 + e] = bits_of(floats[e]);
    suite.properties[12 + e] = unsigneds[e];
    for (std::uint32_t k = 0; k < 3; ++k) {
      suite.properties[30 + 3 * e + k] = bits_of(static_cast<float>(e + k));
      // The end page is 100 above the first page, so taking the wrong page shows clearly: entity
      // 2, component 1 has 3 at word 37 and 103 at word 67.
      if (60 + 3 * e + k < 90) suite.properties[60 + 3 * e + k] = bits_of(100.0f + e + k);
    }
    suite.properties[90 + e] = 0x80ff4000u + e;
    suite.properties[100 + e] = states[e];
  }
  suite.config.property_offsets = {4, 12, 30, 90};
  // The low byte of each layout equals the words this test writes per entity in that column: 1, 1,
  // 3 and 1.
  suite.config.attribute_layouts = {1u, 1u | 1u << 8, 3u | 2u << 8 | 1u << 16,
                                    1u | 3u << 8 | 1u << 17};
  suite.config.arena_offsets = {0, 0, 100, 0};
  // Removes the default input, which would otherwise come first and shift each entity away from
  // its index.
  suite.inputs.clear();
  for (std::uint32_t e = 0; e < kEntities; ++e) {
    OpcodeInputsGpu in;
    in.base_color = {0.1f * e, 0.2f, 0.3f, 0.4f};
    in.local_position = {1.0f, 2.0f, 3.0f * e, 0.0f};
    in.world_position = {-1.0f, 5.0f, 0.5f, 0.0f};
    in.normal = {0.0f, 1.0f, 0.0f, 0.0f};
    in.view_direction = {0.0f, 0.0f, -1.0f, 0.0f};
    in.camera_distance = 10.0f + e;
    in.entity = e;
    suite.inputs.push_back(in);
  }
  std::vector<VisualInstructionGpu> program;
  // The slot number is stored as the bits of a float, not as an integer. Slot 1000 lies far beyond
  // the others and checks that both evaluators treat such a number alike.
  for (std::uint32_t slot : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 1000u}) {
    program.push_back(record(1, 0, 0, 0, 0, {bits_of(static_cast<float>(slot)), 0, 0, 0}));
  }
  // Slots 0 to 3 are the columns set up above; slot 4 has no column from this test.
  for (std::uint32_t slot : {0u, 1u, 2u, 3u, 4u}) {
    program.push_back(record(2, 0, 0, 0, 0, {bits_of(static_cast<float>(slot)), 0, 0, 0}, 1));
  }
  for (std::uint32_t slot : {0u, 1u}) {
    program.push_back(record(3, 1, 0, 0, 0, {bits_of(static_cast<float>(slot)), 0, 0, 0}));
  }
  // Unlike the slots, the masks are raw integer bits. They include the top bit alone, no bits and
  // all bits, and run against state words with the same extremes.
  for (std::uint32_t mask : {2u, 1u, 0x80000000u, 0u, 0xffffffffu, 6u}) {
    program.push_back(record(24, 2, 0, 0, 0, {mask, 0, 0, 0}, 1));
  }
  suite.programs.push_back(program);
  expect_matches_reference(suite);
}

}  // namespace
}  // namespace vexora::render::testing::visual_opcode_test
