// Fragment-stage resolution on lavapipe, through real render pipelines with
// the two override constants: the atom `fragment` include and the ribbon
// and ribbon-shadow includes, interpreted per fragment after the
// `// {{visual_program}}` line.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "visual_module_support.hpp"
#include "vexora/render/engine/frame_uniforms.hpp"
#include "vexora/render/scene_gpu/visual_fragment_program.hpp"

namespace vexora::render::testing::visual_fragment_test {
namespace {

using cv::Register;

// Per case: base colour, world position, entity id in x of `entity`.
struct FragmentCase {
  // The three members mirror the WGSL FragmentCase of both harnesses: three 16-byte vectors, 48
  // bytes per array element. Changing the size or order here without changing both shader strings
  // would make every case after the first read shifted data.
  Register base_color{};
  Register world{};
  // Only x is read by the harnesses; the other three words fill out the shader's vec4<u32> so that
  // the array stride matches.
  std::array<std::uint32_t, 4> entity{};
};

// Per case: colour; emission and enabled; roughness, specular, strength,
// visible; softness, G-buffer payload, shadow visibility, 0; offset.
struct FragmentOut {
  // Five four-component vectors in the same order as the WGSL FragmentOut, since read_as
  // reinterprets the output buffer as this struct.
  Register color{};
  Register emission{};
  Register response{};
  Register extra{};
  // Only the ribbon harness assigns this. In the atom harness it stays zero, because a WGSL
  // variable without an initializer starts at zero.
  Register offset{};
};

// Each fragment handles one case: position.x is a pixel centre such as 1.5, which truncates to
// index 1 and selects both the input and the output element. The results leave through the storage
// buffer, so the returned white is not inspected. The different weights in material_payload let
// one float show which material components reached the G-buffer payload. The group 1 bindings must
// agree with the list in run_atoms.
constexpr const char* kAtomHarness = R"(
#include "frame.wgsl"
#include "visual/fragment.wgsl"
// {{visual_program}}
#include "visual/ladder.wgsl"
#include "visual/interpreter.wgsl"

struct HarnessCounts { visual_enabled: u32, pad0: u32, pad1: u32, pad2: u32 }
struct HarnessModel { world_to_model: mat4x4<f32> }
struct HarnessRepresentation { material: vec4<f32>, presentation: vec4<f32> }
struct FragmentCase { base_color: vec4<f32>, world: vec4<f32>, entity: vec4<u32> }
struct FragmentOut { color: vec4<f32>, emission: vec4<f32>, response: vec4<f32>, extra: vec4<f32>,
                     offset: vec4<f32> }

@group(1) @binding(0) var<uniform> visual_config: VisualConfig;
@group(1) @binding(1) var<storage, read> visual_results: array<u32>;
@group(1) @binding(2) var<uniform> visual_counts: HarnessCounts;
@group(1) @binding(3) var<uniform> model: HarnessModel;
@group(1) @binding(4) var<uniform> representation: HarnessRepresentation;
@group(1) @binding(5) var<storage, read> cases: array<FragmentCase>;
@group(1) @binding(6) var<storage, read_write> outputs: array<FragmentOut>;

fn material_payload(m: vec4<f32>) -> f32 {
  return m.x + m.y * 2.0 + m.z * 4.0 + m.w * 16.0;
}

@fragment fn fs(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
  let index = u32(position.x);
  let c = cases[index];
  let world = c.world.xyz;
  let result = visual_fragment(c.entity.x, c.base_color, visual_local_position(world), world,
                               vec3<f32>(0.0, 1.0, 0.0));
  var out: FragmentOut;
  out.color = result.color;
  out.emission = vec4<f32>(result.emission, select(0.0, 1.0, result.emission_enabled));
  out.response = vec4<f32>(result.roughness, result.specular, result.material_strength,
                           select(0.0, 1.0, result.visible));
  out.extra = vec4<f32>(result.softness_pixels, visual_gbuffer_payload(result), 0.0, 0.0);
  outputs[index] = out;
  return vec4<f32>(1.0);
}
)";

// The ribbon counterpart has no model matrix, so the world position is passed as both the local
// and the world position. Colour, shadow visibility and offset are evaluated for the same entity
// in one fragment, which lets a test compare them within a single record. Here extra.z holds the
// shadow result, which the atom harness leaves at 0.
constexpr const char* kRibbonHarness = R"(
#include "frame.wgsl"
#include "visual/ribbon.wgsl"
#include "visual/ribbon_shadow.wgsl"
// {{visual_program}}
#include "visual/ladder.wgsl"
#include "visual/interpreter.wgsl"

struct HarnessRibbon { material: vec4<f32>, presentation: vec4<f32> }
struct FragmentCase { base_color: vec4<f32>, world: vec4<f32>, entity: vec4<u32> }
struct FragmentOut { color: vec4<f32>, emission: vec4<f32>, response: vec4<f32>, extra: vec4<f32>,
                     offset: vec4<f32> }

@group(1) @binding(0) var<uniform> ribbon_uniforms: HarnessRibbon;
@group(1) @binding(1) var<storage, read> cases: array<FragmentCase>;
@group(1) @binding(2) var<storage, read_write> outputs: array<FragmentOut>;

fn material_payload(roughness: f32, specular: f32, model_kind: f32, strength: f32) -> f32 {
  return roughness + specular * 2.0 + model_kind * 4.0 + strength * 16.0;
}

@fragment fn fs(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
  let index = u32(position.x);
  let c = cases[index];
  let world = c.world.xyz;
  let normal = vec3<f32>(0.0, 1.0, 0.0);
  let result = ribbon_visual(c.entity.x, c.base_color, world, world, normal);
  var out: FragmentOut;
  out.color = result.color;
  out.emission = vec4<f32>(result.emission, select(0.0, 1.0, result.emission_enabled));
  out.response = vec4<f32>(result.roughness, result.specular, result.material_strength,
                           select(0.0, 1.0, result.visible));
  let shadow = ribbon_shadow_visible(c.entity.x, c.base_color, world, world, normal);
  out.extra = vec4<f32>(result.softness_pixels, ribbon_visual_gbuffer_material(result),
                        select(0.0, 1.0, shadow), 0.0);
  out.offset = vec4<f32>(ribbon_shadow_offset(c.entity.x), 0.0);
  outputs[index] = out;
  return vec4<f32>(1.0);
}
)";

