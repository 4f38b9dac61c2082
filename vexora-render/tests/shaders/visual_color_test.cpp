// The colour-scheme include on lavapipe: palette schemes, the property ramp
// against the host's ScalarRamp, appearance mapping and the fragment colour
// of an atom with and without visual programs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "visual_module_support.hpp"
#include "vexora/core/representation/scalar_ramp.hpp"
#include "vexora/render/scene_gpu/color_uniforms.hpp"

namespace vexora::render::testing::visual_color_test {
namespace {

using cv::Register;

constexpr float kInf = std::numeric_limits<float>::infinity();

// The host record the slots write, so that these cases also hold it to
// the WGSL declaration.
using render::ColorUniforms;

// Both entry points share one set of bindings, so each run also supplies a small filler for the
// buffer that the other one reads. With n atoms, atoms_main writes three blocks of n: scheme
// colours from 0, appearances from n and fragment colours from 2n. The colour uniforms aren't
// declared here; they're bound at group 2, binding 18.
constexpr const char* kColorHarness = R"(
#include "visual/color.wgsl"
struct HarnessCounts { visual_enabled: u32, pad0: u32, pad1: u32, pad2: u32 }
struct HarnessRepresentation { material: vec4<f32>, presentation: vec4<f32> }

@group(0) @binding(0) var<storage, read> visual_properties: array<u32>;
@group(0) @binding(1) var<storage, read> visual_results: array<u32>;
@group(0) @binding(2) var<uniform> visual_config: VisualConfig;
@group(0) @binding(3) var<uniform> visual_counts: HarnessCounts;
@group(0) @binding(4) var<uniform> representation: HarnessRepresentation;
@group(0) @binding(5) var<storage, read> atoms: array<AtomRecord>;
@group(0) @binding(6) var<storage, read> ramp_values: array<f32>;
@group(0) @binding(7) var<storage, read_write> outputs: array<vec4<f32>>;

// Per atom: scheme colour, appearance, fragment colour.
@compute @workgroup_size(64)
fn atoms_main(@builtin(global_invocation_id) id: vec3<u32>) {
  let n = arrayLength(&atoms);
  if id.x >= n {
    return;
  }
  let atom = atoms[id.x];
  let row = atom.entity_id & VISUAL_ENTITY_MASK;
  outputs[id.x] = atom_scheme_color(atom.semantic, row, atom_record_color(atom));
  outputs[n + id.x] = vec4<f32>(atom_appearance(atom.semantic, row), 0.0, 0.0);
  outputs[2u * n + id.x] =
      atom_fragment_color(atom_record_color(atom), atom.semantic, atom.entity_id);
}

@compute @workgroup_size(64)
fn ramp_main(@builtin(global_invocation_id) id: vec3<u32>) {
  if id.x < arrayLength(&ramp_values) {
    outputs[id.x] = color_ramp(ramp_values[id.x]);
  }
}
)";

// Distinct palette rows: row r is (r / 32, 1 - r / 32, r / 64, 1).
ColorUniforms palette_uniforms(std::uint32_t scheme) {
  ColorUniforms u;
  // Every row differs and its lanes are exact binary fractions, so picking a neighbouring row
  // can't pass: row 9 is (0.28125, 0.71875, 0.140625, 1).
  for (std::size_t r = 0; r < u.palette.size(); ++r) {
    const float f = static_cast<float>(r);
    u.palette[r] = {f / 32.0f, 1.0f - f / 32.0f, f / 64.0f, 1.0f};
  }
  // Scheme, packed uniform colour, word offset of the property column and its stride. The colour
  // has red in the low byte, so 0x80c04020 is red 0x20, green 0x40, blue 0xc0, alpha 0x80. Offset
  // 0 means that there is no column.
  u.selector = {scheme, 0x80c04020u, 0, 1};
  return u;
}

// Inputs of one atoms_main run. The defaults describe an atom without a property column, without
// visual programs and at full presentation opacity, so a case sets only what it tests.
struct AtomsRun {
  ColorUniforms colors;
  std::vector<core::AtomGpu> atoms;
  std::vector<std::uint32_t> properties{0x7fc00000u};
  std::vector<std::uint32_t> results{0};
  VisualConfig config;
  std::uint32_t visual_enabled = 0;
  float presentation = 1.0f;
};

// Uploads the run, dispatches once and returns 3 * n registers in the harness's block order. It
// needs 1 to 64 atoms: an empty binding isn't valid, and the single workgroup of 64 would leave
// later atoms at zero.
std::vector<Register> run_atoms(const AtomsRun& run) {
  const std::array<std::uint32_t, 4> counts{run.visual_enabled, 0, 0, 0};
  // The second register is the harness's presentation vector, whose x lane is the opacity; the
  // material register stays zero.
  const std::array<Register, 2> representation{{{0, 0, 0, 0}, {run.presentation, 0, 0, 0}}};
  const std::size_t n = run.atoms.size();
  WebGpuBuffer properties = storage_of(run.properties);
  WebGpuBuffer results = storage_of(run.results);
  WebGpuBuffer config = uniform_of(run.config);
  WebGpuBuffer counts_buffer = uniform_of(counts);
  WebGpuBuffer representation_buffer = uniform_of(representation);
  // The record list is bound to its exact size: the harness counts atoms.
  WebGpuBuffer atoms = buffer_of(run.atoms.data(), n * sizeof(core::AtomGpu),
                                 BufferUsage::STORAGE, "atoms");
  // Filler for ramp_main's input, which atoms_main doesn't read.
  WebGpuBuffer ramp = storage_of(std::vector<float>{0.0f});
  WebGpuBuffer outputs = storage_of(std::vector<Register>(3 * n));
  WebGpuBuffer colors = uniform_of(run.colors, "color uniforms");
  auto module = module_of(composed(kColorHarness), "colour schemes");
  // The empty middle list stands for group 1, so that the colour uniforms land in group 2.
  dispatch({"colour schemes",
            &module,
            {{{0, &properties},
              {1, &results},
              {2, &config, true},
              {3, &counts_buffer, true},
              {4, &representation_buffer, true},
              {5, &atoms},
              {6, &ramp},
              {7, &outputs, false, false}},
             {},
             {{18, &colors, true}}}},
           {{"atoms_main", {1, 1, 1}}});
  return read_as<Register>(outputs, 3 * n);
}

// The default colour unpacks to opaque green, (0, 1, 0, 1), with red in the low byte. A result of
// that value therefore shows that the record's own colour was used.
core::AtomGpu atom(std::uint32_t row, std::uint32_t semantic, std::uint32_t color = 0xff00ff00u) {
  core::AtomGpu a;
  a.entity_id = row;
  a.semantic = semantic;
  a.color = color;
  return a;
}

TEST(VisualColor, PaletteSchemesPickTheirRows) {
  struct Case {
    const char* name;
    std::uint32_t scheme;
    std::uint32_t semantic;
    std::size_t row;  // palette row; 99 for the record colour, 98 for the uniform
  };
  // The class indices sit in the semantic word: chain from bit 10, residue from bit 13, secondary
  // structure from bit 16. Expected rows are 9 + chain and 4 + secondary, while the residue rows
  // fit 9 + (5 * index mod 8): index 3 gives 15 mod 8 = 7, so row 16. The case with the
  // neighbouring fields full checks that they're masked off.
  const Case cases[] = {
      {"residue 0", 2, 0u << 13, 9},
      {"residue 1", 2, 1u << 13, 14},
      {"residue 2", 2, 2u << 13, 11},
      {"residue 3", 2, 3u << 13, 16},
      {"chain 0", 1, 0u << 10, 9},
      {"chain 7", 1, 7u << 10, 16},
      {"chain bits beside others", 1, 5u << 10 | 7u << 13 | 7u << 16, 14},
      {"secondary 0", 3, 0u << 16, 4},
      {"secondary 4", 3, 4u << 16, 8},
      {"element", 0, 7u << 10, 99},
      {"unknown scheme", 9, 7u << 10, 99},
      {"uniform", 5, 7u << 10, 98},
  };
  for (const Case& c : cases) {
    AtomsRun run;
    run.colors = palette_uniforms(c.scheme);
    run.atoms = {atom(0, c.semantic)};
    const auto out = run_atoms(run);
    Register expected{};
    // 99 and 98 lie outside the palette and must be handled before it's indexed.
    if (c.row == 99) {
      expected = {0.0f, 1.0f, 0.0f, 1.0f};
    } else if (c.row == 98) {
      expected = {0x20 / 255.0f, 0x40 / 255.0f, 0xc0 / 255.0f, 0x80 / 255.0f};
    } else {
      expected = run.colors.palette[c.row];
    }
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[0][k], expected[k], 1e-6f) << c.name;
  }
}

