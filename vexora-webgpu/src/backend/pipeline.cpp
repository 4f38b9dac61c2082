/*
 * Creates shader modules and render and compute pipelines on a WebGPU device, and turns validation
 * errors raised on the way into results by putting error scopes around the work. A create call
 * copies its description into a recipe, and settle either compiles that at once or wraps it in a
 * deferred pipeline that ensure_compiled builds at first use. create_concurrently instead runs
 * many tasks under a single scope, with a flag that tells scoped, the module path and the counters
 * to act as part of that batch. compile_together uses such a batch for the pipelines still
 * waiting, and falls back to one at a time when the batch reports an error.
 */
#include "vexora/webgpu/backend/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vexora/webgpu/backend/device.hpp"

namespace vexora::webgpu {

using gpu::GpuError;
using trevanix::core::err;

// Replace, and a byte that matches no case, give nullopt; make_render then leaves the target's
// blend pointer unset and the source is written as it is. Alpha weights only colour by source
// alpha: colour 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5, while alpha 0.25 over 0.5 gives
// 0.25 + 0.375 = 0.625.
std::optional<WGPUBlendState> wgpu_blend_state(std::uint8_t mode) {
  auto component = [](WGPUBlendFactor source, WGPUBlendFactor destination) {
    return WGPUBlendComponent{WGPUBlendOperation_Add, source, destination};
  };
  switch (static_cast<BlendMode>(mode)) {
    case BlendMode::Alpha:
      return WGPUBlendState{component(WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha),
                            component(WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha)};
    case BlendMode::Additive:
      return WGPUBlendState{component(WGPUBlendFactor_One, WGPUBlendFactor_One),
                            component(WGPUBlendFactor_One, WGPUBlendFactor_One)};
    case BlendMode::Revealage:
      // The source adds nothing itself, it only scales down what is there: a target cleared to 1
      // that receives 0.5 and then 0.25 holds 0.5 * 0.75 = 0.375, and the same in the other order.
      // Colour channels scale by their own source channel, alpha by the source alpha.
      return WGPUBlendState{component(WGPUBlendFactor_Zero, WGPUBlendFactor_OneMinusSrc),
                            component(WGPUBlendFactor_Zero, WGPUBlendFactor_OneMinusSrcAlpha)};
    case BlendMode::Replace:
      break;
  }
  return std::nullopt;
}

WGPUCompareFunction wgpu_compare_function(std::uint8_t compare) {
  switch (static_cast<DepthCompare>(compare)) {
    case DepthCompare::GreaterEqual:
      return WGPUCompareFunction_GreaterEqual;
    case DepthCompare::Greater:
      return WGPUCompareFunction_Greater;
    case DepthCompare::LessEqual:
      return WGPUCompareFunction_LessEqual;
    case DepthCompare::Always:
      return WGPUCompareFunction_Always;
  }
  // Reached only by a byte that matches none of the cases above.
  return WGPUCompareFunction_Undefined;
}

namespace {

// Where the pop of an error scope lands. The creating thread waits for it
// before leaving, so it lives on that thread's stack.
struct ScopeResult {
  // The other fields are plain memory written by the callback, so they may be read only once this
  // is seen true.
  std::atomic<bool> done{false};
  WGPUPopErrorScopeStatus status = WGPUPopErrorScopeStatus_Success;
  WGPUErrorType type = WGPUErrorType_NoError;
  std::string message;
};

void scope_popped(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
                  void* userdata1, void*) {
  auto& result = *static_cast<ScopeResult*>(userdata1);
  result.status = status;
  result.type = type;
  result.message =
      type == WGPUErrorType_OutOfMemory ? std::string("Out of Memory") : to_string(message);
  // Has to stay the last access to result: once the waiting thread sees true it may leave and
  // destroy the struct. The release order makes the plain writes above visible to an acquire load
  // of the flag.
  result.done.store(true, std::memory_order_release);
}

// The position in the list is the group index, so an absent layout must still fill its place: {A,
// null, B} becomes {A, empty, B} and B stays group 2.
Handle<WGPUPipelineLayout> make_pipeline_layout(const WebGpuDevice& device,
                                                const std::string& label,
                                                const BindGroupLayoutList& layouts) {
  const WgpuLibrary& wgpu = device.library();
  // An absent group is kept as an empty layout: wgpu-native 29 aborts on a
  // null layout in the list.
  std::vector<Handle<WGPUBindGroupLayout>> empty;
  std::vector<WGPUBindGroupLayout> raw;
  raw.reserve(layouts.size());
  for (const WebGpuBindGroupLayout* layout : layouts) {
    if (layout != nullptr) {
      raw.push_back(layout->raw());
      continue;
    }
    WGPUBindGroupLayoutDescriptor descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    // Growing this vector may move the handles, which does no harm, since raw holds the layout
    // objects and not the addresses of the handles. The vector keeps the empty layouts alive until
    // the pipeline layout has been created.
    empty.emplace_back(device.shared_library(),
                       wgpu.wgpuDeviceCreateBindGroupLayout(device.raw(), &descriptor));
    raw.push_back(empty.back().get());
  }
  WGPUPipelineLayoutDescriptor descriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  descriptor.label = string_view_of(label);
  descriptor.bindGroupLayoutCount = raw.size();
  descriptor.bindGroupLayouts = raw.data();
  descriptor.immediateSize = 0;
  return Handle<WGPUPipelineLayout>(device.shared_library(),
                                    wgpu.wgpuDeviceCreatePipelineLayout(device.raw(), &descriptor));
}

// One counter of the device's compilations raised by any thread.
void count(std::uint64_t& counter) {
  // Relaxed order is enough for a sum: create_concurrently reads the totals after joining its
  // threads, and the joins supply the ordering.
  std::atomic_ref<std::uint64_t>(counter).fetch_add(1, std::memory_order_relaxed);
}

// Pops the innermost validation scope and waits for what it caught.
void pop_scope(const WebGpuDevice& device, ScopeResult& scope) {
  WGPUPopErrorScopeCallbackInfo callback = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
  // In this mode the callback is not delivered spontaneously, so the pop by itself does not
  // complete the result and has to be followed by the wait.
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  callback.callback = &scope_popped;
  callback.userdata1 = &scope;
  device.library().wgpuDevicePopErrorScope(device.raw(), callback);
  device.wait_until(scope.done);
}

}  // namespace

void WebGpuDevice::count_shader_module() const {
  // During a batch nobody knows yet whether an object is valid, so it goes to a separate tally
  // that create_concurrently adds to the real one only when its scope comes back clean.
  const bool pending = concurrent_ && concurrent_->load(std::memory_order_acquire);
  count(pending ? concurrent_compilations_.shader_modules : compilations_.shader_modules);
}

void WebGpuDevice::count_pipeline() const {
  const bool pending = concurrent_ && concurrent_->load(std::memory_order_acquire);
  count(pending ? concurrent_compilations_.pipelines : compilations_.pipelines);
}

// Returns true when all tasks ran without a validation error, false when the scope caught one, and
// an error when the device had or got a problem of its own or the scope could not be read. False
// does not say which task failed. Tasks return nothing, so each must store its own outcome.
gpu::GpuResult<bool> WebGpuDevice::create_concurrently(
    std::span<const std::function<void()>> tasks) const {
  // An error left over from earlier work would otherwise surface in the check after the batch and
  // be blamed on it. No task runs in that case.
  if (auto pending = errors_->check(); !pending.ok()) return err(std::move(pending).error());
  library().wgpuDevicePushErrorScope(raw(), WGPUErrorFilter_Validation);
  // Set before the first task starts, since scoped and create_shader_module read it to decide
  // whether to open a scope of their own.
  concurrent_->store(true, std::memory_order_release);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // Each fetch_add hands an index to exactly one thread, and a thread stops at its first index
    // past the end. With 5 tasks and 2 threads, indices 0 to 4 run, the threads stop on 5 and 6,
    // and next ends at 7.
    for (std::size_t i = next.fetch_add(1); i < tasks.size(); i = next.fetch_add(1)) tasks[i]();
  };
  // hardware_concurrency may return 0 when it does not know, hence the lower bound of 1. The
  // calling thread works too: 3 tasks on 8 hardware threads give 3 threads, 2 of them in the pool.
  const std::size_t threads =
      std::min<std::size_t>(tasks.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  // Without tasks threads is 0, and the unsigned subtraction would wrap to a huge size that
  // reserve rejects by throwing.
  pool.reserve(threads > 0 ? threads - 1 : 0);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  // Everything below relies on the joins: the flag is lowered, the module table cleared and the
  // tally read without a lock because no worker is left.
  for (std::thread& thread : pool) thread.join();
  concurrent_->store(false, std::memory_order_release);
  // Modules are shared within one batch only. Callers hold references of their own, so dropping
  // the table's does not take a module away from them.
  concurrent_modules_->by_source.clear();
  // Taken and reset before the first return below, so a batch that fails leaves no counts behind
  // for the next one.
  const CompilationCounts made = concurrent_compilations_;
  concurrent_compilations_ = CompilationCounts{};
  ScopeResult scope;
  pop_scope(*this, scope);
  if (auto after = errors_->check(); !after.ok()) return err(std::move(after).error());
  if (scope.status != WGPUPopErrorScopeStatus_Success) {
    return err(GpuError::runtime("GPU error scope could not be read: " + scope.message));
  }
  // The tally in made is dropped here; what is built again afterwards is counted then.
  if (scope.type != WGPUErrorType_NoError) return false;
  compilations_.shader_modules += made.shader_modules;
  compilations_.pipelines += made.pipelines;
  return true;
}

// Runs create between a push and a pop of a validation scope and hands out the object only if
// neither the scope nor the device reports an error. Within a batch the object comes back
// unchecked, so success there means only that create returned, and the verdict is the one of
// create_concurrently.
template <class T, class Create>
gpu::GpuResult<T> WebGpuDevice::scoped(const std::string& label, Create&& create) const {
  // Inside create_concurrently: its one scope catches what this raises.
  if (concurrent_ && concurrent_->load(std::memory_order_acquire)) return create();
  // Checked first so that an older error is reported as such and not taken for the result of this
  // creation.
  if (auto pending = errors_->check(); !pending.ok()) return err(std::move(pending).error());
  const WgpuLibrary& wgpu = library();
  wgpu.wgpuDevicePushErrorScope(raw(), WGPUErrorFilter_Validation);
  T object = create();
  ScopeResult scope;
  WGPUPopErrorScopeCallbackInfo callback = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  callback.callback = &scope_popped;
  callback.userdata1 = &scope;
  wgpu.wgpuDevicePopErrorScope(raw(), callback);
  wait_until(scope.done);
  if (scope.status != WGPUPopErrorScopeStatus_Success) {
    // The scope could not be read (the device is gone, for instance): the
    // check below names the cause when the device recorded one.
    if (auto after = errors_->check(); !after.ok()) return err(std::move(after).error());
    return err(GpuError::runtime("GPU error scope could not be read: " + scope.message));
  }
  if (scope.type != WGPUErrorType_NoError) {
    if (reports_lost_parent_device(scope.message)) {
      // Not the shader's fault: the device is gone, and stays gone.
      errors_->on_device_lost();
      return err(GpuError::device_lost());
    }
    // Any validation error caught here gets this kind, also one about the pipeline's state and not
    // its shader text. ensure_compiled depends on the kind: it is the one failure it stores for
    // good.
    return err(GpuError::shader_compilation(label, std::move(scope.message)));
  }
  // The scope filters for validation errors only, so other kinds, such as out of memory, pass it
  // by and have to be looked for in the device's error state.
  if (auto after = errors_->check(); !after.ok()) return err(std::move(after).error());
  return object;
}

namespace {

// The translator's run-time checks for our own shaders: bounds checks stay,
// since indices come from buffer contents. The loop bound is left out: it
// gives every loop a 64-bit iteration counter that only guards against a
// loop that never ends, and every loop of these shaders ends: by its count,
// by walking a tree once, or by an atomic exchange that lands. On a CPU
// device those counters cost up to a fifth of the driver's translation of
// each pipeline, and work on every iteration of every invocation.
constexpr WGPUShaderRuntimeChecks kShaderRuntimeChecks = WGPUShaderRuntimeChecks_BoundsChecks;

// The descriptor only points at the WGSL struct on this stack and at the strings in desc, so all
// of them must stay alive until the create call returns.
WGPUShaderModule make_module(const WebGpuDevice& device, const ShaderModuleDesc& desc) {
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = string_view_of(desc.source);
  WGPUShaderModuleDescriptor descriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  descriptor.nextInChain = &source.chain;
  descriptor.label = string_view_of(desc.label);
  return device.library().wgpuDeviceCreateShaderModuleTrusted(device.raw(), &descriptor,
                                                              kShaderRuntimeChecks);
}

}  // namespace

gpu::GpuResult<WebGpuShaderModule> WebGpuDevice::create_shader_module(
    const ShaderModuleDesc& desc) const {
  if (concurrent_ && concurrent_->load(std::memory_order_acquire)) {
    // Inside create_concurrently: its one scope catches what this raises.
    std::shared_ptr<SharedModule> shared;
    {
      // Held for the lookup only. The compilation happens outside it, so tasks with different
      // sources do not wait for each other.
      const std::lock_guard<std::mutex> lock(concurrent_modules_->mutex);
      // Keyed by the source text alone: callers with equal text but different labels share one
      // module, which carries the label of whoever made it.
      auto& entry = concurrent_modules_->by_source[desc.source];
      if (!entry) entry = std::make_shared<SharedModule>();
      shared = entry;
    }
    // A second caller of the same text waits here for the first.
    std::call_once(shared->made, [&] {
      shared->module = Handle<WGPUShaderModule>(shared_library(), make_module(*this, desc));
      // Inside the call_once, so the count is of distinct texts: four tasks that use two sources
      // add 2.
      count_shader_module();
    });
    WGPUShaderModule raw_module = shared->module.get();
    // The table's handle and the returned one each own a reference, so the count goes up once for
    // every caller.
    if (raw_module != nullptr) library().wgpuShaderModuleAddRef(raw_module);
    return WebGpuShaderModule(errors_, Handle<WGPUShaderModule>(shared_library(), raw_module));
  }
  auto made = scoped<WebGpuShaderModule>(desc.label, [&] {
    return WebGpuShaderModule(errors_,
                              Handle<WGPUShaderModule>(shared_library(), make_module(*this, desc)));
  });
  if (made.ok()) count_shader_module();
  return made;
}

// ---------------------------------------------------------------------------
// Pipelines

bool WebGpuPipeline::is_render() const {
  // Alternative 0 is a render pipeline, 1 a compute pipeline and 2 a deferred one. A deferred
  // pipeline answers from its flag, so its kind is known before it has compiled.
  if (const auto* deferred = std::get_if<2>(&pipeline_)) return (*deferred)->render;
  return pipeline_.index() == 0;
}

bool WebGpuPipeline::is_compute() const {
  if (const auto* deferred = std::get_if<2>(&pipeline_)) return !(*deferred)->render;
  return pipeline_.index() == 1;
}

namespace {

// The compiled pipeline of a deferred one; null until it compiled.
const WebGpuPipeline::Made* made_of(const WebGpuPipeline::Deferred& deferred) {
  // ensure_compiled holds this mutex while it compiles, so a reader may block here for that long.
  // The returned pointer outlives the lock and stays good only while made is left in place;
  // compile_together resets it before a second try.
  const std::lock_guard<std::mutex> lock(deferred.mutex);
  return deferred.made ? &*deferred.made : nullptr;
}

}  // namespace

// Null for a compute pipeline, and for a deferred one that has not compiled or has failed, so
// ensure_compiled has to succeed first.
WGPURenderPipeline WebGpuPipeline::render() const {
  if (const auto* deferred = std::get_if<2>(&pipeline_)) {
    const Made* made = made_of(**deferred);
    return made != nullptr && made->index() == 0 ? std::get<0>(*made).raw() : nullptr;
  }
  return pipeline_.index() == 0 ? std::get<0>(pipeline_).raw() : nullptr;
}

WGPUComputePipeline WebGpuPipeline::compute() const {
  if (const auto* deferred = std::get_if<2>(&pipeline_)) {
    const Made* made = made_of(**deferred);
    return made != nullptr && made->index() == 1 ? std::get<1>(*made).raw() : nullptr;
  }
  return pipeline_.index() == 1 ? std::get<1>(pipeline_).raw() : nullptr;
}

bool WebGpuPipeline::waiting() const {
  const auto* deferred = std::get_if<2>(&pipeline_);
  if (deferred == nullptr) return false;
  const std::lock_guard<std::mutex> lock((*deferred)->mutex);
  // A stored failure also counts as done, so such a pipeline is not waiting. One stopped by a
  // device error still is.
  return !(*deferred)->done;
}

const std::string& WebGpuPipeline::deferred_label() const {
  // The return type is a reference, so the empty answer needs a string that outlives the call.
  static const std::string none;
  const auto* deferred = std::get_if<2>(&pipeline_);
  return deferred != nullptr ? (*deferred)->label : none;
}

// A pipeline that is not deferred succeeds at once. A deferred one ends in one of three ways:
// compiled, failed for good with the same error returned on every later call, or stopped by a
// device error with done still false.
gpu::GpuResult<void> WebGpuPipeline::ensure_compiled(const WebGpuDevice& device) const {
  const auto* held = std::get_if<2>(&pipeline_);
  if (held == nullptr) return {};
  Deferred& deferred = **held;
  // Held across the compilation: a second thread that needs the same
  // pipeline waits for the first one's outcome instead of compiling again.
  const std::lock_guard<std::mutex> lock(deferred.mutex);
  if (!deferred.done) {
    auto made = deferred.compile(device);
    if (!made.ok()) {
      gpu::GpuError failure = std::move(made).error();
      // Only the pipeline's own failure is kept. The device's (an error
      // pending from other work, a loss) is no fault of the pipeline: it is
      // reported now, and the pipeline is tried again at its next use.
      if (failure.kind() != gpu::GpuError::Kind::ShaderCompilation) return err(std::move(failure));
      deferred.failure.emplace(std::move(failure));
    } else {
      deferred.made.emplace(std::move(made).value());
    }
    deferred.done = true;
  }
  // Returned as a copy, since the stored error has to serve later calls too.
  if (deferred.failure) return err(*deferred.failure);
  return {};
}

namespace {

// What a render pipeline is made from, kept by a deferred pipeline until
// its first use. The layout and the module are references of its own, so
// the pass may drop its module once the pipelines are described.
struct RenderRecipe {
  // The strings and vectors are copies because make_render passes only views and pointers to them,
  // perhaps long after the caller's description is gone.
  std::string label;
  Handle<WGPUPipelineLayout> layout;
  Handle<WGPUShaderModule> module;
  std::string vertex_entry;
  std::vector<ColorTarget> targets;
  std::vector<OverrideConstant> constants;
  std::optional<std::string> fragment_entry;
  std::optional<DepthState> depth;
};

struct ComputeRecipe {
  std::string label;
  Handle<WGPUPipelineLayout> layout;
  Handle<WGPUShaderModule> module;
  std::string entry;
};

Handle<WGPUShaderModule> module_reference(const WebGpuDevice& device,
                                          const WebGpuShaderModule& module) {
  WGPUShaderModule raw_module = module.raw();
  // The module passed in keeps its own reference. Without this one, two handles would release the
  // same count.
  if (raw_module != nullptr) device.library().wgpuShaderModuleAddRef(raw_module);
  return Handle<WGPUShaderModule>(device.shared_library(), raw_module);
}

// The descriptor refers to the recipe and to the locals below by address, so those locals are
// declared at function scope, outside the branches that fill them, and live until the create call
// at the end.
WGPURenderPipeline make_render(const WebGpuDevice& device, const RenderRecipe& recipe) {
  std::vector<WGPUBlendState> blends;
  std::vector<WGPUColorTargetState> targets;
  blends.reserve(recipe.targets.size());
  targets.reserve(recipe.targets.size());
  for (const ColorTarget& target : recipe.targets) {
    WGPUColorTargetState state = WGPU_COLOR_TARGET_STATE_INIT;
    state.format = wgpu_texture_format(target.format);
    if (auto blend = wgpu_blend_state(target.blend)) {
      blends.push_back(*blend);
      state.blend = &blends.back();  // reserved above: the address stays
    }
    state.writeMask = WGPUColorWriteMask_All;
    targets.push_back(state);
  }
  std::vector<WGPUConstantEntry> constants;
  constants.reserve(recipe.constants.size());
  for (const OverrideConstant& constant : recipe.constants) {
    WGPUConstantEntry entry = WGPU_CONSTANT_ENTRY_INIT;
    entry.key = string_view_of(constant.name);
    entry.value = constant.value;
    constants.push_back(entry);
  }
  WGPURenderPipelineDescriptor descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  descriptor.label = string_view_of(recipe.label);
  descriptor.layout = recipe.layout.get();
  descriptor.vertex.module = recipe.module.get();
  descriptor.vertex.entryPoint = string_view_of(recipe.vertex_entry);
  descriptor.vertex.constantCount = constants.size();
  descriptor.vertex.constants = constants.data();
  // No vertex buffers are bound, so the vertex shader has to take its data from the vertex index
  // or from bound resources.
  descriptor.vertex.bufferCount = 0;
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
  // With culling off the winding discards no triangle; it only decides which side a shader sees as
  // the front.
  descriptor.primitive.frontFace = WGPUFrontFace_CCW;
  descriptor.primitive.cullMode = WGPUCullMode_None;
  descriptor.primitive.unclippedDepth = 0;
  WGPUDepthStencilState depth = WGPU_DEPTH_STENCIL_STATE_INIT;
  if (recipe.depth) {
    depth.format = wgpu_texture_format(recipe.depth->format);
    depth.depthWriteEnabled = recipe.depth->write ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    depth.depthCompare = wgpu_compare_function(recipe.depth->compare);
    // Always passing, keeping the value and masks of zero together make the stencil part inert, so
    // only depth takes part in the test.
    const WGPUStencilFaceState unused{WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
                                      WGPUStencilOperation_Keep, WGPUStencilOperation_Keep};
    depth.stencilFront = unused;
    depth.stencilBack = unused;
    depth.stencilReadMask = 0;
    depth.stencilWriteMask = 0;
    depth.depthBias = 0;
    depth.depthBiasSlopeScale = 0.0f;
    depth.depthBiasClamp = 0.0f;
    descriptor.depthStencil = &depth;
  }
  descriptor.multisample.count = 1;
  descriptor.multisample.mask = 0xFFFFFFFFu;
  descriptor.multisample.alphaToCoverageEnabled = 0;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  // Without a fragment entry the pipeline has no fragment stage, and the targets prepared above
  // are not used.
  if (recipe.fragment_entry) {
    fragment.module = recipe.module.get();
    fragment.entryPoint = string_view_of(*recipe.fragment_entry);
    // Both stages come from the same module, so they are given the same override constants.
    fragment.constantCount = constants.size();
    fragment.constants = constants.data();
    fragment.targetCount = targets.size();
    fragment.targets = targets.data();
    descriptor.fragment = &fragment;
  }
  return device.library().wgpuDeviceCreateRenderPipeline(device.raw(), &descriptor);
}

WGPUComputePipeline make_compute(const WebGpuDevice& device, const ComputeRecipe& recipe) {
  WGPUComputePipelineDescriptor descriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  descriptor.label = string_view_of(recipe.label);
  descriptor.layout = recipe.layout.get();
  descriptor.compute.module = recipe.module.get();
  descriptor.compute.entryPoint = string_view_of(recipe.entry);
  descriptor.compute.constantCount = 0;
  return device.library().wgpuDeviceCreateComputePipeline(device.raw(), &descriptor);
}

}  // namespace

gpu::GpuResult<WebGpuPipeline::Made> WebGpuDevice::compile_render(
    const std::shared_ptr<const void>& recipe) const {
  // The cast is unchecked, so the recipe must really be a RenderRecipe. settle keeps that true by
  // carrying the render flag together with the recipe it belongs to.
  const auto& r = *static_cast<const RenderRecipe*>(recipe.get());
  auto made = scoped<WebGpuPipeline::Made>(r.label, [&] {
    return WebGpuPipeline::Made(WebGpuPipeline::Render(
        errors_, Handle<WGPURenderPipeline>(shared_library(), make_render(*this, r))));
  });
  if (made.ok()) count_pipeline();
  return made;
}

gpu::GpuResult<WebGpuPipeline::Made> WebGpuDevice::compile_compute(
    const std::shared_ptr<const void>& recipe) const {
  const auto& r = *static_cast<const ComputeRecipe*>(recipe.get());
  auto made = scoped<WebGpuPipeline::Made>(r.label, [&] {
    return WebGpuPipeline::Made(WebGpuPipeline::Compute(
        errors_, Handle<WGPUComputePipeline>(shared_library(), make_compute(*this, r))));
  });
  if (made.ok()) count_pipeline();
  return made;
}

// When pipelines are deferred this compiles nothing and cannot fail; errors appear at the first
// ensure_compiled. Otherwise the recipe is compiled here and its error goes straight to the
// caller.
gpu::GpuResult<WebGpuPipeline> WebGpuDevice::settle(bool render, const std::string& label,
                                                    std::shared_ptr<const void> recipe) const {
  if (defer_pipelines_) {
    auto deferred = std::make_shared<WebGpuPipeline::Deferred>();
    deferred->render = render;
    deferred->label = label;
    // The closure shares ownership of the recipe but holds no device; ensure_compiled passes the
    // device in when it runs the closure.
    deferred->compile = [render, recipe = std::move(recipe)](const WebGpuDevice& device) {
      return render ? device.compile_render(recipe) : device.compile_compute(recipe);
    };
    return WebGpuPipeline(std::move(deferred));
  }
  auto made = render ? compile_render(recipe) : compile_compute(recipe);
  if (!made.ok()) return err(std::move(made).error());
  WebGpuPipeline::Made pipeline = std::move(made).value();
  if (pipeline.index() == 0) return WebGpuPipeline(std::move(std::get<0>(pipeline)));
  return WebGpuPipeline(std::move(std::get<1>(pipeline)));
}

gpu::GpuResult<WebGpuPipeline> WebGpuDevice::create_render_pipeline(
    const RenderPipelineDesc& desc) const {
  auto recipe = std::make_shared<RenderRecipe>();
  recipe->label = desc.label;
  // The layout is made now even if the compilation is deferred, so the bind group layouts in the
  // description are needed only during this call.
  recipe->layout = make_pipeline_layout(*this, desc.label, desc.bind_group_layouts);
  recipe->module = module_reference(*this, desc.module.get());
  recipe->vertex_entry = desc.vertex_entry;
  recipe->targets = desc.targets;
  recipe->constants = desc.constants;
  recipe->fragment_entry = desc.fragment_entry;
  recipe->depth = desc.depth;
  return settle(true, desc.label, std::move(recipe));
}

gpu::GpuResult<WebGpuPipeline> WebGpuDevice::create_compute_pipeline(
    const ComputePipelineDesc& desc) const {
  auto recipe = std::make_shared<ComputeRecipe>();
  recipe->label = desc.label;
  recipe->layout = make_pipeline_layout(*this, desc.label, desc.bind_group_layouts);
  recipe->module = module_reference(*this, desc.module.get());
  recipe->entry = desc.entry;
  return settle(false, desc.label, std::move(recipe));
}

void WebGpuDevice::note_deferred_failure(gpu::GpuError failure) const {
  // The first failure wins, and later ones are dropped until take_deferred_failure empties the
  // slot.
  if (!deferred_failure_) deferred_failure_.emplace(std::move(failure));
}

std::optional<gpu::GpuError> WebGpuDevice::take_deferred_failure() const {
  // Reading also clears, so a noted failure is handed out once.
  return std::exchange(deferred_failure_, std::nullopt);
}

gpu::GpuResult<void> WebGpuDevice::compile_together(
    std::span<const WebGpuPipeline* const> pipelines) const {
  std::vector<const WebGpuPipeline*> waiting;
  for (const WebGpuPipeline* pipeline : pipelines) {
    // Leaves out null entries, pipelines that were never deferred and those already settled either
    // way.
    if (pipeline == nullptr || !pipeline->waiting()) continue;
    // A repeated pipeline would occupy a thread just to wait for its own first task. {A, null, B,
    // A} with A and B waiting becomes {A, B}.
    if (std::find(waiting.begin(), waiting.end(), pipeline) == waiting.end()) {
      waiting.push_back(pipeline);
    }
  }
  if (waiting.empty()) return {};
  // A single pipeline skips the batch, since ensure_compiled below gives it a scope of its own
  // anyway.
  if (waiting.size() > 1) {
    std::vector<std::function<void()>> tasks;
    tasks.reserve(waiting.size());
    for (const WebGpuPipeline* pipeline : waiting) {
      // The result is ignored because within a batch it does not show validation errors; the
      // scope's verdict does.
      tasks.emplace_back([this, pipeline] { (void)pipeline->ensure_compiled(*this); });
    }
    auto clean = create_concurrently(tasks);
    if (!clean.ok()) return err(std::move(clean).error());
    if (clean.value()) return {};
    // Something failed, and one scope around all of them cannot say what:
    // forget what they made and make them again one at a time, each in a
    // scope of its own, so that the failure names its pipeline.
    for (const WebGpuPipeline* pipeline : waiting) {
      // waiting() was true for each of these, which only a deferred pipeline can be, so
      // alternative 2 is present.
      WebGpuPipeline::Deferred& deferred = *std::get<2>(pipeline->pipeline_);
      const std::lock_guard<std::mutex> lock(deferred.mutex);
      // The batch marked these as done without knowing whether they were valid. Left set,
      // ensure_compiled would return that unproven success and compile nothing.
      deferred.done = false;
      deferred.made.reset();
      deferred.failure.reset();
    }
  }
  // The first failure in the order given is the one reported; the others
  // keep theirs for their own first use.
  std::optional<gpu::GpuError> first;
  // Goes on after a failure so that the rest still get compiled. If A compiles and B and C fail in
  // their shaders, B's error is returned and C's stays stored, to be returned by its own
  // ensure_compiled without another compilation.
  for (const WebGpuPipeline* pipeline : waiting) {
    auto compiled = pipeline->ensure_compiled(*this);
    if (!compiled.ok() && !first) first.emplace(std::move(compiled).error());
  }
  if (first) return err(std::move(*first));
  return {};
}

}  // namespace vexora::webgpu
