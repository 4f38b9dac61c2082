// Straight-line emission of visual programs: which programs qualify, the
// generated source against its base byte by byte, and on lavapipe the unit
// against the interpreter over every opcode and non-finite inputs, register
// by register and through the output ladder, bit for bit.
#include "vexora/render/shaders/visual_emission.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "visual_harness.hpp"

namespace vexora::render::testing::visual_emission_test {
namespace {

namespace cv = core::visual;
using cv::Register;

// Unnamed fields default to zero, so a test spells out only the opcode and operands it cares
// about. The stage is fixed at 2 for each instruction built here, and a test that needs another
// stage has to set it afterwards.
cv::Instruction instruction(std::uint32_t opcode, std::uint8_t kind = 0, std::uint8_t a = 0,
                            std::uint8_t b = 0, std::uint8_t c = 0,
                            std::array<float, 4> data = {}) {
  cv::Instruction i;
  i.opcode = opcode;
  i.kind = kind;
  i.a = a;
  i.b = b;
  i.c = c;
  i.data = data;
  i.stage = 2;
  return i;
}

// A program of n copies of opcode 0 holding 1.0, used as filler that qualifies at each index.
// Tests overwrite single entries to place an unsupported opcode, and n = 0 gives an empty program
// to append to.
std::vector<cv::Instruction> constants(std::size_t n) {
  return std::vector<cv::Instruction>(n, instruction(0, 0, 0, 0, 0, {1.0f, 0, 0, 0}));
}

// Each case pairs a program with the exact refusal text, or nullopt when the program qualifies.
// The text carries a number after the reason: the instruction count for the limit, and the
// zero-based index after the @ for an opcode.
TEST(VisualEmission, EligibilityChecksTheCountThenTheFirstUnsupportedOpcode) {
  struct Case {
    std::string name;
    std::vector<cv::Instruction> program;
    std::optional<std::string> refusal;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, std::nullopt});
  cases.push_back({"64 instructions", constants(64), std::nullopt});
  cases.push_back({"65 instructions", constants(65), "instruction-limit:65"});
  // This program breaks both rules, 65 instructions and opcode 2 at index 0, so the expected text
  // shows which check reports first.
  auto over = constants(65);
  over[0] = instruction(2);
  cases.push_back({"the count before the opcodes", over, "instruction-limit:65"});
  // Index 63 is the last one a program within the limit can have, so a scan that stopped one short
  // would let this program through.
  auto last_property = constants(64);
  last_property[63] = instruction(2);
  cases.push_back({"property last", last_property, "unsupported-opcode:property@63"});
  auto state = constants(5);
  state[2] = instruction(24, 2, 0, 0, 0, {std::bit_cast<float>(1u), 0, 0, 0});
  cases.push_back({"state at 2", state, "unsupported-opcode:state@2"});
  // Opcode 24 sits at index 1 and opcode 2 at index 3. The lower index must win, although the
  // other opcode has the smaller number.
  auto both = constants(6);
  both[1] = instruction(24);
  both[3] = instruction(2);
  cases.push_back({"the first of two", both, "unsupported-opcode:state@1"});
  // Opcodes 0 to 29 without 2 and 24 make 28 instructions, well under the limit, so a refusal here
  // could only come from an opcode.
  auto others = constants(0);
  for (std::uint32_t op = 0; op < 30; ++op) {
    if (op != 2 && op != 24) others.push_back(instruction(op));
  }
  cases.push_back({"every other opcode", others, std::nullopt});
  for (const Case& c : cases) {
    EXPECT_EQ(shaders::emission_refusal(c.program), c.refusal) << c.name;
  }
}

// The lines of `text`, each with its newline.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    // The newline stays with its line, and a last line without one is kept as it is: "a\nb" gives
    // "a\n" and "b". Joining the pieces gives back the text, so equal lists mean equal bytes.
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    out.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// The expected source is built from the base itself: the placeholder line becomes the unit, the
// interpreter include is dropped, and the remaining lines are copied in order. Any other edit by
// the generator, even to white space, makes the lists differ.
TEST(VisualEmission, TheInputZeroProgramReplacesOnlyThePlaceholderAndTheInterpreter) {
  const std::string_view base = shaders::file("geometry_sphere.wgsl");
  ASSERT_FALSE(base.empty());
  // The input slot travels as a float in the first data component. Slot 0.0f must come out as the
  // unsigned literal in visual_input(0u, inputs), stored to the register with the instruction's
  // own index.
  const std::vector<cv::Instruction> program{instruction(1, 1, 0, 0, 0, {0.0f, 0, 0, 0})};
  auto generated = shaders::generated_source(base, program);
  ASSERT_TRUE(generated.ok()) << generated.error();
  const std::vector<std::string> unit{
      "fn visual_resolve(\n",
      "    inputs: VisualEvaluationInputs,\n",
      "    fallback: VisualFragmentResult,\n",
      ") -> VisualFragmentResult {\n",
      "    if !VISUAL_FRAGMENT_ENABLED || visual_config.counts.z == 0u {\n",
      "        return fallback;\n",
      "    }\n",
      "    var registers: array<vec4f, 64>;\n",
      "    registers[0] = visual_input(0u, inputs);\n",
      "    return visual_resolve_registers(&registers, fallback);\n",
      "}\n",
  };
  std::vector<std::string> expected;
  int placeholders = 0;
  int interpreters = 0;
  for (const std::string& line : lines_of(base)) {
    if (line == "// {{visual_program}}\n") {
      ++placeholders;
      expected.insert(expected.end(), unit.begin(), unit.end());
    } else if (line == "#include \"visual/interpreter.wgsl\"\n") {
      ++interpreters;
    } else {
      expected.push_back(line);
    }
  }
  // Both counts must be one for the comparison below to mean anything. Were the include missing
  // from the base, the expected text would still match a generator that does not remove it.
  EXPECT_EQ(placeholders, 1);
  EXPECT_EQ(interpreters, 1);
  EXPECT_EQ(lines_of(generated.value()), expected);
}

// The two bases hold zero and two placeholders, the nearest counts on either side of the one that
// is accepted.
TEST(VisualEmission, ABaseWithoutExactlyOnePlaceholderIsRefused) {
  const std::vector<cv::Instruction> program{instruction(1)};
  for (std::string_view base :
       {std::string_view("fn f() {}\n"),
        std::string_view("// {{visual_program}}\n// {{visual_program}}\n")}) {
    EXPECT_FALSE(shaders::generated_source(base, program).ok()) << base;
  }
}

// ---- Equivalence on lavapipe.

const float kEmissionInf = std::numeric_limits<float>::infinity();

// Finite, signed zeros, NaN payloads of both signs, infinities, a
// subnormal and the largest finite value.
const std::array<float, 12> kSpecial{1.5f,
                                     -0.0f,
                                     0.0f,
                                     float_of(0x7fc01234u),
                                     kEmissionInf,
                                     -kEmissionInf,
                                     float_of(0x000116c2u),
                                     3.4e38f,
                                     -2.5f,
                                     1e-9f,
                                     float_of(0xffc00005u),
                                     0.25f};

// The WGSL VisualEvaluationInputs in a storage array: 96 bytes.
struct InputsGpu {
  Register base_color{};
  Register local_position{};
  Register world_position{};
  Register normal{};
  Register view_direction{};
  float camera_distance = 0.0f;
  std::uint32_t entity = 0;
  // Five registers take 80 bytes and the two scalars 8 more. The padding raises 88 to 96, the next
  // multiple of the 16-byte alignment a vec4 imposes on array elements in WGSL.
  std::uint32_t pad[2]{};
};
// With another size the shader's stride would differ from the host's, and the cases after the
// first would be read from the wrong offset.
static_assert(sizeof(InputsGpu) == 96);

// The uneven steps 0, 1, 5 and 7 put different sorts of value side by side in one register.
// Indices wrap at 12, so special_at(11) is 0.25, 1.5, infinity and the subnormal.
Register special_at(std::size_t at) {
  return {kSpecial[at % 12], kSpecial[(at + 1) % 12], kSpecial[(at + 5) % 12],
          kSpecial[(at + 7) % 12]};
}

// One case per special value. Each field starts at its own offset into the table, so over the
// twelve cases each component of each field takes all twelve values, while the fields within a
// case differ from one another.
std::vector<InputsGpu> special_cases() {
  std::vector<InputsGpu> cases;
  for (std::size_t e = 0; e < kSpecial.size(); ++e) {
    InputsGpu in;
    in.base_color = special_at(e);
    in.local_position = special_at(e + 3);
    in.world_position = special_at(e + 6);
    in.normal = special_at(e + 9);
    in.view_direction = special_at(e + 2);
    in.camera_distance = kSpecial[(e + 4) % 12];
    in.entity = static_cast<std::uint32_t>(e);
    cases.push_back(in);
  }
  return cases;
}

// The registers every program starts with: the inputs (their values vary
// per case), two colour parameters and constants.
constexpr std::uint8_t kPrefix = 16;
// Twelve inputs, two parameters and two constants fill registers 0 to 15, which is the count
// kPrefix states. Changing the list means changing kPrefix and the operand pools in
// equivalence_programs, because those name registers by number.
std::vector<cv::Instruction> prefix() {
  std::vector<cv::Instruction> p;
  // Registers follow the order of this list and not the slot number: slots 3 to 6 land in
  // registers 1 to 4, slot 7 in register 5 and slot 1 in register 7.
  for (float slot : {0.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 1.0f, 2.0f, 9.0f, 10.0f, 11.0f}) {
    p.push_back(instruction(1, 0, 0, 0, 0, {slot, 0, 0, 0}));
  }
  // These two read entries 0 and 1 of kParameters into registers 12 and 13, so that table needs at
  // least two entries.
  p.push_back(instruction(3, 1, 0, 0, 0, {0.0f, 0, 0, 0}));
  p.push_back(instruction(3, 1, 0, 0, 0, {1.0f, 0, 0, 0}));
  p.push_back(instruction(0, 1, 0, 0, 0, {0.5f, -0.0f, kSpecial[6], 2.0f}));
  p.push_back(instruction(0, 0, 0, 0, 0, {-0.75f, 0, 0, 0}));
  return p;
}

// Every opcode the unit emits over operands of the kinds it takes (scalars,
// colours or vectors from the prefix, so that each result depends on the
// inputs alone), with the componentwise opcodes in every kind; then reads of
// the register being written, of one beyond the file and of earlier
// results.
std::vector<std::vector<cv::Instruction>> equivalence_programs() {
  using Regs = std::vector<std::uint8_t>;
  // Pools of prefix registers by the kind of value they hold. Body operands come only from these
  // pools, so a body instruction gives the same result in whichever program and position it lands.
  const Regs scalars{5, 8, 9, 11, 15};
  const Regs colors{0, 12, 13, 14};
  const Regs vectors{1, 2, 3, 4};
  // The pools are held by reference, so this table must not outlive the vectors above. An arity
  // below 2 stops the loop over b, and an arity below 3 leaves c filled in but not counted as an
  // operand.
  struct Op {
    std::uint32_t opcode, kind, arity;
    const Regs& a;
    const Regs& b;
  };
  // Opcodes 4, 5 and 6 appear in kinds 0, 1 and 3. For opcode 6 in kind 3 the second operand comes
  // from the scalar pool, so it pairs 4 vectors with 5 scalars for 20 instructions instead of 16.
  const std::vector<Op> ops = {
      {4, 0, 2, scalars, scalars},  {4, 1, 2, colors, colors},   {4, 3, 2, vectors, vectors},
      {5, 0, 2, scalars, scalars},  {5, 1, 2, colors, colors},   {5, 3, 2, vectors, vectors},
      {6, 0, 2, scalars, scalars},  {6, 1, 2, colors, colors},   {6, 3, 2, vectors, scalars},
      {7, 0, 2, scalars, scalars},  {8, 0, 1, scalars, scalars}, {9, 0, 2, scalars, scalars},
      {10, 0, 2, scalars, scalars}, {11, 0, 3, scalars, scalars}, {12, 0, 2, scalars, scalars},
      {13, 0, 3, scalars, scalars}, {14, 0, 1, scalars, scalars}, {15, 1, 3, colors, colors},
      {15, 0, 3, scalars, scalars}, {16, 2, 2, scalars, scalars}, {17, 2, 2, scalars, scalars},
      {18, 2, 2, scalars, scalars}, {19, 2, 2, scalars, scalars}, {20, 2, 1, scalars, scalars},
      {21, 1, 3, scalars, colors},  {22, 0, 2, vectors, vectors}, {23, 3, 1, vectors, vectors},
      {25, 0, 2, scalars, scalars},
  };
  std::vector<cv::Instruction> body;
  for (const Op& op : ops) {
    for (std::size_t x = 0; x < op.a.size(); ++x) {
      for (std::size_t y = 0; y < (op.arity >= 2 ? op.b.size() : 1); ++y) {
        // The third operand is a scalar, except Select's colour.
        const Regs& third = op.opcode == 21 ? colors : scalars;
        // The index moves with both loops, so the third operand changes along with the first two.
        // With x = 1 and y = 2 it is 6: modulo 5 that picks register 8 from the scalars, and
        // modulo 4 register 13 from the colours.
        const std::uint8_t c = third[(x + 2 * y + 1) % third.size()];
        body.push_back(
            instruction(op.opcode, static_cast<std::uint8_t>(op.kind), op.a[x], op.b[y], c));
      }
    }
  }
  std::vector<std::vector<cv::Instruction>> programs;
  // Each program has room for 45 body instructions between the 16 of the prefix and the 3 added at
  // the end. The table above yields 546 of them, so there are 13 programs: twelve full ones of 64
  // and a last one of 25.
  const std::size_t per_program = 64 - kPrefix - 3;
  for (std::size_t at = 0; at < body.size(); at += per_program) {
    std::vector<cv::Instruction> program = prefix();
    for (std::size_t i = at; i < std::min(body.size(), at + per_program); ++i) {
      program.push_back(body[i]);
    }
    // The index of the first closing instruction, and so the register it writes. The three lines
    // below depend on their order: the last one reads n + 1 and n, which the two before it have
    // just written.
    const auto n = static_cast<std::uint8_t>(program.size());
    // Register n has not been written when this instruction reads it, so both sides must see the
    // zero that WGSL gives a fresh variable.
    program.push_back(instruction(9, 0, n, 5, 0));         // itself
    program.push_back(instruction(21, 1, 200, 0, 12));     // beyond the file
    program.push_back(instruction(10, 0, n + 1, n, 0));    // earlier results
    programs.push_back(std::move(program));
  }
  return programs;
}

VisualConfig equivalence_config(std::size_t instructions) {
  VisualConfig config;
  // The third count must not be zero, because visual_resolve returns the fallback at once when
  // counts.z is 0 and the program would not run at all.
  config.counts = {static_cast<std::uint32_t>(instructions), 0,
                   static_cast<std::uint32_t>(instructions), 2};
  config.material = {0.75f, kSpecial[3], -0.0f, kEmissionInf};
  config.presentation = {kSpecial[6], 0.0f, 0.0f, 0.0f};
  return config;
}

// Loaded into registers 12 and 13 by the prefix, so the colour operands also bring in an infinity,
// NaNs of both signs, a negative zero, a subnormal and a value close to overflow.
const std::vector<Register> kParameters{{-kEmissionInf, kSpecial[3], -0.0f, 2.0f},
                                        {kSpecial[6], 1.0f, kSpecial[10], 3.4e38f}};

// Record i must stay instruction i, since the interpreter stores the result of the i-th record in
// register i.
std::vector<cv::VisualInstructionGpu> gpu_records(const std::vector<cv::Instruction>& program) {
  std::vector<cv::VisualInstructionGpu> out;
  for (const cv::Instruction& i : program) out.push_back(cv::VisualInstructionGpu::from(i));
  return out;
}

constexpr const char* kRegisterHarness = R"(
#include "visual/evaluator.wgsl"
@group(0) @binding(0) var<storage, read> programs: array<vec4<u32>>;
@group(0) @binding(1) var<storage, read> visual_instructions: array<VisualInstruction>;
@group(0) @binding(2) var<storage, read> visual_parameters: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read> visual_properties: array<u32>;
@group(0) @binding(4) var<storage, read> visual_results: array<u32>;
@group(0) @binding(5) var<uniform> visual_config: VisualConfig;
@group(0) @binding(6) var<storage, read> cases: array<VisualEvaluationInputs>;
@group(0) @binding(7) var<storage, read_write> registers_out: array<vec4<f32>>;

fn visual_parameter(index: u32) -> vec4<f32> { return visual_parameters[index]; }

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let count = arrayLength(&cases);
  if id.x >= count {
    return;
  }
  let inputs = cases[id.x];
  let program = programs[id.y];
  var interpreted: array<vec4<f32>, 64>;
  for (var i = 0u; i < program.y; i += 1u) {
    interpreted[i] = visual_evaluate_instruction(visual_instructions[program.x + i], inputs,
                                                 &interpreted);
  }
  let straight = straight_line(id.y, inputs);
  let out = (id.y * count + id.x) * 128u;
  for (var i = 0u; i < 64u; i += 1u) {
    registers_out[out + i] = interpreted[i];
    registers_out[out + 64u + i] = straight[i];
  }
}
)";