TEST(VisualColor, SlotRecordsOfRepresentationsColourTheirAtoms) {
  struct Case {
    const char* name;
    core::ColorScheme scheme;
    std::uint32_t semantic;
    std::array<int, 4> rgba;
  };
  // Colours in 8-bit units as the representation's own scheme yields them, in contrast to the
  // synthetic palette of the test above.
  const Case cases[] = {
      {"residue 3 takes the last categorical row", core::ColorScheme::Residue{}, 3u << 13,
       {150, 72, 160, 255}},
      {"chain 2", core::ColorScheme::Chain{}, 2u << 10, {17, 119, 51, 255}},
      {"secondary 1", core::ColorScheme::SecondaryStructure{}, 1u << 16, {60, 120, 170, 255}},
      {"uniform", core::ColorScheme::Uniform{{9, 8, 7, 6}}, 0, {9, 8, 7, 6}},
      {"element", core::ColorScheme::Element{}, 0, {0, 255, 0, 255}},
  };
  for (const Case& c : cases) {
    core::Representation r;
    r.color_scheme = c.scheme;
    AtomsRun run;
    // The uniforms come from the host conversion, so this covers its palette and selector together
    // with the shader that reads them.
    run.colors = ColorUniforms::from(r, {});
    run.atoms = {atom(0, c.semantic, 0xff00ff00u)};
    const auto out = run_atoms(run);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(out[0][k] * 255.0f, static_cast<float>(c.rgba[k]), 1e-3f) << c.name;
    }
  }
}

