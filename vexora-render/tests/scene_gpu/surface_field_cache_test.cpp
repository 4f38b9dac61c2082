// The host side of the surface fields: the erosion probe offsets, which
// slots get a field key and what the key holds, the sorted cache and the
// bytes it books.
#include "vexora/render/scene_gpu/surface_field_cache.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "host_device.hpp"

namespace vexora::render::surface_field_cache_test {
namespace {

using core::RepresentationKind;
using testing::HostDevice;

// The spiral has 32 points, and offsets[i] holds x, y and z with y as the height, then a fourth
// float that is 0. The offsets are already scaled by the probe radius, so the reference points
// below are unit ones multiplied by kProbe.
TEST(ErosionOffsets, FibonacciSpiralOnTheProbeSphere) {
  constexpr float kProbe = 1.4f;
  const ErosionOffsets offsets = erosion_probe_offsets(kProbe);
  struct Case {
    std::size_t i;
    std::array<float, 4> unit;
  };
  // Unit heights are 1 - (2i + 1) / 32: 31/32 = 0.96875 for i = 0, 29/32 = 0.90625 for i = 1 and
  // -31/32 for i = 31. The first point has no z, so its x is the whole ring radius, sqrt(1 -
  // 0.96875²) = 0.248039.
  const std::vector<Case> cases = {{0, {0.248039f, 0.96875f, 0.0f, 0.0f}},
                                   {1, {-0.311717f, 0.90625f, 0.285558f, 0.0f}}};
  for (const Case& c : cases) {
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(offsets[c.i][k], kProbe * c.unit[k], 1e-5f) << c.i << " " << k;
    }
  }
  EXPECT_FLOAT_EQ(offsets[31][1], -0.96875f * kProbe);
  // Every point lies on the probe sphere, the heights falling strictly.
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const auto& o = offsets[i];
    EXPECT_NEAR(std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]), kProbe, 1e-5f) << i;
    if (i > 0) {
      EXPECT_LT(o[1], offsets[i - 1][1]);
    }
  }
  // A zero radius puts every offset at the origin. The exact comparison still holds if a negative
  // coordinate times zero gives -0, because -0 equals 0 for floats.
  for (const auto& o : erosion_probe_offsets(0.0f)) {
    EXPECT_EQ(o, (std::array<float, 4>{0, 0, 0, 0}));
  }
}

TEST(SurfaceFieldGroups, FourVoxelsPerGroupRoundedUp) {
  for (const auto& [voxels, groups] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0, 0}, {1, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3}, {192, 48}}) {
    EXPECT_EQ(surface_field_groups(voxels), groups) << voxels;
  }
}

math::Aabb box(math::Vec3 min, math::Vec3 max) {
  math::Aabb b;
  b.min = min;
  b.max = max;
  return b;
}

// The number chooses the surface: 0 is van der Waals, 1 solvent accessible, 2 solvent excluded and
// 3 gaussian, as the case names below spell out.
core::Representation surface(std::uint32_t kind, float probe = 1.4f) {
  core::Representation r;
  r.kind = RepresentationKind::Surface;
  r.surface.kind = kind;
  r.probe_radius = probe;
  return r;
}

// Builds the key through for_quality, so the grid words come from the same uniforms that a slot
// would use. The stamp is fixed at 7, which leaves the arguments as the only source of difference
// between two keys. The result is empty where no field is needed, so callers dereference it only
// for keyed cases.
std::optional<SurfaceFieldKey> key_of(const core::Representation& r, std::uint32_t atoms = 10,
                                      const math::Aabb& bounds = box({0, 0, 0}, {10, 10, 10}),
                                      bool quality = false) {
  RecordKey records;
  records.structure_stamp = 7;
  return surface_field_key(
      records, r, RepresentationUniforms::for_quality(r, bounds, std::nullopt, quality), atoms);
}