// One function per program with its statements, and `straight_line`
// choosing among them.
std::string straight_functions(const std::vector<std::vector<cv::Instruction>>& programs) {
  std::string text;
  // The switch is collected alongside the functions and appended after them, so one pass over the
  // programs writes both. For program 0 it gains the line "case 0u: { return straight_0(inputs);
  // }".
  std::string chooser =
      "fn straight_line(program: u32, inputs: VisualEvaluationInputs) -> array<vec4<f32>, 64> {\n"
      "  switch program {\n";
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const std::string name = "straight_" + std::to_string(p);
    text += "fn " + name +
            "(inputs: VisualEvaluationInputs) -> array<vec4<f32>, 64> {\n"
            "  var registers: array<vec4f, 64>;\n";
    // The statement index is the register index, the same numbering the interpreter loop uses, so
    // the two halves of the output can be compared register by register.
    for (std::size_t i = 0; i < programs[p].size(); ++i) {
      text += "  registers[" + std::to_string(i) + "] = " +
              shaders::instruction_expression(programs[p][i]) + ";\n";
    }
    text += "  return registers;\n}\n";
    chooser += "    case " + std::to_string(p) + "u: { return " + name + "(inputs); }\n";
  }
  // WGSL requires a default clause in a switch. It returns zeros, and the dispatch does not reach
  // it, as there is a case for each program index.
  return text + chooser + "    default: { return array<vec4<f32>, 64>(); }\n  }\n}\n";
}

