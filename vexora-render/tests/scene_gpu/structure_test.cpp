/*
 * Checks how a structure's GPU state follows its inputs from one image to the next: trajectory
 * frames and their interpolation, the model transform with pick tokens, and the placement
 * hierarchy. Most tests fill a StructureSyncInputs, pass it to sync through a queue that notes the
 * writes and forwards them to the real device, then examine the records, the returned change flag
 * and binding_counter. The order of syncs matters, since a change writes the old value as
 * "previous" and the following sync may write once more to catch up. Pending interpolation is
 * cleared by record_trajectories, or by hand where a test records no compute pass.
 */
#include "vexora/render/scene_gpu/structure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "gpu_test_support.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render::structure_test {
namespace {

using webgpu::WebGpuBindGroupLayout;
using webgpu::WebGpuBuffer;
using webgpu::WebGpuDevice;
using webgpu::WebGpuQueue;
using webgpu::testing::check_text;
using webgpu::testing::device;
using webgpu::testing::make_module;
using webgpu::testing::read_storage_buffer;
using webgpu::testing::read_uniform_buffer;

using Structure = GpuStructure<WebGpuDevice>;

// Keeps every write's size and, for 16- and 240-byte writes, its bytes.
struct RecordingQueue {
  WebGpuQueue& queue;
  std::vector<TrajectoryUniforms> uniforms;
  std::vector<ModelUniforms> models;
  std::vector<std::size_t> sizes;
  // Records are told apart by size alone, so a test's other uploads must not be 16 or 240 bytes
  // long. Frames take 12 bytes an atom: 10 atoms give 120, but 20 atoms would give 240 and be
  // stored as model records.
  void write_buffer(const WebGpuBuffer& buffer, std::uint64_t offset,
                    std::span<const std::byte> bytes) {
    sizes.push_back(bytes.size());
    if (bytes.size() == sizeof(TrajectoryUniforms)) {
      TrajectoryUniforms u;
      // Copied with memcpy because a byte span promises no alignment for the record type.
      std::memcpy(&u, bytes.data(), sizeof(u));
      uniforms.push_back(u);
    } else if (bytes.size() == sizeof(ModelUniforms)) {
      ModelUniforms m;
      std::memcpy(&m, bytes.data(), sizeof(m));
      models.push_back(m);
    }
    // Forwarding keeps the buffers real, so tests can read them back and the device can validate
    // the writes.
    queue.write_buffer(buffer, offset, bytes);
  }
  void clear() {
    uniforms.clear();
    models.clear();
    sizes.clear();
  }
};

// Finds the layout by label, so the table's order may change. make_layout is given a number
// counted from one, which leaves 0 to mean that the label was not found. The static keeps one
// layout for all the tests that use it.
const WebGpuBindGroupLayout& trajectory_layout() {
  static const WebGpuBindGroupLayout layout = [] {
    const auto& all = scene_layouts();
    std::size_t number = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].label == "trajectory interpolation") number = i + 1;
    }
    EXPECT_NE(number, 0u);
    return init_detail::make_layout(device().device, number, nullptr);
  }();
  return layout;
}

// Takes the positions by value and moves them into shared, immutable storage, so copies of the
// frame refer to the same vector.
core::TrajectoryFrame frame(std::vector<math::Vec3> positions, std::uint64_t index, float time) {
  core::TrajectoryFrame f;
  f.positions = std::make_shared<const std::vector<math::Vec3>>(std::move(positions));
  f.index = index;
  f.time = time;
  return f;
}

struct Trajectory {
  core::TrajectoryFrame start;
  core::TrajectoryFrame end;
  std::optional<core::TrajectorySegment> segment;

