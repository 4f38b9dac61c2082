// The three atom impostor programs on lavapipe: every entry point pair
// makes a render pipeline against the GPU scene's layouts (per-frame and
// per-representation), the transparent ones with the opaque-scene inputs of
// group 1 and the two transparency targets, the opaque ones with the five
// G-buffer targets; each visual member and the point clipping variant too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../passes/pass_harness.hpp"
#include "vexora/render/passes/registry.hpp"
#include "vexora/render/passes/specialization_base.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/shaders/shader_library.hpp"

namespace vexora::render::impostor_modules_test {
namespace {

namespace wg = webgpu;

// Adds nothing to PassSuite, which supplies engine(); the separate type only gives these tests a
// suite name of their own.
class ImpostorModules : public testing::PassSuite {};

struct EntryPair {
  std::string program;  // file below shaders/
  std::string vertex;
  std::string fragment;
  // Switches three parts of the pipeline together: the group 1 layout, the list of colour targets
  // and the first DepthState field.
  bool transparent;
};

// One target per entry of kGbufferFormats, in that order and with blend value 0. A target's
// position matches the fragment output's @location, so the order must not change.
std::vector<wg::ColorTarget> gbuffer_targets() {
  std::vector<wg::ColorTarget> targets;
  for (const std::uint8_t format : kGbufferFormats) targets.push_back({0, format});
  return targets;
}

std::vector<wg::ColorTarget> transparency_targets() {
  return {{static_cast<std::uint8_t>(wg::BlendMode::Additive),
           wg::index_of(wg::TextureFormat::Rgba16Float)},
          {static_cast<std::uint8_t>(wg::BlendMode::Revealage),
           wg::index_of(wg::TextureFormat::R8Unorm)}};
}

TEST_F(ImpostorModules, EveryEntryPointMakesAPipelineAgainstTheSceneLayouts) {
  Engine& e = engine();
  // Sphere and point have a vertex entry of their own for transparency, while the bond rows pair
  // one vertex entry with both fragment kinds. Ten pairs with three variants each, and one more
  // for the two point pairs, make 32 pipelines.
  const std::vector<EntryPair> pairs{
      {"geometry_sphere.wgsl", "vs_sphere_opaque", "fs_sphere", false},
      {"geometry_sphere.wgsl", "vs_sphere_opaque", "fs_sphere_clipped", false},
      {"geometry_sphere.wgsl", "vs_sphere_transparent", "fs_sphere_transparent", true},
      {"geometry_sphere.wgsl", "vs_sphere_transparent", "fs_sphere_transparent_clipped", true},
      {"geometry_point.wgsl", "vs_point", "fs_point", false},
      {"geometry_point.wgsl", "vs_point_transparent", "fs_point_transparent", true},
      {"geometry_bond.wgsl", "vs_bond_capsule", "fs_bond_capsule", false},
      {"geometry_bond.wgsl", "vs_bond_capsule", "fs_bond_capsule_transparent", true},
      {"geometry_bond.wgsl", "vs_bond_line", "fs_bond_line", false},
      {"geometry_bond.wgsl", "vs_bond_line", "fs_bond_line_transparent", true},
  };
  // Made once before the loop, since every transparent descriptor below points at it.
  const wg::WebGpuBindGroupLayout transparent_inputs =
      frame_input_layout(e.device, "group1: transparent opaque-scene inputs",
                         frame_inputs::kTransparentOpaqueScene, realtime_resources());
  // The three members of a visual pipeline set, and the clipped points.
  const std::vector<std::vector<wg::OverrideConstant>> members{
      {{"VISUAL_PROGRAM_ENABLED", 0}, {"VISUAL_FRAGMENT_ENABLED", 0}},
      {{"VISUAL_PROGRAM_ENABLED", 1}, {"VISUAL_FRAGMENT_ENABLED", 0}},
      {{"VISUAL_PROGRAM_ENABLED", 1}, {"VISUAL_FRAGMENT_ENABLED", 1}},
  };
  for (const EntryPair& pair : pairs) {
    SCOPED_TRACE(pair.program + " " + pair.vertex + " " + pair.fragment);
    auto text = shaders::compose_file(pair.program);
    ASSERT_TRUE(text.ok()) << text.error().text();
    auto module = e.device.create_shader_module({pair.program, text.value()});
    ASSERT_TRUE(module.ok()) << module.error().text();
    // A fresh copy per pair, so that the extra point variant doesn't leak into the next program.
    // It's added for points only because WebGPU refuses a pipeline constant that names no override
    // in the module.
    std::vector<std::vector<wg::OverrideConstant>> variants = members;
    if (pair.program == "geometry_point.wgsl") {
      variants.push_back({{"POINT_CLIPPING_ENABLED", 1}});
    }
    for (const auto& constants : variants) {
      // Opaque pairs pass a null layout for group 1, which keeps the per-representation layout at
      // index 2 in both kinds. GreaterEqual lets the larger depth win.
      wg::RenderPipelineDesc desc{
          pair.fragment,
          {&e.scene.layout(kPerFrameLayout), pair.transparent ? &transparent_inputs : nullptr,
           &e.scene.layout(kPerRepresentationLayout)},
          std::cref(module.value()),
          pair.vertex,
          pair.transparent ? transparency_targets() : gbuffer_targets(),
          constants,
          pair.fragment,
          wg::DepthState{!pair.transparent,
                         static_cast<std::uint8_t>(wg::DepthCompare::GreaterEqual)}};
      auto pipeline = e.device.create_render_pipeline(desc);
      // An expectation rather than an assertion, so one refused variant doesn't stop the others
      // from being tried.
      EXPECT_TRUE(pipeline.ok()) << pipeline.error().text();
    }
  }
}

}  // namespace
}  // namespace vexora::render::impostor_modules_test