// One flag per pipeline override constant. They are initialised by position, so {false, true}
// means the fragment flag alone.
struct Overrides {
  bool program;
  bool fragment;
};

// WebGPU passes override constants as numbers, so each flag becomes 1.0 or 0.0. The keys have to
// match the override names declared in the shader source.
std::vector<webgpu::OverrideConstant> constants_of(Overrides o) {
  return {{"VISUAL_PROGRAM_ENABLED", o.program ? 1.0 : 0.0},
          {"VISUAL_FRAGMENT_ENABLED", o.fragment ? 1.0 : 0.0}};
}

// Puts the camera at (0, 0, z) through the translation of the inverse view matrix; every other
// field stays zero. With z = 10, points at world z 0 and 5 lie at camera distances 10 and 5.
FrameUniforms frame_at(float z) {
  FrameUniforms frame{};
  frame.inv_view = math::Mat4::translation({0.0f, 0.0f, z});
  return frame;
}

// A program whose colour is a grey of camera distance / 10 (Fragment stage)
// and whose opacity is the constant 0.5 (Uniform stage); visibility is
// camera distance < 7.
cv::VisualProgram distance_program() {
  cv::VisualProgramBuilder b;
  // Distance 10 gives t = 1 and distance 5 gives t = 0.5, so the two cases must produce different
  // greys.
  const auto t = built(b.multiply(built(b.camera_distance()), built(b.scalar(0.1f))));
  // Mixing from black to white makes each of r, g and b equal to t, which the tests can compare
  // directly.
  const auto grey = built(b.mix_color(built(b.color(0, 0, 0, 1)), built(b.color(1, 1, 1, 1)), t));
  EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor, grey).ok());
  // 0.5 differs from the 0.8 alpha of the cases, so a test can tell which of the two alphas was
  // used.
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Opacity, built(b.scalar(0.5f))).ok());
  // The limit of 7 separates the two distances and gives the opposite answer to the geometry
  // lanes: row 0 is visible in its lane but fails at distance 10, while row 1 is invisible in its
  // lane but passes at distance 5.
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Visibility,
                           built(b.less(built(b.camera_distance()), built(b.scalar(7.0f)))))
                  .ok());
  return built(std::move(b).finish());
}

