// "evaluate_visual_shading_all" against the shared CPU evaluator: random
// entity-stage programs over columns holding NaNs and infinities give the
// packed words the host computes, within one unit per byte; state tests of
// a consumer without state words give 0; a two-row dispatch reaches every
// entity once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "scene_gpu/gpu_test_support.hpp"
#include "visual_module_support.hpp"
#include "vexora/core/representation/visual/evaluator.hpp"
#include "vexora/render/scene_gpu/visual_property_table.hpp"

namespace vexora::render::testing::visual_evaluate_all_test {
namespace {

using webgpu::testing::device;

// Fills the result buffers before a run, so a word the shader did not write can be told from a
// computed one.
constexpr std::uint32_t kSentinel = 0xdeadbeefu;

// Rounds to the nearest of 256 steps: 0.4 gives 102 and 0.5 gives 128. Values outside 0 to 1 are
// clamped, but a NaN passes through both comparisons, so callers must replace it beforehand.
std::uint32_t unorm(float x) {
  return static_cast<std::uint32_t>(std::lround(std::min(std::max(x, 0.0f), 1.0f) * 255.0f));
}
// Red goes in the lowest byte and alpha in the highest, so pack(0, 0, 1, 1) is 0xffff0000.
std::uint32_t pack(float r, float g, float b, float a) {
  return unorm(r) | unorm(g) << 8 | unorm(b) << 16 | unorm(a) << 24;
}
float clamp(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

// The three shading words of one entity, from the host evaluator and the
// lane rules: colour, emission, response.
std::array<std::uint32_t, 3> reference_words(const EvaluatorRun& run,
                                             const cv::VisualProgram& program,
                                             std::uint32_t row) {
  // Input fields not set below keep their defaults, so a program run through this reference should
  // read only base colour, positions and entity index.
  cv::EvaluationInputs inputs;
  const std::uint32_t colour = run.atoms[row].color;
  for (std::size_t c = 0; c < 4; ++c) {
    // Takes the bytes from the lowest up, the same order pack writes them in.
    inputs.base_color[c] = static_cast<float>((colour >> (8 * c)) & 0xffu) / 255.0f;
  }
  for (std::size_t c = 0; c < 3; ++c) {
    inputs.local_position[c] = inputs.world_position[c] = run.coordinates[3 * row + c];
  }
  // The row doubles as the entity index, which holds because the tests give the atom at row i the
  // entity id i.
  inputs.entity = row;
  cv::EvaluationEnvironment environment;
  environment.material = run.config.material;
  environment.parameters = run.parameters;
  environment.properties = run.properties;
  environment.property_offsets = run.config.property_offsets;
  environment.attribute_layouts = run.config.attribute_layouts;
  // The third arena offset is where state words begin. The test of consumers without state words
  // puts kNoStateWords there, and the host has to see the same value as the shader.
  environment.state_offset = run.config.arena_offsets[2];
  cv::RegisterFile registers{};
  for (std::size_t i = 0; i < run.instructions.size(); ++i) {
    // Skipped instructions leave their register at zero. That zero does not leak into the result,
    // because the lambda below accepts a register only when its control word is 1.
    if (run.instructions[i].control[3] == 2) continue;
    registers[i] = cv::evaluate_instruction(run.instructions[i], inputs, environment, registers);
  }
  // Gives the fallback in two cases: the program does not set this output, or the register feeding
  // it has a control word other than 1, which covers both 0 and the skipped 2.
  const auto value = [&](cv::VisualOutput output, cv::Register fallback) {
    const auto index = static_cast<std::size_t>(output);
    if ((program.output_mask() & (1u << index)) == 0) return fallback;
    const std::uint8_t reg = program.output_registers()[index];
    return run.instructions[reg].control[3] == 1 ? registers[reg] : fallback;
  };
  const auto& m = run.config.material;
  // The base colour is passed twice on purpose: once for an output that was not evaluated here,
  // and once as the replacement inside visual_finite_or.
  const cv::Register c = cv::visual_finite_or(value(cv::VisualOutput::BaseColor, inputs.base_color),
                                              inputs.base_color);
  // The default opacity is the first material component and not the alpha byte of the atom's
  // colour.
  const float opacity = clamp(
      cv::visual_scalar_or(value(cv::VisualOutput::Opacity, {m[0], 0, 0, 0})[0], m[0]), 0, 1);
  const cv::Register e =
      cv::visual_finite_or(value(cv::VisualOutput::Emission, {}), cv::Register{});
  const auto scalar = [&](cv::VisualOutput output, float fallback) {
    return cv::visual_scalar_or(value(output, {fallback, 0, 0, 0})[0], fallback);
  };
  // Emission runs from 0 to 64 and is divided by 64 to fit a byte, so 16 is stored as 64 and one
  // step is about 0.25. The roughness limits 0.05 and 0.92 become bytes 13 and 235. The fourth
  // byte of the last two words stays 0.
  return {pack(c[0], c[1], c[2], opacity),
          pack(clamp(e[0], 0, 64) / 64, clamp(e[1], 0, 64) / 64, clamp(e[2], 0, 64) / 64, 0),
          pack(clamp(scalar(cv::VisualOutput::Roughness, m[1]), 0.05f, 0.92f),
               clamp(scalar(cv::VisualOutput::Specular, m[2]), 0, 1),
               clamp(scalar(cv::VisualOutput::MaterialStrength, m[3]), 0, 1), 0)};
}

// Compares channel by channel, because a difference of one in the top byte is 1 << 24 in the whole
// word. 0x0100 against 0x00ff fails, since the lowest bytes are 0 and 255, although the words
// differ by one.
bool within_one_per_byte(std::uint32_t a, std::uint32_t b) {
  for (std::uint32_t shift = 0; shift < 32; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xffu);
    const int y = static_cast<int>((b >> shift) & 0xffu);
    if (std::abs(x - y) > 1) return false;
  }
  return true;
}

// A program of random scalar arithmetic over the entity index and two
// columns, with clamps whose bounds may cross (NaN), feeding every shading
// output.
cv::VisualProgram random_program(std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::uniform_int_distribution<int> pick(0, 1 << 20);
  cv::VisualProgramBuilder b;
  // Starting values for the arithmetic: the entity index scaled to 0 through about 1.48 for 96
  // entities, the two columns the test fills, and a random constant.
  std::vector<cv::types::ScalarExpr> pool{
      built(b.multiply(built(b.entity_index()), built(b.scalar(1.0f / 64.0f)))),
      built(b.property(core::AtomPropertyHandle{core::RawHandle{0, 0}})),
      built(b.property(core::AtomPropertyHandle{core::RawHandle{1, 0}})),
      built(b.scalar(value(rng)))};
  // Between 4 and 11 steps, each adding one expression, so the pool ends with 8 to 15 entries.
  const int steps = 4 + pick(rng) % 8;
  for (int s = 0; s < steps; ++s) {
    const auto x = pool[pick(rng) % pool.size()];
    const auto y = pool[pick(rng) % pool.size()];
    switch (pick(rng) % 3) {
      case 0: pool.push_back(built(b.add(x, y))); break;
      case 1: pool.push_back(built(b.multiply(x, y))); break;
      default:
        pool.push_back(built(b.clamp(x, built(b.scalar(value(rng))), built(b.scalar(value(rng))))));
    }
  }
  // Picks among the last four entries. At least four steps have run, so an output is fed by a
  // computed expression and not directly by one of the four starting values.
  const auto any = [&] { return pool[pool.size() - 1 - pick(rng) % 4]; };
  const auto colour = [&] {
    // Red and green fall between -0.5 and 1.5, so some colours go past both ends of the byte range
    // and exercise the clamping.
    return built(b.color(value(rng) * 0.5f + 0.5f, value(rng) * 0.5f + 0.5f, 0.25f, 1.0f));
  };
  // Both colours are drawn before they are used and shared by base colour and emission, which mix
  // them in opposite order.
  const auto first = colour();
  const auto second = colour();
  EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor,
                           built(b.select_color(built(b.less(any(), any())), first,
                                                built(b.mix_color(first, second, any())))))
                  .ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Opacity, any()).ok());
  EXPECT_TRUE(
      b.set_output(cv::VisualOutput::Emission, built(b.mix_color(second, first, any()))).ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Roughness, any()).ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Specular, any()).ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::MaterialStrength, any()).ok());
  // Finishing consumes the builder, so the outputs must all be set before this line.
  return built(std::move(b).finish());
}