// Palette rows 0-3 of the property scheme for a ramp and a missing colour.
ColorUniforms ramp_uniforms(const core::ScalarRamp& ramp, core::Rgba8 missing) {
  // Starts from the synthetic palette with scheme 4, the property scheme, and replaces only the
  // four rows that the ramp uses.
  ColorUniforms u = palette_uniforms(4);
  for (std::size_t i = 0; i < 3; ++i) {
    const core::Rgba8 c = ramp.colors[i];
    u.palette[i] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
  }
  // Red goes in the low byte: {7, 8, 9, 10} becomes 0x0a090807.
  const std::uint32_t packed = std::uint32_t{missing.r} | std::uint32_t{missing.g} << 8 |
                               std::uint32_t{missing.b} << 16 | std::uint32_t{missing.a} << 24;
  // The first three lanes are the stop values. The fourth carries the packed missing colour as raw
  // bits, so its value as a float means nothing.
  u.palette[3] = {ramp.values[0], ramp.values[1], ramp.values[2], float_of(packed)};
  return u;
}

// Returns one colour per input value, in input order. The atom, property and representation
// buffers are fillers that complete the shared bind group.
std::vector<Register> run_ramp(const ColorUniforms& colors, const std::vector<float>& values) {
  WebGpuBuffer properties = storage_of(std::vector<std::uint32_t>{0x7fc00000u});
  WebGpuBuffer results = storage_of(std::vector<std::uint32_t>{0});
  WebGpuBuffer config = uniform_of(VisualConfig{});
  WebGpuBuffer counts = uniform_of(std::array<std::uint32_t, 4>{});
  WebGpuBuffer representation = uniform_of(std::array<Register, 2>{});
  WebGpuBuffer atoms = storage_of(std::vector<core::AtomGpu>{core::AtomGpu{}});
  // Bound to its exact size because ramp_main takes its length as the number of values; values
  // must not be empty.
  WebGpuBuffer ramp = buffer_of(values.data(), values.size() * sizeof(float), BufferUsage::STORAGE);
  WebGpuBuffer outputs = storage_of(std::vector<Register>(values.size()));
  WebGpuBuffer colors_buffer = uniform_of(colors, "color uniforms");
  auto module = module_of(composed(kColorHarness), "colour ramp");
  dispatch({"colour ramp",
            &module,
            {{{0, &properties},
              {1, &results},
              {2, &config, true},
              {3, &counts, true},
              {4, &representation, true},
              {5, &atoms},
              {6, &ramp},
              {7, &outputs, false, false}},
             {},
             {{18, &colors_buffer, true}}}},
           {{"ramp_main", {static_cast<std::uint32_t>((values.size() + 63) / 64), 1, 1}}});
  return read_as<Register>(outputs, values.size());
}

