/*
 * Exercises the byte budget behind ExecutionContext::try_reserve. A successful call adds to the
 * account's reserved total and returns a reservation that gives the bytes back when it is released
 * or destroyed; a refused call reports the request and what was left. The peak records the highest
 * total and does not fall. The last tests put the same rules under sixteen threads, where the
 * total must stay within the budget at every moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "trevanix/core/execution/execution_context.hpp"

namespace trevanix::core {
namespace {

TEST(MemoryAccount, WholeBudgetThenOneByteMoreFailsUntilReleased) {
  ExecutionContext ctx;
  ASSERT_EQ(ctx.memory()->budget().bytes, 100'000'000u);
  auto all = ctx.try_reserve(100'000'000);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(ctx.memory()->reserved(), 100'000'000u);

  auto one = ctx.try_reserve(1);
  ASSERT_FALSE(one.ok());
  // The pair is the bytes asked for and the bytes still free, here 1 and 0.
  EXPECT_EQ(one.error(), (BudgetFailure{1, 0}));
  EXPECT_EQ(ctx.memory()->reserved(), 100'000'000u);  // a refusal changes nothing

  all->release();
  EXPECT_EQ(ctx.memory()->reserved(), 0u);
  auto again = ctx.try_reserve(1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->bytes(), 1u);
  EXPECT_EQ(ctx.memory()->reserved(), 1u);
}

TEST(MemoryAccount, FailureReportsWhatWasLeft) {
  ExecutionContext ctx(MemoryBudget{100});
  auto first = ctx.try_reserve(70);
  ASSERT_TRUE(first.ok());
  auto second = ctx.try_reserve(31);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), (BudgetFailure{31, 30}));
  // 70 + 30 meets the budget of 100 exactly. The temporary result gives its 30 back at the end of
  // the statement.
  EXPECT_TRUE(ctx.try_reserve(30).ok());  // exactly the budget is accepted
}

TEST(MemoryAccount, PeakKeepsTheHighestTotal) {
  ExecutionContext ctx(MemoryBudget{1000});
  {
    auto a = ctx.try_reserve(300);
    auto b = ctx.try_reserve(400);
    ASSERT_TRUE(a.ok() && b.ok());
    // 300 + 400 are held together here. Leaving the block releases both, and the later 100 does
    // not move the peak.
    EXPECT_EQ(ctx.memory()->peak_reserved(), 700u);
  }
  EXPECT_EQ(ctx.memory()->reserved(), 0u);
  auto c = ctx.try_reserve(100);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(ctx.memory()->reserved(), 100u);
  EXPECT_EQ(ctx.memory()->peak_reserved(), 700u);
}

TEST(MemoryAccount, HugeRequestDoesNotWrap) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  ExecutionContext ctx(MemoryBudget{kMax});
  auto one = ctx.try_reserve(1);
  ASSERT_TRUE(one.ok());
  // With 1 byte held, adding kMax would wrap round to 0 and look as if it fitted. The request must
  // be refused with kMax - 1 left.
  auto huge = ctx.try_reserve(kMax);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), (BudgetFailure{kMax, kMax - 1}));
  EXPECT_EQ(ctx.memory()->reserved(), 1u);
}

TEST(MemoryAccount, SharedReservationIsReleasedWithItsLastHolder) {
  ExecutionContext ctx;
  auto reserved = ctx.try_reserve(4096);
  ASSERT_TRUE(reserved.ok());
  auto shared = std::make_shared<MemoryReservation>(std::move(reserved).value());
  std::weak_ptr<MemoryAccount> account = ctx.memory();
  auto second_holder = shared;
  shared.reset();
  EXPECT_EQ(ctx.memory()->reserved(), 4096u);
  second_holder.reset();
  EXPECT_EQ(ctx.memory()->reserved(), 0u);
  EXPECT_FALSE(account.expired());
}

TEST(MemoryAccount, ReservationKeepsItsAccountAlive) {
  std::optional<MemoryReservation> kept;
  std::weak_ptr<MemoryAccount> account;
  {
    ExecutionContext ctx;
    // A weak pointer watches the account without keeping it alive, so after the block only the
    // reservation can be holding it.
    account = ctx.memory();
    kept.emplace(std::move(ctx.try_reserve(10)).value());
  }
  ASSERT_FALSE(account.expired());
  EXPECT_EQ(account.lock()->reserved(), 10u);
  kept.reset();
  EXPECT_TRUE(account.expired());
}

TEST(MemoryAccount, MovedReservationReleasesOnce) {
  ExecutionContext ctx(MemoryBudget{100});
  auto a = ctx.try_reserve(40);
  auto b = ctx.try_reserve(50);
  ASSERT_TRUE(a.ok() && b.ok());
  MemoryReservation held = std::move(a).value();
  held = std::move(b).value();  // gives the 40 back, takes over the 50
  EXPECT_EQ(ctx.memory()->reserved(), 50u);
  held.release();
  // A second release has nothing left to return; subtracting 50 again would take the total below
  // zero.
  held.release();
  EXPECT_EQ(ctx.memory()->reserved(), 0u);
}

TEST(MemoryAccountConcurrency, SixteenThreadsFillTheBudgetExactly) {
  ExecutionContext ctx;
  constexpr int kThreads = 16;
  std::vector<std::vector<MemoryReservation>> held(kThreads);
  {
    // The inner block joins the threads before the totals are read. Each thread fills its own
    // vector, so only the account is contended.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&ctx, &mine = held[t]] {
        for (;;) {
          auto r = ctx.try_reserve(1000);
          // Nothing is released while the threads run and all requests are the same size, so one
          // refusal means the budget is full. 100,000,000 / 1,000 gives exactly 100,000 successes
          // over all threads.
          if (!r.ok()) {
            break;
          }
          mine.push_back(std::move(r).value());
        }
      });
    }
  }
  std::size_t successes = 0;
  for (const auto& mine : held) {
    successes += mine.size();
  }
  EXPECT_EQ(successes, 100'000u);
  EXPECT_EQ(ctx.memory()->reserved(), 100'000'000u);
  EXPECT_EQ(ctx.memory()->peak_reserved(), 100'000'000u);
  held.clear();
  EXPECT_EQ(ctx.memory()->reserved(), 0u);
  EXPECT_EQ(ctx.memory()->peak_reserved(), 100'000'000u);
}

constexpr std::size_t kContendedBudget = 1'000'000;

TEST(MemoryAccountConcurrency, RandomReserveAndReleaseNeverPassesTheBudget) {
  constexpr std::size_t kBudget = kContendedBudget;
  ExecutionContext ctx(MemoryBudget{kBudget});
  std::atomic<std::size_t> refused{0};
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < 16; ++t) {
      threads.emplace_back([&ctx, &refused, t] {
        // Seeding with the thread number repeats each thread's random sequence from run to run,
        // though the interleaving still varies.
        std::mt19937_64 rng(t);
        std::uniform_int_distribution<std::size_t> size(1, kContendedBudget / 4);
        // Destroyed when the thread's function returns, which releases whatever is still held and
        // lets the final total be 0.
        std::vector<MemoryReservation> mine;
        for (int step = 0; step < 5000; ++step) {
          if (!mine.empty() && (rng() & 1u) != 0) {
            mine.pop_back();
            continue;
          }
          auto r = ctx.try_reserve(size(rng));
          if (r.ok()) {
            // Other threads may change the total at any time, so only the upper bound can be
            // checked here, not an exact value.
            EXPECT_LE(ctx.memory()->reserved(), kContendedBudget);
            mine.push_back(std::move(r).value());
          } else {
            refused.fetch_add(1);
          }
        }
      });
    }
  }
  EXPECT_GT(refused.load(), 0u);  // the budget was actually contended
  EXPECT_LE(ctx.memory()->peak_reserved(), kBudget);
  EXPECT_EQ(ctx.memory()->reserved(), 0u);
}

}  // namespace
}  // namespace trevanix::core