// Which NaN an IEEE operation on two NaNs returns depends on the operand
// order, which a compiler may commute (and a - b may become a + -b): the
// components of the arithmetic opcodes match when their bits are equal or
// both are NaN. Every other opcode matches bit for bit.
bool arithmetic_opcode(std::uint32_t opcode) {
  return opcode == 4 || opcode == 5 || opcode == 6 || opcode == 15 || opcode == 22 ||
         opcode == 23;
}

// The looser rule covers only a pair of NaNs. A NaN against a number, or +0 against -0, still
// fails for the arithmetic opcodes too.
bool same_component(std::uint32_t x, std::uint32_t y, bool arithmetic) {
  if (x == y) return true;
  if (!arithmetic) return false;
  // Masking off the sign leaves a NaN above 0x7f800000 and infinity exactly on it. So 0x7fc01234
  // and 0xffc00005 match, while 0x7f800000 against either of them does not.
  return (x & 0x7fffffffu) > 0x7f800000u && (y & 0x7fffffffu) > 0x7f800000u;
}

TEST(VisualEmissionEquivalence, EveryRegisterOfTheUnitEqualsTheInterpreters) {
  const std::vector<InputsGpu> cases = special_cases();
  const auto programs = equivalence_programs();
  // There are 13 programs at present. The bound catches an opcode table that shrinks so far that
  // the comparison loses much of its cover.
  ASSERT_GE(programs.size(), 8u);
  std::vector<std::array<std::uint32_t, 4>> ranges;
  std::vector<cv::VisualInstructionGpu> arena;
  for (const auto& program : programs) {
    ASSERT_LE(program.size(), 64u);
    ASSERT_FALSE(shaders::emission_refusal(program).has_value());
    // The start is the arena's size before this program's records are added, so the range has to
    // be pushed first. The first entries are {0, 64} and {64, 64}, and the last is {768, 25}.
    ranges.push_back({static_cast<std::uint32_t>(arena.size()),
                      static_cast<std::uint32_t>(program.size()), 0, 0});
    const auto records = gpu_records(program);
    arena.insert(arena.end(), records.begin(), records.end());
  }
  // This counts vec4 registers, not 32-bit words: 13 programs times 12 cases times 128 is 19,968
  // registers of 16 bytes.
  const std::size_t words = programs.size() * cases.size() * 128;
  WebGpuBuffer ranges_buffer = storage_of(ranges);
  WebGpuBuffer instructions = storage_of(arena);
  WebGpuBuffer parameters = storage_of(kParameters);
  // The refusal check above rules out property and state opcodes, so this buffer and the next hold
  // a single word each and serve to fill bindings the harness declares.
  WebGpuBuffer properties = storage_of(std::vector<std::uint32_t>{0x7fc00000u});
  WebGpuBuffer results = storage_of(std::vector<std::uint32_t>{0});
  // One config serves all programs, although the last is shorter than 64. The harness takes each
  // program's length from its range and not from the counts.
  WebGpuBuffer config = uniform_of(equivalence_config(64));
  WebGpuBuffer inputs = storage_of(cases);
  WebGpuBuffer out = storage_of(std::vector<Register>(words));
  auto module = module_of(composed(std::string(kRegisterHarness) + straight_functions(programs)),
                          "register equivalence");
  // One workgroup of 64 invocations spans the 12 cases, and the surplus invocations return early.
  // The workgroup size is 1 in y, so one workgroup row per program makes id.y the program index.
  dispatch({"register equivalence",
            &module,
            {{{0, &ranges_buffer},
              {1, &instructions},
              {2, &parameters},
              {3, &properties},
              {4, &results},
              {5, &config, true},
              {6, &inputs},
              {7, &out, false, false}}}},
           {{"main", {1, static_cast<std::uint32_t>(programs.size()), 1}}});
  // Read back as integers, because a float comparison would reject equal NaNs and accept zeros of
  // opposite sign.
  const auto got = read_as<std::array<std::uint32_t, 4>>(out, words);
  std::size_t nonfinite = 0;
  for (std::size_t p = 0; p < programs.size(); ++p) {
    for (std::size_t e = 0; e < cases.size(); ++e) {
      // Must stay in step with the offset the harness computes for its output.
      const std::size_t at = (p * cases.size() + e) * 128;
      for (std::size_t r = 0; r < programs[p].size(); ++r) {
        const bool arithmetic = arithmetic_opcode(programs[p][r].opcode);
        for (int c = 0; c < 4; ++c) {
          const std::uint32_t x = got[at + r][c];
          // An exponent of all ones marks an infinity or a NaN. Only the interpreter's side is
          // counted.
          nonfinite += (x & 0x7f800000u) == 0x7f800000u ? 1 : 0;
          EXPECT_TRUE(same_component(x, got[at + 64 + r][c], arithmetic))
              << "program " << p << " case " << e << " register " << r << " opcode "
              << programs[p][r].opcode << " kind " << int(programs[p][r].kind) << " component "
              << c << ": " << x << " vs " << got[at + 64 + r][c];
        }
      }
      // Registers the program does not write stay zero in both.
      for (std::size_t r = programs[p].size(); r < 64; ++r) {
        // Only the last program, with its 25 instructions, leaves registers over. The full ones
        // fill all 64 and skip this loop.
        EXPECT_EQ(got[at + r], got[at + 64 + r]);
      }
    }
  }
  EXPECT_GT(nonfinite, 1000u) << "the cases reach the non-finite rules";
}

