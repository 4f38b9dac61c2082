// VisualSlot: the GPU state of one consumer of a visual program (a
// representation slot, a point or instance batch, a relation table): its
// per-entity results buffer, its `VisualConfig` uniform and the 2,304-byte
// fragment program block. `sync` folds the program's uniform-stage outputs
// on the host, through the shared CPU evaluator, so that host folding and
// the GPU read the same values. Generic over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "trevanix/core/result.hpp"
#include "vexora/core/representation/representation.hpp"
#include "vexora/core/representation/visual/evaluator.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/slot_uniform_rules.hpp"
#include "vexora/render/scene_gpu/visual_config.hpp"
#include "vexora/render/scene_gpu/visual_fragment_program.hpp"
#include "vexora/render/scene_gpu/visual_result_layout.hpp"

namespace vexora::render {

// Keeps one consumer's results buffer, configuration uniform and fragment program block in step
// with a visual program. Without a program, VisualSlot::sync sets up small buffers and a default
// configuration. With one, it uploads instructions and parameters on a change of owner or hash,
// sizes the results buffer from result_layout, and lets visual_config_for evaluate the
// instructions on the host. Stage 0 outputs are folded into the configuration, while stage 1
// outputs get lanes in the results buffer. The last configuration is remembered so that an equal
// one is not written again, and generation moves when a buffer is created.
inline constexpr std::uint64_t kVisualFragmentBlockBytes = 2304;
// The 256 bytes from here to the end of the block hold sixteen vectors of 16 bytes, which is why
// sync cuts the parameter list to the maximum before writing it.
inline constexpr std::uint64_t kVisualFragmentParametersAt = 2048;

// A consumer's values without a program.
struct VisualBase {
  std::array<float, 4> base_color{1.0f, 1.0f, 1.0f, 1.0f};
  float opacity = 1.0f;
  float roughness = 0.34f;
  float specular = 0.5f;
  float model_strength = 0.0f;

  // The colour of a uniform scheme (else white), the clamped opacity and
  // the material by the rules every slot uniform shares.
  static VisualBase representation(const core::Representation& representation) {
    VisualBase base;
    if (const auto* uniform = representation.color_scheme.uniform()) {
      // Divides by 255, so a channel of 255 becomes exactly 1.0 and 51 becomes 0.2.
      base.base_color = {uniform->color.r / 255.0f, uniform->color.g / 255.0f,
                         uniform->color.b / 255.0f, uniform->color.a / 255.0f};
    }
    // NaN opacity clamps to NaN with std::clamp; treat it as opaque.
    base.opacity = std::isnan(representation.opacity) ? 1.0f
                                                      : std::clamp(representation.opacity, 0.0f, 1.0f);
    base.roughness = uniform_roughness(representation.roughness);
    base.specular = uniform_specular(representation.specular);
    base.model_strength =
        material_strength(representation.material.model, representation.material.strength);
    return base;
  }
};

template <class D>
struct VisualSyncInput {
  // The parameter arena; may be absent when parameters are resident.
  const typename D::Buffer* parameter_arena = nullptr;
  // Null selects the path without a program in sync, which then uses only entity_count from this
  // input.
  const core::visual::VisualProgram* program = nullptr;
  // The program's current parameter values (at most sixteen are used).
  std::span<const core::visual::ParameterValue4> parameters;
  std::array<std::uint32_t, 4> property_offsets{};
  std::array<std::uint32_t, 4> attribute_layouts{};
  std::array<std::uint32_t, 4> property_end_offsets{};
  std::array<float, 4> property_alphas{};
  std::uint64_t entity_count = 0;
  std::uint64_t row_stride = 0;
  VisualBase base;
  std::uint32_t instruction_base = 0;
  std::uint32_t parameter_base = 0;  // in parameter vectors
  std::uint32_t state_offset = core::visual::kNoStateWords;
  float time = 0.0f;
  bool parameters_resident = false;
};

// FNV-1a over the parameter words.
inline std::uint64_t visual_parameter_hash(std::span<const core::visual::ParameterValue4> values) {
  // Mixes whole 32-bit words rather than single bytes, by their bit patterns. So 0.0 and -0.0 hash
  // differently, and a NaN with the same bits hashes the same each time. An empty list returns the
  // starting value, not 0.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const auto& vector : values) {
    for (float component : vector) {
      h = (h ^ std::bit_cast<std::uint32_t>(component)) * 0x100000001b3ull;
    }
  }
  return h;
}