  // Start and end follow different curves with fractional values, so an interpolated coordinate
  // usually needs rounding, which the bit-for-bit test depends on. The frames lie at times 0 and
  // 1, so the time given to at() is also the alpha.
  Trajectory(std::size_t atoms) {
    std::vector<math::Vec3> a(atoms), b(atoms);
    for (std::size_t i = 0; i < atoms; ++i) {
      const float f = static_cast<float>(i);
      a[i] = {f * 0.37f - 11.0f, std::sin(f) * 3.0f, 1.0f / (f + 1.0f)};
      b[i] = {f * 0.41f + 2.5f, std::cos(f) * 7.0f, -f * 0.013f};
    }
    start = frame(std::move(a), 0, 0.0f);
    end = frame(std::move(b), 1, 1.0f);
    at(0.25f);
  }
  void at(float time) {
    auto made = core::TrajectorySegment::make(start, end, time);
    EXPECT_TRUE(made.ok());
    // Replaces the segment inside the optional, so inputs made before this call point at the new
    // segment too.
    segment.emplace(std::move(made).value());
  }
  StructureSyncInputs inputs(const std::array<float, 16>& model = math::Mat4{}.c) const {
    StructureSyncInputs in;
    in.model = model;
    // Points into this object: the Trajectory must outlive the inputs and must not be moved while
    // they are in use.
    in.trajectory = &*segment;
    in.frame_revisions = {1, 2};
    return in;
  }
};

// The result tells whether the sync changed anything. A failed sync also gives false, but the
// expectation has reported it by then. The last argument leaves acceleration off, so no hierarchy
// is uploaded through this helper.
bool sync(Structure& s, RecordingQueue& queue, const StructureSyncInputs& in) {
  auto result = s.sync(device().device, queue, in, trajectory_layout(), false);
  EXPECT_TRUE(result.ok()) << result.error().text();
  return result.ok() && result.value();
}

