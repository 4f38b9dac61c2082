// Operations behind optional capabilities: ray queries (never on this
// device) and timestamp queries (when the adapter offers them). The
// ray-tracing calls are given by a recording stand-in, as no implementation
// here has them.
#include <gtest/gtest.h>

#include <vector>

#include "gpu_helpers.hpp"

namespace vexora::webgpu {
namespace {

using testing::check_text;

// Sets the shared device's capability bits for one test and puts the real
// ones back afterwards.
class Capabilities {
 public:
  // The present bits are copied into saved_ in the initialiser list, before the body overrides
  // them. Reading them any later would save the forced bits and make the restore useless.
  Capabilities(WebGpuDevice& device, std::uint32_t bits)
      : device_(device), saved_(device.capabilities()) {
    device_.override_capabilities(bits);
  }
  // Runs on the early return of a failed ASSERT too, so the shared device does not carry forced
  // bits into the next test. The installed calls go as well, since they refer to a Recorded local
  // to the test.
  ~Capabilities() {
    device_.override_capabilities(saved_);
    device_.install_ray_tracing(nullptr);
  }

 private:
  // Held by reference, so the device must outlive the guard.
  WebGpuDevice& device_;
  std::uint32_t saved_;
};

TEST(LavapipeGates, EveryRayQueryOperationIsUnavailable) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  // The expected texts below hold only while the bit is clear, so the test stops here if it is
  // set.
  ASSERT_FALSE(device.has_capability(kCapabilityRayQuery));
  const std::string text = "capability \"ray query\" unavailable";

  auto blas = device.create_blas({std::vector<AabbGeometry>{{4, 1}}, "boxes", 0, 0});
  ASSERT_FALSE(blas.ok());
  EXPECT_EQ(blas.error().text(), text);
  auto tlas = device.create_tlas({"scene", 1, 0, 0});
  ASSERT_FALSE(tlas.ok());
  EXPECT_EQ(tlas.error().text(), text);
  // create_tlas has just been refused, so a structure with one slot is built by hand around a null
  // pointer. With a slot present, the refusal below can be put down to the capability and not to
  // the slot index.
  WebGpuTlas unmade(nullptr, 1);
  auto instance = device.set_tlas_instance(unmade, TlasInstance{});
  ASSERT_FALSE(instance.ok());
  EXPECT_EQ(instance.error().text(), text);
  // A refused call must leave the structure's bookkeeping as it was.
  EXPECT_EQ(unmade.modified(), 0u);
  WebGpuBindGroupLayout layout = device.create_bind_group_layout({"group3: rays", {}});
  auto group = device.create_ray_query_bind_group({"rays", layout, {}, {{unmade, 0}}});
  ASSERT_FALSE(group.ok());
  EXPECT_EQ(group.error().text(), text);
  // The refusals come back as results. None of them may also leave an error pending on the shared
  // device.
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipeGates, TopLevelInstancesAreLimitedToTheRequestedZero) {
  auto& opened = testing::device();
  // The override changes what the wrapper believes about the device, while the limit checked next
  // stays at zero.
  Capabilities forced(opened.device, opened.device.capabilities() | kCapabilityRayQuery);
  EXPECT_EQ(opened.device.max_tlas_instances(), 0u);
  // One instance is asked for and zero are allowed, so 1 > 0 is refused with the label and the
  // limit in the text. This test installs no ray-tracing calls, so the limit has to be checked
  // before they are needed.
  auto tlas = opened.device.create_tlas({"t", 1, 0, 0});
  ASSERT_FALSE(tlas.ok());
  EXPECT_EQ(tlas.error().text(), "resource \"t\" exceeds device limit 0");
}

TEST(LavapipeGates, TimestampSetHasTwoQueriesAndAnEndOnlyPassIsValid) {
  auto& opened = testing::device();
  WebGpuDevice& device = opened.device;
  // The shared device may lack the capability, which is a property of the adapter and no failure.
  if (!device.has_capability(kCapabilityTimestampQuery)) {
    GTEST_SKIP() << "the adapter offers no timestamp queries";
  }
  auto set = device.create_timestamp_query_set();
  ASSERT_TRUE(set.ok()) << set.error().text();
  // The count and type are asked of the library itself, not of the wrapper, so they describe the
  // set really made.
  EXPECT_EQ(device.library().wgpuQuerySetGetCount(set.value().raw()), 2u);
  EXPECT_EQ(device.library().wgpuQuerySetGetType(set.value().raw()), WGPUQueryType_Timestamp);

  // No beginning index, and the end goes to query 1.
  const TimestampWrites end_only{set.value(), std::nullopt, 1};
  const WGPUPassTimestampWrites mapped = wgpu_timestamp_writes(end_only);
  EXPECT_EQ(mapped.querySet, set.value().raw());
  // An absent index has to become the undefined marker. Mapped to 0 it would name a real query,
  // and the pass would write its beginning there.
  EXPECT_EQ(mapped.beginningOfPassWriteIndex, WGPU_QUERY_SET_INDEX_UNDEFINED);
  EXPECT_EQ(mapped.endOfPassWriteIndex, 1u);

  WebGpuTexture colour =
      testing::make_texture(device, TextureDesc{"timed", 1, 1, 1, TextureUsage::RENDER_ATTACHMENT,
                                                index_of(TextureFormat::Rgba8Unorm), 0});
  WebGpuTextureView view = device.create_texture_view(colour);
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  {
    // The braces end this pass before the next one begins, as an encoder stays locked while a pass
    // is open. The pass records no work: beginning and ending it is enough to use the timestamp
    // writes.
    WebGpuComputePass pass = encoder.begin_compute_pass({"timed compute", end_only});
  }
  {
    // Here both indices are given, so the two shapes of TimestampWrites go through one submission.
    WebGpuRenderPass pass = encoder.begin_render_pass(
        {"timed render", {{view, Load{}}}, std::nullopt, TimestampWrites{set.value(), 0, 1}});
  }
  opened.queue.submit(std::move(encoder));
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipeGates, TimestampsNeedTheirCapabilityBit) {
  auto& opened = testing::device();
  // Clearing the bit works on any adapter: where it was never set, the mask changes nothing. So
  // this test needs no skip.
  Capabilities cleared(opened.device, opened.device.capabilities() & ~kCapabilityTimestampQuery);
  auto set = opened.device.create_timestamp_query_set();
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().text(), "capability \"timestamp queries\" unavailable");
}

