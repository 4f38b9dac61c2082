// The embedded shader tree and the composition of programs from it: every
// file is there, includes enter once in a fixed order, bad directives and
// unknown files are errors, and both visual compute modules compose and stay
// within eight storage buffers.
#include "vexora/render/shaders/shader_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vexora/render/shaders/visual_modules.hpp"

namespace vexora::render::shaders {
namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ShaderLibrary, EveryFileOfTheTreeIsEmbeddedVerbatimInPathOrder) {
  const std::filesystem::path root = std::filesystem::path(VX_TEST_SOURCE_DIR) / ".." / "shaders";
  std::vector<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".wgsl") {
      on_disk.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
  std::sort(on_disk.begin(), on_disk.end());
  std::vector<std::string> embedded;
  for (const ShaderFile& f : files()) embedded.emplace_back(f.path);
  EXPECT_EQ(embedded, on_disk);
  for (const std::string& path : on_disk) {
    std::ifstream in(root / path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(file(path), text.str()) << path;
  }
  EXPECT_TRUE(file("include/visual/absent.wgsl").empty());
}

TEST(ShaderLibrary, IncludesEnterOnceDepthFirstInLineOrder) {
  // evaluator includes program_types; color includes atom_record and
  // program_types; a second include of a file adds nothing.
  auto text = compose(
      "// head\n#include \"visual/evaluator.wgsl\"\n  #include \"visual/color.wgsl\"\n"
      "#include \"visual/program_types.wgsl\"\n// tail");
  ASSERT_TRUE(text.ok()) << text.error().text();
  const std::string& t = text.value();
  EXPECT_EQ(count_of(t, "struct VisualConfig {"), 1u);
  EXPECT_EQ(count_of(t, "struct AtomRecord {"), 1u);
  EXPECT_EQ(count_of(t, "fn visual_evaluate_instruction("), 1u);
  EXPECT_EQ(count_of(t, "#include"), 0u);
  const std::size_t types = t.find("struct VisualConfig {");
  const std::size_t evaluator = t.find("fn visual_evaluate_instruction(");
  const std::size_t record = t.find("struct AtomRecord {");
  const std::size_t colour = t.find("fn color_ramp(");
  EXPECT_LT(t.find("// head"), types);
  EXPECT_LT(types, evaluator) << "an include's own includes come first";
  EXPECT_LT(evaluator, record);
  EXPECT_LT(record, colour);
  EXPECT_LT(colour, t.find("// tail"));
  EXPECT_TRUE(t.ends_with("// tail\n"));
  // The same source composes to the same text.
  EXPECT_EQ(compose(
                "// head\n#include \"visual/evaluator.wgsl\"\n  #include \"visual/color.wgsl\"\n"
                "#include \"visual/program_types.wgsl\"\n// tail")
                .value(),
            t);
}

TEST(ShaderLibrary, BadDirectivesAndUnknownFilesAreErrors) {
  struct Case {
    const char* source;
    ComposeError error;
    const char* text;
  };
  const Case cases[] = {
      {"#include \"visual/nothing.wgsl\"\n", {"visual/nothing.wgsl", "<source>"},
       "unknown shader include \"visual/nothing.wgsl\" in <source>"},
      {"#include visual/evaluator.wgsl\n", {"#include visual/evaluator.wgsl", "<source>", true},
       "malformed shader include `#include visual/evaluator.wgsl` in <source>"},
      {"#include \"\"\n", {"#include \"\"", "<source>", true}, nullptr},
      {"#include \"visual/evaluator.wgsl\" x\r\n",
       {"#include \"visual/evaluator.wgsl\" x", "<source>", true}, nullptr},
  };
  for (const Case& c : cases) {
    auto text = compose(c.source);
    ASSERT_FALSE(text.ok()) << c.source;
    EXPECT_EQ(text.error(), c.error) << c.source;
    if (c.text != nullptr) {
      EXPECT_EQ(text.error().text(), c.text);
    }
  }
  auto missing = compose_file("nothing.wgsl");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "unknown shader \"nothing.wgsl\"");
  // A directive inside a line is text, not an include.
  auto inline_text = compose("let a = 1; // #include \"x\"\n");
  ASSERT_TRUE(inline_text.ok());
  EXPECT_EQ(inline_text.value(), "let a = 1; // #include \"x\"\n");
}

TEST(ShaderLibrary, ComputeModulesBindEightStorageBuffersEach) {
  // Uniforms: the model transform and configuration; the relation module
  // adds the per-frame block and its row range.
  const std::pair<ComputeModule, std::size_t> modules[] = {{kVisualEvaluator, 2},
                                                           {kRelationCulling, 3}};
  for (const auto& [m, uniforms] : modules) {
    auto text = compose_file(m.path);
    ASSERT_TRUE(text.ok()) << m.label << ": " << text.error().text();
    EXPECT_EQ(count_of(text.value(), "var<storage"), 8u) << m.label;
    EXPECT_EQ(count_of(text.value(), "var<uniform>"), uniforms) << m.label;
  }
}

}  // namespace
}  // namespace vexora::render::shaders
