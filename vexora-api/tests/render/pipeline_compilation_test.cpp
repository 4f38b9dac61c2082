// When the pass set's pipelines are compiled, on lavapipe: a renderer opens
// without compiling any, an image compiles what its frame sets and keeps it,
// a later form compiles its own at its first image, the compile-all option
// compiles every one at opening and draws the same bytes (a cartoon with
// and without balls and sticks), and a pipeline
// that fails to compile fails the images that need it, by name, while the
// renderer goes on drawing those that do not. Images stay at 48 x 36.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gpu_helpers.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/render/renderer.hpp"
#include "vexora/api/representation/spec.hpp"

namespace vexora::api::pipeline_compilation_test {
namespace {

using render::RenderedImage;
using Pipelines = std::array<webgpu::WebGpuPipeline, 3>;

constexpr std::uint32_t kWidth = 48;
constexpr std::uint32_t kHeight = 36;

Renderer open_renderer(bool compile_all) {
  auto made = Renderer::with_profile(webgpu::testing::library(), 60, kQualityInteractive,
                                     compile_all);
  EXPECT_TRUE(made.ok()) << made.error().text();
  return std::move(made).value();
}

RepresentationSpec representation(RepresentationFormSpec form) {
  RepresentationSpec spec;
  spec.common.structure = StructureId{1};
  spec.form = std::move(form);
  return spec;
}

// 1aki drawn in the given forms, one representation each.
Scene scene_of(const core::MolecularSource& provider,
               const std::vector<RepresentationFormSpec>& forms) {
  auto made = Scene::create(provider);
  EXPECT_TRUE(made.ok()) << made.error().text();
  Scene scene = std::move(made).value();
  ScenePatch patch{0, {}};
  for (std::size_t i = 0; i < forms.size(); ++i) {
    patch.operations.push_back(PatchOperation{PatchOperation::AddRepresentation{
        RepresentationId{static_cast<std::uint64_t>(i + 1)}, representation(forms[i])}});
  }
  auto applied = scene.apply(patch);
  EXPECT_TRUE(applied.ok()) << applied.error().text();
  return scene;
}

RenderedImage render(Renderer& renderer, const Scene& scene) {
  auto image = renderer.render_image(scene, kWidth, kHeight);
  if (!image.ok()) {
    ADD_FAILURE() << image.error().text();
    return {};
  }
  return std::move(image).value();
}

std::uint64_t compiled(const Renderer& renderer) {
  return renderer.engine.device.compilations().pipelines;
}

// The opaque surface pipelines: both sets, every variant.
std::vector<std::reference_wrapper<webgpu::WebGpuPipeline>> surface_pipelines(Renderer& renderer) {
  auto& surfaces = *renderer.engine.registry.surfaces;
  std::vector<std::reference_wrapper<webgpu::WebGpuPipeline>> all;
  for (auto* set : {&surfaces.analytic.pipelines, &surfaces.field.pipelines}) {
    for (webgpu::WebGpuPipeline& pipeline : *set) all.emplace_back(pipeline);
  }
  return all;
}

bool any_compiled(const std::vector<std::reference_wrapper<webgpu::WebGpuPipeline>>& pipelines) {
  for (const webgpu::WebGpuPipeline& pipeline : pipelines) {
    if (!pipeline.waiting()) return true;
  }
  return false;
}

bool all_waiting(const std::vector<const webgpu::WebGpuPipeline*>& pipelines) {
  for (const webgpu::WebGpuPipeline* pipeline : pipelines) {
    if (!pipeline->waiting()) return false;
  }
  return true;
}

class PipelineCompilationOnLavapipe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each renderer opens a device of its own: the binary's shared one goes.
    webgpu::testing::close_device();
    provider_ = core::testing::provider_for("1aki.cif");
  }
  static void TearDownTestSuite() { provider_.reset(); }

  static Scene cartoon() { return scene_of(provider_, {RepresentationFormSpec::Cartoon{}}); }
  static Scene cartoon_and_surface() {
    return scene_of(provider_, {RepresentationFormSpec::Cartoon{},
                                RepresentationFormSpec::Surface{SurfaceKind::Gaussian,
                                                                SurfaceStyle::Solid, 1.4f, 0.5f}});
  }

  // Balls and sticks beside the cartoon: spheres and bonds, cheap to draw.
  static Scene cartoon_and_balls() {
    return scene_of(provider_, {RepresentationFormSpec::Cartoon{},
                                RepresentationFormSpec::BallAndStick{0.3f, 0.15f}});
  }

  static inline core::MolecularSource provider_;
};

