// The cartoon ribbon program on lavapipe: every entry point compiles into
// pipelines over the GPU scene's per-frame and cartoon group layouts with
// each setting of the visual overrides, and the registry's cartoon base
// compiles with a visual program in place of the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scene_gpu/gpu_test_support.hpp"
#include "visual_harness.hpp"
#include "vexora/geometry/cartoon/ribbon_records.hpp"
#include "vexora/render/scene_gpu/ribbon_uniforms.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/render/passes/specialization_base.hpp"
#include "vexora/render/scene_gpu/specialization.hpp"
#include "vexora/render/shaders/shader_library.hpp"
#include "vexora/render/shaders/visual_emission.hpp"

namespace vexora::render::cartoon_program_test {
namespace {

namespace cv = core::visual;
using webgpu::testing::device;

// Builds a fresh GPU scene for each test and takes the per-frame and cartoon bind group layouts
// from it, so that a shader whose bindings drift from the scene's layouts fails here. The first
// two tests stop at pipeline creation: one for the interpreted program under several override
// settings, one for source generated from a small visual program. The third goes on to draw: it
// fills buffers by hand, binds them in layout order, renders a quad into the G-buffer formats,
// reads two id targets back and compares them pixel by pixel with a mask worked out on the CPU.
// The tests share the device returned by device(), including its error state and compilation
// counters.
class CartoonProgram : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so the tests can use scene without
  // checking that it holds a value.
  void SetUp() override {
    auto built = testing::build_scene(device().device, EngineConfig{});
    ASSERT_TRUE(built.scene.has_value());
    scene.emplace(std::move(*built.scene));
  }

