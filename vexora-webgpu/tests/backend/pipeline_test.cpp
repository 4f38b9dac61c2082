// Shader modules, layouts, bind groups and pipelines on lavapipe: failures
// inside the error scope carry the object's label, a pending device error is
// returned before anything compiles, and layouts bind as their table says.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "gpu_helpers.hpp"

namespace vexora::webgpu {
namespace {

using testing::check_text;
using testing::make_buffer;
using testing::make_module;
using testing::make_texture;

// A valid compute module with the entry point main and one read-write storage buffer at group 0,
// binding 0. The tests below only build modules and pipelines from it, so what matters is that it
// matches the layout entry {0, COMPUTE, 1, 0} and has no entry point named absent.
constexpr const char* kSquares = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  out[id.x] = id.x * id.x + 7u;
}
)";

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned. An empty prefix matches every text.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(LayoutEntry, EachKindMapsByTheTable) {
  // One row gives a kind, its param and the four values expected in the entry. A kind fills at
  // most one of the buffer, texture and sampler parts.
  struct Case {
    BindingKind kind;
    std::uint8_t param;
    WGPUBufferBindingType buffer;
    WGPUTextureSampleType sample;
    WGPUTextureViewDimension view;
    WGPUSamplerBindingType sampler;
  };
  // These mark a part as unused. The parts a kind does not fill must hold them, since an entry
  // describes one type of resource.
  const auto none_b = WGPUBufferBindingType_BindingNotUsed;
  const auto none_t = WGPUTextureSampleType_BindingNotUsed;
  const auto none_v = WGPUTextureViewDimension_Undefined;
  const auto none_s = WGPUSamplerBindingType_BindingNotUsed;
  // What param means depends on the kind: 1 makes a storage buffer read-only, a 2-D texture float
  // instead of uint, a 3-D float texture filterable and a sampler comparing. The last row has a
  // sampler param outside the table, which leaves every part unused.
  const Case cases[] = {
      {BindingKind::UniformBuffer, 0, WGPUBufferBindingType_Uniform, none_t, none_v, none_s},
      {BindingKind::StorageBuffer, 0, WGPUBufferBindingType_Storage, none_t, none_v, none_s},
      {BindingKind::StorageBuffer, 1, WGPUBufferBindingType_ReadOnlyStorage, none_t, none_v,
       none_s},
      {BindingKind::Texture2d, 0, none_b, WGPUTextureSampleType_Uint, WGPUTextureViewDimension_2D,
       none_s},
      {BindingKind::Texture2d, 1, none_b, WGPUTextureSampleType_Float, WGPUTextureViewDimension_2D,
       none_s},
      {BindingKind::Texture3dFloat, 0, none_b, WGPUTextureSampleType_UnfilterableFloat,
       WGPUTextureViewDimension_3D, none_s},
      {BindingKind::Texture3dFloat, 1, none_b, WGPUTextureSampleType_Float,
       WGPUTextureViewDimension_3D, none_s},
      {BindingKind::Texture3dUint, 0, none_b, WGPUTextureSampleType_Uint,
       WGPUTextureViewDimension_3D, none_s},
      {BindingKind::DepthTexture2d, 0, none_b, WGPUTextureSampleType_Depth,
       WGPUTextureViewDimension_2D, none_s},
      {BindingKind::Sampler, 0, none_b, none_t, none_v, WGPUSamplerBindingType_Filtering},
      {BindingKind::Sampler, 1, none_b, none_t, none_v, WGPUSamplerBindingType_Comparison},
      {BindingKind::Sampler, 2, none_b, none_t, none_v, none_s},
  };
  for (const Case& c : cases) {
    // Visibility 0xFF has more bits than there are stages, and the expectation below wants just
    // the three stages, so the extra bits must be masked off.
    const WGPUBindGroupLayoutEntry entry =
        wgpu_layout_entry({3, 0xFFu, static_cast<std::uint8_t>(c.kind), c.param});
    const std::string name = std::to_string(int(c.kind)) + "/" + std::to_string(c.param);
    EXPECT_EQ(entry.binding, 3u) << name;
    EXPECT_EQ(entry.visibility,
              WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute)
        << name;
    EXPECT_EQ(entry.buffer.type, c.buffer) << name;
    EXPECT_EQ(entry.buffer.hasDynamicOffset, 0u) << name;
    EXPECT_EQ(entry.buffer.minBindingSize, 0u) << name;
    EXPECT_EQ(entry.texture.sampleType, c.sample) << name;
    EXPECT_EQ(entry.texture.viewDimension, c.view) << name;
    EXPECT_EQ(entry.texture.multisampled, 0u) << name;
    EXPECT_EQ(entry.sampler.type, c.sampler) << name;
    EXPECT_EQ(entry.storageTexture.access, WGPUStorageTextureAccess_BindingNotUsed) << name;
    EXPECT_EQ(entry.bindingArraySize, 0u) << name;
  }
  // Kind 5 stands apart from the rows because its param is a texture format index, and it fills
  // the storage texture part that the loop expects to be unused.
  const WGPUBindGroupLayoutEntry storage =
      wgpu_layout_entry({0, ShaderStage::COMPUTE, 5, index_of(TextureFormat::R32Float)});
  EXPECT_EQ(storage.storageTexture.access, WGPUStorageTextureAccess_WriteOnly);
  EXPECT_EQ(storage.storageTexture.format, WGPUTextureFormat_R32Float);
  EXPECT_EQ(storage.storageTexture.viewDimension, WGPUTextureViewDimension_3D);
  EXPECT_EQ(storage.visibility, WGPUShaderStage_Compute);
}