namespace visual_slot_detail {

inline bool finite(float x) { return std::isfinite(x); }
// Infinities take the fallback too, so an infinite opacity becomes the base opacity and is not
// clamped to 1.
inline float or_if_not_finite(float x, float fallback) { return finite(x) ? x : fallback; }
// A NaN passes through both comparisons unchanged, so callers replace non-finite values before
// clamping.
inline float clamp(float x, float low, float high) { return std::min(std::max(x, low), high); }

inline std::span<const std::byte> bytes_of(const void* data, std::size_t size) {
  return {static_cast<const std::byte*>(data), size};
}

}  // namespace visual_slot_detail

// The configuration of `program` for `input`: host evaluation of every
// instruction and folding of the uniform-stage outputs.
template <class D>
VisualConfig visual_config_for(const core::visual::VisualProgram& program,
                               const VisualSyncInput<D>& input,
                               const std::array<std::uint32_t, 4>& layout) {
  namespace cv = core::visual;
  using namespace visual_slot_detail;
  // Evaluates every instruction, whatever its stage, with a fixed normal and view direction, since
  // later instructions may read any earlier register. Only outputs whose instruction has stage 0
  // are then taken from the registers; other outputs leave the configuration at the base or
  // default values.
  const VisualBase& base = input.base;
  cv::EvaluationInputs inputs;
  inputs.base_color = base.base_color;
  inputs.normal = {0.0f, 0.0f, 1.0f, 0.0f};
  inputs.view_direction = {0.0f, 0.0f, 1.0f, 0.0f};
  cv::EvaluationEnvironment environment;
  environment.material = {base.opacity, base.roughness, base.specular, base.model_strength};
  environment.time = input.time;
  environment.parameters = input.parameters;
  // No arena on the host: offsets 0 read the missing value, and no state
  // word is set.
  environment.state_offset = cv::kNoStateWords;
  cv::RegisterFile registers{};
  const auto instructions = program.instructions();
  std::uint32_t fragment = 0;
  for (std::size_t i = 0; i < instructions.size() && i < registers.size(); ++i) {
    const auto gpu = cv::VisualInstructionGpu::from(instructions[i]);
    // Each result is stored before the next instruction runs, so instructions must come after the
    // ones whose registers they read. Registers not yet written read as zero.
    registers[i] = cv::evaluate_instruction(gpu, inputs, environment, registers);
    if (instructions[i].stage == 2) ++fragment;
  }

  VisualConfig config;
  config.base_color = {base.base_color[0], base.base_color[1], base.base_color[2],
                       base.base_color[3]};
  config.material = {base.opacity, base.roughness, base.specular, base.model_strength};
  const float m = program.maximum_displacement();
  const auto folded = [&](cv::VisualOutput output) -> const cv::Register* {
    const auto index = static_cast<std::size_t>(output);
    // An empty optional also differs from 0, so an undeclared output, or one whose register names
    // no instruction, yields null just like a later stage.
    if (visual_output_stage(program, index) != 0) return nullptr;
    return &registers[program.output_registers()[index]];
  };
  if (const auto* v = folded(cv::VisualOutput::BaseColor)) {
    for (std::size_t c = 0; c < 3; ++c) {
      // The fallback is clamped as well, so the stored colour stays within 0 to 1 even if the base
      // colour does not. Alpha is left to the opacity output.
      config.base_color[c] = clamp(or_if_not_finite((*v)[c], base.base_color[c]), 0.0f, 1.0f);
    }
  }
  if (const auto* v = folded(cv::VisualOutput::Opacity)) {
    const float opacity = clamp(or_if_not_finite((*v)[0], base.opacity), 0.0f, 1.0f);
    config.material[0] = opacity;
    // Opacity is kept in two places, the material and the alpha of the base colour, and both must
    // change together.
    config.base_color[3] = opacity;
  }
  if (const auto* v = folded(cv::VisualOutput::Emission)) {
    for (std::size_t c = 0; c < 3; ++c) {
      config.uniform_emission[c] = clamp(or_if_not_finite((*v)[c], 0.0f), 0.0f, 64.0f);
    }
  }
  if (const auto* v = folded(cv::VisualOutput::Roughness)) {
    config.material[1] = clamp(or_if_not_finite((*v)[0], base.roughness), 0.05f, 0.92f);
  }
  if (const auto* v = folded(cv::VisualOutput::Specular)) {
    config.material[2] = clamp(or_if_not_finite((*v)[0], base.specular), 0.0f, 1.0f);
  }
  if (const auto* v = folded(cv::VisualOutput::MaterialStrength)) {
    config.material[3] = clamp(or_if_not_finite((*v)[0], base.model_strength), 0.0f, 1.0f);
  }
  if (const auto* v = folded(cv::VisualOutput::Visibility)) {
    config.uniform_geometry[0] = cv::visual_truth(*v) ? 1.0f : 0.0f;
  }
  if (const auto* v = folded(cv::VisualOutput::SilhouetteSoftness)) {
    // The geometry values are stored as fractions of their ranges, 8 for softness and 4 for the
    // two scales. A softness of 2 becomes 0.25, and a radius scale of 1 is also stored as 0.25.
    config.uniform_geometry[1] = clamp(or_if_not_finite((*v)[0], 0.0f), 0.0f, 8.0f) / 8.0f;
  }
  if (const auto* v = folded(cv::VisualOutput::RadiusScale)) {
    config.uniform_geometry[2] = clamp(or_if_not_finite((*v)[0], 1.0f), 0.0f, 4.0f) / 4.0f;
  }
  if (const auto* v = folded(cv::VisualOutput::WidthScale)) {
    config.uniform_geometry[3] = clamp(or_if_not_finite((*v)[0], 1.0f), 0.0f, 4.0f) / 4.0f;
  }
  if (const auto* v = folded(cv::VisualOutput::PositionOffset)) {
    std::array<float, 3> offset{};
    for (std::size_t c = 0; c < 3; ++c) offset[c] = or_if_not_finite((*v)[c], 0.0f);
    const float squared = offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2];
    // Shortens the offset to the program's maximum displacement and keeps its direction. With (3,
    // 4, 0) and a maximum of 2, squared is 25, the scale 0.4 and the result (1.2, 1.6, 0). The
    // first test keeps a zero offset out of the division.
    if (squared > 0.0f && squared > m * m) {
      const float scale = m / std::sqrt(squared);
      for (float& c : offset) c *= scale;
    }
    config.uniform_offset = {offset[0], offset[1], offset[2], 0.0f};
  }

  config.counts = {saturate_u32(instructions.size()), saturate_u32(input.entity_count), fragment,
                   saturate_u32(program.parameter_defaults().size())};
  for (std::size_t output = 0; output < cv::kOutputCount; ++output) {
    const bool declared = (program.output_mask() & (1u << output)) != 0;
    // Undeclared outputs carry the missing marker instead of a register number, as register 0 is a
    // valid one.
    config.output(output) = declared ? program.output_registers()[output] : kVisualMissing;
  }
  config.presentation = {input.time, finite(m) ? m : 1.0f, 0.0f, 0.0f};
  config.property_offsets = input.property_offsets;
  config.attribute_layouts = input.attribute_layouts;
  config.property_end_offsets = input.property_end_offsets;
  config.property_alphas = input.property_alphas;
  config.arena_offsets = {input.instruction_base, input.parameter_base, input.state_offset, 0};
  config.result_layout = layout;
  return config;
}