TEST(TrajectoryDispatch, RowsOfAtMost65535Workgroups) {
  struct Case {
    std::uint32_t atoms;
    TrajectoryDispatch groups;
  };
  // Each atom has three coordinates and a workgroup handles 64. For 30,000 atoms, 90,000 / 64
  // rounds up to 1,407 groups in one row. For 30 million, 1,406,250 groups exceed 65,535, so they
  // are spread over 22 rows of 63,921, rounded up. No atoms gives no groups at all.
  const Case cases[] = {
      {0, {0, 0, 1}},
      {1, {1, 1, 1}},
      {30'000, {1'407, 1, 1}},
      {30'000'000, {63'921, 22, 1}},
      {0xFFFFFFFFu, {65'515, 3'073, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trajectory_dispatch(c.atoms), c.groups) << c.atoms;
  }
  // Enough invocations for every coordinate, never a dimension over the limit.
  const auto big = trajectory_dispatch(0xFFFFFFFFu);
  // Both sides are computed in 64 bits, because three times the largest atom count is
  // 12,884,901,885 and would wrap in 32.
  EXPECT_GE(std::uint64_t{big.x} * big.y * 64, 3ull * 0xFFFFFFFFu);
}

TEST(GpuStructure, FrameBuffersArePowersOfTwoFromTheAtomCount) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  // At 12 bytes an atom, 1000 atoms need 12,000 bytes and get 16,384. Ten atoms need 120 and get
  // 256, not 128, so there is a smallest size as well.
  for (const auto& [atoms, size] : {std::pair<std::size_t, std::uint64_t>{1000, 16384},
                                    {10, 256}}) {
    Structure s;
    Trajectory t(atoms);
    EXPECT_TRUE(sync(s, queue, t.inputs()));
    EXPECT_EQ(s.frame_capacity, size);
    for (const auto* buffer : {&s.frame_start, &s.frame_end, &s.interpolated,
                               &s.previous_interpolated}) {
      // ASSERT stops the test before an empty optional is dereferenced on the next line.
      ASSERT_TRUE(buffer->has_value());
      EXPECT_EQ((*buffer)->size(), size) << atoms;
    }
    EXPECT_TRUE(s.trajectory_bind_group.has_value());
    EXPECT_TRUE(s.interpolation_pending);
    // New structure 1, model buffer made, trajectory new.
    EXPECT_EQ(s.binding_counter, 3u);
  }
  EXPECT_EQ(check_text(opened.device), "ok");
}

// Follows previous_alpha, which lets the shader produce the last image's positions beside the
// current ones. It must lag one image behind a change and then catch up, or a structure at rest
// would seem to keep moving.
TEST(GpuStructure, AlphaChangeWritesPreviousThenOneCatchUp) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  Structure s;
  Trajectory t(10);
  sync(s, queue, t.inputs());
  ASSERT_EQ(queue.uniforms.size(), 1u);
  // The first image has no predecessor, so previous equals the current alpha of 0.25 and no motion
  // appears.
  EXPECT_EQ(queue.uniforms[0].previous_alpha, 0.25f);
  // Stands in for record_trajectories, which clears the flag when it records the pass. Without
  // this, the later checks could not tell a newly raised flag from an old one.
  s.interpolation_pending = false;

  t.at(0.5f);
  queue.clear();
  EXPECT_TRUE(sync(s, queue, t.inputs()));
  ASSERT_EQ(queue.uniforms.size(), 1u);
  EXPECT_EQ(queue.uniforms[0].alpha, 0.5f);
  EXPECT_EQ(queue.uniforms[0].previous_alpha, 0.25f);
  EXPECT_EQ(queue.uniforms[0].count, 10u);
  EXPECT_EQ(queue.uniforms[0].padding, 0u);
  EXPECT_TRUE(s.interpolation_pending);
  s.interpolation_pending = false;

  queue.clear();
  // Alpha is unchanged, yet one more write is due: the record still says 0.25 to 0.5 and has to
  // become 0.5 to 0.5. The sync after this one then has nothing to write.
  EXPECT_TRUE(sync(s, queue, t.inputs()));
  ASSERT_EQ(queue.uniforms.size(), 1u);
  EXPECT_EQ(queue.uniforms[0].alpha, 0.5f);
  EXPECT_EQ(queue.uniforms[0].previous_alpha, 0.5f);
  s.interpolation_pending = false;

  queue.clear();
  EXPECT_FALSE(sync(s, queue, t.inputs()));
  EXPECT_TRUE(queue.sizes.empty());
  EXPECT_FALSE(s.interpolation_pending);

  // New frames: uploaded again, and previous = alpha (no catch-up due).
  Trajectory other(10);
  // These frames match the first ones in index, revisions and position values, but live in new
  // vectors. The test still expects an upload, so equal numbers alone must not make a trajectory
  // count as the old one.
  other.at(0.75f);
  queue.clear();
  EXPECT_TRUE(sync(s, queue, other.inputs()));
  ASSERT_EQ(queue.uniforms.size(), 1u);
  EXPECT_EQ(queue.uniforms[0].previous_alpha, 0.75f);
  EXPECT_FALSE(s.previous_pending);
  // 120 bytes is one frame of ten atoms at 12 bytes each; two such writes are the start and end
  // frames.
  EXPECT_EQ(std::count(queue.sizes.begin(), queue.sizes.end(), 120u), 2);
  EXPECT_EQ(check_text(opened.device), "ok");
}

TEST(GpuStructure, LosingTheTrajectoryRaisesTheBindingCounterOnce) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  Structure s;
  Trajectory t(10);
  sync(s, queue, t.inputs());
  const auto counter = s.binding_counter;
  StructureSyncInputs none;
  // The same identity matrix that inputs() uses by default, so the transform needs no rewrite and
  // the missing trajectory is the sole change.
  none.model = math::Mat4{}.c;
  EXPECT_TRUE(sync(s, queue, none));
  EXPECT_EQ(s.binding_counter, counter + 1);
  EXPECT_FALSE(s.has_trajectory);
  EXPECT_FALSE(s.interpolation_pending);
  EXPECT_FALSE(sync(s, queue, none));
  EXPECT_EQ(s.binding_counter, counter + 1);
  // Back again: the buffers fit, so only the new trajectory counts.
  EXPECT_TRUE(sync(s, queue, t.inputs()));
  EXPECT_EQ(s.binding_counter, counter + 2);
}

