/*
 * Holds atom_contacts to a plain double loop over the same atoms. The generated grid is searched
 * with each combination of backend, cutoff and atom choice, and the results are compared as whole
 * vectors, so the order of the pairs counts as well as their presence. Two smaller tests fix how
 * repeated or unsorted atoms are treated and which inputs are refused with which error.
 */
#include "trevanix/geometry/atom_contacts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace trevanix::geometry {
namespace {

using spatial::Point;
using spatial::SpatialBackend;

// Atoms on a jittered grid about 1.5 apart, a few of them without a
// position and two sitting on the same spot.
std::vector<Point> atoms_on_grid() {
  std::vector<Point> points;
  std::uint32_t state = 12345;
  auto jitter = [&state] {
    // A fixed start value gives the same points on every run; the unsigned product wraps modulo
    // 2^32 by definition. The 24 bits left after the shift fit a float exactly, so the result lies
    // in [-0.5, 0.5).
    state = state * 1664525U + 1013904223U;
    return static_cast<float>(state >> 8) / static_cast<float>(1U << 24) - 0.5F;
  };
  for (int x = 0; x < 12; ++x) {
    for (int y = 0; y < 10; ++y) {
      for (int z = 0; z < 8; ++z) {
        points.push_back({1.5F * x + jitter(), 1.5F * y + jitter(), 1.5F * z + jitter()});
      }
    }
  }
  // Point (x, y, z) has index (x * 10 + y) * 8 + z, so 30 and 31 are neighbours in z at x = 0, y =
  // 3. The double loop never pairs 17 or 400, since a NaN or infinite distance fails its <= test.
  points[17] = {std::numeric_limits<float>::quiet_NaN(), 0.0F, 0.0F};
  points[400][2] = std::numeric_limits<float>::infinity();
  points[31] = points[30];
  return points;
}

// Every pair of the chosen atoms by f32 squared distance, as the search
// measures it.
std::vector<AtomPair> brute_force(const std::vector<Point>& points,
                                  const std::vector<std::uint32_t>& atoms, float cutoff) {
  std::vector<AtomPair> pairs;
  const float r2 = cutoff * cutoff;
  // Starting j after i gives each pair once. For ascending atoms the smaller index comes first and
  // the pairs come out sorted, the order the search result must have.
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    for (std::size_t j = i + 1; j < atoms.size(); ++j) {
      if (spatial::distance_squared(points[atoms[i]], points[atoms[j]]) <= r2) {
        pairs.push_back({atoms[i], atoms[j]});
      }
    }
  }
  return pairs;
}

TEST(AtomContacts, EveryBackendFindsTheBruteForcePairs) {
  const std::vector<Point> points = atoms_on_grid();
  std::vector<std::uint32_t> all;
  std::vector<std::uint32_t> every_third;
  for (std::uint32_t i = 0; i < points.size(); ++i) {
    all.push_back(i);
    if (i % 3 == 0) every_third.push_back(i);
  }
  const SpatialBackend backends[] = {SpatialBackend::Automatic, SpatialBackend::BruteForce,
                                     SpatialBackend::CellList, SpatialBackend::KdTree};
  const float cutoffs[] = {0.0F, 1.2F, 2.0F, 3.5F};
  for (const SpatialBackend backend : backends) {
    spatial::SpatialPolicy policy;
    policy.backend = backend;
    for (const float cutoff : cutoffs) {
      for (const auto* atoms : {&all, &every_third}) {
        core::ExecutionContext context;
        auto found = atom_contacts(points, *atoms, cutoff, context, policy);
        ASSERT_TRUE(found.ok()) << found.error().message();
        const std::vector<AtomPair> expected = brute_force(points, *atoms, cutoff);
        EXPECT_EQ(*found, expected) << "backend " << static_cast<int>(backend) << " cutoff "
                                    << cutoff << " atoms " << atoms->size();
        // every_third has 30 but not 31, so this pair exists only in the full list.
        if (cutoff == 0.0F && atoms == &all) {
          // The two atoms on one spot touch even at cutoff 0.
          EXPECT_EQ(*found, (std::vector<AtomPair>{{30, 31}}));
        }
      }
    }
  }
}

// The chosen atoms may come unsorted or repeated; each pair still appears
// once.
TEST(AtomContacts, UnsortedRepeatedAtoms) {
  const std::vector<Point> points = {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {5.5F, 0, 0}};
  core::ExecutionContext context;
  // Atoms 0 and 1 lie exactly at the cutoff and still count; the repeated 1 makes no pair with
  // itself.
  auto found = atom_contacts(points, std::vector<std::uint32_t>{3, 1, 0, 2, 1}, 1.0F, context);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, (std::vector<AtomPair>{{0, 1}, {2, 3}}));
}

TEST(AtomContacts, RefusedInputs) {
  const std::vector<Point> points = {{0, 0, 0}, {1, 0, 0}};
  const std::vector<std::uint32_t> atoms = {0, 1};
  core::ExecutionContext context;
  const GeometryError invalid_cutoff = GeometryError::InvalidCutoff{};
  for (const float cutoff :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.5F}) {
    EXPECT_EQ(atom_contacts(points, atoms, cutoff, context).error(), invalid_cutoff) << cutoff;
  }
  EXPECT_EQ(atom_contacts(points, {}, 1.0F, context).error(),
            GeometryError(GeometryError::EmptyInput{}));
  // Index 2 equals the number of points, the first one out of range, and the error carries it.
  EXPECT_EQ(atom_contacts(points, std::vector<std::uint32_t>{0, 2}, 1.0F, context).error(),
            GeometryError(GeometryError::Search{spatial::SpatialError::AtomOutOfRange{2}}));
  // -0.0F compares equal to zero, so it is not a negative cutoff.
  EXPECT_TRUE(atom_contacts(points, atoms, -0.0F, context).ok());
}

}  // namespace
}  // namespace trevanix::geometry