TEST(BlendState, ModesByTheTable) {
  // Mode 0 means no blending, which is an absent state and not one with neutral factors.
  EXPECT_FALSE(wgpu_blend_state(0).has_value());
  // The colour result is src * a + dst * (1 - a): with src 0.8, a 0.25 and dst 0.4 it is 0.2 + 0.3
  // = 0.5. The alpha source factor is One, so alpha is not multiplied by itself.
  const auto alpha = wgpu_blend_state(1);
  ASSERT_TRUE(alpha.has_value());
  EXPECT_EQ(alpha->color.srcFactor, WGPUBlendFactor_SrcAlpha);
  EXPECT_EQ(alpha->color.dstFactor, WGPUBlendFactor_OneMinusSrcAlpha);
  EXPECT_EQ(alpha->alpha.srcFactor, WGPUBlendFactor_One);
  EXPECT_EQ(alpha->alpha.dstFactor, WGPUBlendFactor_OneMinusSrcAlpha);
  // The source adds nothing and only scales down what is there: dst 0.8 with src 0.25 gives 0.8 *
  // (1 - 0.25) = 0.6. The result of several draws is thus a product and does not depend on their
  // order.
  const auto revealage = wgpu_blend_state(3);
  ASSERT_TRUE(revealage.has_value());
  EXPECT_EQ(revealage->color.srcFactor, WGPUBlendFactor_Zero);
  EXPECT_EQ(revealage->color.dstFactor, WGPUBlendFactor_OneMinusSrc);
  EXPECT_EQ(revealage->alpha.dstFactor, WGPUBlendFactor_OneMinusSrcAlpha);
  const auto additive = wgpu_blend_state(2);
  ASSERT_TRUE(additive.has_value());
  for (const WGPUBlendComponent& c :
       {additive->color, additive->alpha, alpha->color, revealage->alpha}) {
    EXPECT_EQ(c.operation, WGPUBlendOperation_Add);
  }
  EXPECT_EQ(additive->color.srcFactor, WGPUBlendFactor_One);
  EXPECT_EQ(additive->alpha.dstFactor, WGPUBlendFactor_One);
  // Value 4 lies past the table and maps to Undefined instead of to one of the real functions.
  const std::pair<std::uint8_t, WGPUCompareFunction> compares[] = {
      {0, WGPUCompareFunction_GreaterEqual},
      {1, WGPUCompareFunction_Greater},
      {2, WGPUCompareFunction_LessEqual},
      {3, WGPUCompareFunction_Always},
      {4, WGPUCompareFunction_Undefined}};
  for (const auto& [value, function] : compares) EXPECT_EQ(wgpu_compare_function(value), function);
}