std::uint32_t fragment_word(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  // Packs r into the lowest byte and a into the highest. Arguments must be within 0 to 255, since
  // nothing masks them and a larger value would spill into the next channel.
  return r | g << 8 | b << 16 | a << 24;
}

// The lanes both harnesses read: row 0 response (51, 102, 153) and
// geometry visible with softness 2; row 1 geometry invisible. Emission and
// colour are absent.
VisualConfig lane_config(const cv::VisualProgram& program) {
  // Two lanes of two rows take words 0 to 3, so the offset block begins at word 4, directly behind
  // kLaneWords. Tests that enable the offset lane append their data there.
  VisualConfig config =
      config_for(program, 2, visual_lane::kResponse | visual_lane::kGeometry, 2, 4);
  // These values differ from both the response lane and the material uniforms of the harnesses, so
  // a value taken from the wrong source fails the comparison.
  config.material = {0.9f, 0.3f, 0.3f, 0.3f};
  config.uniform_emission = {32.0f, 0.0f, 0.0f, 0.0f};
  return config;
}
// Both response rows come first, then both geometry rows. A byte decodes as value / 255, so 51,
// 102 and 153 give 0.2, 0.4 and 0.6. In a geometry word the lowest byte is visibility and the next
// is softness.
const std::vector<std::uint32_t> kLaneWords{
    fragment_word(51, 102, 153, 0), fragment_word(51, 102, 153, 0), fragment_word(255, 64, 64, 64),
    fragment_word(0, 0, 64, 64)};

// The second id has bit 29 set above row 1. It must still select row 1 of the lanes, so the
// shaders have to strip the upper bits before indexing.
const std::vector<FragmentCase> kCases{
    {{0.2f, 0.4f, 0.6f, 0.8f}, {0, 0, 0, 0}, {0, 0, 0, 0}},        // distance 10, row 0
    {{0.2f, 0.4f, 0.6f, 0.8f}, {0, 0, 5, 0}, {1u | 1u << 29, 0, 0, 0}},  // distance 5, row 1
};

// Draws every case once through the atom harness and returns one record per case. The program
// reaches the shader as a uniform block, whereas run_ribbons supplies its instructions and
// parameters as storage buffers.
std::vector<FragmentOut> run_atoms(Overrides overrides, std::uint32_t visual_enabled,
                                   const VisualConfig& config, const cv::VisualProgram& program) {
  const FrameUniforms frame = frame_at(10.0f);
  const std::array<float, 16> identity = math::Mat4::identity().c;
  // The material is roughness 0.45, specular 0.55, model 2 and strength 0.65. expect_plain looks
  // for these numbers when no program applies.
  const std::array<Register, 2> representation{{{0.45f, 0.55f, 2.0f, 0.65f}, {1, 0, 0, 0}}};
  const std::array<std::uint32_t, 4> counts{visual_enabled, 0, 0, 0};
  const VisualFragmentProgram block =
      VisualFragmentProgram::of(program, program.parameter_defaults());
  WebGpuBuffer frame_buffer = uniform_of(frame, "frame");
  WebGpuBuffer block_buffer = uniform_of(block, "fragment visual program");
  // distance_program reads no property column, so a single NaN word is enough to fill the binding.
  WebGpuBuffer properties = storage_of(std::vector<std::uint32_t>{0x7fc00000u});
  WebGpuBuffer config_buffer = uniform_of(config);
  WebGpuBuffer results = storage_of(kLaneWords);
  WebGpuBuffer counts_buffer = uniform_of(counts);
  WebGpuBuffer model = uniform_of(identity);
  WebGpuBuffer representation_buffer = uniform_of(representation);
  WebGpuBuffer cases = storage_of(kCases);
  WebGpuBuffer outputs = storage_of(std::vector<FragmentOut>(kCases.size()));
  auto module = module_of(composed(std::string(kFullTarget) + kAtomHarness), "atom fragments");
  // The outer list is ordered by bind group: frame, harness data, then program data. The outputs
  // entry alone carries a second false, matching its read_write declaration. The final argument is
  // the case count, because each case needs its own pixel column.
  draw({"atom fragments",
        &module,
        {{{0, &frame_buffer, true}},
         {{0, &config_buffer, true},
          {1, &results},
          {2, &counts_buffer, true},
          {3, &model, true},
          {4, &representation_buffer, true},
          {5, &cases},
          {6, &outputs, false, false}},
         {{17, &block_buffer, true}, {19, &properties}}},
        constants_of(overrides),
        static_cast<std::uint32_t>(kCases.size())});
  return read_as<FragmentOut>(outputs, kCases.size());
}