TEST(SurfaceFieldKeys, OnlyFieldKindsOrThresholdsOverSelectedAtoms) {
  core::Representation thresholded = surface(0);
  thresholded.form.component_threshold = core::SurfaceComponentThreshold{3, 0.0, 12};
  core::Representation keep_all = surface(0);
  keep_all.form.component_threshold = core::SurfaceComponentThreshold{0, 0.0, 0};
  core::Representation spheres = surface(2);
  // The surface kind stays 2, which alone would earn a key, so only the representation kind can
  // turn this case down.
  spheres.kind = RepresentationKind::Spacefill;
  struct Case {
    const char* name;
    core::Representation r;
    std::uint32_t atoms;
    bool keyed;
  };
  const std::vector<Case> cases = {
      {"van der Waals", surface(0), 10, false},
      {"van der Waals with a threshold", thresholded, 10, true},
      {"van der Waals with the keep-all threshold", keep_all, 10, false},
      {"solvent accessible", surface(1), 10, true},
      {"solvent excluded", surface(2), 10, true},
      {"gaussian", surface(3), 10, true},
      {"solvent excluded over no atoms", surface(2), 0, false},
      {"not a surface", spheres, 10, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_of(c.r, c.atoms).has_value(), c.keyed) << c.name;
  }
  // The representation carries a probe radius of 1.4, yet the key stores the bits of 0 for surface
  // kind 0.
  const SurfaceFieldKey key = *key_of(thresholded);
  EXPECT_EQ(key.threshold_kind, 3u);
  EXPECT_EQ(key.threshold_payload, 12u);
  EXPECT_EQ(key.probe, std::bit_cast<std::uint32_t>(0.0f));  // no probe for van der Waals
  EXPECT_EQ(key.record_revision, 7u);
}

TEST(SurfaceFieldKeys, TheSurfaceAndGridWordsOfTheUniforms) {
  const core::Representation r = surface(2, 1.4f);
  const math::Aabb bounds = box({0, 0, 0}, {10, 20, 30});
  const RepresentationUniforms u =
      RepresentationUniforms::for_quality(r, bounds, std::nullopt, false);
  const SurfaceFieldKey key = *key_of(r, 10, bounds);
  EXPECT_EQ(key.surface_kind, 2u);
  EXPECT_EQ(key.probe, std::bit_cast<std::uint32_t>(1.4f));
  // The grid starts one probe radius outside the bounds: 0 - 1.4 = -1.4. Floats are held as their
  // bit patterns, so keys compare as plain integers.
  EXPECT_EQ(key.grid_min[0], std::bit_cast<std::uint32_t>(-1.4f));
  EXPECT_EQ(key.cell, std::bit_cast<std::uint32_t>(u.grid_cell[0]));
  EXPECT_EQ(key.grid_size, u.grid_size);
  // A changed probe radius or a moved selection is another field.
  EXPECT_NE(*key_of(surface(2, 1.5f), 10, bounds), key);
  EXPECT_NE(*key_of(r, 10, box({1, 0, 0}, {11, 20, 30})), key);
  EXPECT_EQ(*key_of(r, 10, bounds), key);
  // Atoms played from other trajectory frames are another field too.
  RecordKey records;
  records.structure_stamp = 7;
  const auto played = [&](std::array<std::uint64_t, 2> frames) {
    return *surface_field_key(records, r, u, 10, frames);
  };
  EXPECT_EQ(played({0, 0}), key);
  EXPECT_NE(played({3, 4}), key);
  // The first frame is the same in both, so the second one must be part of the key by itself.
  EXPECT_NE(played({3, 4}), played({3, 5}));
}

TEST(SurfaceFieldKeys, TheQualityFlagChangesTheKeyOnlyBelowTheCellFloor) {
  // Probe 0.25 pads 95 to a largest extent of exactly 95.5: 95.5 / 191 is
  // the 0.5 floor, so both flags give the same cell; one ulp less and the
  // quality flag's 0.25 floor takes over.
  const core::Representation r = surface(2, 0.25f);
  const float at = 95.0f;
  const float below = std::nextafter(at, 0.0f);
  struct Case {
    float extent;
    bool differs;
  };
  // The padding adds 0.5 to each extent. 400.5 / 191 is about 2.1, above both floors, so the flag
  // makes no difference; 10.5 / 191 is about 0.055, below both, so the cells are 0.5 and 0.25.
  for (const Case& c :
       std::vector<Case>{{below, true}, {at, false}, {400.0f, false}, {10.0f, true}}) {
    const math::Aabb bounds = box({0, 0, 0}, {c.extent, 1, 1});
    EXPECT_EQ(*key_of(r, 10, bounds, false) != *key_of(r, 10, bounds, true), c.differs) << c.extent;
  }
}

