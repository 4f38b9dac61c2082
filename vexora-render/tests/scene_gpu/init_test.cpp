/*
 * Builds the whole GPU scene on the test device and checks the layout table, the order of
 * creation, the capacities and the errors. Construction runs through build_scene, or through
 * Prepared::create and assemble where a test needs its own config, and both stages append labels
 * to one log. That log is how the tests tell what was made before a failure. The table from
 * scene_layouts is also compared with expected entries, with real bind groups and with shaders
 * generated from it. Layout numbers count from 1, while the table is indexed from 0.
 */
#include "vexora/render/scene_gpu/sync/init.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu_test_support.hpp"

namespace vexora::render::scene_gpu_init_test {
namespace {

using testing::build_scene;
using testing::StorageLimitGuard;
using webgpu::WebGpuDevice;
using webgpu::testing::check_text;
using webgpu::testing::device;
using webgpu::testing::make_module;
using webgpu::testing::read_storage_buffer;
using webgpu::testing::read_uniform_buffer;

// Both ends are layout numbers counted from 1 and both are included, so (2, 27) gives 26 labels,
// from table index 1 to 26.
std::vector<std::string> layout_labels(std::size_t first, std::size_t last) {
  std::vector<std::string> labels;
  for (std::size_t n = first; n <= last; ++n) labels.emplace_back(scene_layouts()[n - 1].label);
  return labels;
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(SceneLayouts, LabelsAndStoragePerStage) {
  const auto& layouts = scene_layouts();
  ASSERT_EQ(layouts.size(), 37u);
  // The position in this list is the layout number that the other tests use, so a layout inserted
  // in the middle shifts the numbers after it.
  const std::vector<std::string> expected = {
      "group0: per-frame", "group2: per-representation", "group2: quality tracing",
      "group2: density volume representation", "group2: categorical segmentation representation",
      "group2: cartoon representation", "atom cull slot", "bond cull slot",
      "visual evaluation slot", "group2: interaction glyph table", "group2: primitive table",
      "group2: primitive particle motion", "group2: primitive shadow casters",
      "group1: relation culling", "group1: dynamic relation resolver",
      "group1: generic point culling", "group2: generic point rendering",
      "group1: generic instance culling", "group2: generic analytic instances",
      "group0: generic instance timeline", "attribute timeline materialization",
      "group2: compact ligand poses", "group2: deterministic label decluttering",
      "group2: visible semantic labels", "group2: screen overlays", "trajectory interpolation",
      "temporal occupancy accumulation", "group1: surface field output",
      "group2: surface field input", "group1: surface field erosion",
      "group1: surface field normals", "surface component working set",
      "paged structure chunks", "paged provider bonds", "paged structure chunk drawing",
      "paged provider bond drawing", "ribbon poses"};
  EXPECT_EQ(layout_labels(1, 37), expected);

  // Layouts 2 and 3 are the ones that need 8 storage buffers in one stage;
  // no layout needs more.
  const auto rep = storage_buffers_per_stage(layouts[1]);
  EXPECT_EQ(rep.vertex, 8u);
  EXPECT_EQ(rep.fragment, 8u);
  const auto tracing = storage_buffers_per_stage(layouts[2]);
  EXPECT_EQ(tracing.fragment, 8u);
  EXPECT_EQ(tracing.vertex, 0u);
  // Held against the same 8 for vertex, fragment and compute alike, so a device that allows 8
  // storage buffers per stage can create the whole table.
  for (const SceneLayout& layout : layouts) {
    const auto counts = storage_buffers_per_stage(layout);
    EXPECT_LE(std::max({counts.vertex, counts.fragment, counts.compute}), 8u) << layout.label;
  }
}

TEST(SceneLayouts, EntriesReadFromTheContract) {
  using B = SceneBinding;
  constexpr std::uint32_t V = SceneStage::VERTEX;
  constexpr std::uint32_t F = SceneStage::FRAGMENT;
  constexpr std::uint32_t C = SceneStage::COMPUTE;
  const auto& layouts = scene_layouts();
  // index is the position in the entry list, not the binding number. The two part ways after a
  // gap: position 15 of layout 2 holds binding 16, and position 7 of layout 37 holds binding 14.
  struct Case {
    std::size_t layout;
    std::size_t entry_count;
    std::size_t index;
    SceneLayoutEntry entry;
  };
  const Case cases[] = {
      {1, 1, 0, {0, V | F | C, B::Uniform}},
      {2, 20, 15, {16, V | F | C, B::StorageRead}},  // binding 15 is absent
      {2, 20, 10, {10, F, B::Texture3dFloat}},
      {5, 5, 0, {0, F, B::Texture3dUint}},
      {7, 11, 2, {4, C, B::StorageReadWrite}},
      {27, 6, 4, {4, C, B::StorageTexture3d, StorageFormat::R32Float}},
      {27, 6, 5, {5, C, B::StorageTexture3d, StorageFormat::Rg32Float}},
      {31, 2, 1, {1, C, B::StorageTexture3d, StorageFormat::Rgba8Snorm}},
      {33, 7, 0, {0, C, B::StorageReadWrite}},
      {33, 7, 5, {6, C, B::StorageRead}},
      {34, 5, 4, {4, C, B::StorageReadWrite}},
      {35, 3, 2, {8, V, B::StorageRead}},
      {36, 4, 3, {5, V, B::StorageRead}},
      {37, 8, 7, {14, C, B::StorageReadWrite}},
  };
  for (const Case& c : cases) {
    const SceneLayout& layout = layouts[c.layout - 1];
    // Must stop the test on a mismatch, since the next line indexes the entries without a bounds
    // check.
    ASSERT_EQ(layout.entries.size(), c.entry_count) << layout.label;
    EXPECT_EQ(layout.entries[c.index], c.entry) << layout.label << " entry " << c.index;
  }
}

TEST(GpuSceneConstruction, MakesEverythingInOrder) {
  auto& opened = device();
  auto built = build_scene(opened.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value()) << built.error->text();
  // WebGPU reports validation errors through the device and can still hand back an object, so a
  // built scene alone does not prove that the calls were valid.
  EXPECT_EQ(check_text(opened.device), "ok");

  // The order is compared label by label. The per-frame label is expected twice before the second
  // layout, so the first range starts at 2. The table is split where other resources are made in
  // between: the unused surface textures after layout 27 and the asset arena after layout 32.
  const std::vector<std::string> order = concat({
      {"screen tile visibility", "frame uniforms", "group0: per-frame", "group0: per-frame"},
      layout_labels(2, 27),
      {"unused surface field", "unused surface normals"},
      layout_labels(28, 32),
      {"immutable asset arena"},
      layout_labels(33, 37),
      {"disabled visual instructions", "disabled visual parameters", "disabled visual properties",
       "disabled visual results", "disabled visual configuration",
       "disabled fragment visual program"},
  });
  EXPECT_EQ(built.log, order);

  const GpuScene<WebGpuDevice>& scene = *built.scene;
  EXPECT_EQ(scene.layouts.size(), 37u);
  EXPECT_EQ(scene.frame_uniforms.size(), 1280u);
  EXPECT_EQ(scene.screen_tile_visibility.size(), 256u);
  // 4096 pages of 256 bytes make this first buffer of 1048576 bytes; byte_limit below is the
  // separate ceiling, taken from the device.
  EXPECT_EQ(scene.asset_arena.buffer().size(), 1048576u);
  EXPECT_EQ(scene.asset_arena.pages().page_size(), 256u);
  EXPECT_EQ(scene.asset_arena.pages().page_count(), 4096u);
  // Lavapipe's storage-binding limit, rounded down to whole pages.
  EXPECT_EQ(scene.asset_arena.byte_limit(),
            opened.device.max_storage_buffer_binding_size() / 256 * 256);
  // Room for 1024 records in both staging lists, at 112 bytes for a chunk placement and 96 for a
  // bond placement.
  EXPECT_EQ(scene.paged_staging.chunk_placements.capacity(), 1024u * 112u);
  EXPECT_EQ(scene.paged_staging.bond_placements.capacity(), 1024u * 96u);
  EXPECT_EQ(scene.pipelines.capacity(), 64u);
  // A new scene has compiled no pipeline and holds no indirect buffer; the arena makes that buffer
  // on its first write.
  EXPECT_EQ(scene.pipelines.compiled_count(), 0u);
  EXPECT_TRUE(scene.indirect_args.slots().empty());
  EXPECT_FALSE(scene.indirect_args.buffer().has_value());
}

TEST(GpuSceneConstruction, AssetArenaFollowsTheStorageLimit) {
  auto& opened = device();
  const std::uint32_t per_stage = opened.device.max_storage_buffers_per_shader_stage();
  {
    // 100000 / 256 is 390.6, so 390 whole pages fit and the arena gets 390 * 256 = 99840 bytes in
    // place of its usual 1048576. The block ends the guard's life, so the next guard saves the
    // device's real limits.
    StorageLimitGuard guard(opened.device, 100000, per_stage);
    auto built = build_scene(opened.device, EngineConfig{});
    ASSERT_TRUE(built.scene.has_value()) << built.error->text();
    EXPECT_EQ(built.scene->asset_arena.buffer().size(), 99840u);
    EXPECT_EQ(built.scene->asset_arena.pages().page_count(), 390u);
    EXPECT_EQ(built.scene->asset_arena.byte_limit(), 99840u);
  }
  {
    // One byte short of a single page, so there is no smaller arena to fall back to and
    // construction must fail.
    StorageLimitGuard guard(opened.device, 255, per_stage);
    auto built = build_scene(opened.device, EngineConfig{});
    ASSERT_TRUE(built.error.has_value());
    EXPECT_EQ(built.error->kind(), RenderError::Kind::AssetArena);
    EXPECT_EQ(built.error->text(), "immutable GPU arena cannot fit 256 bytes within 255 bytes");
    // The failure comes before the arena buffer is created, so its label must be missing from the
    // log.
    EXPECT_EQ(std::count(built.log.begin(), built.log.end(), "immutable asset arena"), 0);
  }
}

TEST(GpuSceneConstruction, StoragePerStageIsCheckedBeforeLayoutTwo) {
  auto& opened = device();
  // Keeps the binding size as it is and allows 7 storage buffers per stage, one fewer than layout
  // 2 needs in its vertex and fragment stages.
  StorageLimitGuard guard(opened.device, opened.device.max_storage_buffer_binding_size(), 7);
  auto built = build_scene(opened.device, EngineConfig{});
  ASSERT_TRUE(built.error.has_value());
  EXPECT_EQ(built.error->kind(), RenderError::Kind::Gpu);
  EXPECT_EQ(built.error->text(), "resource \"group2: per-representation\" exceeds device limit 7");
  // The log ends with the first layout's entries: the count is checked before layout 2 is created,
  // not left to the device to reject.
  EXPECT_EQ(built.log, (CreationLog{"screen tile visibility", "frame uniforms",
                                    "group0: per-frame", "group0: per-frame"}));
}

TEST(GpuSceneConstruction, PickingAndPagedCapacities) {
  auto& opened = device();
  struct Case {
    const char* what;
    std::uint32_t picking;
    std::uint64_t page_size;
    std::uint32_t page_count;
    const char* error;  // nullptr: builds
  };
  // For the paged cases the product of page size and page count decides. 2^28 * 256 and 2^30 * 64
  // are both 2^36 and are refused with the same text, while (2^28 - 1) * 256 is 256 bytes less and
  // builds.
  const Case cases[] = {
      {"picking 0", 0, 65536, 256, "picking resolver capacity must be non-zero"},
      {"picking 2^32-1", 4294967295u, 65536, 256,
       "picking resolver capacity exceeds the GPU page token space"},
      {"paged 2^36", 1024, 1ull << 28, 256,
       "residency operation failed: paged visible row capacity exceeds local u32 addressing"},
      {"paged 2^36 odd split", 1024, (1ull << 36) / 64, 64,
       "residency operation failed: paged visible row capacity exceeds local u32 addressing"},
      {"paged just below", 1024, (1ull << 28) - 1, 256, nullptr},
  };
  for (const Case& c : cases) {
    EngineConfig config;
    config.picking_capacity = c.picking;
    // The workspace's own arena uses these too; keep it buildable.
    auto workspace = FrameUploadWorkspace::build(EngineConfig{});
    ASSERT_TRUE(workspace.ok());
    config.arena_page_size = c.page_size;
    config.arena_page_count = c.page_count;
    CreationLog log;
    // 1280 is the frame uniform size that MakesEverythingInOrder expects; here it is passed
    // directly, not taken from the workspace.
    auto prepared = Prepared<WebGpuDevice>::create(opened.device, config, 1280, &log);
    // A case may fail in either stage. Here it must have an expected text and must stop before the
    // paged layouts are made.
    if (!prepared.ok()) {
      ASSERT_NE(c.error, nullptr) << c.what << ": " << prepared.error().text();
      EXPECT_EQ(prepared.error().text(), c.error) << c.what;
      EXPECT_EQ(std::count(log.begin(), log.end(), "paged structure chunks"), 0) << c.what;
      continue;
    }
    auto scene = assemble(opened.device, c.picking, std::move(prepared).value(), config,
                          std::move(workspace).value(), &log);
    if (c.error == nullptr) {
      EXPECT_TRUE(scene.ok()) << c.what << ": " << scene.error().text();
      continue;
    }
    ASSERT_FALSE(scene.ok()) << c.what;
    // By this stage the paged sizes have been accepted, so the picking capacity is the one
    // expected cause of failure.
    EXPECT_EQ(scene.error().kind(), RenderError::Kind::Picking) << c.what;
    EXPECT_EQ(scene.error().text(), c.error) << c.what;
    // The fallback buffers are created last, and their labels start with "disabled", so none may
    // appear after a picking error.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& label) {
      return label.starts_with("disabled");
    })) << c.what;
  }
}