// What the operations hand to the ray-tracing calls.
struct Recorded {
  // Copies of the descriptors, one for each create_blas call in order.
  std::vector<BlasDescriptor> blas;
  // The label is copied into a string of its own, so it can be compared after the call whatever
  // becomes of the descriptor's label. Its index matches that in blas.
  std::vector<std::string> blas_labels;
  std::vector<TlasDescriptor> tlas;
  // Entry count of each bind group call. The same index in structures gives that call's
  // acceleration structures.
  std::vector<std::size_t> ordinary_entries;
  std::vector<std::vector<TlasBinding>> structures;
  // Goes up once when the last holder of a recorded structure lets go.
  int released = 0;
};

// The lambdas and the deleters of the structures they make hold a reference to recorded. It must
// therefore outlive every structure made, which the tests ensure by declaring it before their
// results.
std::shared_ptr<const RayTracingCalls> recording_calls(Recorded& recorded) {
  auto calls = std::make_shared<RayTracingCalls>();
  // Each call gives a new shared owner of the same static int. The address is only a non-null
  // token, so the deleter counts the release and frees nothing. As each owner has its own count,
  // structures are released separately despite the equal address.
  auto structure = [&recorded] {
    static int token = 0;
    return RawAccelerationStructure(&token, [&recorded](void*) { ++recorded.released; });
  };
  // structure is captured by value because it is a local of recording_calls and would be gone when
  // the call is made. The handle 77 is a mark that the test looks for in the result.
  calls->create_blas = [&recorded, structure](WGPUDevice, const BlasDescriptor& descriptor) {
    recorded.blas.push_back(descriptor);
    recorded.blas_labels.emplace_back(descriptor.label);
    return CreatedBlas{structure(), 77};
  };
  calls->create_tlas = [&recorded, structure](WGPUDevice, const TlasDescriptor& descriptor) {
    recorded.tlas.push_back(descriptor);
    return structure();
  };
  // The spans only view the caller's data, so the bindings are copied out. The null group returned
  // means that the tests can check the arguments and ok(), but not use the group.
  calls->create_bind_group = [&recorded](WGPUDevice, WGPUBindGroupLayout, WGPUStringView,
                                         std::span<const WGPUBindGroupEntry> entries,
                                         std::span<const TlasBinding> structures) {
    recorded.ordinary_entries.push_back(entries.size());
    recorded.structures.emplace_back(structures.begin(), structures.end());
    return static_cast<WGPUBindGroup>(nullptr);
  };
  return calls;
}