  std::optional<GpuScene<webgpu::WebGpuDevice>> scene;
};

TEST_F(CartoonProgram, EveryEntryCompilesAgainstTheCartoonGroup) {
  // The layout constant is one above its position in the table, whereas scene->layout() takes the
  // constant itself.
  ASSERT_EQ(scene_layouts()[kCartoonRepresentationLayout - 1].label,
            "group2: cartoon representation");
  auto text = shaders::compose_file("ribbon/geometry_cartoon.wgsl");
  ASSERT_TRUE(text.ok()) << text.error().text();
  auto& opened = device();
  auto module = opened.device.create_shader_module({"geometry_cartoon", text.value()});
  ASSERT_TRUE(module.ok()) << module.error().text();
  const std::uint32_t fragment = webgpu::ShaderStage::FRAGMENT;
  // Two fragment textures that the transparent pipeline takes as group 1. The opaque pipeline
  // passes a null pointer in that place, which keeps the cartoon layout at group 2 in both.
  const auto oit = opened.device.create_bind_group_layout(
      {"group1: transparent opaque-scene inputs",
       {{0, fragment, static_cast<std::uint8_t>(webgpu::BindingKind::Texture2d), 1},
        {1, fragment, static_cast<std::uint8_t>(webgpu::BindingKind::DepthTexture2d), 0}}});
  const auto& frame = scene->layout(kPerFrameLayout);
  const auto& cartoon = scene->layout(kCartoonRepresentationLayout);
  std::vector<webgpu::ColorTarget> gbuffer;
  // The targets follow the order of kGbufferFormats, because a fragment output's location is its
  // index in this list.
  for (std::uint8_t format : kGbufferFormats) gbuffer.push_back({0, format});
  const std::vector<webgpu::ColorTarget> transparency{
      {0, webgpu::index_of(webgpu::TextureFormat::Rgba16Float)},
      {0, webgpu::index_of(webgpu::TextureFormat::R8Unorm)}};
  // WebGPU passes pipeline override constants as doubles, whatever type the shader declares, so
  // the switches are 0 and 1 as doubles.
  struct Overrides {
    double program, fragment;
  };
  // One shader module serves the three settings. The overrides are resolved at pipeline creation,
  // so each round has to build both pipelines again, six in total.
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
  // Looked up by family name, so the test does not depend on the order in which the bases are
  // registered.
  const auto base = std::find_if(bases.begin(), bases.end(), [](const SpecializationBase& b) {
    return kPipelineFamilies[b.family] == "cartoon";
  });
  // Must be fatal, since the iterator is dereferenced from here on.
  ASSERT_NE(base, bases.end());
  EXPECT_EQ(base->generated_label, "cartoon generated");
  EXPECT_EQ(base->base_source, shaders::file("ribbon/geometry_cartoon.wgsl"));

  // The smallest useful program: one constant colour sent to the base colour output. finish() is
  // called on an rvalue, so the builder is spent afterwards.
  cv::VisualProgramBuilder b;
  auto colour = b.color(0.2f, 0.5f, 0.25f, 1.0f);
  ASSERT_TRUE(colour.ok());
  ASSERT_TRUE(b.set_output(cv::VisualOutput::BaseColor, colour.value()).ok());
  auto program = std::move(b).finish();
  ASSERT_TRUE(program.ok());
  const auto instructions = program.value().instructions();
  auto generated = shaders::generated_source(base->base_source, instructions);
  ASSERT_TRUE(generated.ok()) << generated.error();
  // Both markers must be gone from the generated text: the interpreter's include and the
  // placeholder line. A leftover placeholder is a mere comment in WGSL and would compile without
  // complaint, so compiling alone would not reveal it.
  EXPECT_EQ(generated.value().find("visual/interpreter.wgsl"), std::string::npos);
  EXPECT_EQ(generated.value().find("// {{visual_program}}"), std::string::npos);

  // The device is shared between tests, so its counter is not zero here. The copy taken before the
  // call lets the check below ask for exactly one more pipeline.
  const auto before = device().device.compilations();
  auto pipeline = compile_specialization(*scene, device().device, *base, instructions);
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();
  EXPECT_TRUE(pipeline.value().is_render());
  EXPECT_EQ(device().device.compilations().pipelines, before.pipelines + 1);
  EXPECT_TRUE(device().device.errors()->check().ok());
}


// A quad drawn through the cartoon group into the G-buffer: the program
// fetches the four corners through the index buffer (they sit behind four
// vertices off screen), a clip plane cuts the left half away per fragment,
// and the id targets take the entity's row and its kind's page token.
TEST_F(CartoonProgram, AClippedQuadWritesRowsAndPagesWhereItIsKept) {
  using geometry::RibbonDeformation;
  using geometry::RibbonVertex;
  auto& opened = device();
  constexpr std::uint32_t kSize = 16;
  constexpr std::uint32_t kRow = 42;
  constexpr std::uint32_t kKind = 2;
  // Drawing six vertices without going through the index buffer would read records 0 to 5, the
  // first four of which lie off screen at (5, 5), and the quad would not appear. Records 4 to 7
  // hold the corners: k = 6 takes corner 2, (0.75, 0.75).
  std::vector<RibbonVertex> vertices(8);
  const float corners[4][2] = {
      {-0.75f, -0.75f}, {0.75f, -0.75f}, {0.75f, 0.75f}, {-0.75f, 0.75f}};
  for (std::size_t k = 0; k < 8; ++k) {
    RibbonVertex& v = vertices[k];
    v.position[0] = k < 4 ? 5.0f : corners[k - 4][0];
    v.position[1] = k < 4 ? 5.0f : corners[k - 4][1];
    v.position[2] = 0.5f;
    v.normal[2] = 1.0f;
    // The kind sits in the top four bits and the row in the low 28: 2 << 28 | 42 is 0x2000002A.
    // The row target must then read 42 and the page target pages[2], which is 300.
    v.entity_id = kKind << 28 | kRow;
    v.color = {200, 100, 50, 255};
  }
  // Two triangles that share the diagonal from corner 4 to corner 6.
  const std::vector<std::uint32_t> indices{4, 5, 6, 4, 6, 7};
  const std::vector<RibbonDeformation> deformations(8, RibbonDeformation::static_record());
  std::array<float, 260> frame{};
  std::array<float, 60> model{};
  // Writes the diagonals of 4 x 4 identity matrices, seven in the frame block and three in the
  // model block. Element k of a diagonal lies 5 * k floats into its matrix, so m = 16 and k = 2
  // sets float 26. With identities throughout, the vertex positions are already clip space
  // coordinates.
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t m : {0u, 16u, 32u, 48u, 64u, 80u, 96u}) frame[m + 5 * k] = 1.0f;
    for (std::size_t m : {0u, 16u, 32u}) model[m + 5 * k] = 1.0f;
  }
  const std::array<std::uint32_t, 12> pages{100, 200, 300, 400, 500, 600, 700, 800, 900, 0, 0, 0};
  // The page tokens are integers in a block held as floats, so their bits are copied; assigning
  // them would convert 300 to 300.0f. Twelve words fill floats 48 to 59, the end of the block,
  // right after the three matrices.
  std::memcpy(&model[48], pages.data(), sizeof pages);
  RibbonUniforms ribbon{};
  ribbon.planes[0] = {1, 0, 0, 0};      // keeps x >= 0
  ribbon.planes[1] = {-1, 0, 0, -100};  // would discard everything, but is inactive
  ribbon.metadata = {1, 0, 0, 0};
  ribbon.presentation = {1, 0, 0, 0};
  ribbon.material = {0.4f, 0.6f, 0, 0};
  ribbon.tube = {1, 0, 0, 0};
  const std::vector<float> coordinates(4, 0.0f);
  const VisualConfig config{};
  using testing::storage_of;
  using testing::uniform_of;
  auto frame_buffer = uniform_of(frame, "frame");
  auto vertex_buffer = storage_of(vertices, "vertices");
  auto index_buffer = storage_of(indices, "indices");
  auto model_buffer = uniform_of(model, "model");
  auto ribbon_buffer = uniform_of(ribbon, "ribbon uniforms");
  auto coordinate_buffer = storage_of(coordinates, "coordinates");
  auto deformation_buffer = storage_of(deformations, "deformations");
  auto words = storage_of(std::vector<std::uint32_t>(16, 0u), "visual words");
  auto config_buffer = uniform_of(config, "visual config");
  const auto frame_group = opened.device.create_bind_group(
      {"frame", scene->layout(kPerFrameLayout), {{0, webgpu::BufferBinding{frame_buffer}}}});
  // Bindings 0 to 13 in order; the coordinate rows stand for all four row
  // tables (the records are static) and zero words for the visual tables.
  const std::array<const webgpu::WebGpuBuffer*, 14> bound{
      &vertex_buffer,      &index_buffer,      &model_buffer,      &ribbon_buffer,
      &coordinate_buffer,  &coordinate_buffer, &deformation_buffer, &coordinate_buffer,
      &words,              &words,             &words,             &words,
      &config_buffer,      &coordinate_buffer};
  std::vector<webgpu::BindGroupEntry> entries;
  for (std::uint32_t b = 0; b < bound.size(); ++b) {
    entries.push_back({b, webgpu::BufferBinding{*bound[b]}});
  }
  const auto cartoon_group = opened.device.create_bind_group(
      {"cartoon", scene->layout(kCartoonRepresentationLayout), entries});

  auto text = shaders::compose_file("ribbon/geometry_cartoon.wgsl");
  ASSERT_TRUE(text.ok()) << text.error().text();
  auto module = opened.device.create_shader_module({"geometry_cartoon", text.value()});
  ASSERT_TRUE(module.ok()) << module.error().text();
  std::vector<webgpu::ColorTarget> targets;
  for (std::uint8_t format : kGbufferFormats) targets.push_back({0, format});
  // The layouts must match those the bind groups were made with. Group 1 is left empty, which is
  // why the pass below sets groups 0 and 2.
  auto pipeline = opened.device.create_render_pipeline(
      {"cartoon ribbons",
       {&scene->layout(kPerFrameLayout), nullptr, &scene->layout(kCartoonRepresentationLayout)},
       module.value(), "vs_cartoon", targets,
       {{"VISUAL_PROGRAM_ENABLED", 0.0}, {"VISUAL_FRAGMENT_ENABLED", 0.0}}, "fs_cartoon",
       webgpu::DepthState{true, 0}});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();

  const std::uint32_t usage =
      webgpu::TextureUsage::RENDER_ATTACHMENT | webgpu::TextureUsage::COPY_SRC;
  // Textures and views keep the same order: the G-buffer targets first, the depth texture last.
  // The pass relies on this when it takes views.back() as depth, and the readback when it takes
  // targets 2 and 3 for rows and page tokens.
  std::vector<webgpu::WebGpuTexture> textures;
  std::vector<webgpu::WebGpuTextureView> views;
  for (std::uint8_t format : kGbufferFormats) {
    textures.push_back(webgpu::testing::make_texture(
        opened.device, webgpu::TextureDesc{"gbuffer", kSize, kSize, 1, usage, format, 0}));
  }
  textures.push_back(webgpu::testing::make_texture(
      opened.device,
      webgpu::TextureDesc{"depth", kSize, kSize, 1, usage,
                          webgpu::index_of(webgpu::TextureFormat::Depth32Float), 0}));
  for (const auto& t : textures) views.push_back(opened.device.create_texture_view(t));
  webgpu::WebGpuCommandEncoder encoder = opened.device.create_command_encoder();
  {
    std::vector<webgpu::ColorAttachment> colors;
    for (std::size_t k = 0; k < kGbufferFormats.size(); ++k) {
      // The clear value 7 is neither the row nor one of the page tokens, so an untouched pixel can
      // be told from one that was written, even one written with 0.
      colors.push_back({views[k], webgpu::Clear<webgpu::Color>{{7, 7, 7, 7}}});
    }
    // The inner block ends the pass object's life before the encoder is submitted, as WebGPU
    // refuses to finish an encoder whose pass is still open. Depth is cleared to 0 and the quad
    // lies at 0.5, so the pipeline's depth test has to accept a greater depth.
    webgpu::WebGpuRenderPass pass = encoder.begin_render_pass(
        {"cartoon", colors, webgpu::DepthAttachment{views.back(), webgpu::Clear<float>{0.0f}},
         std::nullopt});
    pass.set_pipeline(pipeline.value());
    pass.set_bind_group(0, frame_group);
    pass.set_bind_group(2, cartoon_group);
    // A draw without a bound index buffer: the count is the number of indices, and the vertex
    // stage looks each one up itself.
    pass.draw(static_cast<std::uint32_t>(indices.size()), 0, 1);
  }
  opened.queue.submit(std::move(encoder));
  const auto rows = webgpu::testing::as<std::uint32_t>(
      webgpu::testing::read_texture(opened, textures[2], 4));
  const auto page_tokens = webgpu::testing::as<std::uint32_t>(
      webgpu::testing::read_texture(opened, textures[3], 4));
  // Fatal, because the loop below indexes the vector by pixel.
  ASSERT_EQ(rows.size(), kSize * kSize);
  std::size_t kept = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // Pixel centres in NDC; the quad spans (-0.75, 0.75) on both axes.
      const float nx = (x + 0.5f) / kSize * 2.0f - 1.0f;
      // Flipped, because texture rows run downwards while NDC y runs upwards: row 0 has its centre
      // at 0.96875.
      const float ny = 1.0f - (y + 0.5f) / kSize * 2.0f;
      // No pixel centre falls on an edge, so the strict comparisons leave nothing to rounding.
      // Column 1 has its centre at -0.8125 and column 2 at -0.6875, on either side of -0.75;
      // columns 7 and 8 lie at -0.0625 and 0.0625, on either side of the clip plane.
      const bool inside = std::fabs(nx) < 0.75f && std::fabs(ny) < 0.75f;
      const bool drawn = inside && nx > 0.0f;
      const std::size_t at = y * kSize + x;
      EXPECT_EQ(rows[at], drawn ? kRow : 7u) << x << "," << y;
      EXPECT_EQ(page_tokens[at], drawn ? pages[kKind] : 7u) << x << "," << y;
      kept += drawn ? 1 : 0;
    }
  }
  // Counts expected pixels, here 6 columns by 12 rows or 72, so the comparison cannot pass by
  // looking at cleared pixels alone.
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(webgpu::testing::check_text(opened.device), "ok");
}

}  // namespace
}  // namespace vexora::render::cartoon_program_test