TEST(VisualEvaluateAll, RandomProgramsMatchTheHostEvaluator) {
  constexpr std::uint32_t kEntities = 96;
  constexpr std::uint32_t kLanes =
      visual_lane::kColor | visual_lane::kEmission | visual_lane::kResponse;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The fixed seed repeats the same programs from run to run. The standard leaves the algorithm of
  // the distributions to the library, so a failing program number may name another program on a
  // different toolchain.
  std::mt19937 rng(20261216);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  for (int p = 0; p < 12; ++p) {
    const cv::VisualProgram program = random_program(rng);
    EvaluatorRun run;
    run.load(program);
    run.config = config_for(program, kEntities, kLanes, kEntities);
    // Four different defaults, so an output that falls back to the wrong component shows up as a
    // wrong byte.
    run.config.material = {0.6f, 0.4f, 0.7f, 0.2f};
    // Word 0 holds the missing value and the columns begin at word 2: the first covers words 2 to
    // 97 and the second starts at 98. The 194 words allocated below end exactly where the second
    // column does.
    run.config.property_offsets = {2, 2 + kEntities, 0, 0};
    run.config.attribute_layouts = {1, 1, 0, 0};
    run.properties.assign(2 + 2 * kEntities, 0);
    run.properties[0] = kVisualMissingWord;
    for (std::uint32_t i = 0; i < 2 * kEntities; ++i) {
      // Every seventh value is missing, every eleventh infinite.
      const float v = i % 7 == 3 ? NAN : i % 11 == 5 ? (i % 2 ? kInf : -kInf) : value(rng);
      run.properties[2 + i] = std::bit_cast<std::uint32_t>(v);
    }
    for (std::uint32_t row = 0; row < kEntities; ++row) {
      core::AtomGpu atom;
      atom.entity_id = row;
      // The alpha byte is 128 in each row, while the material's opacity of 0.6 packs to 153. A
      // shader that fell back to the atom's alpha would therefore miss by far more than one unit.
      atom.color = 0x80000000u | row * 0x010203u;
      run.atoms.push_back(atom);
    }
    run.coordinates.assign(3 * kEntities, 0.0f);
    run.results.assign(3 * kEntities, kSentinel);
    const auto results = run.run({shaders::kEvaluateAllVisuals});
    for (std::uint32_t row = 0; row < kEntities; ++row) {
      const auto expected = reference_words(run, program, row);
      for (std::uint32_t lane = 0; lane < 3; ++lane) {
        // Results are stored lane after lane, 96 words each, so row 5 of the emission lane is word
        // 101.
        ASSERT_TRUE(within_one_per_byte(results[lane * kEntities + row], expected[lane]))
            << "program " << p << " row " << row << " lane " << lane << ": "
            << std::hex << results[lane * kEntities + row] << " vs " << expected[lane];
      }
    }
  }
}