// Checks a result that no program has touched. Colour and material are compared exactly because
// they should pass straight through, without the 8-bit rounding that lane values undergo. The
// model component is absent from response, so the material's 0.65 sits in the third place.
void expect_plain(const FragmentOut& out, const FragmentCase& c, const std::string& name) {
  EXPECT_EQ(out.color, c.base_color) << name;
  EXPECT_EQ(out.emission, (Register{0, 0, 0, 0})) << name;
  EXPECT_EQ(out.response, (Register{0.45f, 0.55f, 0.65f, 1.0f})) << name;
  EXPECT_EQ(out.extra[0], 0.0f) << name;
}

TEST(VisualFragment, OverridesOffOrSlotDisabledGiveTheBaseColourAndMaterial) {
  const cv::VisualProgram program = distance_program();
  const VisualConfig config = lane_config(program);
  // The fragment override has no effect without the program override, and the slot's own flag
  // switches the program off even when both overrides are on. The lanes and config are filled in
  // every run, so a leak from either would show up as 0.2 or 0.9 roughness instead of 0.45.
  const std::vector<std::pair<std::string, std::vector<FragmentOut>>> runs{
      {"overrides off", run_atoms({false, false}, 1, config, program)},
      {"fragment override only", run_atoms({false, true}, 1, config, program)},
      {"slot disabled", run_atoms({true, true}, 0, config, program)},
  };
  for (const auto& [name, outs] : runs) {
    for (std::size_t i = 0; i < kCases.size(); ++i) expect_plain(outs[i], kCases[i], name);
  }
}

void expect_lane_fallback(const std::vector<FragmentOut>& outs, const std::string& name) {
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    EXPECT_EQ(outs[i].color, kCases[i].base_color) << name;
    EXPECT_NEAR(outs[i].response[0], 0.2f, 1e-6f) << name;
    EXPECT_NEAR(outs[i].response[1], 0.4f, 1e-6f) << name;
    EXPECT_NEAR(outs[i].response[2], 0.6f, 1e-6f) << name;
    // Emission from the uniform value (lane absent), enabled only when
    // the program writes Emission (it does not).
    EXPECT_NEAR(outs[i].emission[0], 32.0f, 0.2f) << name;
    EXPECT_EQ(outs[i].emission[3], 0.0f) << name;
  }
  EXPECT_EQ(outs[0].response[3], 1.0f) << name << ": row 0 visible";
  // 64 / 255 x 8 is about 2.008, which is why the tolerance is 0.02 and not a tighter one.
  EXPECT_NEAR(outs[0].extra[0], 2.0f, 0.02f) << name << ": softness 64/255 x 8";
  EXPECT_EQ(outs[1].response[3], 0.0f) << name << ": row 1 invisible";
}

TEST(VisualFragment, WithoutFragmentEvaluationTheLanesAreTheResult) {
  const cv::VisualProgram program = distance_program();
  VisualConfig config = lane_config(program);
  // This run has to come before counts[2] is cleared: the program still has fragment instructions
  // here, so only the missing override can cause the fallback.
  expect_lane_fallback(run_atoms({true, false}, 1, config, program), "fragment override off");
  // counts[2] is the number of fragment instructions. At zero the shader must use the lanes even
  // though both overrides are on.
  config.counts[2] = 0;
  expect_lane_fallback(run_atoms({true, true}, 1, config, program), "no fragment instructions");
}