template <class D>
struct VisualSlot {
  std::optional<typename D::Buffer> results;        // "visual entity results"
  std::optional<typename D::Buffer> configuration;  // "visual configuration"
  std::optional<typename D::Buffer> fragment_program;
  std::uint64_t results_capacity = 0;  // bytes
  // Together with parameter_hash this describes what was last uploaded for a program; a difference
  // in either triggers a new upload.
  std::uint64_t program_owner = 0;
  std::uint64_t parameter_hash = 0;
  std::uint64_t entity_count = 0;
  // Mirrors the contents of the configuration buffer, so it is set only next to a write to that
  // buffer.
  VisualConfig config;
  std::uint64_t generation = 0;

  // Brings the slot's buffers up to date; true when the consumer must
  // rebind or redraw. `Dev` is the device the calls go to.
  template <class Dev, class Q>
  trevanix::core::Result<bool, RenderError> sync(const Dev& device, Q& queue,
                                                 const VisualSyncInput<D>& input);

 private:
  template <class Dev>
  trevanix::core::Result<typename D::Buffer, RenderError> make(const Dev& device,
                                                              std::string_view label,
                                                              std::uint64_t bytes,
                                                              std::uint32_t usage) {
    auto made = device.create_buffer(typename D::BufferDesc{std::string(label), bytes, usage});
    if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
    return std::move(made).value();
  }
  template <class Dev, class Q>
  trevanix::core::Result<bool, RenderError> write_config(const Dev& device, Q& queue,
                                                         const VisualConfig& wanted);
};

