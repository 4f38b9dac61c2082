// Visual slots on lavapipe: host folding of uniform outputs into the
// configuration, the fragment program block and its partial rewrites, the
// results buffer, and the program-less configuration.
#include "vexora/render/scene_gpu/visual_slot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu_test_support.hpp"
#include "vexora/core/representation/visual/builder.hpp"

namespace vexora::render::visual_slot_test {
namespace {

namespace cv = core::visual;
using webgpu::WebGpuBuffer;
using webgpu::WebGpuDevice;
using webgpu::WebGpuQueue;
using webgpu::testing::device;

// Unwraps a builder result so that calls can be nested. It uses EXPECT because gtest's ASSERT
// macros only compile in functions returning void, so a refused expression is reported here and
// the test carries on.
template <class T>
T built(cv::VisualResult<T> result) {
  EXPECT_TRUE(result.ok());
  return std::move(result).value();
}

// Records which buffer each write went to, and where.
struct SlotRecordingQueue {
  // Held by reference and not owned. Every recorded write is also forwarded to it, so the GPU
  // contents can still be read back after a recorded sync.
  WebGpuQueue& queue;
  struct Write {
    // Compared by address only. The arena and the optional holding the fragment block must
    // therefore stay in place between the sync and the check.
    const WebGpuBuffer* buffer;
    std::uint64_t offset;
    std::uint64_t size;
  };
  std::vector<Write> writes;
  // Takes the same arguments as the real queue, so the slot's sync can be handed either one. The
  // record keeps offset and size but not the bytes; tests that care about content read the buffer
  // back.
  void write_buffer(const WebGpuBuffer& buffer, std::uint64_t offset,
                    std::span<const std::byte> bytes) {
    writes.push_back({&buffer, offset, bytes.size()});
    queue.write_buffer(buffer, offset, bytes);
  }
};

// Builds the input shared by the slot tests: 10 entities in rows of 10, a base colour whose four
// channels differ, and parameters starting at entry 16 of the arena. The base channels differ so
// that a fallback to the base shows which channel it came from. The program and arena are passed
// on as pointers, so they must outlive the sync that uses them; a null program means the slot has
// none.
VisualSyncInput<WebGpuDevice> input_for(const cv::VisualProgram* program,
                                        std::span<const cv::ParameterValue4> parameters,
                                        const WebGpuBuffer* arena = nullptr) {
  VisualSyncInput<WebGpuDevice> input;
  input.parameter_arena = arena;
  input.program = program;
  input.parameters = parameters;
  input.entity_count = 10;
  input.row_stride = 10;
  input.base.base_color = {0.2f, 0.4f, 0.6f, 0.8f};
  input.base.opacity = 0.8f;
  input.parameter_base = 16;
  return input;
}

TEST(VisualSlot, UniformOutputsFoldIntoTheConfiguration) {
  // Parameters are numbered in the order they are declared, and that order must match the rows of
  // the values vector below: colour, offset, radius, softness, width.
  cv::VisualProgramBuilder b;
  const auto colour = b.handle_at<cv::ValueKind::Color>(
      built(b.declare_parameter(cv::ValueKind::Color, {0, 0, 0, 1})));
  const auto offset = b.handle_at<cv::ValueKind::Vector>(
      built(b.declare_parameter(cv::ValueKind::Vector, {0, 0, 0, 0})));
  const auto radius = b.handle_at<cv::ValueKind::Scalar>(
      built(b.declare_parameter(cv::ValueKind::Scalar, {0, 0, 0, 0})));
  const auto softness = b.handle_at<cv::ValueKind::Scalar>(
      built(b.declare_parameter(cv::ValueKind::Scalar, {0, 0, 0, 0})));
  const auto width = b.handle_at<cv::ValueKind::Scalar>(
      built(b.declare_parameter(cv::ValueKind::Scalar, {0, 0, 0, 0})));
  ASSERT_TRUE(b.set_output(cv::VisualOutput::BaseColor, colour).ok());
  ASSERT_TRUE(b.set_output(cv::VisualOutput::PositionOffset, offset).ok());
  ASSERT_TRUE(b.set_output(cv::VisualOutput::RadiusScale, radius).ok());
  ASSERT_TRUE(b.set_output(cv::VisualOutput::SilhouetteSoftness, softness).ok());
  ASSERT_TRUE(b.set_output(cv::VisualOutput::WidthScale, width).ok());
  // Bounds the length of the position offset. The offset supplied below is (3, 4, 0) with length
  // 5, so it has to be halved to fit 2.5.
  ASSERT_TRUE(b.set_maximum_displacement(2.5f).ok());
  const cv::VisualProgram program = built(std::move(b).finish());
  // Values the builder would refuse reach the slot as the style's values.
  const std::vector<cv::ParameterValue4> values{
      {2, NAN, -1, 1}, {3, 4, 0, 0}, {10, 0, 0, 0}, {-3, 0, 0, 0}, {NAN, 0, 0, 0}};

  VisualSlot<WebGpuDevice> slot;
  WebGpuQueue& queue = device().queue;
  // No arena is passed, although the program has parameters. The folded outputs are computed on
  // the host from the values alone.
  auto synced = slot.sync(device().device, queue, input_for(&program, values));
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_TRUE(synced.value());
  const VisualConfig& c = slot.config;
  // Each channel shows one rule: 2 clamps to 1, NaN falls back to the base green 0.4, and -1
  // clamps to 0. The parameter's alpha of 1 does not show up as such; the result is 0.8.
  EXPECT_EQ(c.base_color, (VisualConfig::F4{1.0f, 0.4f, 0.0f, 0.8f}));
  // The whole vector is scaled by 2.5 / 5, which keeps its direction. Clamping each component
  // separately would give (2.5, 2.5, 0).
  EXPECT_EQ(c.uniform_offset, (VisualConfig::F4{1.5f, 2.0f, 0.0f, 0.0f}));
  // None of the supplied 10, -3 and NaN survives: the folded geometry holds only finite numbers
  // from 0 to 1.
  EXPECT_EQ(c.uniform_geometry, (VisualConfig::F4{1.0f, 0.0f, 1.0f, 0.25f}));
  // No material output is set, so these are the base opacity 0.8 and the defaults for roughness,
  // specular and model strength.
  EXPECT_EQ(c.material, (VisualConfig::F4{0.8f, 0.34f, 0.5f, 0.0f}));
  EXPECT_EQ(c.presentation[1], 2.5f);
  // An empty lane mask: with every output uniform, no entity writes a result.
  EXPECT_EQ(c.result_layout[0], 0u);
  // One bit for each output that was folded, five in all. Bit 0 is BaseColor; the next test shows
  // bit 3 for Roughness.
  EXPECT_EQ(c.result_layout[1], 1u | 1u << 7 | 1u << 8 | 1u << 9 | 1u << 10);
  EXPECT_EQ(c.counts, (VisualConfig::U4{5, 10, 0, 5}));
  EXPECT_EQ(c.outputs2[3], kVisualMissing);
  EXPECT_EQ(c.output(1), kVisualMissing);
  // The 16 is the parameter base from the input, counted in parameters and not in bytes.
  EXPECT_EQ(c.arena_offsets, (VisualConfig::U4{0, 16, cv::kNoStateWords, 0}));
  // What the GPU holds is what the slot stored.
  const auto held = webgpu::testing::read_uniform_buffer(device(), *slot.configuration, 256);
  EXPECT_EQ(std::memcmp(held.data(), c.bytes().data(), 256), 0);
  // Nothing uniform needs entity lanes: one minimal results buffer.
  EXPECT_EQ(slot.results_capacity, 256u);
}

TEST(VisualSlot, HostEvaluationUsesTheBaseInputsAndFoldsOnlyUniformOutputs) {
  cv::VisualProgramBuilder b;
  // Roughness = base roughness + 1 (uniform: folded and clamped); opacity
  // from a property (entity stage: default, and a COLOR lane).
  const auto rough = built(b.add(built(b.base_roughness()), built(b.scalar(1.0f))));
  // No scene stands behind this handle. The slot only needs to know that a property read differs
  // between entities, which keeps the output from being folded.
  const auto sampled = built(b.property(core::AtomPropertyHandle{core::RawHandle{0, 0}}));
  ASSERT_TRUE(b.set_output(cv::VisualOutput::Roughness, rough).ok());
  ASSERT_TRUE(b.set_output(cv::VisualOutput::Opacity, sampled).ok());
  const cv::VisualProgram program = built(std::move(b).finish());
  VisualSlot<WebGpuDevice> slot;
  WebGpuQueue& queue = device().queue;
  auto input = input_for(&program, {});
  // Differs from the entity count of 10, so the capacity check shows that the results buffer is
  // sized by the row stride.
  input.row_stride = 1000;
  ASSERT_TRUE(slot.sync(device().device, queue, input).ok());
  // The roughness of 1.34 stops at the upper bound 0.92. Opacity keeps the base value 0.8, since
  // its real value is only known per entity.
  EXPECT_EQ(slot.config.material, (VisualConfig::F4{0.8f, 0.92f, 0.5f, 0.0f}));
  // The uniform bit is set for Roughness alone; Opacity appears as a result lane instead. An
  // output is in one of the two masks, not in both.
  EXPECT_EQ(slot.config.result_layout,
            (VisualConfig::U4{visual_lane::kColor, 1u << 3, kVisualMissing, 1000}));
  // 1000 colour words: 4000 bytes, grown to 4096.
  EXPECT_EQ(slot.results_capacity, 4096u);
}

TEST(VisualSlot, ParameterChangesRewriteParametersOnly) {
  cv::VisualProgramBuilder b;
  const auto p = b.handle_at<cv::ValueKind::Scalar>(
      built(b.declare_parameter(cv::ValueKind::Scalar, {0.5f, 0, 0, 0})));
  // Entity stage: the parameter plus the entity index; fragment stage: the
  // parameter plus the camera distance.
  ASSERT_TRUE(
      b.set_output(cv::VisualOutput::RadiusScale, built(b.add(p, built(b.entity_index())))).ok());
  ASSERT_TRUE(
      b.set_output(cv::VisualOutput::Roughness, built(b.add(p, built(b.camera_distance())))).ok());
  const cv::VisualProgram program = built(std::move(b).finish());
  auto arena_made = device().device.create_buffer(
      webgpu::BufferDesc{"visual parameter arena", 1024,
                         WebGpuDevice::Values::usage_storage | WebGpuDevice::Values::usage_copy_dst});
  ASSERT_TRUE(arena_made.ok());
  const WebGpuBuffer arena = std::move(arena_made).value();

  VisualSlot<WebGpuDevice> slot;
  SlotRecordingQueue queue{device().queue};
  std::vector<cv::ParameterValue4> values{{0.5f, 0, 0, 0}};
  ASSERT_TRUE(slot.sync(device().device, queue, input_for(&program, values, &arena)).ok());
  ASSERT_TRUE(slot.fragment_program.has_value());

  // The same values: nothing is written.
  queue.writes.clear();
  // The input is built anew with equal content, so the slot has to compare values to find that
  // nothing changed.
  auto same = slot.sync(device().device, queue, input_for(&program, values, &arena));
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same.value());
  EXPECT_TRUE(queue.writes.empty());

