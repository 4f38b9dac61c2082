// Running the "visual program evaluator" module on lavapipe: a program built
// with the builder, its configuration, atoms, coordinates and property arena,
// and the results buffer read back.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "visual_harness.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/core/scene/atom_packing.hpp"
#include "vexora/render/shaders/visual_modules.hpp"

namespace vexora::render::testing {

namespace cv = core::visual;

// Takes the result by value so that its content can be moved out, which lets a test wrap a builder
// call directly.
template <class T>
T built(cv::VisualResult<T> result) {
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
  return std::move(result).value();
}

// The configuration the host would write for `program`: counts, output
// registers, the uniform-output mask, and the given lanes over `stride` rows.
inline VisualConfig config_for(const cv::VisualProgram& program, std::uint32_t entities,
                               std::uint32_t lanes, std::uint32_t stride,
                               std::uint32_t offset_base = 0) {
  VisualConfig config;
  const auto instructions = program.instructions();
  std::uint32_t fragment = 0;
  for (const cv::Instruction& i : instructions) fragment += i.stage == 2 ? 1 : 0;
  config.counts = {static_cast<std::uint32_t>(instructions.size()), entities, fragment,
                   static_cast<std::uint32_t>(program.parameter_kinds().size())};
  std::uint32_t uniform = 0;
  for (std::size_t slot = 0; slot < cv::kOutputCount; ++slot) {
    // Slots the program does not output keep the register that `VisualConfig` starts with and stay
    // out of the uniform mask.
    if ((program.output_mask() & (1u << slot)) == 0) continue;
    const std::uint8_t reg = program.output_registers()[slot];
    config.output(slot) = reg;
    // A register has the index of the instruction that writes it, so the output's stage is found
    // through `instructions[reg]`. With slot 0 fed by a stage 0 instruction and slot 2 by a stage
    // 1 one, the mask is 1.
    if (instructions[reg].stage == 0) uniform |= 1u << slot;
  }
  config.result_layout = {lanes, uniform, offset_base, stride};
  return config;
}

// Fill the scene data, `config` and `results`, call `load`, then `run`. Since `load` replaces the
// parameters with the program's defaults, a test that wants other values must set them after it.
// `load` leaves `config` alone, so that has to be made for the same program, for instance by
// `config_for`.
struct EvaluatorRun {
  std::vector<core::AtomGpu> atoms;
  std::vector<float> coordinates;  // three per source row
  std::vector<std::uint32_t> properties{0x7fc00000u};
  std::vector<cv::ParameterValue4> parameters{{0, 0, 0, 0}};
  std::vector<cv::VisualInstructionGpu> instructions;
  std::vector<std::uint32_t> visible;  // compacted entity list
  std::uint32_t instance_count = 0;
  std::array<float, 16> model_to_world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  VisualConfig config;
  // The length also decides how many words `run` reads back, and words that no entry point writes
  // come back as they were given.
  std::vector<std::uint32_t> results;  // initial words (sentinels)
  std::array<std::uint32_t, 3> grid{};  // workgroups; zero: one row over the atoms

  void load(const cv::VisualProgram& program) {
    instructions.clear();
    for (const cv::Instruction& i : program.instructions()) {
      instructions.push_back(cv::VisualInstructionGpu::from(i));
    }
    parameters.assign(program.parameter_defaults().begin(), program.parameter_defaults().end());
    if (parameters.empty()) parameters.push_back({0, 0, 0, 0});
  }

  // Runs the entry points in order in one pass and returns the results.
  std::vector<std::uint32_t> run(const std::vector<shaders::EntryPoint>& entries) {
    std::vector<std::uint32_t> args{6, instance_count, 0, 0};
    // The visible list and the args are bound writable but are not read back, so what a shader
    // does to them shows only through `results`.
    if (visible.empty()) visible.push_back(0);
    WebGpuBuffer atoms_buffer = storage_of(atoms, "atoms");
    WebGpuBuffer visible_buffer = storage_of(visible, "visible atoms");
    WebGpuBuffer args_buffer = storage_of(args, "atom args");
    WebGpuBuffer model = uniform_of(model_to_world, "model to world");
    WebGpuBuffer coords = storage_of(coordinates, "coordinates");
    WebGpuBuffer instructions_buffer = storage_of(instructions, "instructions");
    WebGpuBuffer parameters_buffer = storage_of(parameters, "parameters");
    WebGpuBuffer properties_buffer = storage_of(properties, "properties");
    WebGpuBuffer results_buffer = storage_of(results, "results");
    WebGpuBuffer config_buffer = uniform_of(config, "visual configuration");
    auto text = shaders::compose_file(shaders::kVisualEvaluator.path);
    EXPECT_TRUE(text.ok());
    auto module = module_of(text.value(), std::string(shaders::kVisualEvaluator.label));
    DispatchSteps steps;
    // Rounds up to groups of 64 atoms: 64 atoms give one group and 65 give two. With no atoms the
    // count is zero and the dispatch runs no invocation.
    const std::uint32_t groups = (static_cast<std::uint32_t>(atoms.size()) + 63) / 64;
    const std::array<std::uint32_t, 3> size =
        grid[0] == 0 ? std::array<std::uint32_t, 3>{groups, 1, 1} : grid;
    // Every entry point gets the same grid, and their order matters because a later one can use
    // what an earlier one stored in the shared buffers.
    for (const auto& entry : entries) steps.push_back({std::string(entry.name), size});
    // The numbers must equal the bindings the evaluator module declares, and they may have gaps.
    // `false, false` marks writable storage and a single `true` marks a uniform buffer.
    dispatch({"visual evaluation slot",
              &module,
              {{{0, &atoms_buffer},
                {2, &visible_buffer, false, false},
                {4, &args_buffer, false, false},
                {8, &model, true},
                {9, &coords},
                {11, &instructions_buffer},
                {12, &parameters_buffer},
                {13, &properties_buffer},
                {14, &results_buffer, false, false},
                {15, &config_buffer, true}}}},
             steps);
    return read_as<std::uint32_t>(results_buffer, results.size());
  }
};

}  // namespace vexora::render::testing