TEST(LavapipePipelines, BadWgslNamesTheModuleLabelQuoted) {
  const WebGpuDevice& device = testing::device().device;
  // The label contains a quote, which must come out escaped in the error text, so that the quoted
  // label still has a clear end.
  auto module = device.create_shader_module(ShaderModuleDesc{"bad\"m", "fn main( {"});
  ASSERT_FALSE(module.ok());
  EXPECT_EQ(module.error().kind(), gpu::GpuError::Kind::ShaderCompilation);
  const std::string prefix = "shader compilation failed in \"bad\\\"m\": ";
  EXPECT_TRUE(starts_with(module.error().text(), prefix)) << module.error().text();
  EXPECT_GT(module.error().message().size(), 0u);
  // Captured by the scope, so nothing waits for the next check.
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipePipelines, MissingEntryPointNamesThePipelineLabel) {
  const WebGpuDevice& device = testing::device().device;
  // The module itself is valid, so the failures below belong to the pipelines and must carry their
  // labels, not the module's.
  WebGpuShaderModule module = make_module(device, kSquares);
  WebGpuBindGroupLayout layout =
      device.create_bind_group_layout({"group0: squares", {{0, ShaderStage::COMPUTE, 1, 0}}});
  // The label contains a line break. The expected text has a backslash and an n in its place,
  // which keeps the message on one line.
  auto pipeline = device.create_compute_pipeline({"squares\npass", {&layout}, module, "absent"});
  ASSERT_FALSE(pipeline.ok());
  EXPECT_TRUE(
      starts_with(pipeline.error().text(), "shader compilation failed in \"squares\\npass\": "))
      << pipeline.error().text();
  EXPECT_GT(pipeline.error().message().size(), 0u);

  // The render path is tried with no layouts, targets or fragment stage, leaving the missing
  // vertex entry point as the cause.
  auto render = device.create_render_pipeline(
      {"draw nothing", {}, module, "vs_absent", {}, {}, std::nullopt, std::nullopt});
  ASSERT_FALSE(render.ok());
  EXPECT_TRUE(starts_with(render.error().text(), "shader compilation failed in \"draw nothing\": "))
      << render.error().text();
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipePipelines, CompilationsCountOnlyWhatWasMade) {
  const WebGpuDevice& device = testing::device().device;
  // The device is shared by the tests, so its counts have no known start and only differences are
  // compared.
  const CompilationCounts before = device.compilations();
  WebGpuShaderModule module = make_module(device, kSquares);
  ASSERT_FALSE(device.create_shader_module(ShaderModuleDesc{"bad", "fn main( {"}).ok());
  WebGpuBindGroupLayout layout =
      device.create_bind_group_layout({"group0: squares", {{0, ShaderStage::COMPUTE, 1, 0}}});
  ASSERT_TRUE(device.create_compute_pipeline({"squares", {&layout}, module, "main"}).ok());
  ASSERT_FALSE(device.create_compute_pipeline({"squares", {&layout}, module, "absent"}).ok());
  const RenderPipelineDesc absent{
      "draw nothing", {}, module, "vs_absent", {}, {}, std::nullopt, std::nullopt};
  ASSERT_FALSE(device.create_render_pipeline(absent).ok());
  const CompilationCounts after = device.compilations();
  // Two modules and three pipelines were attempted. One of each succeeded, so failed attempts are
  // not in the counts.
  EXPECT_EQ(after.shader_modules - before.shader_modules, 1u);
  EXPECT_EQ(after.pipelines - before.pipelines, 1u);
}

