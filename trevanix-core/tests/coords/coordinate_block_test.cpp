/*
 * Checks the block that stores atom positions as float triples in lanes of sixteen, which can also
 * be read as one flat array. Positions arrive by single pushes, as missing markers, or by
 * extending the block with zeros and filling the returned span. The tests watch three rules
 * through all of these: unused slots stay zero, lanes are shared between copies until a write, and
 * reads past the last atom give none.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "trevanix/core/coords/coordinate_block.hpp"

namespace trevanix::core {
namespace {

// Gives each index a recognisable triple whose parts differ in fraction or sign, so swapped axes
// or rows show up. The small indices used here are exact in a float, which allows plain equality
// checks.
Point3 nth(std::uint32_t i) {
  return {static_cast<float>(i), static_cast<float>(i) + 0.25f, -static_cast<float>(i)};
}

TEST(CoordinateBlock, SeventeenPushesMakeTwoLanes) {
  CoordinateBlock block = CoordinateBlock::with_capacity(17);
  EXPECT_EQ(block.atom_count(), 0u);
  for (std::uint32_t i = 0; i < 17; ++i) {
    block.push(nth(i));
  }
  ASSERT_EQ(block.lanes().size(), 2u);
  EXPECT_EQ(block.atom_count(), 17u);
  // The first sixteen atoms fill lane 0, so the seventeenth, index 16, takes slot 0 of this lane.
  const CoordLane& second = block.lanes()[1];
  EXPECT_EQ(second.xyz[0], 16.0f);
  EXPECT_EQ(second.xyz[1], 16.25f);
  EXPECT_EQ(second.xyz[2], -16.0f);
  for (std::size_t f = 3; f < second.xyz.size(); ++f) {  // slots 1 to 15
    // Comparing the bits also rejects a negative zero, which would pass as equal to 0.0f.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(second.xyz[f]), 0u) << f;
  }
}

TEST(CoordinateBlock, LanesAreCacheAlignedAndReadAsOneFlatArray) {
  CoordinateBlock block;
  for (std::uint32_t i = 0; i < 100; ++i) {
    block.push(nth(i));
  }
  for (const CoordLane& lane : block.lanes()) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&lane) % 64, 0u);
  }
  const auto flat = block.flat();
  // 100 atoms occupy seven lanes with room for 112, but the flat view ends at the last atom: 100 *
  // 3 floats without the padding.
  ASSERT_EQ(flat.size(), 300u);
  for (std::uint32_t i = 0; i < 100; ++i) {
    const Point3 p = nth(i);
    EXPECT_EQ(flat[3 * i], p[0]);
    EXPECT_EQ(flat[3 * i + 1], p[1]);
    EXPECT_EQ(flat[3 * i + 2], p[2]);
    EXPECT_EQ(block.position(i), p);
  }
  EXPECT_EQ(block.position(100), std::nullopt);
}

TEST(CoordinateBlock, MissingPositionIsThreeQuietNaNs) {
  CoordinateBlock block;
  block.push_missing();
  const auto p = block.position(0);
  ASSERT_TRUE(p.has_value());
  for (float v : *p) {
    // A NaN never equals itself, so the bit pattern is compared. The missing atom still takes a
    // slot: position 0 has a value, unlike a row past the end.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0x7FC00000u);
  }
}

TEST(CoordinateBlock, CopiesDoNotSeeEachOthersPushes) {
  CoordinateBlock original;
  for (std::uint32_t i = 0; i < 5; ++i) {
    original.push(nth(i));
  }
  CoordinateBlock copy = original;
  EXPECT_EQ(copy.lanes().data(), original.lanes().data());  // shared until written
  copy.push(nth(99));
  EXPECT_NE(copy.lanes().data(), original.lanes().data());
  EXPECT_EQ(original.atom_count(), 5u);
  EXPECT_EQ(copy.atom_count(), 6u);
  // Slot 5 starts at float 5 * 3 = 15, exactly where the copy's push wrote its 99. A nonzero value
  // here would mean the lanes were still shared during that write.
  EXPECT_EQ(original.lanes()[0].xyz[15], 0.0f);  // slot 5 of the original untouched
  EXPECT_EQ(copy.position(5), nth(99));
  EXPECT_EQ(original.position(4), nth(4));
}

// Extending adds zero positions after those pushed, into the lanes that
// follow, and leaves a copy sharing the lanes as it was.
TEST(CoordinateBlock, ExtendAddsPositionsToFill) {
  // The pairs cover starts on an empty block, in mid-lane and on a lane boundary. 5 + 11 fills a
  // lane exactly, 40 spans several lanes, and 0 must give an empty span.
  for (const std::uint32_t pushed : {0u, 5u, 16u}) {
    for (const std::uint32_t added : {0u, 1u, 11u, 40u}) {
      SCOPED_TRACE(std::to_string(pushed) + " pushed, " + std::to_string(added) + " added");
      CoordinateBlock block;
      for (std::uint32_t i = 0; i < pushed; ++i) block.push(nth(i));
      // Holding this copy keeps the lanes shared when the block is extended, so the checks at the
      // end can tell whether the extension wrote into them.
      const CoordinateBlock copy = block;
      // The span points into the block's own lanes, so it is filled before the next push, which
      // may move them.
      const std::span<float> xyz = block.extend(added);
      ASSERT_EQ(xyz.size(), std::size_t{added} * 3);
      for (const float v : xyz) EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0u);
      for (std::uint32_t i = 0; i < added; ++i) {
        const Point3 p = nth(1000 + i);
        std::copy(p.begin(), p.end(), xyz.begin() + std::size_t{i} * 3);
      }
      block.push(nth(7));
      ASSERT_EQ(block.atom_count(), pushed + added + 1);
      for (std::uint32_t i = 0; i < pushed; ++i) EXPECT_EQ(block.position(i), nth(i));
      for (std::uint32_t i = 0; i < added; ++i) EXPECT_EQ(block.position(pushed + i), nth(1000 + i));
      EXPECT_EQ(block.position(pushed + added), nth(7));
      // Adding kLaneAtoms - 1 rounds up: 5 pushed, 11 added and the final push make 17 atoms, and
      // (17 + 15) / 16 gives 2 lanes.
      EXPECT_EQ(block.lanes().size(), (pushed + added + 1 + kLaneAtoms - 1) / kLaneAtoms);
      // Slots past the last atom stay zero, as pushes leave them.
      const CoordLane& last = block.lanes().back();
      // k starts at the first unused float: 17 atoms leave one in the last lane, so it starts at
      // 3. A remainder of 0 means the lane is full, and the k != 0 test then skips the loop.
      for (std::size_t k = ((pushed + added + 1) % kLaneAtoms) * 3; k != 0 && k < last.xyz.size(); ++k) {
        EXPECT_EQ(last.xyz[k], 0.0f);
      }
      EXPECT_EQ(copy.atom_count(), pushed);
      for (std::uint32_t i = 0; i < pushed; ++i) EXPECT_EQ(copy.position(i), nth(i));
    }
  }
}

TEST(CoordinateBlock, EmptyBlocks) {
  const CoordinateBlock fresh;
  EXPECT_EQ(fresh.atom_count(), 0u);
  EXPECT_TRUE(fresh.lanes().empty());
  EXPECT_TRUE(fresh.flat().empty());
  EXPECT_EQ(fresh.reservation(), nullptr);
  // Asking for capacity adds no visible lanes, so a reserved block still reads as empty.
  const CoordinateBlock reserved = CoordinateBlock::with_capacity(1000);
  EXPECT_TRUE(reserved.lanes().empty());
  EXPECT_EQ(reserved.reservation(), nullptr);
}

}  // namespace
}  // namespace trevanix::core