TEST(GpuSceneConstruction, FallbacksReadZeros) {
  auto& opened = device();
  auto built = build_scene(opened.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value()) << built.error->text();
  const VisualFallback<WebGpuDevice>& fallback = built.scene->fallback;
  // Holds a reference into the built scene, which therefore has to stay alive while the cases are
  // read.
  struct Case {
    const webgpu::WebGpuBuffer& buffer;
    std::uint64_t size;
    bool uniform;
  };
  const Case cases[] = {
      {fallback.instructions, 32, false},   {fallback.parameters, 16, false},
      {fallback.properties, 4, false},      {fallback.results, 32, false},
      {fallback.configuration, 256, true},  {fallback.fragment_program, 2304, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.buffer.size(), c.size);
    // Uniform and storage buffers have separate readback helpers, so the flag must match the kind
    // of buffer.
    const auto bytes = c.uniform ? read_uniform_buffer(opened, c.buffer, c.size)
                                 : read_storage_buffer(opened, c.buffer, c.size);
    ASSERT_EQ(bytes.size(), c.size);
    // Compares byte by byte, so a stray value in padding would fail as well.
    EXPECT_TRUE(
        std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; }))
        << c.size;
  }
}

TEST(GpuSceneConstruction, PlaceholderSurfaceTexturesBindIntoLayoutTwo) {
  auto& opened = device();
  auto built = build_scene(opened.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value()) << built.error->text();
  const GpuScene<WebGpuDevice>& scene = *built.scene;
  ASSERT_EQ(check_text(opened.device), "ok");
  // R32Float cannot be filtered on this device, so the surface-field
  // bindings must be declared unfilterable for the placeholder to bind.
  std::vector<webgpu::BindGroupEntry> entries;
  // Builds one bind group entry for each layout entry, because WebGPU requires the two lists to
  // match in number and binding.
  for (const SceneLayoutEntry& e : scene_layouts()[kPerRepresentationLayout - 1].entries) {
    switch (e.kind) {
      case SceneBinding::Uniform:
        entries.push_back({e.binding, webgpu::BufferBinding{scene.fallback.configuration}});
        break;
      case SceneBinding::Texture3dFloat:
        // Binding 11 gets the normals texture and the other float textures get the field texture.
        // The views must match the sample type and dimension that the layout declares.
        entries.push_back(
            {e.binding, webgpu::TextureViewBinding{e.binding == 11 ? scene.surface.normals_view
                                                                   : scene.surface.field_view}});
        break;
      default:
        // Storage bindings share the 32-byte instruction fallback. One buffer may fill several
        // bindings, and what it holds does not matter since nothing is drawn.
        entries.push_back({e.binding, webgpu::BufferBinding{scene.fallback.instructions}});
        break;
    }
  }
  auto group = opened.device.create_bind_group(
      {"group2: per-representation", scene.layout(kPerRepresentationLayout), entries});
  // A mismatch between the group and the layout would show up here as a device error.
  EXPECT_EQ(check_text(opened.device), "ok");
}