TEST(LavapipePipelines, ConcurrentCreationCatchesAnErrorOfAnyThreadAndLeavesNoScopeBehind) {
  // The implementation has one error-scope stack per device: a scope of
  // each object's own, pushed and popped on many threads at once, would
  // catch another thread's error or none. One scope around all the tasks
  // catches an error of any of them.
  const WebGpuDevice& device = testing::device().device;
  WebGpuShaderModule module = make_module(device, kSquares);
  WebGpuBindGroupLayout layout =
      device.create_bind_group_layout({"group0: squares", {{0, ShaderStage::COMPUTE, 1, 0}}});
  constexpr std::size_t kTasks = 12;
  // kTasks itself is never reached by the task index, so that value means that no task fails. Task
  // 0 and task 7 then stand for a failure at the start and one further in.
  for (const std::size_t failing : {kTasks, std::size_t{0}, std::size_t{7}}) {
    SCOPED_TRACE(failing == kTasks ? "all valid" : "task " + std::to_string(failing) + " fails");
    const CompilationCounts before = device.compilations();
    // Sized before the tasks run, so each thread fills its own element and the vector never
    // reallocates under another one. The optional also shows afterwards whether a task ran at all.
    std::vector<std::optional<gpu::GpuResult<WebGpuPipeline>>> made(kTasks);
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < kTasks; ++i) {
      // i is copied because the task runs after its loop step has ended. The rest is taken by
      // reference and outlives create_concurrently, which has run the tasks when it returns.
      tasks.emplace_back([&, i] {
        made[i].emplace(device.create_compute_pipeline(
            {"squares " + std::to_string(i), {&layout}, module, i == failing ? "absent" : "main"}));
      });
    }
    // The result has two levels: ok() says that the run itself went through, and the value says
    // whether no creation error was caught. A bad task therefore gives ok() with false.
    auto clean = device.create_concurrently(tasks);
    ASSERT_TRUE(clean.ok()) << clean.error().text();
    EXPECT_EQ(clean.value(), failing == kTasks);
    // A failure does not cancel the other tasks; each one must have stored a result.
    for (const auto& result : made) ASSERT_TRUE(result.has_value());
    // Counted only when nothing failed: a caller then keeps them all.
    const std::uint64_t counted = failing == kTasks ? kTasks : 0;
    EXPECT_EQ(device.compilations().pipelines - before.pipelines, counted);
    EXPECT_EQ(check_text(device), "ok");
  }
  // The stack is as it was: each object's own scope catches its own error
  // again, and nothing reached the uncaptured-error handler.
  auto absent = device.create_compute_pipeline({"squares", {&layout}, module, "absent"});
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(starts_with(absent.error().text(), "shader compilation failed in \"squares\": "))
      << absent.error().text();
  EXPECT_TRUE(device.create_compute_pipeline({"squares", {&layout}, module, "main"}).ok());
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipePipelines, ConcurrentCreationCompilesEachTextOnceAndEveryCallerKeepsItsModule) {
  const WebGpuDevice& device = testing::device().device;
  const std::string squares = kSquares;
  // The added comment changes the text but not the program, so sharing must go by the source text
  // and not by what it compiles to.
  const std::string other = std::string(kSquares) + "// the same entry point, another text\n";
  const std::string third = std::string(kSquares) + "// a third text\n";
  // Eight requests for three texts: squares at 0, 2, 3 and 6, other at 1, 4 and 7, and third at 5.
  const std::array<const std::string*, 8> texts{&squares, &other, &squares, &squares,
                                                &other,   &third, &squares, &other};
  const CompilationCounts before = device.compilations();
  std::vector<std::optional<gpu::GpuResult<WebGpuShaderModule>>> made(texts.size());
  std::vector<std::function<void()>> tasks;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    tasks.emplace_back([&, i] {
      // Every label is different, yet equal texts still share a module, so the label takes no part
      // in the match.
      made[i].emplace(device.create_shader_module({"module " + std::to_string(i), *texts[i]}));
    });
  }
  auto clean = device.create_concurrently(tasks);
  ASSERT_TRUE(clean.ok()) << clean.error().text();
  ASSERT_TRUE(clean.value());
  for (const auto& module : made) ASSERT_TRUE(module.has_value() && module->ok());
  // Three compilations for eight callers, one for each distinct text.
  EXPECT_EQ(device.compilations().shader_modules - before.shader_modules, 3u);
  // 0 and 3 have the same text and so the same handle, while 1 and 5 differ from it and from each
  // other.
  EXPECT_EQ(made[0]->value().raw(), made[3]->value().raw());
  EXPECT_NE(made[0]->value().raw(), made[1]->value().raw());
  EXPECT_NE(made[1]->value().raw(), made[5]->value().raw());

  // Each caller holds the shared module on its own: the last holder of each
  // text still makes pipelines after the others dropped theirs.
  for (const std::size_t dropped : {0, 1, 2, 3, 4}) made[dropped].reset();
  WebGpuBindGroupLayout layout =
      device.create_bind_group_layout({"group0: squares", {{0, ShaderStage::COMPUTE, 1, 0}}});
  for (const std::size_t kept : {5, 6, 7}) {
    SCOPED_TRACE(kept);
    // Making a pipeline needs a live module, so this would fail if dropping the other holders had
    // released the shared one.
    EXPECT_TRUE(
        device.create_compute_pipeline({"squares", {&layout}, made[kept]->value(), "main"}).ok());
  }
  // Sharing ends with the tasks: the same text made afterwards compiles.
  const CompilationCounts after = device.compilations();
  WebGpuShaderModule again = make_module(device, kSquares);
  EXPECT_EQ(device.compilations().shader_modules - after.shader_modules, 1u);
  // made[6] is still held, so its handle cannot have been freed and given out again. Different
  // handles therefore mean different modules.
  EXPECT_NE(again.raw(), made[6]->value().raw());
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipePipelines, PendingErrorIsReturnedAndNothingIsCompiled) {
  const WebGpuDevice& device = testing::device().device;
  WebGpuShaderModule module = make_module(device, kSquares);
  WebGpuBindGroupLayout layout =
      device.create_bind_group_layout({"group0: squares", {{0, ShaderStage::COMPUTE, 1, 0}}});
  // A rejected upload leaves an uncaptured error pending.
  auto raise_pending = [&] {
    WebGpuBuffer small = make_buffer(device, 4, BufferUsage::COPY_DST);
    const std::uint32_t word = 1;
    // Four bytes at offset 8 lie wholly outside a buffer of 4 bytes, so the write is invalid.
    testing::device().queue.write_buffer(small, 8, testing::bytes_of(&word, 4));
    // Polling gives the implementation the chance to deliver the error before the next call looks
    // for it.
    device.library().wgpuDevicePoll(device.raw(), 1, nullptr);
  };

  raise_pending();
  // Bad WGSL would fail compilation; the pending error comes first instead.
  auto bad = device.create_shader_module(ShaderModuleDesc{"never compiled", "fn ("});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), gpu::GpuError::Kind::Runtime);
  EXPECT_TRUE(starts_with(bad.error().text(), "GPU runtime operation failed: "))
      << bad.error().text();

  raise_pending();
  // The entry point is missing as well, so the Runtime kind shows which of the two errors won: a
  // compilation attempt would have given ShaderCompilation.
  auto pipeline = device.create_compute_pipeline({"never made", {&layout}, module, "absent"});
  ASSERT_FALSE(pipeline.ok());
  EXPECT_EQ(pipeline.error().kind(), gpu::GpuError::Kind::Runtime);

  raise_pending();
  // The module has no entry point vs either, so the same reasoning holds for the render path.
  auto render = device.create_render_pipeline(
      {"never made", {}, module, "vs", {}, {}, std::nullopt, std::nullopt});
  ASSERT_FALSE(render.ok());
  EXPECT_EQ(render.error().kind(), gpu::GpuError::Kind::Runtime);
  // Each pending error was reported once, and the refused objects raised none.
  EXPECT_EQ(check_text(device), "ok");
}

