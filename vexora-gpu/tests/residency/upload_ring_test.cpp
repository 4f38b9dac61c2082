/*
 * Drives the upload ring through its ticket states and checks offsets, cursors, budgets and
 * refusal counts. Two setups recur: a ring that holds exactly one 1040-byte upload, and a
 * 1024-byte ring with four tickets and 256-byte alignment. Further cases cover retirement order
 * and how abandoned tickets give their space back.
 */
#include "vexora/gpu/residency/upload_ring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <limits>

namespace vexora::gpu {
namespace {

std::string_view text_of(UploadError e) { return upload_error_text(e); }

// The braced configurations list capacity, ticket count, epoch budget, in-flight budget and
// alignment, in that order.
UploadRing ring(UploadRingConfig config) {
  auto made = UploadRing::create(config);
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

// The frame-uniform ring: one 1,040-byte upload per epoch.
UploadRing frame_ring() { return ring({1040, 1, 4160, 1040, 256}); }

// A small ring with room for several tickets.
UploadRing lap_ring() { return ring({1024, 4, 1 << 20, 512, 256}); }

// On failure this returns a default ticket after recording the error, so the test goes on to its
// next check.
UploadTicket reserve_ok(UploadRing& r, std::uint64_t bytes) {
  auto t = r.reserve(bytes);
  EXPECT_TRUE(t.ok()) << bytes;
  return t.ok() ? *t : UploadTicket{};
}

// A failed ASSERT returns from this helper only; the calling test continues.
void in_flight(UploadRing& r, const UploadTicket& t, std::uint64_t submission) {
  ASSERT_TRUE(r.commit(t).ok());
  ASSERT_TRUE(r.submit(t, submission).ok());
}

// The valid base is {1040, 1, 4160, 1040, 256}. The zero-capacity row also lowers the in-flight
// budget, to 1, but no budget of at least 1 can fit a capacity of 0.
TEST(UploadRing, InvalidConfigurationsAreRefused) {
  const UploadRingConfig bad[] = {
      {1040, 1, 4160, 1040, 3},     // alignment not a power of two
      {1040, 1, 4160, 1040, 0},     // alignment 0
      {0, 1, 4160, 1, 256},         // no capacity
      {1040, 0, 4160, 1040, 256},   // no tickets
      {1040, 1, 0, 1040, 256},      // no epoch budget
      {1040, 1, 4160, 0, 256},      // no in-flight budget
      {1040, 1, 4160, 1041, 256},   // in-flight budget above capacity
  };
  for (const auto& config : bad) {
    auto made = UploadRing::create(config);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(text_of(made.error()), "upload ring configuration is invalid");
  }
}

// The 16 bytes still fit the epoch budget, 1056 of 4160, so it is the single ticket slot that
// refuses them. Once the ticket retires, the empty ring starts over and the next upload gets
// offset 0 again.
TEST(UploadRing, FrameRingTakesOneTicketAndRestartsAtZero) {
  UploadRing r = frame_ring();
  UploadTicket t = reserve_ok(r, 1040);
  EXPECT_EQ(t, (UploadTicket{1, 0, 1040}));

  auto second = r.reserve(16);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(text_of(second.error()), "upload ticket capacity is exhausted");
  EXPECT_EQ(r.refused_reservations(), 1u);
  EXPECT_EQ(r.refused_bytes(), 16u);

  in_flight(r, t, 1);
  // Completion 0 lies before submission 1, so nothing is freed yet.
  EXPECT_EQ(r.retire(0), 0u);
  EXPECT_EQ(r.retire(1), 1u);
  EXPECT_EQ(r.live(), 0u);
  EXPECT_EQ(r.in_flight_bytes(), 0u);
  EXPECT_EQ(r.retired_bytes(), 1040u);
  UploadTicket next = reserve_ok(r, 1040);
  EXPECT_EQ(next, (UploadTicket{2, 0, 1040}));
}

// Four uploads use the budget exactly: 4 x 1040 = 4160. Retiring them frees the ring but not the
// epoch budget, so the fifth is refused until begin_epoch.
TEST(UploadRing, EpochBudgetAllowsFourFrameUploads) {
  UploadRing r = frame_ring();
  for (std::uint64_t i = 1; i <= 4; ++i) {
    UploadTicket t = reserve_ok(r, 1040);
    in_flight(r, t, i);
    EXPECT_EQ(r.retire(i), 1u);
  }
  auto fifth = r.reserve(1040);
  ASSERT_FALSE(fifth.ok());
  EXPECT_EQ(text_of(fifth.error()), "upload epoch budget exhausted");
  EXPECT_EQ(r.refused_reservations(), 1u);
  r.begin_epoch();
  EXPECT_TRUE(r.reserve(1040).ok());
}

// With a retired, the release cursor is 512 and the write cursor 768. 400 bytes would cross the
// end at 1024, so they start there, at offset 0, and end at 1424; the span is 1424 - 512 = 912.
TEST(UploadRing, ReservationCrossingTheEndStartsNextLapOrIsFull) {
  UploadRing r = lap_ring();
  UploadTicket a = reserve_ok(r, 512);
  UploadTicket b = reserve_ok(r, 256);
  EXPECT_EQ(b.offset, 512u);
  in_flight(r, a, 1);
  ASSERT_EQ(r.retire(1), 1u);

  UploadTicket lap = reserve_ok(r, 400);
  EXPECT_EQ(lap.offset, 0u);
  EXPECT_EQ(r.write_cursor(), 1424u);
  EXPECT_EQ(r.occupied_bytes(), 912u);

  // The cursor 1424 is aligned to 1536, so 200 bytes would end at 1736. That is 1224 past the
  // release cursor, more than the capacity of 1024.
  auto full = r.reserve(200);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(text_of(full.error()), "upload staging ring is full");
  EXPECT_EQ(r.refused_reservations(), 1u);
  EXPECT_EQ(r.refused_bytes(), 200u);
  EXPECT_EQ(r.live(), 2u);  // the refusal changed nothing else

  // More bytes than the ring holds take the same path and are reported as full, not as a separate
  // error.
  auto huge = r.reserve(2000);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(text_of(huge.error()), "upload staging ring is full");
}

// Completion 2 covers the first two submissions at once. The third stays, leaving 100 bytes in
// flight, while the peak remembers all 300.
TEST(UploadRing, RetirementIsInRingOrderUpToTheCompletedIndex) {
  UploadRing r = lap_ring();
  UploadTicket t1 = reserve_ok(r, 100);
  UploadTicket t2 = reserve_ok(r, 100);
  UploadTicket t3 = reserve_ok(r, 100);
  in_flight(r, t1, 1);
  in_flight(r, t2, 2);
  in_flight(r, t3, 3);
  EXPECT_EQ(r.retire(0), 0u);
  EXPECT_EQ(r.retire(2), 2u);
  EXPECT_EQ(r.live(), 1u);
  EXPECT_EQ(r.in_flight_bytes(), 100u);
  EXPECT_EQ(r.peak_in_flight_bytes(), 300u);
}

// The second ticket's submission 2 is complete at 4, but the head waits for 5, so nothing is
// freed. At 5 both leave in one call.
TEST(UploadRing, FinishedTicketWaitsBehindUnfinishedOne) {
  UploadRing r = ring({1024, 4, 1 << 20, 1024, 256});
  UploadTicket t1 = reserve_ok(r, 100);
  UploadTicket t2 = reserve_ok(r, 100);
  in_flight(r, t1, 5);
  in_flight(r, t2, 2);
  EXPECT_EQ(r.retire(4), 0u);
  EXPECT_EQ(r.retire(5), 2u);
}

// The first ticket fills the in-flight budget of 512 alone, so adding 256 is refused. The second
// ticket must stay committed for the same submit to succeed after the first one retires.
TEST(UploadRing, InFlightBudgetKeepsTicketCommitted) {
  UploadRing r = lap_ring();
  UploadTicket a = reserve_ok(r, 512);
  UploadTicket b = reserve_ok(r, 256);
  in_flight(r, a, 1);
  ASSERT_TRUE(r.commit(b).ok());
  auto over = r.submit(b, 2);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(text_of(over.error()), "upload in-flight budget exhausted");
  EXPECT_EQ(r.refused_reservations(), 1u);
  EXPECT_EQ(r.refused_bytes(), 256u);
  EXPECT_EQ(r.tickets()[1].state, TicketState::Committed);
  ASSERT_EQ(r.retire(1), 1u);
  EXPECT_TRUE(r.submit(b, 2).ok());
}

// The table's calls run in order when it is built, all against one committed ticket. The forged
// number 7 maps to an unused slot, and number 0 is refused outright. The submit afterwards
// succeeds, which shows that the refusals left the state alone.
TEST(UploadRing, OperationsOnWrongStateOrStaleTicketAreRefused) {
  UploadRing r = lap_ring();
  UploadTicket t = reserve_ok(r, 16);
  ASSERT_TRUE(r.commit(t).ok());
  const std::array<std::byte, 16> data{};
  UploadTicket forged = t;
  forged.ticket = 7;
  const std::pair<const char*, UploadRing::Result<void>> cases[] = {
      {"second commit", r.commit(t)},
      {"write after commit", r.write(t, data)},
      {"submit of unknown number", r.submit(forged, 1)},
      {"ticket 0", r.abandon(UploadTicket{0, 0, 16})},
  };
  for (const auto& [name, result] : cases) {
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(text_of(result.error()), "upload ticket is stale or has an invalid state") << name;
  }
  ASSERT_TRUE(r.submit(t, 1).ok());
  // A ticket in flight can no longer be abandoned; it leaves only through retire.
  auto late = r.abandon(t);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(text_of(late.error()), "upload ticket is stale or has an invalid state");
}

// The first ticket takes 3 bytes, but alignment moves the second to offset 256. A write of 3 bytes
// into its 4 is refused, and the full write afterwards still works.
TEST(UploadRing, WriteCopiesIntoTheTicketRangeAndChecksLength) {
  UploadRing r = lap_ring();
  reserve_ok(r, 3);
  UploadTicket t = reserve_ok(r, 4);
  EXPECT_EQ(t.offset, 256u);
  const std::array<std::byte, 4> data{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
  auto short_write = r.write(t, std::span(data).first(3));
  ASSERT_FALSE(short_write.ok());
  ASSERT_TRUE(r.write(t, data).ok());
  auto staged = r.staged(t);
  ASSERT_EQ(staged.size(), 4u);
  EXPECT_EQ(staged[0], std::byte{1});
  EXPECT_EQ(staged[3], std::byte{4});
  // 1020 + 8 passes the end of the 1024-byte buffer, so the view is empty.
  EXPECT_TRUE(r.staged(UploadTicket{9, 1020, 8}).empty());
}

// The tickets start at 0, 256 and 512. Abandoning the last two frees nothing while the first is
// still reserved; abandoning the first then releases all three, up to 512 + 100 = 612.
TEST(UploadRing, AbandonedHeadFreesEveryAbandonedTicketBehindIt) {
  UploadRing r = ring({1024, 4, 1 << 20, 1024, 256});
  UploadTicket t1 = reserve_ok(r, 100);
  UploadTicket t2 = reserve_ok(r, 100);
  UploadTicket t3 = reserve_ok(r, 100);
  ASSERT_TRUE(r.abandon(t2).ok());
  ASSERT_TRUE(r.abandon(t3).ok());
  EXPECT_EQ(r.live(), 3u);
  ASSERT_TRUE(r.abandon(t1).ok());
  EXPECT_EQ(r.live(), 0u);
  EXPECT_EQ(r.abandoned_bytes(), 300u);
  EXPECT_EQ(r.release_cursor(), 612u);
}

// An abandoned ticket behind a live one is freed by the retirement of that
// live one; retirement that stopped at the abandoned slot would block the ring
// for good, since nothing else ever reaches it again.
TEST(UploadRing, AbandonedTicketBehindLiveOneIsFreedWhenThatOneRetires) {
  // With only two ticket slots, the two reservations at the end succeed only if both slots were
  // really freed.
  UploadRing r = ring({1024, 2, 1 << 20, 1024, 256});
  UploadTicket live = reserve_ok(r, 100);
  UploadTicket dropped = reserve_ok(r, 100);
  in_flight(r, live, 1);
  ASSERT_TRUE(r.abandon(dropped).ok());
  EXPECT_EQ(r.live(), 2u);
  EXPECT_EQ(r.retire(1), 1u);  // only real retirements are counted
  EXPECT_EQ(r.live(), 0u);
  EXPECT_EQ(r.retired_bytes(), 100u);
  EXPECT_TRUE(r.reserve(100).ok());
  EXPECT_TRUE(r.reserve(100).ok());
}

// An empty request is a caller error, not a lack of room, so the refusal count stays at 0.
TEST(UploadRing, ZeroByteReservationIsRefusedUncounted) {
  UploadRing r = lap_ring();
  auto zero = r.reserve(0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(text_of(zero.error()), "an upload reservation must contain at least one byte");
  EXPECT_EQ(r.refused_reservations(), 0u);
}

}  // namespace
}  // namespace vexora::gpu