// Serves both paths. Used as it stands, the placeholder is a plain WGSL comment and the
// interpreter include supplies visual_resolve; after generated_source the unit supplies it and the
// include is gone. A pixel's column picks the case, as u32 cuts the pixel centre 2.5 down to 2.
// The fallback's numbers all differ, so swapped fields show up. Results leave as raw bits, four
// vec4u per case.
constexpr const char* kResultHarness = R"(
#include "visual/evaluator.wgsl"
// {{visual_program}}
#include "visual/ladder.wgsl"
#include "visual/interpreter.wgsl"

@group(0) @binding(0) var<storage, read> visual_instructions: array<VisualInstruction>;
@group(0) @binding(1) var<storage, read> visual_parameters: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read> visual_properties: array<u32>;
@group(0) @binding(3) var<storage, read> visual_results: array<u32>;
@group(0) @binding(4) var<uniform> visual_config: VisualConfig;
@group(0) @binding(5) var<storage, read> cases: array<VisualEvaluationInputs>;
@group(0) @binding(6) var<storage, read_write> outputs: array<vec4<u32>>;

fn visual_instruction(index: u32) -> VisualInstruction { return visual_instructions[index]; }
fn visual_parameter(index: u32) -> vec4<f32> { return visual_parameters[index]; }

@fragment fn fs(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
  let index = u32(position.x);
  if !VISUAL_PROGRAM_ENABLED {
    return vec4<f32>(0.0);
  }
  var fallback: VisualFragmentResult;
  fallback.color = vec4<f32>(0.25, 0.5, 0.75, 0.625);
  fallback.emission = vec3<f32>(1.0, 2.0, 3.0);
  fallback.emission_enabled = true;
  fallback.roughness = 0.4;
  fallback.specular = 0.3;
  fallback.material_strength = 0.2;
  fallback.visible = true;
  fallback.softness_pixels = 1.5;
  let r = visual_resolve(cases[index], fallback);
  outputs[index * 4u] = bitcast<vec4<u32>>(r.color);
  outputs[index * 4u + 1u] = vec4<u32>(bitcast<vec3<u32>>(r.emission),
                                       select(0u, 1u, r.emission_enabled));
  outputs[index * 4u + 2u] = vec4<u32>(bitcast<u32>(r.roughness), bitcast<u32>(r.specular),
                                       bitcast<u32>(r.material_strength),
                                       select(0u, 1u, r.visible));
  outputs[index * 4u + 3u] = vec4<u32>(bitcast<u32>(r.softness_pixels), 0u, 0u, 0u);
  return vec4<f32>(1.0);
}
)";