TEST(VisualEvaluateAll, ConsumersWithoutStateWordsTestZeroForEveryMask) {
  constexpr std::uint32_t kEntities = 8;
  for (std::uint32_t mask : {1u, 2u, 0x80000000u, 0xffffffffu}) {
    cv::VisualProgramBuilder b;
    // The test must come out as zero for each mask, which selects blue. A mask that hit anything
    // would give red.
    const auto hit = built(b.state_test(mask));
    const auto red = built(b.color(1, 0, 0, 1));
    const auto blue = built(b.color(0, 0, 1, 1));
    // Opacity from the entity index keeps the colour at the entity stage.
    EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor, built(b.select_color(hit, red, blue))).ok());
    const cv::VisualProgram program = built(std::move(b).finish());
    EvaluatorRun run;
    run.load(program);
    run.config = config_for(program, kEntities, visual_lane::kColor, kEntities);
    // Marks the consumer as having no state words. reference_words reads the same slot, so host
    // and shader get the same setting.
    run.config.arena_offsets = {0, 0, cv::kNoStateWords, 0};
    // Decoys everywhere a read could land.
    run.properties.assign(64, 0xffffffffu);
    for (std::uint32_t row = 0; row < kEntities; ++row) {
      core::AtomGpu atom;
      atom.entity_id = row;
      atom.color = 0xffffffffu;
      run.atoms.push_back(atom);
    }
    run.coordinates.assign(3 * kEntities, 0.0f);
    run.results.assign(kEntities, kSentinel);
    const auto results = run.run({shaders::kEvaluateAllVisuals});
    // Confirms that the colour is computed per entity. At another stage the reference would hand
    // back the atom's colour, and the test would not reach the state test.
    ASSERT_EQ(program.instructions()[program.output_registers()[0]].stage, 1u);
    for (std::uint32_t row = 0; row < kEntities; ++row) {
      // The channels are exactly 0 or 1, so no rounding tolerance is needed and the words are
      // compared whole.
      EXPECT_EQ(results[row], pack(0, 0, 1, 1)) << "mask " << mask << " row " << row;
      EXPECT_EQ(reference_words(run, program, row)[0], pack(0, 0, 1, 1));
    }
  }
}

