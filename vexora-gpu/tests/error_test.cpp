/*
 * Pins down the exact wording of GPU errors, the numeric values of some error kinds, and the
 * escaping done by quoted. The tests are tables of inputs and expected strings. Names of
 * capabilities, resources and shaders appear quoted and escaped inside the messages, while
 * free-form details are passed through unchanged.
 */
#include "vexora/gpu/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vexora::gpu {
namespace {

// The shader case shows both treatments in one message: quotes in the label come out escaped, but
// the newline in the detail stays a real newline.
TEST(GpuError, EveryVariantDisplaysItsText) {
  const struct {
    GpuError error;
    const char* text;
  } cases[] = {
      {GpuError::adapter_not_found("none"), "no compatible GPU adapter found: none"},
      {GpuError::surface_creation("x \"y\""), "GPU presentation surface creation failed: x \"y\""},
      {GpuError::device_request("limit"), "GPU device request failed: limit"},
      {GpuError::device_lost(), "device lost"},
      {GpuError::surface_unavailable(), "surface unavailable"},
      {GpuError::capability_unavailable("ray query"), "capability \"ray query\" unavailable"},
      {GpuError::resource_limit("frame uniforms", std::numeric_limits<std::uint64_t>::max()),
       "resource \"frame uniforms\" exceeds device limit 18446744073709551615"},
      {GpuError::resource_limit("t", 0), "resource \"t\" exceeds device limit 0"},
      {GpuError::shader_compilation("atom \"cull\"", "bad\ntoken"),
       "shader compilation failed in \"atom \\\"cull\\\"\": bad\ntoken"},
      {GpuError::runtime("Out of Memory"), "GPU runtime operation failed: Out of Memory"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// Checks the first, fourth and ninth values. Inserting a kind ahead of one of these shifts its
// number and fails the test.
TEST(GpuError, KindsKeepTheirOrder) {
  EXPECT_EQ(static_cast<int>(GpuError::adapter_not_found("").kind()), 0);
  EXPECT_EQ(static_cast<int>(GpuError::device_lost().kind()), 3);
  EXPECT_EQ(static_cast<int>(GpuError::runtime("").kind()), 8);
}

TEST(Quoted, EscapesQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string_view name;
    const char* quoted;
  } cases[] = {
      {std::string_view("a\"b\\c\n\t\x01", 8), R"("a\"b\\c\n\t\u{1}")"},
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"\r\x1f\x7f", R"("\u{d}\u{1f}\u{7f}")"},
      {std::string_view("nul\0", 4), R"("nul\u{0}")"},
      {"\xc2\x85 \xc3\xa9", "\"\\u{85} \xc3\xa9\""},  // C1 control escaped, é kept
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.name), c.quoted) << c.quoted;
}

// Only the newline is at stake in the last check: it must appear as a backslash and n, not as a
// line break.
TEST(Quoted, CapabilityWithQuoteAndNewlineStaysOnOneLine) {
  const std::string text = GpuError::capability_unavailable("a\"\nb").text();
  EXPECT_EQ(text, R"(capability "a\"\nb" unavailable)");
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vexora::gpu
