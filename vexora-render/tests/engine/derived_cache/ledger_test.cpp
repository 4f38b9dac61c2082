#include "vexora/render/engine/derived_cache/ledger.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vexora::render::ledger_test {
namespace {

// Distinct keys of one kind, ordered by n.
DerivedCacheKey key(std::uint64_t n) { return DerivedCacheKey{PagedInstanceBatchKey{n}}; }

std::vector<std::uint64_t> booked(const DerivedCache& ledger) {
  std::vector<std::uint64_t> out;
  for (const auto& e : ledger.entries()) {
    out.push_back(std::get<PagedInstanceBatchKey>(e.key.payload).identity);
  }
  return out;
}

TEST(DerivedCacheKey, KindsOrderFirstAndNewKindsFollowTheEight) {
  RecordKey record;
  record.structure_stamp = 1;
  const std::vector<DerivedCacheKey> ascending{
      DerivedCacheKey{record},
      DerivedCacheKey{VisibilityKey{}},
      DerivedCacheKey{SurfaceFieldKey{}},
      DerivedCacheKey{AttributeTimelineKey{0, 0}},
      DerivedCacheKey{core::PointBatchHandle{{0, 0}}},
      DerivedCacheKey{core::InstanceBatchHandle{{0, 0}}},
      DerivedCacheKey{PagedAttributeKey{}},
      DerivedCacheKey{PagedInstanceBatchKey{0}},
      DerivedCacheKey{RecordAccelerationKey{record}},
      DerivedCacheKey{IndirectArenaKey{}},
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(ascending[i].kind()), i);
    if (i > 0) {
      EXPECT_LT(ascending[i - 1], ascending[i]) << i;
    }
  }
  // A record set and its acceleration data are two bookings.
  EXPECT_NE(ascending[0], DerivedCacheKey{RecordAccelerationKey{record}});
}

TEST(DerivedCacheKey, PayloadOrders) {
  // Two u32 ids and batch handles: first, then second.
  EXPECT_LT((DerivedCacheKey{AttributeTimelineKey{1, 9}}),
            (DerivedCacheKey{AttributeTimelineKey{2, 0}}));
  EXPECT_LT((DerivedCacheKey{core::PointBatchHandle{{1, 9}}}),
            (DerivedCacheKey{core::PointBatchHandle{{2, 0}}}));
  // Paged attribute: dataset, chunk, payload kind, and the payload id last.
  const PagedAttributeKey base{5, 5, 5, 5};
  auto with = [&](auto change) {
    PagedAttributeKey k = base;
    change(k);
    return DerivedCacheKey{k};
  };
  EXPECT_LT(with([](auto& k) { k.dataset = 4; k.payload_id = 99; }), DerivedCacheKey{base});
  EXPECT_LT(with([](auto& k) { k.chunk = 4; k.payload_kind = 99; }), DerivedCacheKey{base});
  EXPECT_LT(with([](auto& k) { k.payload_kind = 4; k.payload_id = 99; }), DerivedCacheKey{base});
  EXPECT_GT(with([](auto& k) { k.payload_id = 6; }), DerivedCacheKey{base});
  EXPECT_LT(key(1), key(0xFFFFFFFFFFFFFFFFull));
}

TEST(DerivedCache, ExactBudgetFitsOneByteMoreChangesNothing) {
  DerivedCache ledger(1000);
  EXPECT_TRUE(ledger.retain(key(1), 1, 1000, 1));
  EXPECT_EQ(ledger.bytes_in_use(), 1000u);
  // The same key one byte larger: refused before the old booking is touched.
  EXPECT_FALSE(ledger.retain(key(1), 1, 1001, 2));
  ASSERT_EQ(booked(ledger), std::vector<std::uint64_t>{1});
  EXPECT_EQ(ledger.entries()[0].bytes, 1000u);
  EXPECT_EQ(ledger.entries()[0].last_frame, 1u);
  EXPECT_EQ(ledger.bytes_in_use(), 1000u);
  EXPECT_FALSE(ledger.retain(key(2), 0, 1001, 2));
  EXPECT_FALSE(ledger.contains(key(2)));
}