  values[0][0] = 0.75f;
  queue.writes.clear();
  ASSERT_TRUE(slot.sync(device().device, queue, input_for(&program, values, &arena)).ok());
  // Exactly two writes: the configuration is left alone, because the parameter feeds no folded
  // output and the layout is the same.
  ASSERT_EQ(queue.writes.size(), 2u);
  EXPECT_EQ(queue.writes[0].buffer, &arena);
  // Parameter base 16 times 16 bytes for each four-float parameter, so byte 256.
  EXPECT_EQ(queue.writes[0].offset, 16u * 16u);
  EXPECT_EQ(queue.writes[1].buffer, &*slot.fragment_program);
  // The parameters sit in the last 256 bytes of the 2304-byte block. The instructions before them
  // are not sent again.
  EXPECT_EQ(queue.writes[1].offset, 2048u);
  const auto block =
      webgpu::testing::read_uniform_buffer(device(), *slot.fragment_program, 2304);
  // A block built from scratch with the new values is the reference: the partial rewrite must
  // leave the same bytes as a full one.
  const auto expected = VisualFragmentProgram::of(program, values).bytes();
  EXPECT_EQ(std::memcmp(block.data(), expected.data(), 2304), 0);
  const auto arena_words =
      testing::words(webgpu::testing::read_storage_buffer(device(), arena, 1024));
  // Byte 256 is word 64, the first component of the parameter.
  EXPECT_EQ(arena_words[64], std::bit_cast<std::uint32_t>(0.75f));
}

TEST(VisualSlot, DroppingTheProgramRestoresTheDefaultAndKeepsTheBuffers) {
  cv::VisualProgramBuilder b;
  ASSERT_TRUE(
      b.set_output(cv::VisualOutput::BaseColor, built(b.color(0.5f, 0.5f, 0.5f, 1.0f))).ok());
  const cv::VisualProgram program = built(std::move(b).finish());
  VisualSlot<WebGpuDevice> slot;
  WebGpuQueue& queue = device().queue;
  ASSERT_TRUE(slot.sync(device().device, queue, input_for(&program, {})).ok());
  EXPECT_EQ(slot.config.base_color, (VisualConfig::F4{0.5f, 0.5f, 0.5f, 0.8f}));
  EXPECT_EQ(slot.config.result_layout[0], 0u);
  EXPECT_EQ(slot.config.result_layout[1], 1u);
  EXPECT_EQ(slot.results_capacity, 256u);
  // Taken before the program is dropped, to tell a kept value from one that was reset.
  const std::uint64_t generation = slot.generation;
  const std::uint64_t owner = slot.program_owner;

  auto dropped = slot.sync(device().device, queue, input_for(nullptr, {}));
  ASSERT_TRUE(dropped.ok());
  EXPECT_TRUE(dropped.value());
  // The whole configuration returns to its default, even though the input still carries a base
  // colour, an opacity and an entity count. Without a program none of them is stored.
  EXPECT_EQ(slot.config, VisualConfig{});
  EXPECT_EQ(slot.config.counts, (VisualConfig::U4{0, 0, 0, 0}));
  EXPECT_TRUE(slot.results.has_value());
  EXPECT_TRUE(slot.fragment_program.has_value());
  EXPECT_EQ(slot.results_capacity, 256u);
  // The generation moves on although the buffers were kept, so it cannot be read as a count of
  // allocations.
  EXPECT_EQ(slot.generation, generation + 1);
  // The owner of the dropped program stays recorded. It does not tell whether a program is active;
  // the zero counts in the configuration do.
  EXPECT_EQ(slot.program_owner, owner);
  // Unchanged and still without a program: nothing.
  auto again = slot.sync(device().device, queue, input_for(nullptr, {}));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
  EXPECT_EQ(slot.generation, generation + 1);
}

TEST(VisualSlot, ANewSlotWithoutAProgramGetsTheDisabledBlock) {
  VisualSlot<WebGpuDevice> slot;
  SlotRecordingQueue queue{device().queue};
  auto synced = slot.sync(device().device, queue, input_for(nullptr, {}));
  ASSERT_TRUE(synced.ok());
  EXPECT_TRUE(synced.value());
  EXPECT_EQ(slot.generation, 1u);
  EXPECT_EQ(slot.results_capacity, 256u);
  // The zero block and the default configuration.
  ASSERT_EQ(queue.writes.size(), 2u);
  EXPECT_EQ(queue.writes[0].size, 2304u);
  EXPECT_EQ(queue.writes[1].size, 256u);
  const auto held = webgpu::testing::read_uniform_buffer(device(), *slot.configuration, 256);
  EXPECT_EQ(std::memcmp(held.data(), VisualConfig{}.bytes().data(), 256), 0);
}

TEST(VisualSlot, ResultsBeyondTheDeviceLimitFail) {
  cv::VisualProgramBuilder b;
  ASSERT_TRUE(b.set_output(cv::VisualOutput::Opacity, built(b.entity_index())).ok());
  const cv::VisualProgram program = built(std::move(b).finish());
  // Lowers the storage limit to 1024 bytes, so that a small scene can exceed it.
  testing::StorageLimitGuard guard(device().device, 1024, 8);
  VisualSlot<WebGpuDevice> slot;
  WebGpuQueue& queue = device().queue;
  auto input = input_for(&program, {});
  // One lane of 257 words takes 1028 bytes, just over the limit; 256 words would fill exactly
  // 1024.
  input.row_stride = 257;
  auto failed = slot.sync(device().device, queue, input);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "resource \"visual entity results\" exceeds device limit 1024");
  // The block was made before the results step and stays.
  EXPECT_TRUE(slot.fragment_program.has_value());
  EXPECT_FALSE(slot.results.has_value());
}

