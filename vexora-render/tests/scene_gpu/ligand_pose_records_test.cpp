// The host side of the ligand pose table: pose classes, the spread of a
// sampled class over its source list, the budgets of the low tiers and the
// draw groups they leave.
#include "vexora/render/scene_gpu/ligand_pose_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/render/scene_gpu/gpu_ligand_poses.hpp"

namespace vexora::render::ligand_pose_records_test {
namespace {

core::Scene one_structure() {
  auto made = core::Scene::from_source(core::testing::provider_for("1l2y.cif"));
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

const std::vector<LigandPoseOwner> kOwners = {{core::StructureHandle{}, 91}};

// `atoms` atoms in a row and `bonds` bonds, with `opaque` poses of opacity
// 1 and `translucent` of opacity 0.5, alternating from the first opaque.
core::LigandPoseBatch batch(std::uint32_t atoms, std::uint32_t bonds, std::uint32_t opaque,
                            std::uint32_t translucent) {
  core::LigandPoseBatch b;
  for (std::uint32_t i = 0; i < atoms; ++i) b.atoms.push_back({static_cast<float>(i), 0, 0});
  for (std::uint32_t i = 0; i < bonds; ++i) {
    b.bonds.push_back({{0, 0.7071068f, 0, 0.7071068f}, {static_cast<float>(i) + 0.5f, 0, 0}, 1});
    b.bond_pairs.push_back({i, i + 1});
  }
  while (opaque + translucent > 0) {
    core::LigandPose pose;
    pose.translation = {0, static_cast<float>(b.poses.size()), 0};
    if (opaque > 0 && (translucent == 0 || b.poses.size() % 2 == 0)) {
      --opaque;
    } else {
      pose.opacity = 0.5f;
      --translucent;
    }
    b.poses.push_back(pose);
  }
  return b;
}

LigandPoseStaging planned(const core::Scene& scene, bool beauty) {
  LigandPoseStaging staging;
  auto done = plan_ligand_poses(scene, kOwners, beauty, staging);
  EXPECT_TRUE(done.ok()) << done.error().text();
  return staging;
}

TEST(LigandPoseRecords, SelectedOrdinalsSpreadOverTheirClass) {
  struct Case {
    std::uint32_t i, s, n, expected;
  };
  const std::vector<Case> cases = {{0, 10, 1, 5}, {0, 5, 5, 0},  {3, 5, 5, 3},  {4, 5, 9, 4},
                                   {0, 10, 4, 0}, {1, 10, 4, 3}, {3, 10, 4, 9}, {2, 10, 3, 9},
                                   {1, 10, 3, 4}, {0, 1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ligand_pose_source_index(c.i, c.s, c.n), c.expected)
        << c.i << " of " << c.n << " from " << c.s;
  }
}

TEST(LigandPoseRecords, RecordsAreByteExact) {
  EXPECT_EQ(sizeof(PoseBatchGpu), 128u);
  EXPECT_EQ(offsetof(PoseBatchGpu, model), 64u);
  EXPECT_EQ(sizeof(PoseBondGpu), 32u);
}

// Effective opacity opacity x alpha / 255: at most 0 hidden, below 1
// translucent, else opaque.
TEST(LigandPoseRecords, PosesAreClassifiedByTheirEffectiveOpacity) {
  struct Case {
    const char* name;
    float opacity;
    std::uint32_t alpha;
    std::uint32_t opaque;
    std::uint32_t translucent;
  };
  const std::vector<Case> cases = {{"opacity 1, alpha 255", 1.0f, 255, 1, 0},
                                   {"opacity 0.5", 0.5f, 255, 0, 1},
                                   {"alpha 254", 1.0f, 254, 0, 1},
                                   {"opacity 0", 0.0f, 255, 0, 0},
                                   {"alpha 0", 1.0f, 0, 0, 0},
                                   {"opacity 2, alpha 128", 2.0f, 128, 1, 0},
                                   {"not a number", std::nanf(""), 255, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Scene scene = one_structure();
    core::LigandPoseBatch b = batch(1, 0, 1, 0);
    b.poses[0].opacity = c.opacity;
    b.poses[0].color = 0x00ffffffu | (c.alpha << 24);
    scene.ligand_poses.insert(b);
    const LigandPoseStaging s = planned(scene, true);
    EXPECT_EQ(s.opaque_indices.size(), c.opaque);
    EXPECT_EQ(s.translucent_indices.size(), c.translucent);
    EXPECT_EQ(s.plans.size(), c.opaque + c.translucent);  // none without a visible pose
  }
}

// Beauty frames draw every visible pose of every batch: one indirect draw
// per (batch, shape, class), opaque spheres, opaque capsules, translucent
// spheres, translucent capsules, the batch index in the first vertex.
TEST(LigandPoseRecords, BeautyDrawsEveryPoseInFourKindsOfDraws) {
  core::Scene scene = one_structure();
  scene.ligand_poses.insert(batch(3, 2, 2, 1));
  scene.ligand_poses.insert(batch(9000, 0, 1, 0));  // P above the low-tier budget
  const LigandPoseStaging s = planned(scene, true);
  ASSERT_EQ(s.plans.size(), 2u);
  const std::vector<LigandPoseDrawGroup> groups = {{0, kLigandPoseSphere, 6, 0},
                                                   {16, kLigandPoseSphere, 9000, 0},
                                                   {32, kLigandPoseCapsule, 4, 0},
                                                   {48, kLigandPoseSphere, 3, 1},
                                                   {64, kLigandPoseCapsule, 2, 1}};
  EXPECT_EQ(s.groups, groups);
  EXPECT_EQ(s.indirect[1], (DrawIndirectArgs{6, 9000, 6, 0}));
  EXPECT_EQ(s.selected, 4u);
  EXPECT_TRUE(s.translucent);
  EXPECT_EQ(s.opaque_instances, 9010u);
  EXPECT_EQ(s.shadow_instances, 9010u) << "beauty frames always cast";
  EXPECT_EQ(s.draw_count, 5u + 3u);
  const PoseBatchGpu& first = s.batches[0];
  EXPECT_EQ(first.topology, (std::array<std::uint32_t, 4>{0, 3, 0, 2}));
  EXPECT_EQ(first.poses, (std::array<std::uint32_t, 4>{0, 3, kLigandPoseEntityBase, 91}));
  EXPECT_EQ(first.sampling, (std::array<std::uint32_t, 4>{2, 2, 1, 1}));
  EXPECT_EQ(s.batches[1].topology, (std::array<std::uint32_t, 4>{3, 9000, 2, 0}));
  EXPECT_EQ(s.batches[1].poses[0], 2u);
  EXPECT_EQ(s.batches[1].poses[2], kLigandPoseEntityBase + 1);

  // The low tier drops the batch whose topology alone passes the budget.
  const LigandPoseStaging low = planned(scene, false);
  ASSERT_EQ(low.plans.size(), 1u);
  EXPECT_EQ(low.plans[0].slot, 0u);
  EXPECT_EQ(low.groups.size(), 4u);
}

TEST(LigandPoseRecords, HiddenPosesMakeNoPlan) {
  core::Scene scene = one_structure();
  core::LigandPoseBatch b = batch(2, 1, 3, 0);
  for (core::LigandPose& p : b.poses) p.opacity = 0.0f;
  scene.ligand_poses.insert(b);
  const LigandPoseStaging s = planned(scene, false);
  EXPECT_TRUE(s.plans.empty());
  EXPECT_TRUE(s.groups.empty());
  EXPECT_EQ(s.resident, 3u);
  EXPECT_EQ(s.visible, 0u);
}

// 63 cheap opaque batches take 126 of the 128 draw groups; the last batch,
// dearest per pose, is granted one shape's worth for both classes: it
// draws one class, the translucent one only when fewer opaque poses exist
// than it could draw translucent.
TEST(LigandPoseRecords, AShortGrantDrawsOneClass) {
  struct Case {
    std::uint32_t opaque, translucent, selected_opaque, selected_translucent;
  };
  for (const Case& c : std::vector<Case>{{1, 3, 0, 3}, {2, 3, 0, 3}, {3, 3, 3, 0}, {1, 1, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.opaque) + " opaque, " + std::to_string(c.translucent));
    core::Scene scene = one_structure();
    for (int i = 0; i < 63; ++i) scene.ligand_poses.insert(batch(1, 1, 20, 0));
    scene.ligand_poses.insert(batch(1, 1, c.opaque, c.translucent));
    const LigandPoseStaging s = planned(scene, false);
    ASSERT_EQ(s.plans.size(), 64u);
    const BatchPlan& last = s.plans.back();
    EXPECT_EQ(last.slot, 63u);
    EXPECT_EQ(last.selected_opaque, c.selected_opaque);
    EXPECT_EQ(last.selected_translucent, c.selected_translucent);
  }
}

// The instance budget of 8192 topology primitives, spread over the pose
// list; low-tier shadows stop once opaque instances pass 4096.
TEST(LigandPoseRecords, TheLowTierSamplesWithinItsBudgets) {
  core::Scene scene = one_structure();
  scene.ligand_poses.insert(batch(10, 0, 1000, 0));
  LigandPoseStaging s = planned(scene, false);
  ASSERT_EQ(s.plans.size(), 1u);
  EXPECT_EQ(s.plans[0].selected_opaque, 819u);  // 8192 / 10
  EXPECT_EQ(s.opaque_instances, 8190u);
  EXPECT_EQ(s.shadow_instances, 0u);
  EXPECT_EQ(s.draw_count, 1u);

  for (const std::uint32_t poses : {4096u, 4097u}) {
    SCOPED_TRACE(poses);
    core::Scene points = one_structure();
    points.ligand_poses.insert(batch(1, 0, poses, 0));
    s = planned(points, false);
    EXPECT_EQ(s.opaque_instances, poses);
    EXPECT_EQ(s.shadow_instances, poses == 4096u ? 4096u : 0u);
    EXPECT_EQ(s.draw_count, poses == 4096u ? 2u : 1u);
    EXPECT_EQ(planned(points, true).shadow_instances, poses);
  }
}

TEST(LigandPoseRecords, StaleOwnersAreSkippedAndBadRowsFail) {
  core::Scene scene = one_structure();
  core::LigandPoseBatch stale = batch(1, 0, 1, 0);
  stale.owner = core::StructureHandle{core::RawHandle{0, 3}};
  scene.ligand_poses.insert(stale);
  core::LigandPoseBatch hidden = batch(1, 0, 1, 0);
  hidden.visible = false;
  scene.ligand_poses.insert(hidden);
  EXPECT_TRUE(planned(scene, true).plans.empty());

  std::vector<core::SparseSlot<core::LigandPoseBatch>> sparse;
  sparse.push_back({core::Slot<core::LigandPoseBatch>{batch(1, 0, 1, 0), 0}, 0x0fffffffu});
  auto map = core::SlotMap<core::LigandPoseBatch>::from_parts({}, std::move(sparse), {}, 1);
  ASSERT_TRUE(map);
  scene.ligand_poses = std::move(*map);
  LigandPoseStaging s;
  auto failed = plan_ligand_poses(scene, kOwners, true, s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "entity row 268435455 exceeds the GPU picking limit 268435454");
}

// A buffer is kept while it holds what is needed and is not oversized by
// both more than four times and more than 8 MiB; otherwise it is remade at
// the next power of two, capped by the device limit.
TEST(LigandPoseRecords, BuffersRegrowOnlyWhenTooSmallOrFarTooLarge) {
  constexpr std::uint64_t kMiB = 1u << 20;
  constexpr std::uint64_t kLimit = std::uint64_t{3} << 28;  // not a power of two
  struct Case {
    const char* name;
    bool exists;
    std::uint64_t capacity;
    std::uint64_t bytes;
    std::optional<std::uint64_t> remade;
  };
  const std::vector<Case> cases = {
      {"none yet", false, 0, 10, 256},
      {"fits", true, 256, 100, std::nullopt},
      {"one byte short", true, 1024, 1025, 2048},
      {"four times, large", true, 64 * kMiB, 16 * kMiB, std::nullopt},
      {"past four times, large", true, 64 * kMiB, 16 * kMiB - 1, 16 * kMiB},
      {"8 MiB over, small need", true, 8 * kMiB + 256, 256, std::nullopt},
      {"past 8 MiB over", true, 8 * kMiB + 512, 256, 256},
      {"capped by the device", false, 0, (std::uint64_t{1} << 29) + 1, kLimit},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ligand_pose_regrowth(c.exists, c.capacity, c.bytes, kLimit), c.remade) << c.name;
  }
}

// What a stream writer hands the queue: whole chunks of 4096 records at
// the running offset, then the rest on flush.
TEST(LigandPoseRecords, StreamWritersWriteWholeChunks) {
  struct Write {
    std::uint64_t offset;
    std::size_t bytes;
  };
  struct Queue {
    std::vector<Write> writes;
    void write_buffer(int, std::uint64_t offset, std::span<const std::byte> bytes) {
      writes.push_back({offset, bytes.size()});
    }
  };
  Queue queue;
  const int buffer = 0;
  std::vector<PoseStyleGpu> staging;
  StreamWriter<Queue, int, PoseStyleGpu> styles(queue, buffer, staging);
  for (std::uint32_t i = 0; i < 2 * kLigandPoseStreamChunk; ++i) styles.append(i);
  EXPECT_EQ(queue.writes.size(), 1u) << "the second chunk waits for one more record";
  styles.append(0);
  styles.flush();
  ASSERT_EQ(queue.writes.size(), 3u);
  EXPECT_EQ(queue.writes[1].offset, 4096u * 4u);
  EXPECT_EQ(queue.writes[2].offset, 8192u * 4u);
  EXPECT_EQ(queue.writes[2].bytes, 4u);
  styles.flush();
  EXPECT_EQ(queue.writes.size(), 3u) << "nothing staged, nothing written";
}

}  // namespace
}  // namespace vexora::render::ligand_pose_records_test
