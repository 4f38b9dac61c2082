// The cartoon ribbon program on lavapipe: every entry point compiles into
// pipelines over the GPU scene's per-frame and cartoon group layouts with
// each setting of the visual overrides, and the registry's cartoon base
// compiles with a visual program in place of the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scene_gpu/gpu_test_support.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/render/passes/specialization_base.hpp"
#include "vexora/render/scene_gpu/specialization.hpp"
#include "vexora/render/shaders/shader_library.hpp"
#include "vexora/render/shaders/visual_emission.hpp"

namespace vexora::render {
namespace {

namespace cv = core::visual;
using webgpu::testing::device;

class CartoonProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = testing::build_scene(device().device, EngineConfig{});
    ASSERT_TRUE(built.scene.has_value());
    scene.emplace(std::move(*built.scene));
  }

  std::optional<GpuScene<webgpu::WebGpuDevice>> scene;
};

TEST_F(CartoonProgram, EveryEntryCompilesAgainstTheCartoonGroup) {
  ASSERT_EQ(scene_layouts()[kCartoonRepresentationLayout - 1].label,
            "group2: cartoon representation");
  auto text = shaders::compose_file("ribbon/geometry_cartoon.wgsl");
  ASSERT_TRUE(text.ok()) << text.error().text();
  auto& opened = device();
  auto module = opened.device.create_shader_module({"geometry_cartoon", text.value()});
  ASSERT_TRUE(module.ok()) << module.error().text();
  const std::uint32_t fragment = webgpu::ShaderStage::FRAGMENT;
  const auto oit = opened.device.create_bind_group_layout(
      {"group1: transparent opaque-scene inputs",
       {{0, fragment, static_cast<std::uint8_t>(webgpu::BindingKind::Texture2d), 1},
        {1, fragment, static_cast<std::uint8_t>(webgpu::BindingKind::DepthTexture2d), 0}}});
  const auto& frame = scene->layout(kPerFrameLayout);
  const auto& cartoon = scene->layout(kCartoonRepresentationLayout);
  std::vector<webgpu::ColorTarget> gbuffer;
  for (std::uint8_t format : kGbufferFormats) gbuffer.push_back({0, format});
  const std::vector<webgpu::ColorTarget> transparency{
      {0, webgpu::index_of(webgpu::TextureFormat::Rgba16Float)},
      {0, webgpu::index_of(webgpu::TextureFormat::R8Unorm)}};
  struct Overrides {
    double program, fragment;
  };
  for (const Overrides o : {Overrides{0, 0}, Overrides{1, 0}, Overrides{1, 1}}) {
    SCOPED_TRACE(::testing::Message() << "program " << o.program << " fragment " << o.fragment);
    const std::vector<webgpu::OverrideConstant> constants{
        {"VISUAL_PROGRAM_ENABLED", o.program}, {"VISUAL_FRAGMENT_ENABLED", o.fragment}};
    auto opaque = opened.device.create_render_pipeline(
        {"cartoon ribbons", {&frame, nullptr, &cartoon}, module.value(), "vs_cartoon", gbuffer,
         constants, "fs_cartoon", webgpu::DepthState{true, 0}});
    EXPECT_TRUE(opaque.ok()) << opaque.error().text();
    auto translucent = opened.device.create_render_pipeline(
        {"transparent cartoon ribbons", {&frame, &oit, &cartoon}, module.value(), "vs_cartoon",
         transparency, constants, "fs_cartoon_transparent", webgpu::DepthState{false, 0}});
    EXPECT_TRUE(translucent.ok()) << translucent.error().text();
  }
  EXPECT_TRUE(opened.device.errors()->check().ok());
}

TEST_F(CartoonProgram, TheGeneratedVariantReplacesThePlaceholder) {
  const auto bases = stand_in_specialization_bases();
  const auto base = std::find_if(bases.begin(), bases.end(), [](const SpecializationBase& b) {
    return kPipelineFamilies[b.family] == "cartoon";
  });
  ASSERT_NE(base, bases.end());
  EXPECT_EQ(base->generated_label, "cartoon generated");
  EXPECT_EQ(base->base_source, shaders::file("ribbon/geometry_cartoon.wgsl"));

  cv::VisualProgramBuilder b;
  auto colour = b.color(0.2f, 0.5f, 0.25f, 1.0f);
  ASSERT_TRUE(colour.ok());
  ASSERT_TRUE(b.set_output(cv::VisualOutput::BaseColor, colour.value()).ok());
  auto program = std::move(b).finish();
  ASSERT_TRUE(program.ok());
  const auto instructions = program.value().instructions();
  auto generated = shaders::generated_source(base->base_source, instructions);
  ASSERT_TRUE(generated.ok()) << generated.error();
  EXPECT_EQ(generated.value().find("visual/interpreter.wgsl"), std::string::npos);
  EXPECT_EQ(generated.value().find("// {{visual_program}}"), std::string::npos);

  const auto before = device().device.compilations();
  auto pipeline = compile_specialization(*scene, device().device, *base, instructions);
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();
  EXPECT_TRUE(pipeline.value().is_render());
  EXPECT_EQ(device().device.compilations().pipelines, before.pipelines + 1);
  EXPECT_TRUE(device().device.errors()->check().ok());
}

}  // namespace
}  // namespace vexora::render