TEST(DerivedCache, UnchangedProductOnlyRestampsEvenWhenFull) {
  DerivedCache ledger(100);
  ASSERT_TRUE(ledger.retain(key(1), 1, 60, 1));
  ASSERT_TRUE(ledger.retain(key(2), 1, 40, 1));
  EXPECT_TRUE(ledger.retain(key(1), 1, 60, 2));
  EXPECT_EQ(booked(ledger), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(ledger.entries()[0].last_frame, 2u);
  EXPECT_EQ(ledger.entries()[1].last_frame, 1u);
  EXPECT_EQ(ledger.bytes_in_use(), 100u);
}

TEST(DerivedCache, ResizeFreesOldSizeFirst) {
  DerivedCache ledger(100);
  ASSERT_TRUE(ledger.retain(key(1), 1, 60, 2));
  ASSERT_TRUE(ledger.retain(key(2), 1, 40, 2));
  // Both current: nothing could be evicted, yet a shrink fits.
  EXPECT_TRUE(ledger.retain(key(1), 1, 30, 2));
  EXPECT_EQ(ledger.bytes_in_use(), 70u);
  // A class change alone is a new booking of the same size.
  EXPECT_TRUE(ledger.retain(key(1), 2, 30, 2));
  EXPECT_EQ(ledger.entries()[0].eviction_class, 2);
  EXPECT_EQ(ledger.bytes_in_use(), 70u);
  // Growing past the budget with only current bookings left: the old booking
  // is gone and the new one is refused.
  EXPECT_FALSE(ledger.retain(key(1), 2, 61, 2));
  EXPECT_FALSE(ledger.contains(key(1)));
  EXPECT_EQ(ledger.bytes_in_use(), 40u);
}

TEST(DerivedCache, FullOfCurrentBookingsRefusesAndDropsNothing) {
  DerivedCache ledger(100);
  ASSERT_TRUE(ledger.retain(key(1), 0, 50, 7));
  ASSERT_TRUE(ledger.retain(key(2), 0, 50, 7));
  EXPECT_FALSE(ledger.retain(key(3), 4, 1, 7));
  EXPECT_EQ(booked(ledger), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(ledger.bytes_in_use(), 100u);
}

TEST(DerivedCache, EvictionOrderClassThenAgeThenKey) {
  struct Booking {
    std::uint64_t key;
    std::uint8_t cls;
    std::uint64_t frame;
  };
  // Each 10 bytes in a budget of 60; the new product needs k slots freed.
  const std::vector<Booking> bookings{
      {1, 2, 1}, {2, 1, 4}, {3, 1, 2}, {4, 0, 4}, {5, 0, 4}, {6, 0, 5},
  };
  struct Case {
    std::uint64_t need;  // bytes of the new product at frame 5
    std::vector<std::uint64_t> left;
  };
  const Case cases[] = {
      {10, {1, 2, 3, 5, 6}},  // class 0 first; equal stamps: the smaller key
      {20, {1, 2, 3, 6}},     // key 6 is current and never dropped
      {30, {1, 2, 6}},        // then class 1, the oldest (frame 2) first
      {40, {1, 6}},
      {50, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.need);
    DerivedCache ledger(60);
    for (const Booking& b : bookings) ASSERT_TRUE(ledger.retain(key(b.key), b.cls, 10, b.frame));
    EXPECT_TRUE(ledger.retain(key(100), 3, c.need, 5));
    std::vector<std::uint64_t> left = c.left;
    left.push_back(100);
    EXPECT_EQ(booked(ledger), left);
    EXPECT_EQ(ledger.bytes_in_use(), 10 * c.left.size() + c.need);
  }
}

TEST(DerivedCache, DroppedBookingsStayDroppedWhenStillTooBig) {
  DerivedCache ledger(100);
  ASSERT_TRUE(ledger.retain(key(1), 1, 40, 1));
  ASSERT_TRUE(ledger.retain(key(2), 0, 30, 1));
  ASSERT_TRUE(ledger.retain(key(3), 4, 30, 2));
  EXPECT_FALSE(ledger.retain(key(4), 0, 80, 2));
  EXPECT_EQ(booked(ledger), std::vector<std::uint64_t>{3});
  EXPECT_EQ(ledger.bytes_in_use(), 30u);
  EXPECT_FALSE(ledger.contains(key(1)));
  EXPECT_FALSE(ledger.contains(key(2)));
}

TEST(DerivedCache, ReleaseAndRecordForm) {
  DerivedCache ledger(100);
  RecordKey record;
  record.structure_stamp = 3;
  EXPECT_TRUE(ledger.retain(record, 1, 10, 1));
  EXPECT_TRUE(ledger.contains(DerivedCacheKey{record}));
  EXPECT_FALSE(ledger.contains(DerivedCacheKey{RecordAccelerationKey{record}}));
  // Booking the acceleration data keeps the record set's booking.
  EXPECT_TRUE(ledger.retain(DerivedCacheKey{RecordAccelerationKey{record}}, 2, 20, 1));
  EXPECT_EQ(ledger.entries().size(), 2u);
  EXPECT_EQ(ledger.bytes_in_use(), 30u);
  ledger.release(key(9));  // not booked: nothing happens
  EXPECT_EQ(ledger.bytes_in_use(), 30u);
  ledger.release(DerivedCacheKey{record});
  EXPECT_FALSE(ledger.contains(DerivedCacheKey{record}));
  EXPECT_EQ(ledger.bytes_in_use(), 20u);
}

TEST(DerivedCache, EvictionIndexIgnoresCurrentFrame) {
  std::vector<DerivedCacheEntry> entries{{key(1), 5, 3, 0}, {key(2), 5, 2, 1}};
  EXPECT_EQ(DerivedCache::eviction_index(entries, 3), std::optional<std::size_t>(1));
  EXPECT_EQ(DerivedCache::eviction_index(entries, 4), std::optional<std::size_t>(0));
  EXPECT_EQ(DerivedCache::eviction_index(entries, 2), std::nullopt);
}

}  // namespace
}  // namespace vexora::render::ledger_test