// The resolved results of every case through `source`'s `visual_resolve`.
std::vector<std::array<std::uint32_t, 4>> resolve_all(const std::string& source,
                                                      const std::vector<cv::Instruction>& program,
                                                      const VisualConfig& config,
                                                      const std::vector<InputsGpu>& cases) {
  WebGpuBuffer instructions = storage_of(gpu_records(program));
  WebGpuBuffer parameters = storage_of(kParameters);
  WebGpuBuffer properties = storage_of(std::vector<std::uint32_t>{0x7fc00000u});
  WebGpuBuffer results = storage_of(std::vector<std::uint32_t>{0});
  WebGpuBuffer config_buffer = uniform_of(config);
  WebGpuBuffer inputs = storage_of(cases);
  // Four entries per case: colour, emission with its flag, the three response scalars with
  // visibility, and softness.
  WebGpuBuffer out = storage_of(std::vector<std::array<std::uint32_t, 4>>(cases.size() * 4));
  auto module = module_of(composed(std::string(kFullTarget) + source), "result equivalence");
  // Both overrides must be on: without the first the fragment returns before it writes, and
  // without the second visual_resolve hands back the fallback. The case count goes in last,
  // matching the shader's use of the pixel column as case index.
  draw({"result equivalence",
        &module,
        {{{0, &instructions},
          {1, &parameters},
          {2, &properties},
          {3, &results},
          {4, &config_buffer, true},
          {5, &inputs},
          {6, &out, false, false}}},
        {{"VISUAL_PROGRAM_ENABLED", 1.0}, {"VISUAL_FRAGMENT_ENABLED", 1.0}},
        static_cast<std::uint32_t>(cases.size())});
  return read_as<std::array<std::uint32_t, 4>>(out, cases.size() * 4);
}

