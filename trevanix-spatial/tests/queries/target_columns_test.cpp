// The walk reads its candidates from columns of targets sorted by z: for any
// box, what the columns hand out must be exactly the targets inside it
// (bounds included), wherever the box's faces fall against the columns'
// borders, and targets without a position must never be handed out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "trevanix/spatial/queries/first_hit_walk.hpp"

namespace trevanix::spatial::cell_walk {
namespace {

std::vector<std::uint32_t> inside(const detail::NearCandidates& listed,
                                  const detail::ReachBox& box) {
  std::vector<std::uint32_t> out;
  for (std::size_t e = 0; e < listed.atom.size(); ++e) {
    const float c[3] = {listed.x[e], listed.y[e], listed.z[e]};
    bool in = true;
    for (int k = 0; k < 3; ++k) in = in && c[k] >= box.lo[k] && c[k] <= box.hi[k];
    if (in) out.push_back(listed.atom[e]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint32_t> gathered(const detail::TargetColumns& columns,
                                    const detail::ReachBox& box) {
  detail::NearCandidates out;
  columns.gather(box, out);
  std::vector<std::uint32_t> atoms = out.atom;
  std::sort(atoms.begin(), atoms.end());
  // Each target once, with its own coordinates beside it.
  EXPECT_TRUE(std::adjacent_find(atoms.begin(), atoms.end()) == atoms.end());
  return atoms;
}

TEST(TargetColumns, HandOutExactlyTheTargetsInsideAnyBox) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float cutoff : {0.0F, 1.5F, 5.0F}) {
    SCOPED_TRACE(cutoff);
    // Targets on a lattice a cutoff apart (so many sit on column borders),
    // a random cloud, a few far away, and entries without a position.
    detail::NearCandidates listed;
    std::uint32_t atom = 0;
    const float step = cutoff > 0.0F ? cutoff : 1.0F;
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) {
        for (int k = 0; k < 3; ++k) {
          listed.push(atom++, Point{step * static_cast<float>(i), step * static_cast<float>(j),
                                    step * static_cast<float>(k)});
        }
      }
    }
    std::mt19937 random(5);
    std::uniform_real_distribution<float> spread(-3.0F, 40.0F);
    for (int i = 0; i < 200; ++i) {
      listed.push(atom++, Point{spread(random), spread(random), spread(random)});
    }
    listed.push(atom++, Point{9000.0F, -7000.0F, 12.0F});
    listed.push(atom++, Point{-5000.0F, 3.0F, 1e6F});
    listed.push(atom++, Point{nan, nan, nan});
    const detail::TargetColumns columns(listed, cutoff);

    // Boxes whose faces fall on lattice targets, one f32 step either side
    // of them, inside a single column, across the whole cloud, unbounded,
    // empty, and reaching the far targets.
    const float b = 2.0F * step;
    const std::vector<detail::ReachBox> boxes = {
        {{b, b, 0.0F}, {b, b, 2.0F * step}},
        {{std::nextafter(b, kInf), b, 0.0F}, {3.0F * step, 3.0F * step, step}},
        {{std::nextafter(b, -kInf), std::nextafter(b, -kInf), std::nextafter(step, kInf)},
         {std::nextafter(b, kInf), std::nextafter(b, kInf), std::nextafter(step, -kInf)}},
        {{0.1F, 0.1F, 0.1F}, {0.2F, 0.2F, 0.2F}},
        {{-3.0F, -3.0F, -3.0F}, {40.0F, 40.0F, 40.0F}},
        {{-kInf, -kInf, -kInf}, {kInf, kInf, kInf}},
        {{5.0F, 5.0F, 5.0F}, {4.0F, 4.0F, 4.0F}},
        {{8999.0F, -7001.0F, 11.0F}, {kInf, kInf, kInf}},
        {{-kInf, -kInf, 10.0F}, {kInf, kInf, kInf}},
        {{-6000.0F, 0.0F, 0.0F}, {0.0F, 10.0F, 1e6F}},
    };
    int compared = 0;
    for (const detail::ReachBox& box : boxes) {
      EXPECT_EQ(gathered(columns, box), inside(listed, box)) << "box " << compared;
      ++compared;
    }
    // Random boxes about the size the walk asks for.
    std::uniform_real_distribution<float> corner(-5.0F, 42.0F);
    std::uniform_real_distribution<float> size(0.0F, 3.0F * step);
    for (int i = 0; i < 300; ++i) {
      detail::ReachBox box;
      for (int k = 0; k < 3; ++k) {
        box.lo[k] = corner(random);
        box.hi[k] = box.lo[k] + size(random);
      }
      EXPECT_EQ(gathered(columns, box), inside(listed, box)) << "random box " << i;
    }
  }
}

TEST(TargetColumns, NoTargetWithAPositionHandsOutNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  detail::NearCandidates listed;
  listed.push(0, Point{nan, 1.0F, 1.0F});
  listed.push(1, Point{1.0F, 1.0F, nan});
  const detail::TargetColumns columns(listed, 5.0F);
  constexpr float kInf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(gathered(columns, {{-kInf, -kInf, -kInf}, {kInf, kInf, kInf}}).empty());
}

}  // namespace
}  // namespace trevanix::spatial::cell_walk