TEST(VisualSlot, BaseOfARepresentation) {
  core::Representation uniform;
  uniform.color_scheme = core::ColorScheme::Uniform{core::Rgba8{255, 0, 51, 255}};
  uniform.opacity = 1.5f;
  core::Representation element;
  element.opacity = NAN;
  const VisualBase a = VisualBase::representation(uniform);
  // Bytes are divided by 255, so 51 becomes 0.2.
  EXPECT_EQ(a.base_color, (std::array<float, 4>{1.0f, 0.0f, 0.2f, 1.0f}));
  EXPECT_EQ(a.opacity, 1.0f);
  const VisualBase b = VisualBase::representation(element);
  // No colour scheme was set on this one, so the base colour is white; the NaN opacity becomes 1.
  EXPECT_EQ(b.base_color, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(b.opacity, 1.0f);
  EXPECT_EQ(b.roughness, 0.34f);
  EXPECT_EQ(b.specular, 0.5f);
  EXPECT_EQ(b.model_strength, 0.0f);
  // The material follows the representation by the shared uniform rules.
  core::Representation shiny;
  // The second number, 1.5, ends as the model strength, clamped to 1.
  shiny.material = {2, 1.5f};
  shiny.roughness = 0.0f;
  shiny.specular = NAN;
  const VisualBase c = VisualBase::representation(shiny);
  // Roughness has a lower bound of 0.05 as well as the upper one of 0.92. A NaN specular takes the
  // default 0.5 instead of a bound.
  EXPECT_EQ(c.roughness, 0.05f);
  EXPECT_EQ(c.specular, 0.5f);
  EXPECT_EQ(c.model_strength, 1.0f);
}

}  // namespace
}  // namespace vexora::render::visual_slot_test