// Runs the real compute shader and compares its output with the same arithmetic on the host, for
// the current and the previous positions.
TEST(GpuStructure, InterpolationMatchesHostFmaBitForBit) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  auto module = make_module(opened.device, std::string(kTrajectoryInterpolationWgsl));
  auto pipeline = opened.device.create_compute_pipeline(
      {"trajectory interpolation", {&trajectory_layout()}, module, "interpolate_trajectory"});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();

  constexpr std::size_t kAtoms = 1000;
  // record_trajectories works on a range of structures, so even one has to sit in a container.
  std::vector<Structure> structures(1);
  Trajectory t(kAtoms);
  sync(structures[0], queue, t.inputs());
  t.at(0.625f);
  // No pass is recorded between the two syncs. The single pass below therefore has to produce both
  // results, from the uniforms and frames of the last sync.
  sync(structures[0], queue, t.inputs());  // alpha 0.625, previous 0.25

  auto encoder = opened.device.create_command_encoder();
  EXPECT_TRUE(record_trajectories<WebGpuDevice>(structures, encoder, pipeline.value(),
                                                std::optional<webgpu::TimestampWrites>{}));
  EXPECT_FALSE(structures[0].interpolation_pending);
  opened.queue.submit(std::move(encoder));
  auto again = opened.device.create_command_encoder();
  // Nothing is pending after the first recording, so this one must report that it recorded no
  // work. Its encoder is never submitted.
  EXPECT_FALSE(record_trajectories<WebGpuDevice>(structures, again, pipeline.value(),
                                                 std::optional<webgpu::TimestampWrites>{}));

  const auto out = read_storage_buffer(opened, *structures[0].interpolated, kAtoms * 12);
  const auto previous =
      read_storage_buffer(opened, *structures[0].previous_interpolated, kAtoms * 12);
  // Reads the positions as a flat run of floats, which requires Vec3 to be exactly three packed
  // floats, as the 12-byte step of the GPU buffers does.
  const auto* start = reinterpret_cast<const float*>(t.start.positions->data());
  const auto* end = reinterpret_cast<const float*>(t.end.positions->data());
  // WGSL lets fma round once (fused) or twice (multiply, then add); lavapipe
  // rounds twice. Every coordinate must equal the host's result of one of
  // the two, and the same one throughout.
  auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  std::size_t fused = 0;
  std::size_t unfused = 0;
  for (std::size_t i = 0; i < kAtoms * 3; ++i) {
    const float delta = end[i] - start[i];
    for (const auto& [bytes, alpha] : {std::pair{&out, 0.625f}, std::pair{&previous, 0.25f}}) {
      float got = 0;
      std::memcpy(&got, bytes->data() + i * 4, 4);
      // Comparing bits leaves no tolerance and tells 0 from -0. A value on which both formulas
      // agree counts for both.
      fused += bits(got) == bits(std::fma(delta, alpha, start[i]));
      unfused += bits(got) == bits(delta * alpha + start[i]);  // contraction is off
    }
  }
  // 1000 atoms with three coordinates in two buffers make 6000 values. One of the counters has to
  // reach that number; a mix of the two roundings fails.
  const std::size_t values = kAtoms * 6;
  EXPECT_TRUE(fused == values || unfused == values) << fused << " fused, " << unfused
                                                    << " unfused of " << values;
  EXPECT_EQ(check_text(opened.device), "ok");
}

std::array<float, 16> translated(float x) { return math::Mat4::translation({x, 2.0f, -3.0f}).c; }