// While the device defers pipelines, each is a recipe compiled at its first
// use: side by side with others, where a failure still names its own
// pipeline and is kept, while an error of the device pending at that moment
// is reported without being held against the pipeline.
TEST(LavapipePipelines, DeferredPipelinesCompileAtFirstUseAndKeepOnlyTheirOwnFailure) {
  WebGpuDevice& device = testing::device().device;
  WebGpuShaderModule module = make_module(device, kSquares);
  WebGpuBindGroupLayout layout =
      device.create_bind_group_layout({"group0: squares", {{0, ShaderStage::COMPUTE, 1, 0}}});
  const CompilationCounts before = device.compilations();
  // The switch matters when a pipeline is created, not when it is used: both pipelines made before
  // it is turned off stay deferred afterwards.
  device.defer_pipelines(true);
  auto good = device.create_compute_pipeline({"squares", {&layout}, module, "main"});
  auto bad = device.create_compute_pipeline({"no entry", {&layout}, module, "absent"});
  device.defer_pipelines(false);
  ASSERT_TRUE(good.ok());
  // A missing entry point is found only by compiling, so creation succeeds even for this one.
  ASSERT_TRUE(bad.ok()) << "nothing is compiled yet";
  // A waiting pipeline already knows that it is a compute pipeline but has no handle yet. Code
  // that needs the handle must call ensure_compiled or compile_together first.
  EXPECT_TRUE(good.value().waiting());
  EXPECT_TRUE(good.value().is_compute());
  EXPECT_EQ(good.value().compute(), nullptr);
  EXPECT_EQ(device.compilations(), before);

  // A rejected upload leaves an uncaptured error pending.
  WebGpuBuffer small = make_buffer(device, 4, BufferUsage::COPY_DST);
  const std::uint32_t word = 1;
  testing::device().queue.write_buffer(small, 8, testing::bytes_of(&word, 4));
  device.library().wgpuDevicePoll(device.raw(), 1, nullptr);
  // The pending error is returned in place of compiling and is used up by that. Were it stored in
  // the pipeline, a valid recipe would be lost for good.
  auto pending = good.value().ensure_compiled(device);
  ASSERT_FALSE(pending.ok());
  EXPECT_EQ(pending.error().kind(), gpu::GpuError::Kind::Runtime);
  EXPECT_TRUE(good.value().waiting()) << "the device's error is not the pipeline's";

  // The failing pipeline is listed twice and the valid one stands between, so duplicates and a
  // failure before a valid entry are both covered.
  const std::array<const WebGpuPipeline*, 3> wanted{&bad.value(), &good.value(), &bad.value()};
  auto together = device.compile_together(wanted);
  ASSERT_FALSE(together.ok());
  EXPECT_TRUE(
      starts_with(together.error().text(), "shader compilation failed in \"no entry\": "))
      << together.error().text();
  // The call as a whole failed, yet the valid pipeline was compiled and is ready for use.
  EXPECT_FALSE(good.value().waiting());
  EXPECT_NE(good.value().compute(), nullptr);
  // Not waiting and without a handle is the state of a failed pipeline, so waiting() being false
  // does not by itself mean that it can be used.
  EXPECT_FALSE(bad.value().waiting());
  EXPECT_EQ(bad.value().compute(), nullptr);
  // Kept: the next use fails alike without compiling again.
  auto again = bad.value().ensure_compiled(device);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), together.error());
  // Only good is counted. Neither the two listings of bad nor its later retry adds anything.
  EXPECT_EQ(device.compilations().pipelines - before.pipelines, 1u);
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipePipelines, AbsentLayoutLeavesGroupZeroEmpty) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  WebGpuShaderModule module = make_module(device, R"(
@group(1) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3<u32>) { out[id.x] = 100u + id.x; }
)");
  WebGpuBindGroupLayout layout =
      device.create_bind_group_layout({"group1: output", {{0, ShaderStage::COMPUTE, 1, 0}}});
  // The null entry keeps place 0, so that layout becomes group 1 as the shader declares. Leaving
  // it out would shift the layout to group 0.
  auto pipeline =
      device.create_compute_pipeline({"group one only", {nullptr, &layout}, module, "main"});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();
  WebGpuBuffer out = make_buffer(device, 16, BufferUsage::STORAGE | BufferUsage::COPY_SRC);
  WebGpuBindGroup group = device.create_bind_group({"output", layout, {{0, BufferBinding{out}}}});
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    WebGpuComputePass pass = encoder.begin_compute_pass({"group one", std::nullopt});
    pass.set_pipeline(pipeline.value());
    // Group 0 is empty in the pipeline, so nothing is bound there before the dispatch.
    pass.set_bind_group(1, group);
    // One workgroup of size 4 runs ids 0 to 3, which fill the buffer's four words with 100 to 103.
    pass.dispatch(1, 1, 1);
  }
  opened.queue.submit(std::move(encoder));
  EXPECT_EQ(testing::as<std::uint32_t>(testing::read_back(opened, out, 16)),
            (std::vector<std::uint32_t>{100, 101, 102, 103}));
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipePipelines, BufferRangeOfSizeZeroBindsToTheEnd) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  // The shader writes its own view of the array length into the first bound word and a mark into
  // the last, so both ends of the bound range can be seen from outside.
  WebGpuShaderModule module = make_module(device, R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main() { out[0] = arrayLength(&out); out[arrayLength(&out) - 1u] = 9u; }
)");
  WebGpuBindGroupLayout layout =
      device.create_bind_group_layout({"group0: tail", {{0, ShaderStage::COMPUTE, 1, 0}}});
  auto pipeline = device.create_compute_pipeline({"tail", {&layout}, module, "main"});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();
  WebGpuBuffer out = make_buffer(device, 1024, BufferUsage::STORAGE | BufferUsage::COPY_SRC);
  // The binding starts at byte 256, and size 0 stands for the rest of the buffer, not for an empty
  // range.
  WebGpuBindGroup group =
      device.create_bind_group({"tail", layout, {{0, BufferRangeBinding{out, 256, 0}}}});
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    WebGpuComputePass pass = encoder.begin_compute_pass({"tail", std::nullopt});
    pass.set_pipeline(pipeline.value());
    pass.set_bind_group(0, group);
    pass.dispatch(1, 1, 1);
  }
  opened.queue.submit(std::move(encoder));
  const auto words = testing::as<std::uint32_t>(testing::read_back(opened, out, 1024));
  // Word 64 of the buffer is the shader's out[0], as 256 / 4 = 64. The last bound word is then 64
  // + 192 - 1 = 255, where the 9 is expected.
  EXPECT_EQ(words[64], 192u);  // (1024 - 256) / 4 words from offset 256
  EXPECT_EQ(words[255], 9u);
  // Word 0 lies before the range and keeps the zero that WebGPU gives new buffers. A binding that
  // ignored the offset would have put the length here.
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipeBindGroups, IntegerTextureBindsOnlyToTheUintEntry) {
  const WebGpuDevice& device = testing::device().device;
  WebGpuTexture ids =
      make_texture(device, TextureDesc{"ids", 4, 4, 1, TextureUsage::TEXTURE_BINDING,
                                       index_of(TextureFormat::R32Uint), 0});
  WebGpuTextureView view = device.create_texture_view(ids);
  // Kind 2 is the 2-D texture and param 0 its uint sample type, which suits an R32Uint view.
  WebGpuBindGroupLayout uint_layout =
      device.create_bind_group_layout({"group0: ids", {{0, ShaderStage::FRAGMENT, 2, 0}}});
  {
    WebGpuBindGroup group =
        device.create_bind_group({"ids", uint_layout, {{0, TextureViewBinding{view}}}});
  }
  EXPECT_EQ(check_text(device), "ok");

  // Only param differs from the layout above: 1 asks for a float sample type, which an integer
  // texture cannot satisfy.
  WebGpuBindGroupLayout float_layout =
      device.create_bind_group_layout({"group0: colour", {{0, ShaderStage::FRAGMENT, 2, 1}}});
  {
    WebGpuBindGroup group =
        device.create_bind_group({"ids as colour", float_layout, {{0, TextureViewBinding{view}}}});
  }
  // create_bind_group returns the group directly and has no result to carry an error, so the
  // refusal shows up at the next check. That check also clears it for the tests that follow.
  EXPECT_TRUE(starts_with(check_text(device), "GPU runtime operation failed: "));
}

