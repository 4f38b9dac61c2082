// The host records of visual programs: VisualConfig's default and byte
// layout, and the fragment program block's placement of instructions and
// parameters.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/render/scene_gpu/visual_config.hpp"
#include "vexora/render/scene_gpu/visual_fragment_program.hpp"

namespace vexora::render::visual_records_test {
namespace {

// Copies the four bytes out, which avoids alignment and aliasing trouble with a byte array. The
// offset is not checked and must be at most 252.
std::uint32_t word_at(const std::array<std::byte, 256>& bytes, std::size_t offset) {
  std::uint32_t w = 0;
  std::memcpy(&w, bytes.data() + offset, 4);
  return w;
}

TEST(VisualConfigRecord, DefaultDisablesEveryOutputWithNeutralValues) {
  const auto bytes = VisualConfig{}.bytes();
  for (std::size_t at = 0; at < 16; at += 4) EXPECT_EQ(word_at(bytes, at), 0u) << "counts";
  // Bytes 16 to 63 are twelve words, each holding the missing marker rather than 0, since 0 could
  // be a real register index.
  for (std::size_t at = 16; at < 64; at += 4) EXPECT_EQ(word_at(bytes, at), kVisualMissing);
  const std::pair<std::size_t, float> floats[] = {
      {64, 1.0f},   {76, 1.0f},  {80, 1.0f},   {84, 0.34f}, {88, 0.5f}, {92, 0.0f},
      {112, 1.0f},  {116, 0.0f}, {120, 0.25f}, {124, 0.25f}, {144, 0.0f}};
  for (const auto& [at, value] : floats) {
    // Compares bit patterns, so a default of -0.0 would fail where 0.0 is listed.
    EXPECT_EQ(word_at(bytes, at), std::bit_cast<std::uint32_t>(value)) << "byte " << at;
  }
  for (std::size_t at = 160; at < 256; at += 4) EXPECT_EQ(word_at(bytes, at), 0u) << at;
}

TEST(VisualConfigRecord, OutputSlotsAddressTheirRegisterWords) {
  for (std::size_t slot = 0; slot < 11; ++slot) {
    VisualConfig config;
    // Each slot gets its own value, so a write to the wrong word shows up. Slot 10 stores 50 at
    // byte 56.
    config.output(slot) = 40 + static_cast<std::uint32_t>(slot);
    const auto bytes = config.bytes();
    EXPECT_EQ(word_at(bytes, 16 + 4 * slot), 40 + slot);
    EXPECT_NE(config, VisualConfig{});
  }
  VisualConfig a;
  VisualConfig b;
  // Equality follows float rules, not bytes: -0.0 equals 0.0 although their bits differ, and a NaN
  // makes a config unequal even to itself.
  a.presentation[1] = -0.0f;
  EXPECT_EQ(a, b) << "floats compare by value";
  a.presentation[1] = NAN;
  EXPECT_NE(a, a);
}

TEST(VisualFragmentProgramRecord, InstructionsAndParametersSitAtTheirIndices) {
  core::visual::VisualProgramBuilder b;
  // The declared default is 2 and the value supplied later is 5, so the block shows which of them
  // it took.
  auto slot = b.declare_parameter(core::visual::ValueKind::Scalar, {2.0f, 0, 0, 0});
  ASSERT_TRUE(slot.ok());
  auto sum = b.add(b.handle_at<core::visual::ValueKind::Scalar>(slot.value()),
                   b.scalar(3.0f).value());
  ASSERT_TRUE(sum.ok());
  ASSERT_TRUE(b.set_output(core::visual::VisualOutput::RadiusScale, sum.value()).ok());
  auto program = std::move(b).finish();
  ASSERT_TRUE(program.ok());
  const std::array<core::visual::ParameterValue4, 1> values{{{5.0f, 0, 0, 0}}};
  const auto block = VisualFragmentProgram::of(program.value(), values);
  const auto bytes = block.bytes();
  const auto instructions = program.value().instructions();
  ASSERT_EQ(instructions.size(), 3u);
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    const auto record = core::visual::VisualInstructionGpu::from(instructions[i]);
    // Each instruction takes 32 bytes, so the third starts at byte 64 and the three end at byte
    // 96.
    EXPECT_EQ(std::memcmp(bytes.data() + 32 * i, &record, 32), 0) << "instruction " << i;
  }
  float parameter = 0.0f;
  // Parameters begin at byte 2048, after room for 64 instructions, whatever the program's length.
  std::memcpy(&parameter, bytes.data() + 2048, 4);
  EXPECT_EQ(parameter, 5.0f) << "the values given, not the defaults";
  for (std::size_t at = 32 * 3; at < 2048; ++at) {
    // ASSERT stops at the first stray byte instead of reporting up to 1,952 of them.
    ASSERT_EQ(bytes[at], std::byte{0}) << "unused instruction byte " << at;
  }
  // One parameter fills a 16-byte row, so everything from byte 2064 to the end must be zero.
  for (std::size_t at = 2048 + 16; at < 2304; ++at) {
    ASSERT_EQ(bytes[at], std::byte{0}) << "unused parameter byte " << at;
  }
}

}  // namespace
}  // namespace vexora::render::visual_records_test