TEST(VisualColor, RampSweepMatchesTheHostRamp) {
  const core::Rgba8 missing{7, 8, 9, 10};
  const std::array<core::Rgba8, 3> colors{{{250, 0, 10, 255}, {0, 200, 0, 128}, {30, 60, 240, 0}}};
  // Besides an even ramp, the sets cover coinciding stops at the start, at the end and everywhere,
  // where a segment has no width to divide by, and a very uneven span.
  const std::vector<std::array<float, 3>> stop_sets{
      {0.0f, 0.5f, 1.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f},
      {-3.0f, 2.0f, 1e6f}};
  for (const auto& stops : stop_sets) {
    const core::ScalarRamp ramp{stops, colors};
    std::vector<float> values{-kInf, kInf, NAN, -1e30f, 1e30f, 0.75f, 0.25f};
    // Runs parallel to values: each push below needs its partner here. It marks inputs whose
    // colour should be a stop's or the missing one, with no blending.
    std::vector<bool> exact{true, true, true, true, true, false, false};
    for (float stop : stops) {
      // The closest floats on either side of a stop test the choice of segment. Only the stop
      // itself is marked exact, since v == stop fails for both neighbours.
      for (float v : {stop, std::nextafter(stop, -kInf), std::nextafter(stop, kInf)}) {
        values.push_back(v);
        exact.push_back(v == stop);
      }
    }
    for (int i = 0; i <= 40; ++i) {
      // 41 even steps from one below the first stop to one above the last. For stops 0 to 1 this
      // runs from -1 to 2 in steps of 0.075.
      values.push_back(stops[0] + (stops[2] - stops[0] + 2.0f) * static_cast<float>(i) / 40.0f -
                       1.0f);
      exact.push_back(false);
    }
    const auto out = run_ramp(ramp_uniforms(ramp, missing), values);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The host ramp is the reference, with the same missing colour as the uniforms.
      const core::Rgba8 host = ramp.sample(missing, values[i]);
      const std::array<int, 4> want{host.r, host.g, host.b, host.a};
      for (int k = 0; k < 4; ++k) {
        const float got = out[i][k] * 255.0f;
        const std::string where = "stops " + std::to_string(stops[0]) + "," +
                                  std::to_string(stops[1]) + "," + std::to_string(stops[2]) +
                                  " value " + std::to_string(values[i]) + " channel " +
                                  std::to_string(k);
        // The host returns whole 8-bit channels while the shader's result isn't rounded, so a
        // blended colour may differ by up to one unit. Unblended colours have to agree closely.
        if (exact[i]) {
          EXPECT_NEAR(got, static_cast<float>(want[k]), 1e-3f) << where;
        } else {
          EXPECT_NEAR(got, static_cast<float>(want[k]), 1.0f) << where;
        }
      }
    }
  }
}

TEST(VisualColor, PropertySchemeRampsTheColumnAndShowsMissingValues) {
  const core::ScalarRamp ramp{{0.0f, 0.5f, 1.0f},
                              {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}}};
  AtomsRun run;
  run.colors = ramp_uniforms(ramp, {1, 2, 3, 4});
  run.colors.selector = {4, 0, 1, 2};  // column at word 1, stride 2
  // Row r reads word 1 + 2 * r: row 0 finds 0.75 in word 1 and row 1 finds NaN in word 3. The
  // zeros between them would show up as red if the stride were ignored.
  run.properties = {0x7fc00000u, bits_of(0.75f), 0, bits_of(NAN), 0};
  run.atoms = {atom(0, 0), atom(1, 0)};
  auto out = run_atoms(run);
  EXPECT_NEAR(out[0][0], 0.0f, 1e-6f);
  EXPECT_NEAR(out[0][1], 0.5f, 1e-6f) << "0.75: halfway between middle and last";
  EXPECT_NEAR(out[0][2], 0.5f, 1e-6f);
  const Register missing{1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 4 / 255.0f};
  EXPECT_EQ(out[1], missing) << "NaN";
  // Only the offset changes, so row 0, which had a valid value before, must now show the missing
  // colour too.
  run.colors.selector = {4, 0, 0, 2};  // no column
  out = run_atoms(run);
  EXPECT_EQ(out[0], missing) << "column offset 0";
  EXPECT_EQ(out[1], missing) << "column offset 0";
}