TEST(VisualFragment, CameraDistanceColourIsPerFragmentAndConstantOpacityKeepsTheFallbackAlpha) {
  const cv::VisualProgram program = distance_program();
  const VisualConfig config = lane_config(program);
  // With a count of zero the shader would take the lane fallback, and the comparisons below would
  // not exercise per-fragment evaluation at all.
  ASSERT_GT(config.counts[2], 0u);
  const auto outs = run_atoms({true, true}, 1, config, program);
  const std::array<float, 2> grey{1.0f, 0.5f};  // distances 10 and 5
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(outs[i].color[c], grey[i], 1e-5f) << "case " << i;
    EXPECT_EQ(outs[i].color[3], 0.8f) << "the base colour's alpha, not the uniform 0.5";
    // The program does not write Roughness, so this still comes from the response lane while the
    // colour beside it is evaluated per fragment.
    EXPECT_NEAR(outs[i].response[0], 0.2f, 1e-6f);
  }
  // Visibility is per fragment: distance 5 < 7 is visible though its lane
  // says otherwise; distance 10 is not.
  EXPECT_EQ(outs[0].response[3], 0.0f);
  EXPECT_EQ(outs[1].response[3], 1.0f);
  // G-buffer payload: roughness + 2 specular + 4 model + 16 strength.
  EXPECT_NEAR(outs[0].extra[1], 0.2f + 0.8f + 8.0f + 9.6f, 1e-4f);
}

// The lane words are a parameter, unlike in run_atoms, because some tests append an offset block
// to them. The ribbon shares the atom harness's material numbers, so the same expectations apply
// to both.
std::vector<FragmentOut> run_ribbons(Overrides overrides, const VisualConfig& config,
                                     const cv::VisualProgram& program,
                                     const std::vector<std::uint32_t>& results) {
  const FrameUniforms frame = frame_at(10.0f);
  // The first presentation component, 0.5, scales the alpha of a ribbon that no program colours:
  // 0.8 becomes 0.4.
  const std::array<Register, 2> ribbon{{{0.45f, 0.55f, 2.0f, 0.65f}, {0.5f, 0, 0, 0}}};
  std::vector<cv::VisualInstructionGpu> instructions;
  for (const cv::Instruction& i : program.instructions()) {
    // The shader reads the GPU layout of an instruction, so each one is converted, keeping program
    // order.
    instructions.push_back(cv::VisualInstructionGpu::from(i));
  }
  WebGpuBuffer frame_buffer = uniform_of(frame, "frame");
  WebGpuBuffer ribbon_buffer = uniform_of(ribbon, "ribbon uniforms");
  WebGpuBuffer results_buffer = storage_of(results);
  WebGpuBuffer instructions_buffer = storage_of(instructions);
  // The program has no parameters, but WebGPU does not accept an empty buffer binding, so one zero
  // register stands in.
  WebGpuBuffer parameters = storage_of(std::vector<Register>{{0, 0, 0, 0}});
  WebGpuBuffer properties = storage_of(std::vector<std::uint32_t>{0x7fc00000u});
  WebGpuBuffer config_buffer = uniform_of(config);
  WebGpuBuffer cases = storage_of(kCases);
  WebGpuBuffer outputs = storage_of(std::vector<FragmentOut>(kCases.size()));
  auto module = module_of(composed(std::string(kFullTarget) + kRibbonHarness), "ribbon fragments");
  // Group 1 holds the ribbon uniforms, cases and outputs, and group 2 holds the lanes and program
  // at bindings 8 to 12.
  draw({"ribbon fragments",
        &module,
        {{{0, &frame_buffer, true}},
         {{0, &ribbon_buffer, true}, {1, &cases}, {2, &outputs, false, false}},
         {{8, &results_buffer},
          {9, &instructions_buffer},
          {10, &parameters},
          {11, &properties},
          {12, &config_buffer, true}}},
        constants_of(overrides),
        static_cast<std::uint32_t>(kCases.size())});
  return read_as<FragmentOut>(outputs, kCases.size());
}