TEST(VisualEmissionEquivalence, TheResolvedFragmentResultsOfUnitAndInterpreterAreIdentical) {
  const std::vector<InputsGpu> cases = special_cases();
  const auto programs = equivalence_programs();
  std::size_t varied = 0;
  // Outputs over the body, a different stretch per run, so that each
  // output reads a different opcode's results.
  for (std::size_t p = 0; p < programs.size(); p += 4) {
    // Stepping by four runs programs 0, 4, 8 and 12, so the short last program is among them.
    const auto& program = programs[p];
    auto generated = shaders::generated_source(kResultHarness, program);
    ASSERT_TRUE(generated.ok()) << generated.error();
    VisualConfig config = equivalence_config(program.size());
    for (std::uint32_t output = 0; output < 8; ++output) {
      // The modulus keeps each output on a register the program writes, beyond the prefix. In a
      // full program 4, output 3 reads 16 + 19 % 48 = 35; in program 12, with 25 instructions,
      // output 2 reads 16 + 22 % 9 = 20. The step of 5 shares no factor with 48 or 9, so the eight
      // outputs read eight different registers.
      config.output(output) =
          static_cast<std::uint32_t>(kPrefix + (output * 5 + p) % (program.size() - kPrefix));
    }
    // The two runs differ in the shader source alone, so a mismatch below points at the generated
    // unit.
    const auto interpreted = resolve_all(kResultHarness, program, config, cases);
    const auto specialised = resolve_all(generated.value(), program, config, cases);
    ASSERT_EQ(interpreted.size(), specialised.size());
    // The ladder replaces non-finite values, so no NaN payload reaches
    // the result: every byte matches.
    for (std::size_t i = 0; i < interpreted.size(); ++i) {
      EXPECT_EQ(interpreted[i], specialised[i])
          << "program " << p << " case " << i / 4 << " field " << i % 4;
    }
    for (std::size_t e = 1; e < cases.size(); ++e) {
      // The fallback is the same for each case, so a colour or response that differs from case 0
      // must come from the program. Without this count, two paths that both returned the fallback
      // would pass.
      varied += interpreted[e * 4] != interpreted[0] || interpreted[e * 4 + 2] != interpreted[2];
    }
  }
  // The results are not all the fallback: the programs are in them.
  EXPECT_GT(varied, 5u);
}

}  // namespace
}  // namespace vexora::render::testing::visual_emission_test