TEST(LavapipeBindGroups, VolumeViewBindsAsThreeDimensionalWithASampler) {
  const WebGpuDevice& device = testing::device().device;
  WebGpuTexture volume =
      make_texture(device, TextureDesc{"density", 4, 4, 4, TextureUsage::TEXTURE_BINDING,
                                       index_of(TextureFormat::R8Unorm), 1});
  WebGpuTextureView view = device.create_texture_view(volume);
  WGPUSamplerDescriptor sampler_descriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
  // The sampler is created through the library and handed to a Handle, which takes the shared
  // library along with the raw object.
  WebGpuSampler sampler(
      device.errors(),
      Handle<WGPUSampler>(device.shared_library(), device.library().wgpuDeviceCreateSampler(
                                                       device.raw(), &sampler_descriptor)));
  // Kind 3 with param 1 is a filterable 3-D float texture, and kind 7 with param 0 a filtering
  // sampler. The two belong together, since a filtering sampler may not be used with an
  // unfilterable texture.
  WebGpuBindGroupLayout layout = device.create_bind_group_layout(
      {"group2: volume", {{0, ShaderStage::FRAGMENT, 3, 1}, {1, ShaderStage::FRAGMENT, 7, 0}}});
  {
    WebGpuBindGroup group = device.create_bind_group(
        {"volume", layout, {{0, TextureViewBinding{view}}, {1, SamplerBinding{sampler}}}});
  }
  EXPECT_EQ(check_text(device), "ok");

  // The same view where a 2-D texture is expected is refused.
  WebGpuBindGroupLayout flat =
      device.create_bind_group_layout({"group2: image", {{0, ShaderStage::FRAGMENT, 2, 1}}});
  {
    WebGpuBindGroup group =
        device.create_bind_group({"flat", flat, {{0, TextureViewBinding{view}}}});
  }
  EXPECT_TRUE(starts_with(check_text(device), "GPU runtime operation failed: "));
}