// A reference that is not the consumer's own reads the missing value for
// every entity, not the words after word 0.
TEST(VisualEvaluateAll, AForeignReferenceGivesEveryEntityItsFallback) {
  constexpr std::uint32_t kEntities = 256;
  core::Scene scene;
  // Structure index 5 owns the property. The loop below binds the same program once for 5 and once
  // for 6.
  const core::StructureHandle owner{core::RawHandle{5, 0}};
  // The stored values are all 0, the fallback opacity is 0.4 and the decoys are 1.0. They pack to
  // 0, 102 and 255, so the alpha byte tells which of the three was read.
  const auto property = scene.atom_properties.insert(core::StoredAtomProperty{
      core::AtomProperty{owner, std::vector<float>(kEntities, 0.0f), {}}, 1});
  cv::VisualProgramBuilder b;
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Opacity, built(b.property(property))).ok());
  const auto program = std::make_shared<const cv::VisualProgram>(built(std::move(b).finish()));
  core::StoredRepresentation stored;
  stored.visual_program = program;
  scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);

  auto gpu = testing::build_scene(device().device, EngineConfig{});
  // Asserted and not merely expected, because the scene is dereferenced for its layout just below.
  ASSERT_TRUE(gpu.scene.has_value());
  VisualPropertyTable<WebGpuDevice> table;
  DerivedCache ledger;
  ASSERT_TRUE(table
                  .sync(device().device, device().queue, scene,
                        gpu.scene->layout(kAttributeTimelineLayout), ledger, 1)
                  .ok());
  // The arena as synchronised, then decoys of full opacity behind it.
  std::vector<std::uint32_t> words = testing::words(webgpu::testing::read_storage_buffer(
      device(), *table.properties, 4 * table.words()));
  // Grows the copy to 520 words. The synchronised words keep their places and only the added ones
  // hold 1.0, so a read that indexes by entity from a wrong offset runs into the decoys.
  words.resize(2 * kEntities + 8, std::bit_cast<std::uint32_t>(1.0f));
  for (const std::uint32_t structure : {5u, 6u}) {
    const auto binding =
        offsets_for_domain(table.columns, scene, {0, structure, 0}, program.get());
    EvaluatorRun run;
    run.load(*program);
    run.config = config_for(*program, kEntities, visual_lane::kColor, kEntities);
    run.config.material = {0.4f, 0.4f, 0.5f, 0.0f};
    // Offsets and layouts are all that differs between the two runs. Program, words, atoms and
    // material stay the same, so a different alpha must come from the binding.
    run.config.property_offsets = binding.offsets;
    run.config.attribute_layouts = binding.layouts;
    run.properties = words;
    for (std::uint32_t row = 0; row < kEntities; ++row) {
      core::AtomGpu atom;
      atom.entity_id = row;
      // The alpha byte is 0 and the colour white, so the expected word is 0x00ffffff with the
      // opacity in its top byte: unchanged for structure 5 and 0x66ffffff for structure 6.
      atom.color = 0x00ffffffu;
      run.atoms.push_back(atom);
    }
    run.coordinates.assign(3 * kEntities, 0.0f);
    run.results.assign(kEntities, kSentinel);
    const auto results = run.run({shaders::kEvaluateAllVisuals});
    // Its own structure reads the stored 0; another falls back to 0.4.
    const std::uint32_t alpha = structure == 5 ? 0 : unorm(0.4f);
    for (std::uint32_t row = 0; row < kEntities; ++row) {
      ASSERT_EQ(results[row], 0x00ffffffu | alpha << 24) << structure << " row " << row;
    }
  }
}