// Only the probe word of the key is set, so it alone orders the entries. Bit patterns of positive
// floats sort like the floats themselves, which is why 0.5 comes before 1, 2 and 3 in the cache.
SurfaceFieldEntry<HostDevice> entry(float probe, std::array<std::uint32_t, 3> grid = {2, 2, 2},
                                    bool eroded = false) {
  SurfaceFieldEntry<HostDevice> e;
  e.key.probe = std::bit_cast<std::uint32_t>(probe);
  e.grid = grid;
  e.eroded = eroded;
  return e;
}

TEST(SurfaceFieldCache, SortedInsertionBinarySearchAndRetention) {
  SurfaceFieldCache<HostDevice> cache;
  for (float probe : {3.0f, 1.0f, 2.0f, 0.5f}) cache.insert(entry(probe));
  std::vector<std::uint32_t> order;
  for (const auto& e : cache.entries()) order.push_back(e.key.probe);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  ASSERT_EQ(order.size(), 4u);
  for (float probe : {3.0f, 1.0f, 2.0f, 0.5f}) {
    const auto* found = cache.find(entry(probe).key);
    ASSERT_NE(found, nullptr) << probe;
    EXPECT_EQ(found->key.probe, std::bit_cast<std::uint32_t>(probe));
  }
  // One miss falls between two stored keys, the other lies past the last one; neither may return a
  // neighbour.
  EXPECT_EQ(cache.find(entry(1.5f).key), nullptr);
  EXPECT_EQ(cache.find(entry(9.0f).key), nullptr);

  // Held keys may repeat and come in any order; the kept entries keep
  // theirs.
  const std::vector<SurfaceFieldKey> held = {entry(3.0f).key, entry(0.5f).key, entry(3.0f).key};
  cache.retain(held);
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.entries()[0].key, entry(0.5f).key);
  EXPECT_EQ(cache.entries()[1].key, entry(3.0f).key);
  cache.retain({});
  EXPECT_TRUE(cache.empty());
}

TEST(SurfaceFieldCache, BooksFieldsNormalsOffsetsAndParameters) {
  // 10 x 20 x 30 is 6,000 voxels; two 4-byte values per voxel and a fixed 368 bytes make 48,368.
  EXPECT_EQ(surface_field_entry_bytes({10, 20, 30}, false, false), 6000u * 4 * 2 + 368);
  // Erosion adds a third value per voxel and 512 bytes, the 32 probe offsets at 16 bytes each:
  // 72,880 in all. The last flag adds a fourth value per voxel and nothing fixed.
  EXPECT_EQ(surface_field_entry_bytes({10, 20, 30}, true, false), 6000u * 4 * 3 + 512 + 368);
  EXPECT_EQ(surface_field_entry_bytes({10, 20, 30}, true, true), 6000u * 4 * 4 + 512 + 368);
  // The voxel product is near 2^96, far past 64 bits, so the size has to stop at the maximum
  // instead of wrapping to a small number.
  constexpr std::uint32_t kHuge = 0xFFFFFFFFu;
  EXPECT_EQ(surface_field_entry_bytes({kHuge, kHuge, kHuge}, false, false),
            std::numeric_limits<std::uint64_t>::max());

  SurfaceFieldCache<HostDevice> cache;
  cache.insert(entry(1.0f, {10, 20, 30}, true));
  cache.insert(entry(2.0f, {4, 4, 4}, false));
  EXPECT_EQ(cache.bytes(), (6000u * 4 * 3 + 512 + 368) + (64u * 4 * 2 + 368));
  // The cache already books 72,880 + 880 = 73,760 bytes, so the sum must saturate as well: a plain
  // addition to the maximum would wrap round to 73,759.
  cache.insert(entry(3.0f, {kHuge, kHuge, kHuge}));
  EXPECT_EQ(cache.bytes(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace vexora::render::surface_field_cache_test