TEST(LavapipePipelines, VertexOnlyPipelineIgnoresItsTargets) {
  const WebGpuDevice& device = testing::device().device;
  // The module has no fragment entry point at all, so the pipeline can succeed only if no fragment
  // stage is requested.
  WebGpuShaderModule module = make_module(device, R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  return vec4<f32>(0.0, 0.0, 0.5, 1.0);
}
)");
  // The target format would not do for a colour target; without a fragment
  // stage it is never looked at.
  auto pipeline =
      device.create_render_pipeline({"depth prepass",
                                     {},
                                     module,
                                     "vs",
                                     {{0, index_of(TextureFormat::Depth32Float)}},
                                     {},
                                     std::nullopt,
                                     DepthState{true, 0, index_of(TextureFormat::Depth32Float)}});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();
  EXPECT_TRUE(pipeline.value().is_render());
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipePipelines, OverrideConstantsReachBothStages) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  // Left at their defaults, the triangle collapses and the colour is black.
  WebGpuShaderModule module = make_module(device, R"(
override SCALE: f32 = 0.0;
override SHADE: f32 = 0.0;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let p = array(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return vec4<f32>(p[i] * SCALE, 0.5, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(SHADE, 0.0, 0.0, 1.0); }
)");
  // SCALE is used by the vertex stage and SHADE by the fragment stage, so each constant proves one
  // stage. At scale 1 the three corners span a triangle that covers the whole target.
  auto pipeline = device.create_render_pipeline({"overrides",
                                                 {},
                                                 module,
                                                 "vs",
                                                 {{0, index_of(TextureFormat::Rgba8Unorm)}},
                                                 {{"SCALE", 1.0}, {"SHADE", 1.0}},
                                                 "fs",
                                                 std::nullopt});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();
  WebGpuTexture target =
      make_texture(device, TextureDesc{"target", 2, 2, 1,
                                       TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC,
                                       index_of(TextureFormat::Rgba8Unorm), 0});
  WebGpuTextureView view = device.create_texture_view(target);
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    // Cleared to blue so that the possible failures look different: blue texels would mean that
    // SCALE was lost and nothing was drawn, black ones that SHADE was lost.
    WebGpuRenderPass pass = encoder.begin_render_pass(
        {"overrides", {{view, Clear<Color>{{0.0, 0.0, 1.0, 1.0}}}}, std::nullopt, std::nullopt});
    pass.set_pipeline(pipeline.value());
    pass.draw(3, 0, 1);
  }
  opened.queue.submit(std::move(encoder));
  // The 2 x 2 target gives four texels. Red with full alpha is read as a little-endian word, so
  // the first byte, red, ends up lowest.
  const auto texels = testing::as<std::uint32_t>(testing::read_texture(opened, target, 4));
  EXPECT_EQ(texels, (std::vector<std::uint32_t>(4, 0xFF0000FFu)));  // bytes ff 00 00 ff
  EXPECT_EQ(check_text(device), "ok");

  // An override the module does not declare is refused like any other
  // pipeline failure.
  auto unknown = device.create_render_pipeline({"unknown override",
                                                {},
                                                module,
                                                "vs",
                                                {{0, index_of(TextureFormat::Rgba8Unorm)}},
                                                {{"NOT_DECLARED", 1.0}},
                                                "fs",
                                                std::nullopt});
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(
      starts_with(unknown.error().text(), "shader compilation failed in \"unknown override\": "))
      << unknown.error().text();
  // The failure was returned with the pipeline's label and must not be reported a second time by
  // the device.
  EXPECT_EQ(check_text(device), "ok");
}

}  // namespace
}  // namespace vexora::webgpu