TEST(RayTracingLayer, BlasSizesAndFlagsAreTranslated) {
  auto& opened = testing::device();
  Capabilities forced(opened.device, opened.device.capabilities() | kCapabilityRayQuery);
  Recorded recorded;
  opened.device.install_ray_tracing(recording_calls(recorded));

  // The first number picks the index format: 0 gives Uint16, 1 gives Uint32 and 2 gives no
  // indices. The last becomes a boolean, so 3 counts as true just as 1 does.
  auto blas = opened.device.create_blas(
      {std::vector<TriangleGeometry>{{0, 30, 12, 1}, {1, 6, 4, 0}, {2, 99, 9, 3}}, "mesh", 1,
       AccelerationFlags::ALLOW_UPDATE | AccelerationFlags::LOW_MEMORY});
  ASSERT_TRUE(blas.ok()) << blas.error().text();
  EXPECT_EQ(blas.value().handle(), 77u);
  ASSERT_EQ(recorded.blas.size(), 1u);
  const BlasDescriptor& descriptor = recorded.blas[0];
  EXPECT_EQ(recorded.blas_labels[0], "mesh");
  EXPECT_EQ(descriptor.update_mode, 1u);
  EXPECT_EQ(descriptor.flags, BuildFlags::ALLOW_UPDATE | BuildFlags::LOW_MEMORY);
  // In the third geometry the index count 99 is dropped, because without an index format a count
  // has no meaning. The 9 still arrives beside the vertex format.
  const std::vector<GeometrySizes> expected = {
      TriangleSizes{WGPUVertexFormat_Float32x3, 12, WGPUIndexFormat_Uint16, 30, true},
      TriangleSizes{WGPUVertexFormat_Float32x3, 4, WGPUIndexFormat_Uint32, 6, false},
      TriangleSizes{WGPUVertexFormat_Float32x3, 9, std::nullopt, std::nullopt, true},
  };
  EXPECT_EQ(descriptor.sizes, expected);

  EXPECT_EQ(geometry_sizes({std::vector<AabbGeometry>{{5, 1}, {2, 0}}, "boxes", 0, 0}),
            (std::vector<GeometrySizes>{AabbSizes{5, true}, AabbSizes{2, false}}));
  // All eight low bits are set, yet exactly the four named flags come out: bits without a
  // counterpart are dropped, not passed on.
  EXPECT_EQ(build_flags(0xFF), BuildFlags::ALLOW_UPDATE | BuildFlags::PREFER_FAST_TRACE |
                                   BuildFlags::PREFER_FAST_BUILD | BuildFlags::LOW_MEMORY);
}