TEST_F(PipelineCompilationOnLavapipe, EachImageCompilesWhatItsFrameSetsAndKeepsIt) {
  Renderer renderer = open_renderer(false);
  EXPECT_EQ(compiled(renderer), 0u) << "opening compiles no pipeline";
  EXPECT_GT(renderer.engine.device.compilations().shader_modules, 0u)
      << "the modules are still checked at opening";
  auto surfaces = surface_pipelines(renderer);
  const render::PassRegistry<webgpu::WebGpuDevice>& registry = renderer.engine.registry;
  // Forms a cartoon image never draws.
  const std::vector<const webgpu::WebGpuPipeline*> not_drawn = {
      &registry.spheres->spheres.pipelines[0], &registry.bonds->capsules.pipelines[0],
      &registry.points->points.pipelines[0]};

  const Scene ribbons = cartoon();
  const RenderedImage first = render(renderer, ribbons);
  const std::uint64_t after_cartoon = compiled(renderer);
  EXPECT_GT(after_cartoon, 0u);
  EXPECT_FALSE(registry.cartoons->ribbons.pipelines[0].waiting());
  EXPECT_FALSE(any_compiled(surfaces));
  EXPECT_TRUE(all_waiting(not_drawn));

  // Kept: the same image again compiles nothing and draws the same bytes.
  EXPECT_EQ(render(renderer, ribbons).pixels, first.pixels);
  EXPECT_EQ(compiled(renderer), after_cartoon);

  // A surface added later compiles its own pipelines at its first image.
  render(renderer, cartoon_and_surface());
  EXPECT_GT(compiled(renderer), after_cartoon);
  EXPECT_TRUE(any_compiled(surfaces));
  EXPECT_TRUE(all_waiting(not_drawn));
}

TEST_F(PipelineCompilationOnLavapipe, CompileAllCompilesEveryPipelineAndDrawsTheSameBytes) {
  std::vector<std::vector<std::byte>> drawn;
  std::array<std::uint64_t, 2> at_opening{};
  std::array<std::uint64_t, 2> after_images{};
  for (const bool compile_all : {false, true}) {
    Renderer renderer = open_renderer(compile_all);
    at_opening[compile_all] = compiled(renderer);
    if (compile_all) {
      for (const webgpu::WebGpuPipeline& pipeline : surface_pipelines(renderer)) {
        EXPECT_FALSE(pipeline.waiting());
      }
      EXPECT_FALSE(renderer.engine.registry.labels->glyphs.waiting());
      EXPECT_FALSE(renderer.engine.registry.spheres->spheres.pipelines[2].waiting());
    }
    drawn.push_back(render(renderer, cartoon()).pixels);
    drawn.push_back(render(renderer, cartoon_and_balls()).pixels);
    after_images[compile_all] = compiled(renderer);
  }
  EXPECT_EQ(at_opening[0], 0u);
  EXPECT_GT(at_opening[1], after_images[0]) << "the images need only part of the pass set";
  EXPECT_EQ(after_images[1], at_opening[1]) << "nothing is left to compile for an image";
  ASSERT_EQ(drawn.size(), 4u);
  EXPECT_FALSE(drawn[0].empty());
  EXPECT_EQ(drawn[0], drawn[2]) << "cartoon";
  EXPECT_EQ(drawn[1], drawn[3]) << "cartoon, balls and sticks";
  EXPECT_NE(drawn[0], drawn[1]);
}

// A vertex stage and no fragment entry of the name asked for: compiling a
// pipeline of it fails validation.
constexpr char kPlantedSource[] =
    "@vertex fn vs_planted() -> @builtin(position) vec4f { return vec4f(0.0); }\n";

TEST_F(PipelineCompilationOnLavapipe, AFailureAtFirstUseFailsOnlyTheImagesThatNeedIt) {
  Renderer renderer = open_renderer(false);
  webgpu::WebGpuDevice& device = renderer.engine.device;
  auto module = device.create_shader_module({"planted module", kPlantedSource});
  ASSERT_TRUE(module.ok()) << module.error().text();
  // Every surface pipeline is replaced by one that cannot compile, made the
  // way the pass set makes its own: deferred, so nothing fails yet.
  device.defer_pipelines(true);
  for (webgpu::WebGpuPipeline& slot : surface_pipelines(renderer)) {
    auto planted = device.create_render_pipeline(webgpu::RenderPipelineDesc{
        "planted surface", {}, std::cref(module.value()), "vs_planted", {}, {},
        std::string("fs_missing"), std::nullopt});
    ASSERT_TRUE(planted.ok()) << planted.error().text();
    slot = std::move(planted).value();
  }
  device.defer_pipelines(false);

  const Scene with_surface = cartoon_and_surface();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto failed = renderer.render_image(with_surface, kWidth, kHeight);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().text().find("shader compilation failed in \"planted surface\""),
              std::string::npos)
        << failed.error().text();
    // The next scene, which needs no surface, renders as on a fresh renderer.
    const RenderedImage ribbons = render(renderer, cartoon());
    EXPECT_EQ(ribbons.pixels.size(), std::size_t{kWidth} * kHeight * 4);
    EXPECT_EQ(webgpu::testing::check_text(device), "ok");
  }
  Renderer fresh = open_renderer(false);
  EXPECT_EQ(render(renderer, cartoon()).pixels, render(fresh, cartoon()).pixels);
}

}  // namespace
}  // namespace vexora::api::pipeline_compilation_test