// Creates the uniform on first use and writes it only if it is new or differs from the mirrored
// copy. The new-buffer case must force a write, because `wanted` may equal the default config
// while the buffer holds nothing yet.
template <class D>
template <class Dev, class Q>
trevanix::core::Result<bool, RenderError> VisualSlot<D>::write_config(const Dev& device, Q& queue,
                                                                      const VisualConfig& wanted) {
  constexpr std::uint32_t kUniform = D::Values::usage_uniform | D::Values::usage_copy_dst;
  bool write = false;
  if (!configuration) {
    auto made = make(device, "visual configuration", sizeof(VisualConfig), kUniform);
    if (!made.ok()) return trevanix::core::err(std::move(made).error());
    configuration.emplace(std::move(made).value());
    write = true;
  }
  write = write || !(config == wanted);
  if (write) {
    const auto bytes = wanted.bytes();
    queue.write_buffer(*configuration, 0, std::span<const std::byte>(bytes));
    config = wanted;
  }
  return write;
}

// Returns true when a buffer was created or the configuration was written. Failures return at
// once, and buffers already made stay in the slot, so the next call carries on from them.
template <class D>
template <class Dev, class Q>
trevanix::core::Result<bool, RenderError> VisualSlot<D>::sync(const Dev& device, Q& queue,
                                                              const VisualSyncInput<D>& input) {
  using trevanix::core::err;
  using visual_slot_detail::bytes_of;
  constexpr std::uint32_t kUniform = D::Values::usage_uniform | D::Values::usage_copy_dst;
  constexpr std::uint32_t kStorage = D::Values::usage_storage | D::Values::usage_copy_dst;
  constexpr std::string_view kResults = "visual entity results";
  const std::uint64_t limit = device.max_storage_buffer_binding_size();
  bool created = false;

  if (input.program == nullptr) {
    // 1-2.
    if (!results || results_capacity < 4) {
      if (limit < 4) {
        return err(RenderError::gpu(gpu::GpuError::resource_limit(std::string(kResults), limit)));
      }
      const std::uint64_t bytes = std::min<std::uint64_t>(limit, 256);
      auto made = make(device, kResults, bytes, kStorage);
      if (!made.ok()) return err(std::move(made).error());
      results.emplace(std::move(made).value());
      results_capacity = bytes;
      created = true;
    }
    // A block left by an earlier program is kept as it is. The owner and hash still describe it,
    // so coming back to the same program with the same parameters needs no upload.
    if (!fragment_program) {
      auto made = make(device, "disabled fragment visual program", kVisualFragmentBlockBytes,
                       kUniform);
      if (!made.ok()) return err(std::move(made).error());
      fragment_program.emplace(std::move(made).value());
      const std::array<std::byte, kVisualFragmentBlockBytes> zeros{};
      queue.write_buffer(*fragment_program, 0, std::span<const std::byte>(zeros));
      created = true;
    }
    // 3-4.
    const bool fresh = !configuration;
    auto written = write_config(device, queue, VisualConfig{});
    if (!written.ok()) return err(std::move(written).error());
    const bool changed = created || fresh || written.value();
    if (changed) ++generation;
    entity_count = input.entity_count;
    return changed;
  }

  const core::visual::VisualProgram& program = *input.program;
  const auto instructions = program.instructions();
  const auto parameters = input.parameters.first(
      std::min<std::size_t>(input.parameters.size(), core::visual::kMaxParameters));
  // Stage 1 instructions read their parameters from the shared arena and stage 2 instructions from
  // the fragment block, so these flags decide which of the two copies an update has to reach.
  bool has_entity = false;
  bool has_fragment = false;
  for (const auto& instruction : instructions) {
    has_entity |= instruction.stage == 1;
    has_fragment |= instruction.stage == 2;
  }
  // 1-2.
  const std::uint64_t hash = visual_parameter_hash(parameters);
  if (!fragment_program || program.owner() != program_owner || hash != parameter_hash) {
    // 3.
    if (!input.parameters_resident && has_entity && !parameters.empty() &&
        input.parameter_arena != nullptr) {
      // parameter_base counts vectors of 16 bytes: a base of 3 starts at byte 48.
      queue.write_buffer(*input.parameter_arena, std::uint64_t{input.parameter_base} * 16,
                         bytes_of(parameters.data(), parameters.size_bytes()));
    }
    // 4.
    if (fragment_program) {
      if (program.owner() != program_owner) {
        const VisualFragmentProgram block = VisualFragmentProgram::of(program, {});
        queue.write_buffer(*fragment_program, 0,
                           bytes_of(block.instructions.data(), sizeof(block.instructions)));
      }
      if (hash != parameter_hash && has_fragment && !parameters.empty()) {
        queue.write_buffer(*fragment_program, kVisualFragmentParametersAt,
                           bytes_of(parameters.data(), parameters.size_bytes()));
      }
    } else {
      auto made = make(device, "fragment visual program", kVisualFragmentBlockBytes, kUniform);
      if (!made.ok()) return err(std::move(made).error());
      fragment_program.emplace(std::move(made).value());
      const auto block = VisualFragmentProgram::of(program, parameters).bytes();
      queue.write_buffer(*fragment_program, 0, std::span<const std::byte>(block));
      created = true;
    }
    // 5.
    program_owner = program.owner();
    parameter_hash = hash;
  }
  // 6.
  const auto layout = result_layout(program, input.row_stride);
  // At least one word is requested, so a program without entity lanes still has a buffer to bind.
  // Two packed lanes and the offset lane over 100 rows need 200 + 300 words, or 2,000 bytes.
  const std::uint64_t bytes = 4 * std::max<std::uint64_t>(result_words(layout), 1);
  if (!results || results_capacity < bytes) {
    const auto size = grown_size(bytes, limit);
    if (!size) {
      return err(RenderError::gpu(gpu::GpuError::resource_limit(std::string(kResults), limit)));
    }
    auto made = make(device, kResults, *size, kStorage);
    if (!made.ok()) return err(std::move(made).error());
    results.emplace(std::move(made).value());
    results_capacity = *size;
    created = true;
  }
  // 7-10.
  const bool fresh = !configuration;
  auto written = write_config(device, queue, visual_config_for(program, input, layout));
  if (!written.ok()) return err(std::move(written).error());
  entity_count = input.entity_count;
  // 11.
  if (created || fresh) ++generation;
  return created || fresh || written.value();
}

}  // namespace vexora::render
