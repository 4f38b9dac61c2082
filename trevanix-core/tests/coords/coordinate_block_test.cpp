#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "trevanix/core/coords/coordinate_block.hpp"

namespace trevanix::core {
namespace {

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
  const CoordLane& second = block.lanes()[1];
  EXPECT_EQ(second.xyz[0], 16.0f);
  EXPECT_EQ(second.xyz[1], 16.25f);
  EXPECT_EQ(second.xyz[2], -16.0f);
  for (std::size_t f = 3; f < second.xyz.size(); ++f) {  // slots 1 to 15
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
  EXPECT_EQ(original.lanes()[0].xyz[15], 0.0f);  // slot 5 of the original untouched
  EXPECT_EQ(copy.position(5), nth(99));
  EXPECT_EQ(original.position(4), nth(4));
}

TEST(CoordinateBlock, EmptyBlocks) {
  const CoordinateBlock fresh;
  EXPECT_EQ(fresh.atom_count(), 0u);
  EXPECT_TRUE(fresh.lanes().empty());
  EXPECT_TRUE(fresh.flat().empty());
  EXPECT_EQ(fresh.reservation(), nullptr);
  const CoordinateBlock reserved = CoordinateBlock::with_capacity(1000);
  EXPECT_TRUE(reserved.lanes().empty());
  EXPECT_EQ(reserved.reservation(), nullptr);
}

}  // namespace
}  // namespace trevanix::core