TEST(VisualEvaluateAll, TheLargestTwoRowDispatchWritesEveryEntityItsOwnWord) {
  // 4,194,241 entities: 65,536 workgroups, dispatched as (32768, 2, 1).
  constexpr std::uint32_t kEntities = 4194241;
  // The last workgroup has a single live entity, since 65,535 * 64 is 4,194,240. The buffers cover
  // its other 63 invocations too, so a write from one of them lands where the closing loop can see
  // it.
  constexpr std::uint32_t kRows = kEntities + 63;
  const auto size = dispatch_2d(kEntities);
  // WebGPU's default limit is 65,535 workgroups per dimension. This entity count needs one more,
  // so the dispatch has to spread over two rows.
  ASSERT_EQ(size, (std::array<std::uint32_t, 2>{32768, 2}));
  // Grey from the row's second byte, opacity from its first: the word names
  // the row's low 16 bits.
  cv::VisualProgramBuilder b;
  const auto low = built(b.property(core::AtomPropertyHandle{core::RawHandle{0, 0}}));
  const auto high = built(b.property(core::AtomPropertyHandle{core::RawHandle{1, 0}}));
  // Mixing black and white by the second column gives that column's value in all three channels.
  const auto grey =
      built(b.mix_color(built(b.color(0, 0, 0, 1)), built(b.color(1, 1, 1, 1)), high));
  EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor, grey).ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Opacity, low).ok());
  const cv::VisualProgram program = built(std::move(b).finish());
  EvaluatorRun run;
  run.load(program);
  run.config = config_for(program, kEntities, visual_lane::kColor, kRows);
  // Each column spans kRows words, the idle ones included, so the second begins kRows words after
  // the first.
  run.config.property_offsets = {2, 2 + kRows, 0, 0};
  run.config.attribute_layouts = {1, 1, 0, 0};
  run.properties.assign(2 + 2 * std::size_t{kRows}, 0);
  run.atoms.resize(kRows);
  for (std::uint32_t i = 0; i < kRows; ++i) {
    run.atoms[i].entity_id = i;
    // Row 0x1234 stores 0x34 / 255 in the first column and 0x12 / 255 in the second, and its
    // expected word is 0x34121212.
    run.properties[2 + i] = std::bit_cast<std::uint32_t>(static_cast<float>(i & 255u) / 255.0f);
    run.properties[2 + kRows + i] =
        std::bit_cast<std::uint32_t>(static_cast<float>((i >> 8) & 255u) / 255.0f);
  }
  run.coordinates.assign(3 * std::size_t{kRows}, 0.0f);
  run.results.assign(kRows, kSentinel);
  run.grid = {size[0], size[1], 1};
  const auto results = run.run({shaders::kEvaluateAllVisuals});
  for (std::uint32_t row = 0; row < kEntities; ++row) {
    const std::uint32_t g = (row >> 8) & 255u;
    // Exact equality holds because a byte divided by 255 rounds back to the same byte when packed.
    ASSERT_EQ(results[row], g | g << 8 | g << 16 | (row & 255u) << 24) << "row " << row;
  }
  for (std::uint32_t row = kEntities; row < kRows; ++row) {
    // The 63 rows past the last entity must keep the fill value, which shows that the idle
    // invocations of the last workgroup wrote nothing there.
    EXPECT_EQ(results[row], kSentinel) << "row " << row;
  }
}

}  // namespace
}  // namespace vexora::render::testing::visual_evaluate_all_test