TEST(VisualRibbon, OverridesOffPresentTheBaseColourAndCastEveryShadow) {
  const cv::VisualProgram program = distance_program();
  std::vector<std::uint32_t> results = kLaneWords;
  VisualConfig config = lane_config(program);
  // Enabling the lane and supplying real offsets makes the zero offset below meaningful: it must
  // come from the disabled override, not from an absent lane.
  config.result_layout[0] |= visual_lane::kOffset;
  // These land at words 4 to 6, the offset of row 0.
  results.insert(results.end(), {bits_of(1.0f), bits_of(2.0f), bits_of(3.0f)});
  const auto outs = run_ribbons({false, false}, config, program, results);
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const Register& base = kCases[i].base_color;
    // Only alpha is scaled by the presentation opacity; rgb stays as given.
    EXPECT_EQ(outs[i].color, (Register{base[0], base[1], base[2], base[3] * 0.5f}));
    EXPECT_EQ(outs[i].response, (Register{0.45f, 0.55f, 0.65f, 1.0f}));
    // Holds for both rows, although row 1's lane is invisible and the program would hide the case
    // at distance 10.
    EXPECT_EQ(outs[i].extra[2], 1.0f) << "casts a shadow";
    EXPECT_EQ(outs[i].offset, (Register{0, 0, 0, 0})) << "no offset without programs";
  }
}

TEST(VisualRibbon, WithoutFragmentInstructionsTheFallbackFoldsUniformOutputs) {
  const cv::VisualProgram program = distance_program();
  std::vector<std::uint32_t> results = kLaneWords;
  VisualConfig config = lane_config(program);
  // Forces the fallback path while both overrides stay on, so any per-fragment grey in the result
  // would be an error.
  config.counts[2] = 0;
  config.result_layout[0] |= visual_lane::kOffset;
  // Bit 0 of this word marks BaseColor as uniform. The program really computes it per fragment, so
  // the bit is set by hand to reach the folding of a uniform colour.
  config.result_layout[1] |= 1u;  // BaseColor as if it were uniform
  // rgb is the uniform colour and the fourth component is the uniform opacity. The expected alpha
  // is exactly 0.5, so neither the case's 0.8 nor the presentation factor is multiplied in.
  config.base_color = {0.1f, 0.2f, 0.3f, 0.5f};
  // Offsets of rows 0 and 1 at word 4.
  results.insert(results.end(), {bits_of(1.0f), bits_of(2.0f), bits_of(3.0f), bits_of(-1.0f),
                                 bits_of(0.0f), bits_of(0.5f)});
  const auto outs = run_ribbons({true, true}, config, program, results);
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    // rgb from the uniform colour, alpha (Opacity is uniform) from it too.
    EXPECT_EQ(outs[i].color, (Register{0.1f, 0.2f, 0.3f, 0.5f})) << "case " << i;
    EXPECT_NEAR(outs[i].response[0], 0.2f, 1e-6f);
  }
  // A row's offset starts at word 4 + 3 x row, so row 0 reads words 4 to 6 and row 1 reads words 7
  // to 9. The fourth component is the harness's constant 0.
  EXPECT_EQ(outs[0].offset, (Register{1, 2, 3, 0}));
  EXPECT_EQ(outs[1].offset, (Register{-1, 0, 0.5f, 0}));
  EXPECT_EQ(outs[0].extra[2], 1.0f) << "row 0's lane says visible";
  EXPECT_EQ(outs[1].extra[2], 0.0f) << "row 1's lane says invisible";
}

TEST(VisualRibbon, FragmentVisibilityDecidesTheShadow) {
  const cv::VisualProgram program = distance_program();
  VisualConfig config = lane_config(program);
  config.base_color = {1.0f, 1.0f, 1.0f, 0.5f};  // the uniform opacity, as the host folds it
  // kLaneWords is passed unchanged. Its visibility bytes contradict the program for both rows, so
  // a shadow decided by the lanes would fail both of the next checks.
  const auto outs = run_ribbons({true, true}, config, program, kLaneWords);
  EXPECT_EQ(outs[0].extra[2], 0.0f) << "distance 10: Visibility false, no shadow";
  EXPECT_EQ(outs[1].extra[2], 1.0f) << "distance 5: visible";
  // The base red is 0.2, so 0.5 can only come from the grey at distance 5.
  EXPECT_NEAR(outs[1].color[0], 0.5f, 1e-5f) << "per-fragment colour";
  // Scaling the case's 0.8 by the presentation opacity would give 0.4 instead. The atom path
  // differs here, since it keeps the base alpha when Opacity is uniform.
  EXPECT_EQ(outs[1].color[3], 0.5f) << "the uniform opacity replaces the presented alpha";
}

}  // namespace
}  // namespace vexora::render::testing::visual_fragment_test
