/*
 * Checks that lowering a reservation returns the difference to the budget immediately, leaves the
 * peak alone and ignores a larger size.
 */
#include <gtest/gtest.h>

#include "trevanix/core/execution/execution_context.hpp"

namespace trevanix::core {
namespace {

TEST(MemoryReservationLower, ReturnsTheExcessAtOnceAndKeepsTheRest) {
  ExecutionContext context(MemoryBudget{1000});
  auto held = context.try_reserve(720);
  ASSERT_TRUE(held.ok());
  held->lower(448);
  EXPECT_EQ(held->bytes(), 448u);
  EXPECT_EQ(context.memory()->reserved(), 448u);
  EXPECT_EQ(context.memory()->peak_reserved(), 720u);
  // Lowering never raises a reservation.
  held->lower(900);
  EXPECT_EQ(held->bytes(), 448u);
  // 448 + 552 is exactly 1,000, so this fits only if the 272 excess bytes really came back.
  EXPECT_TRUE(context.try_reserve(552).ok());
  held->release();
  EXPECT_EQ(context.memory()->reserved(), 0u);
}

}  // namespace
}  // namespace trevanix::core