// A compute shader that declares every entry of `layout` at group 0 the
// way the WGSL sources do, and touches each one. `flip_first` declares the
// first storage entry with the wrong access, which the layout must refuse.
std::string shader_for(const SceneLayout& layout, bool flip_first) {
  std::string decls;
  std::string body;
  // Limits the change to one entry, so a refusal can be put down to that single access mismatch.
  bool flipped = false;
  for (const SceneLayoutEntry& e : layout.entries) {
    const std::string name = "b" + std::to_string(e.binding);
    const std::string at = "@group(0) @binding(" + std::to_string(e.binding) + ") ";
    // A copy, so the flip changes the shader text while the layout's own entry stays as it was.
    SceneBinding kind = e.kind;
    if (flip_first && !flipped &&
        (kind == SceneBinding::StorageRead || kind == SceneBinding::StorageReadWrite)) {
      kind = kind == SceneBinding::StorageRead ? SceneBinding::StorageReadWrite
                                               : SceneBinding::StorageRead;
      flipped = true;
    }
    // Each case adds a declaration and a statement that uses it. The use matters: a pipeline is
    // checked only against bindings its entry point uses, so an untouched one could disagree with
    // the layout unnoticed. A read-only storage entry at binding 4, for example, becomes
    // "var<storage, read> b4: array<u32>" and "sink += b4[0]".
    switch (kind) {
      case SceneBinding::Uniform:
        decls += at + "var<uniform> " + name + ": vec4<u32>;\n";
        body += "  sink += " + name + ".x;\n";
        break;
      case SceneBinding::StorageRead:
        decls += at + "var<storage, read> " + name + ": array<u32>;\n";
        body += "  sink += " + name + "[0];\n";
        break;
      case SceneBinding::StorageReadWrite:
        decls += at + "var<storage, read_write> " + name + ": array<u32>;\n";
        // Stores the running sum, which also gives the values read so far a use.
        body += "  " + name + "[0] = sink;\n";
        break;
      case SceneBinding::Texture3dFloat:
        decls += at + "var " + name + ": texture_3d<f32>;\n";
        // textureLoad needs no sampler, so this also works for a float texture that cannot be
        // filtered. The f32 result is converted because sink is a u32.
        body += "  sink += u32(textureLoad(" + name + ", vec3<i32>(0), 0).x);\n";
        break;
      case SceneBinding::Texture3dUint:
        decls += at + "var " + name + ": texture_3d<u32>;\n";
        body += "  sink += textureLoad(" + name + ", vec3<i32>(0), 0).x;\n";
        break;
      case SceneBinding::StorageTexture3d: {
        // The last branch takes whatever is not one of the two float formats, so a new storage
        // format needs its own branch here or it would be declared as rgba8snorm.
        const char* format = e.format == StorageFormat::R32Float    ? "r32float"
                             : e.format == StorageFormat::Rg32Float ? "rg32float"
                                                                    : "rgba8snorm";
        decls += at + "var " + name + ": texture_storage_3d<" + format + ", write>;\n";
        // Written through textureStore, as the declaration has write access only.
        body += "  textureStore(" + name + ", vec3<i32>(0), vec4<f32>(f32(sink)));\n";
        break;
      }
    }
  }
  // sink is declared ahead of the body because the generated statements read and change it. The
  // declarations sit at module level, outside main.
  return decls + "@compute @workgroup_size(1)\nfn main() {\n  var sink: u32 = 0u;\n" + body +
         "}\n";
}

