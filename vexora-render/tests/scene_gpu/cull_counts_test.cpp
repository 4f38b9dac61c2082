/*
 * Checks the plain host arithmetic behind culling and placement, with no GPU device opened. Atom
 * count, bond count and representation give a culling mode, the mode gives a sampling stride, and
 * the stride goes with the raw counts into a 40-byte block. The other tests cover when two cull
 * inputs count as equal, how large the visibility buffers get, and how errors and model matrices
 * are translated for placement acceleration. The expected values sit on both sides of each
 * threshold, so moving a limit by one breaks a row.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "vexora/render/scene_gpu/buffers.hpp"
#include "vexora/render/scene_gpu/placement_acceleration.hpp"
#include "vexora/render/scene_gpu/visibility_cache.hpp"

namespace vexora::render::cull_counts_test {
namespace {

using core::RepresentationKind;

TEST(CullingMode, FollowsAtomCountsBondsAndKind) {
  struct Case {
    std::uint32_t atoms;
    std::uint32_t bonds;
    RepresentationKind kind;
    std::uint32_t mode;
    std::uint32_t stride;
  };
  // Mode 0 ends at 131072 atoms. From there Points without bonds get mode 2, whose stride is the
  // atom count divided by 65536, rounded up: 131072 gives 2, 131073 gives 3 and 16777215 gives
  // 256. At 16777216 atoms, or with a single bond, Points fall back to mode 1 and stride 1.
  const Case cases[] = {
      {0, 0, RepresentationKind::Spacefill, 0, 1},
      {131071, 0, RepresentationKind::Spacefill, 0, 1},
      {131071, 0, RepresentationKind::Points, 0, 1},
      {131072, 0, RepresentationKind::Spacefill, 1, 1},
      {131072, 0, RepresentationKind::Points, 2, 2},
      {131073, 0, RepresentationKind::Points, 2, 3},
      {196608, 0, RepresentationKind::Points, 2, 3},
      {16777215, 0, RepresentationKind::Points, 2, 256},
      {16777216, 0, RepresentationKind::Points, 1, 1},
      {131072, 1, RepresentationKind::Points, 1, 1},
      {4000000000u, 0, RepresentationKind::Spacefill, 1, 1},
  };
  for (const Case& c : cases) {
    const std::uint32_t mode = culling_mode(c.atoms, c.bonds, c.kind);
    EXPECT_EQ(mode, c.mode) << c.atoms << " atoms, " << c.bonds << " bonds";
    EXPECT_EQ(point_sampling_stride(c.atoms, mode), c.stride) << c.atoms << " atoms";
  }
}

TEST(CullCounts, EncodesTheBlockWordForWord) {
  CullCountInput input;
  input.atoms = 131072;
  input.bonds = 7;
  input.lod = 2;
  input.bond_break_length = 2.5f;
  input.atom_bvh_nodes = 11;
  input.atom_bvh_indices = 13;
  input.bond_bvh_nodes = 17;
  input.bond_bvh_indices = 19;
  input.visual = 1;
  const auto bytes = CullCounts::from(input).bytes();
  ASSERT_EQ(bytes.size(), 40u);
  std::uint32_t words[10];
  std::memcpy(words, bytes.data(), 40);
  // Of the two 2s in a row, one is the lod and the other the stride, 131072 / 65536. The float is
  // compared by its bits, because the block is read back as raw words.
  const std::uint32_t expected[10] = {131072, 7, 2, 2, std::bit_cast<std::uint32_t>(2.5f),
                                      1,      11, 13, 17, 19};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;

  // Any nonzero visual byte reads as 1; modes 0 and 1 sample every atom.
  input.visual = 7;
  input.lod = 1;
  const CullCounts tiles = CullCounts::from(input);
  EXPECT_EQ(tiles.visual_enabled, 1u);
  EXPECT_EQ(tiles.padding_b, 1u);
}

TEST(CullCountInput, NanBreakLengthNeverMatches) {
  CullCountInput a;
  a.atoms = 5;
  a.bond_break_length = 1.0f;
  EXPECT_TRUE(same_cull_input(a, a));
  CullCountInput b = a;
  b.bond_bvh_nodes = 1;
  EXPECT_FALSE(same_cull_input(a, b));
  b = a;
  b.visual = 1;
  EXPECT_FALSE(same_cull_input(a, b));
  // NaN is unequal even to itself, so an input holding it does not match its own copy.
  a.bond_break_length = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(same_cull_input(a, a));
  // Compared as floats: -0 and +0 are one length.
  a.bond_break_length = -0.0f;
  CullCountInput c = a;
  c.bond_break_length = 0.0f;
  EXPECT_TRUE(same_cull_input(a, c));
}

TEST(VisibilityBuffers, SizesRoundUpAndSaturate) {
  struct Case {
    std::uint32_t count;
    std::uint64_t atom_bytes;
    std::uint64_t bond_bytes;
  };
  // Atoms take 8 bytes and bonds 4, rounded up to a power of two and never below 256: 33 atoms
  // need 264 and get 512, while 33 bonds need 132 and get 256. At the largest count atoms stay at
  // 2^34 instead of growing to 2^35.
  const Case cases[] = {
      {0, 256, 256},
      {32, 256, 256},
      {33, 512, 256},
      {65, 1024, 512},
      {131072, 1048576, 524288},
      {(1u << 31) - 1, std::uint64_t{1} << 34, std::uint64_t{1} << 33},
      // 8 x 2^31 would be 2^34 exactly; the saturated count rounds to it too.
      {1u << 31, std::uint64_t{1} << 34, std::uint64_t{1} << 33},
      {std::numeric_limits<std::uint32_t>::max(), std::uint64_t{1} << 34,
       std::uint64_t{1} << 34},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible_atom_bytes(c.count), c.atom_bytes) << c.count;
    EXPECT_EQ(visible_bond_bytes(c.count), c.bond_bytes) << c.count;
  }
}

TEST(PlacementAcceleration, ErrorsMapToReasons) {
  struct Case {
    gpu::GpuError error;
    std::uint8_t reason;
  };
  // Both resource limits give reason 1 whatever resource they name, and the last three kinds share
  // reason 3.
  const Case cases[] = {
      {gpu::GpuError::capability_unavailable("ray query"), 0},
      {gpu::GpuError::resource_limit("quality placement TLAS", 0), 1},
      {gpu::GpuError::resource_limit("TLAS instance index", 0), 1},
      {gpu::GpuError::device_lost(), 2},
      {gpu::GpuError::runtime("queue failed"), 3},
      {gpu::GpuError::shader_compilation("x", "y"), 3},
      {gpu::GpuError::device_request("refused"), 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placement_disable_reason(c.error), c.reason) << c.error.message();
  }
}

TEST(PlacementAcceleration, InstanceTransformIsTheModelsFirstThreeRows) {
  math::Mat4 model;
  for (int i = 0; i < 16; ++i) model.c[i] = static_cast<float>(i);  // column-major
  const auto rows = instance_transform(model);
  // Element (row, column) lies at c[4 * column + row], so row 0 reads 0, 4, 8, 12. The fourth row,
  // 3, 7, 11, 15, is left out.
  const float expected[12] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(rows[i], expected[i]) << i;
}

}  // namespace
}  // namespace vexora::render::cull_counts_test
