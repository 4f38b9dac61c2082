// A settings patch through the live scene reaches the GPU scene's visual
// slots on lavapipe: a parameter edit re-synchronises the slot of its
// representation, whose visual configuration then holds the new folded
// value, while an edit of another representation or of the focus leaves
// that slot as it was. A slot re-synchronises when its snapshot changes;
// the parameter values and the store's visual-attributes counter are both
// part of it, so a counter raised by every patch would re-synchronise
// every styled slot on every edit.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "gpu_test_support.hpp"
#include "support/library_provider.hpp"
#include "vexora/api/scene/runtime.hpp"
#include "vexora/render/scene_gpu/sync/sync.hpp"

namespace vexora::api::visual_resync_test {
namespace {

using Op = PatchOperation;
using render::GpuScene;
using render::RenderResult;
using render::SceneSyncInputs;
using visual::BoolExpr;
using visual::ColorExpr;
using visual::ScalarExpr;
using webgpu::WebGpuDevice;
using webgpu::WebGpuQueue;
using webgpu::testing::device;

// The colour is the "tint" parameter, folded on the host into the slot's
// visual configuration.
VisualStyle tinted() {
  return VisualStyle{ColorExpr(visual::Parameter<Color>{"tint", Color{10, 20, 30, 255}}),
                     ScalarExpr::Constant{1.0f}, BoolExpr::Constant{true}};
}

RepresentationSpec spacefill(std::optional<VisualStyle> style) {
  RepresentationSpec spec;
  spec.common.structure = StructureId{1};
  spec.common.visual = std::move(style);
  spec.form = RepresentationFormSpec::Spacefill{1.0f};
  return spec;
}

struct Gpu {
  GpuScene<WebGpuDevice> scene;
  render::DerivedCache ledger;
  std::uint64_t frame = 0;

  RenderResult<bool> sync(const core::Scene& store) {
    ++frame;
    return scene.sync(SceneSyncInputs<WebGpuDevice, WebGpuQueue>{
        device().device, device().queue, store, ledger, 64, 64, nullptr, frame, false});
  }

  const render::GpuSlot<WebGpuDevice>* slot_of(core::RepresentationHandle handle) const {
    for (const auto& slot : scene.slots) {
      if (slot.key.representation == handle) return &slot;
    }
    return nullptr;
  }
};

// The uniform BaseColor (rgb, then the opacity) as the GPU holds it.
std::array<float, 4> gpu_base_color(const render::GpuSlot<WebGpuDevice>& slot) {
  const std::vector<std::byte> bytes =
      webgpu::testing::read_uniform_buffer(device(), *slot.visual.configuration, 256);
  std::array<float, 4> out{};
  std::memcpy(out.data(), bytes.data() + offsetof(render::VisualConfig, base_color), 16);
  return out;
}

TEST(VisualResync, AParameterEditResyncsItsSlotAndAnUnrelatedEditDoesNot) {
  auto built = render::testing::build_scene(device().device, render::EngineConfig{});
  ASSERT_TRUE(built.scene.has_value());
  Gpu gpu{std::move(*built.scene), render::DerivedCache{}};

  Scene scene = std::move(Scene::create(core::testing::provider_for("1l2y.cif"))).value();
  ASSERT_TRUE(scene
                  .apply({0,
                          {{Op::AddRepresentation{RepresentationId{1}, spacefill(tinted())}},
                           {Op::AddRepresentation{RepresentationId{2}, spacefill(std::nullopt)}}}})
                  .ok());
  const core::RepresentationHandle styled = scene.representation_handles.at(RepresentationId{1});
  const core::RepresentationHandle plain = scene.representation_handles.at(RepresentationId{2});
  auto first = gpu.sync(scene.store);
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_EQ(gpu.scene.slots.size(), 2u);
  ASSERT_NE(gpu.slot_of(styled), nullptr);
  ASSERT_TRUE(gpu.slot_of(styled)->snapshot && gpu.slot_of(styled)->visual.configuration);
  const std::array<float, 4> before = gpu_base_color(*gpu.slot_of(styled));
  EXPECT_NEAR(before[0], 0.0030f, 1e-4f);  // sRGB 10 in linear light

  // (a) The parameter edit keeps the store and its program; the slot's
  // snapshot takes the new values and counter, and the GPU configuration
  // follows them.
  const std::uint64_t store = scene.store.identity();
  const std::uint64_t parameters = gpu.slot_of(styled)->snapshot->parameter_hash;
  ASSERT_TRUE(scene
                  .apply({1,
                          {{Op::SetParameter{RepresentationId{1}, "tint",
                                             ParameterValue::color(Color{255, 128, 0, 255})}}}})
                  .ok());
  ASSERT_EQ(scene.store.identity(), store);
  ASSERT_TRUE(gpu.sync(scene.store).ok());
  const render::GpuSlot<WebGpuDevice>& resynced = *gpu.slot_of(styled);
  EXPECT_NE(resynced.snapshot->parameter_hash, parameters);
  EXPECT_EQ(resynced.snapshot->program_store_value,
            scene.store.revisions()[core::kVisualAttributesRevision]);
  const std::array<float, 4> after = gpu_base_color(resynced);
  EXPECT_NEAR(after[0], 1.0f, 1e-6f);
  EXPECT_NEAR(after[1], 0.2159f, 1e-4f);
  EXPECT_EQ(after[2], 0.0f);

  // (b) The opacity of the other representation and a focus re-synchronise
  // only the other slot: the styled one keeps its snapshot and its GPU
  // configuration.
  const render::SlotSnapshot kept = *resynced.snapshot;
  const render::SlotSnapshot other = *gpu.slot_of(plain)->snapshot;
  ASSERT_TRUE(scene
                  .apply({2,
                          {{Op::SetOpacity{RepresentationId{2}, 0.5f}},
                           {Op::SetFocus{Selection("resid 1-3")}}}})
                  .ok());
  ASSERT_EQ(scene.store.identity(), store);
  ASSERT_TRUE(gpu.sync(scene.store).ok());
  EXPECT_FALSE(*gpu.slot_of(plain)->snapshot == other);
  EXPECT_TRUE(*gpu.slot_of(styled)->snapshot == kept);
  EXPECT_EQ(gpu_base_color(*gpu.slot_of(styled)), after);
  EXPECT_TRUE(device().device.errors()->check().ok());
}

}  // namespace
}  // namespace vexora::api::visual_resync_test