TEST(GpuSceneConstruction, ComputeLayoutsMatchGeneratedShaders) {
  auto& opened = device();
  auto built = build_scene(opened.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value()) << built.error->text();
  // Layout 7 covers storage buffers and layout 27 storage textures. A layout added here must be
  // visible to compute and contain a storage buffer entry; without one the flip changes nothing
  // and the second pass would still build.
  for (std::size_t number : {std::size_t{7}, std::size_t{27}}) {
    const SceneLayout& layout = scene_layouts()[number - 1];
    // layout() takes the number counted from 1, so it names the same layout as the table entry at
    // number - 1.
    const auto& device_layout = built.scene->layout(number);
    for (bool flip : {false, true}) {
      auto module = make_module(opened.device, shader_for(layout, flip));
      // The layout is the single one in the list and so becomes group 0, the group that the
      // generated shader declares.
      auto pipeline = opened.device.create_compute_pipeline(
          {std::string(layout.label), {&device_layout}, module, "main"});
      // The exact layout must be accepted and the flipped access refused. The second half shows
      // that the device really compares shader and layout, so the first result means something.
      EXPECT_EQ(pipeline.ok(), !flip) << layout.label << (flip ? " (flipped)" : "");
    }
    // Also checked after the refused pipeline: its failure has to come back in the result and not
    // stay behind as a device error for a later test to find.
    EXPECT_EQ(check_text(opened.device), "ok") << layout.label;
  }
}

}  // namespace
}  // namespace vexora::render::scene_gpu_init_test