TEST(GpuStructure, MovingWritesOldTransformOnceThenCatchesUp) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  Structure s;
  StructureSyncInputs in;
  in.model = translated(1.0f);
  EXPECT_TRUE(sync(s, queue, in));
  ASSERT_EQ(queue.models.size(), 1u);
  // On first upload the previous transform equals the current one, so a new structure shows no
  // motion.
  EXPECT_EQ(queue.models[0].previous_model_to_world, in.model);
  // The counter starts at 1 and the new model buffer adds 1. There is no trajectory here to add
  // more.
  EXPECT_EQ(s.binding_counter, 2u);

  const auto old = in.model;
  in.model = translated(5.0f);
  queue.clear();
  EXPECT_TRUE(sync(s, queue, in));
  ASSERT_EQ(queue.models.size(), 1u);
  EXPECT_EQ(queue.models[0].model_to_world, in.model);
  EXPECT_EQ(queue.models[0].previous_model_to_world, old);
  // Element 12 is the x translation of a column-major matrix, so the inverse of a move by 5 holds
  // -5 there.
  EXPECT_EQ(queue.models[0].world_to_model[12], -5.0f);

  queue.clear();
  EXPECT_TRUE(sync(s, queue, in));
  // The structure has stopped, so one further write sets previous to the current transform. The
  // sync after it writes nothing.
  ASSERT_EQ(queue.models.size(), 1u);
  EXPECT_EQ(queue.models[0].previous_model_to_world, in.model);

  queue.clear();
  EXPECT_FALSE(sync(s, queue, in));
  EXPECT_TRUE(queue.sizes.empty());

  // The GPU holds the last record.
  const auto back = read_uniform_buffer(opened, *s.model_transform, 240);
  ModelUniforms stored;
  std::memcpy(&stored, back.data(), sizeof(stored));
  EXPECT_EQ(stored.previous_model_to_world, in.model);
  EXPECT_EQ(stored.pick_pages_c,
            (std::array<std::uint32_t, 4>{kEmptyPickToken, kEmptyPickToken, kEmptyPickToken,
                                          kEmptyPickToken}));
  // Three writes went into the same buffer. Changed contents don't raise the counter; a replaced
  // buffer would.
  EXPECT_EQ(s.binding_counter, 2u);
  EXPECT_EQ(check_text(opened.device), "ok");
}

TEST(GpuStructure, ChangedPageTokenRewritesRecordWithPreviousCurrent) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  Structure s;
  StructureSyncInputs in;
  in.model = translated(1.0f);
  sync(s, queue, in);
  auto tokens = s.page_tokens;
  // Setting the tokens the structure already holds is no change and must not cause a rewrite.
  EXPECT_FALSE(s.set_page_tokens(tokens));
  queue.clear();
  EXPECT_FALSE(sync(s, queue, in));

  // Tokens are packed four to a vector: index 0 lands in pick_pages_a[0], and index 8, being 2 * 4
  // + 0, in pick_pages_c[0].
  tokens[0] = 7;
  tokens[8] = 3;
  EXPECT_TRUE(s.set_page_tokens(tokens));
  queue.clear();
  EXPECT_TRUE(sync(s, queue, in));
  ASSERT_EQ(queue.models.size(), 1u);
  EXPECT_EQ(queue.models[0].previous_model_to_world, in.model);
  EXPECT_EQ(queue.models[0].pick_pages_a[0], 7u);
  EXPECT_EQ(queue.models[0].pick_pages_a[1], kEmptyPickToken);
  EXPECT_EQ(queue.models[0].pick_pages_c[0], 3u);
  queue.clear();
  // The rewrite already carried previous equal to current, so unlike a move it leaves no catch-up
  // write behind.
  EXPECT_FALSE(sync(s, queue, in));
}

TEST(InverseMatrix, UndoesRotationScaleAndTranslation) {
  // Column-major: a rotation about z scaled by 2, then translated.
  const std::array<float, 16> m{0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 4, -6, 8, 1};
  const auto inv = inverse_matrix(m);
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      // Entry (row, column) of m times its inverse, with both matrices indexed as column * 4 +
      // row. The product should be the identity.
      for (int k = 0; k < 4; ++k) sum += m[k * 4 + row] * inv[column * 4 + k];
      EXPECT_NEAR(sum, row == column ? 1.0f : 0.0f, 1e-6f) << row << "," << column;
    }
  }
}

}  // namespace
}  // namespace vexora::render::structure_test