TEST(VisualColor, AppearanceMapsTheColumnOrKeepsThePackedSoftness) {
  AtomsRun run;
  run.colors = palette_uniforms(0);
  run.colors.selector = {0, 0, 1, 1};
  // Offset 1 and stride 1 give the three atoms one value inside the domain, one missing and one
  // beyond its end.
  run.properties = {0x7fc00000u, bits_of(0.5f), bits_of(NAN), bits_of(9.0f)};
  // Only the first atom carries packed softness: byte 51 maps to 51 * 8 / 255 = 1.6.
  run.atoms = {atom(0, 51u << 24), atom(1, 0), atom(2, 0)};
  auto out = run_atoms(run);
  EXPECT_EQ(out[3][0], 1.0f) << "disabled: opacity 1";
  EXPECT_NEAR(out[3][1], 51.0f * 8.0f / 255.0f, 1e-6f) << "the semantic word's top byte";
  // Domain 0 to 1 mapped to opacity 0.2 to 1. The softness register holds its own range, 1 to 3,
  // and then the missing opacity and the missing softness. The value 0.5 gives 0.2 + 0.5 * 0.8 =
  // 0.6 and 1 + 0.5 * 2 = 2.
  run.colors.appearance = {0.0f, 1.0f, 0.2f, 1.0f};
  run.colors.softness = {1.0f, 3.0f, 0.5f, 4.0f};
  out = run_atoms(run);
  EXPECT_NEAR(out[3][0], 0.6f, 1e-6f);
  EXPECT_NEAR(out[3][1], 2.0f, 1e-6f);
  EXPECT_EQ(out[4][0], 0.5f) << "NaN: the missing opacity";
  EXPECT_EQ(out[4][1], 4.0f) << "NaN: the missing softness";
  EXPECT_EQ(out[5][0], 1.0f) << "beyond the domain: its end";
  EXPECT_EQ(out[5][1], 3.0f);
}

TEST(VisualColor, FragmentColourAppliesOpacitiesThenTheProgramsResults) {
  AtomsRun run;
  run.colors = palette_uniforms(5);  // uniform (0x20, 0x40, 0xc0, 0x80)
  run.colors.selector[2] = 1;
  // Both ends of the opacity range are 0.5, so the appearance factor is 0.5 for whatever value the
  // column holds.
  run.colors.appearance = {0.0f, 1.0f, 0.5f, 0.5f};
  run.properties = {0x7fc00000u, bits_of(0.0f), bits_of(0.0f)};
  run.presentation = 0.5f;
  // The second id has bits set above the row number; they must be masked off before any per-row
  // lookup.
  run.atoms = {atom(0, 0), atom(1 | 3u << 29, 0)};
  // Fragment colours follow the two scheme colours and two appearances.
  auto out = run_atoms(run);
  const Register uniform{0x20 / 255.0f, 0x40 / 255.0f, 0xc0 / 255.0f, 0x80 / 255.0f};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[4][k], uniform[k], 1e-6f);
  EXPECT_NEAR(out[4][3], uniform[3] * 0.5f * 0.5f, 1e-6f) << "alpha x appearance x presentation";
  // With programs: uniform BaseColor folds in; then a colour lane replaces
  // the whole colour.
  run.visual_enabled = 1;
  // No colour lane yet, so the uniform base colour replaces red, green and blue. Its alpha of 0.9
  // must not appear in the result.
  run.config.result_layout = {0, 1, 0, 2};
  run.config.base_color = {0.1f, 0.2f, 0.3f, 0.9f};
  out = run_atoms(run);
  EXPECT_EQ(out[4][0], 0.1f);
  EXPECT_EQ(out[4][2], 0.3f);
  EXPECT_NEAR(out[4][3], uniform[3] * 0.25f, 1e-6f) << "opacity is not uniform: alpha kept";
  run.config.result_layout = {visual_lane::kColor, 1, 0, 2};
  // One result word per row, red in the low byte: 0x11223344 gives red 0x44 and alpha 0x11. That
  // alpha is expected as it is, without the two opacity factors of 0.5.
  run.results = {0x11223344u, 0xff000000u};
  out = run_atoms(run);
  EXPECT_EQ(out[4], (Register{0x44 / 255.0f, 0x33 / 255.0f, 0x22 / 255.0f, 0x11 / 255.0f}));
  EXPECT_EQ(out[5], (Register{0, 0, 0, 1})) << "row 1 of an entity id with kind bits";
}

}  // namespace
}  // namespace vexora::render::testing::visual_color_test