TEST(RayTracingLayer, InstanceSlotChecksAndReferences) {
  auto& opened = testing::device();
  Capabilities forced(opened.device, opened.device.capabilities() | kCapabilityRayQuery);
  Recorded recorded;
  opened.device.install_ray_tracing(recording_calls(recorded));
  const WebGpuDevice& device = opened.device;

  // No instances are allowed, so the only structure this device can make has
  // no slots.
  auto empty = device.create_tlas({"empty", 0, AccelerationFlags::PREFER_FAST_TRACE, 0});
  // Zero slots asked for against a limit of zero is the boundary case, and it passes.
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  ASSERT_EQ(recorded.tlas.size(), 1u);
  EXPECT_EQ(recorded.tlas[0].flags, BuildFlags::PREFER_FAST_TRACE);
  auto blas = device.create_blas({std::vector<AabbGeometry>{{1, 1}}, "box", 0, 0});
  ASSERT_TRUE(blas.ok());
  // The instance is otherwise valid, but even index 0 lies outside a structure with no slots.
  auto no_slot = device.set_tlas_instance(empty.value(), TlasInstance{&blas.value(), {}, 1, 0xFF});
  ASSERT_FALSE(no_slot.ok());
  EXPECT_EQ(no_slot.error().text(), "resource \"TLAS instance index\" exceeds device limit 0");

  WebGpuTlas one(nullptr, 1);  // as an implementation allowing one instance would make it
  // 16777216 is 2^24, one more than fits in 24 bits. The check comes before the write, so the slot
  // stays empty and modified() stays 0.
  auto too_big = device.set_tlas_instance(one, TlasInstance{&blas.value(), {}, 16777216, 0});
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().text(), "resource \"TLAS custom data\" exceeds device limit 16777215");
  EXPECT_EQ(one.modified(), 0u);
  EXPECT_FALSE(one.slots()[0].has_value());

  // The largest value, 2^24 - 1, is accepted.
  ASSERT_TRUE(device.set_tlas_instance(one, TlasInstance{&blas.value(), {}, 16777215, 3}).ok());
  ASSERT_TRUE(one.slots()[0].has_value());
  EXPECT_EQ(one.slots()[0]->custom_data, 16777215u);
  EXPECT_EQ(one.slots()[0]->mask, 3u);
  EXPECT_EQ(one.modified(), 1u);
  EXPECT_EQ(one.slots()[0]->blas.use_count(), 2);  // held by the slot too

  // Clearing takes no custom data check and lets go of the structure.
  ASSERT_TRUE(device.set_tlas_instance(one, TlasInstance{nullptr, {}, 0xFFFFFFFFu, 0}).ok());
  EXPECT_FALSE(one.slots()[0].has_value());
  EXPECT_EQ(blas.value().structure().use_count(), 1);
  // Still 1 after a second successful call, so modified() is not a count of calls.
  EXPECT_EQ(one.modified(), 1u);
  EXPECT_EQ(recorded.released, 0);
  // Overwriting the result drops the last owner, as the slot was cleared above. The structure held
  // by empty has an owner of its own and is not counted.
  blas = gpu::GpuResult<WebGpuBlas>(WebGpuBlas(nullptr, 0));
  EXPECT_EQ(recorded.released, 1);  // the structure is released with its last holder
}

TEST(RayTracingLayer, BindGroupPutsStructuresAfterTheOrdinaryEntries) {
  auto& opened = testing::device();
  Capabilities forced(opened.device, opened.device.capabilities() | kCapabilityRayQuery);
  Recorded recorded;
  opened.device.install_ray_tracing(recording_calls(recorded));
  const WebGpuDevice& device = opened.device;
  WebGpuBindGroupLayout layout = device.create_bind_group_layout({"group3: rays", {}});
  // Any non-null shared pointer will do, as the recorded call only stores it for comparison.
  // Having no slots does not prevent binding.
  WebGpuTlas tlas(std::make_shared<int>(5), 0);

  auto only = device.create_ray_query_bind_group({"rays", layout, {}, {{tlas, 4}}});
  ASSERT_TRUE(only.ok());
  ASSERT_EQ(recorded.structures.size(), 1u);
  EXPECT_EQ(recorded.ordinary_entries[0], 0u);
  ASSERT_EQ(recorded.structures[0].size(), 1u);
  // The binding number given by the caller is kept; structures are not renumbered from 0.
  EXPECT_EQ(recorded.structures[0][0].binding, 4u);
  EXPECT_EQ(recorded.structures[0][0].structure, tlas.raw());

  WebGpuBuffer uniforms = testing::make_buffer(device, 64, BufferUsage::UNIFORM);
  // Two buffers and two structures are split into separate lists. This is the second call, so its
  // record is at index 1, with bindings 2 and 3 in the order given.
  auto mixed = device.create_ray_query_bind_group(
      {"rays",
       layout,
       {{0, BufferBinding{uniforms}}, {1, BufferRangeBinding{uniforms, 0, 16}}},
       {{tlas, 2}, {tlas, 3}}});
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(recorded.ordinary_entries[1], 2u);
  ASSERT_EQ(recorded.structures[1].size(), 2u);
  EXPECT_EQ(recorded.structures[1][1].binding, 3u);
}

}  // namespace
}  // namespace vexora::webgpu