namespace vexora::render::structure_test {
namespace {

// Three nodes of 32 bytes with differing bounds and packed values, so a misplaced or dropped node
// shows in a byte comparison. The contents serve to check the upload and are not traversed.
math::Bvh small_hierarchy() {
  math::Bvh bvh;
  bvh.nodes.resize(3);
  for (std::size_t i = 0; i < 3; ++i) {
    bvh.nodes[i].min[0] = static_cast<float>(i);
    bvh.nodes[i].max[0] = static_cast<float>(i) + 1.0f;
    bvh.nodes[i].packed = static_cast<std::uint32_t>(i * 5);
  }
  bvh.indices = {0, 1};
  bvh.escapes = {0xFFFFFFFFu, 2, 0xFFFFFFFFu};
  return bvh;
}

TEST(GpuStructure, PlacementHierarchyFollowsFlagAndRevision) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  Structure s;
  Trajectory t(10);
  const math::Bvh bvh = small_hierarchy();
  auto in = t.inputs();
  in.hierarchy = &bvh;
  in.hierarchy_revision = 4;
  // Like sync() above, but with the acceleration flag as a parameter. It captures the inputs by
  // reference, so changes to in.hierarchy_revision take effect on the next call.
  auto run = [&](bool acceleration) {
    auto result = s.sync(opened.device, queue, in, trajectory_layout(), acceleration);
    EXPECT_TRUE(result.ok()) << result.error().text();
    return result.ok() && result.value();
  };
  EXPECT_TRUE(run(true));
  // 1, + model buffer, + new trajectory, + hierarchy.
  EXPECT_EQ(s.binding_counter, 4u);
  ASSERT_TRUE(s.bvh_nodes.has_value());
  EXPECT_EQ(s.bvh_nodes_capacity, 256u);
  EXPECT_EQ(s.placement_bvh, std::optional<std::uint64_t>(4));
  const auto nodes = read_storage_buffer(opened, *s.bvh_nodes, 96);
  EXPECT_EQ(std::memcmp(nodes.data(), bvh.nodes.data(), 96), 0);
  ASSERT_TRUE(s.bvh_indices.buffer().has_value());
  // Indices and escapes share one buffer, the two indices first and the three escapes after them:
  // five words, 20 bytes.
  EXPECT_EQ(testing::words(read_storage_buffer(opened, *s.bvh_indices.buffer(), 20)),
            (std::vector<std::uint32_t>{0, 1, 0xFFFFFFFFu, 2, 0xFFFFFFFFu}));

  EXPECT_FALSE(run(true));  // same revision, nothing else changed
  EXPECT_EQ(s.binding_counter, 4u);
  in.hierarchy_revision = 5;
  // The hierarchy is the same object with the same contents. The new revision number alone makes
  // the sync count it as changed, so a caller that edits a hierarchy has to raise its revision.
  EXPECT_TRUE(run(true));
  EXPECT_EQ(s.binding_counter, 5u);

  EXPECT_TRUE(run(false));  // flag cleared: dropped
  EXPECT_FALSE(s.bvh_nodes.has_value());
  EXPECT_FALSE(s.bvh_indices.buffer().has_value());
  EXPECT_EQ(s.bvh_nodes_capacity, 0u);
  // Dropping the buffers counts as a binding change once; repeating the sync with the flag still
  // clear adds nothing.
  EXPECT_EQ(s.binding_counter, 6u);
  EXPECT_FALSE(run(false));
  EXPECT_EQ(s.binding_counter, 6u);
  EXPECT_EQ(check_text(opened.device), "ok");
}

TEST(GpuStructure, HierarchyBeyondTheDeviceLimitFails) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  // Lowers the storage buffer limit to 64 bytes and passes the per-stage count through unchanged,
  // so size is the one limit the test tightens.
  testing::StorageLimitGuard guard(opened.device, 64,
                                   opened.device.max_storage_buffers_per_shader_stage());
  Structure s;
  Trajectory t(2);
  const math::Bvh bvh = small_hierarchy();  // 96 bytes of nodes
  auto in = t.inputs();
  in.hierarchy = &bvh;
  // Calls sync directly, because the helper treats an error as a test failure.
  auto result = s.sync(opened.device, queue, in, trajectory_layout(), true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "resource \"placement trajectory BVH nodes\" exceeds device limit 64");
  // The revision must not be noted for a hierarchy that was not uploaded, or a later sync could
  // take it as already present.
  EXPECT_FALSE(s.placement_bvh.has_value());
}

}  // namespace
}  // namespace vexora::render::structure_test
