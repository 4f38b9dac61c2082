/*
 * Checks what execution contexts share and what each one owns. Memory account, cancellation flag
 * and admission belong to one context, while the default pool is a single process-wide object
 * whose thread count follows the online processors.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "trevanix/core/execution/execution_context.hpp"

namespace trevanix::core {
namespace {

TEST(ExecutionContext, DefaultContextsShareOnlyThePool) {
  ExecutionContext first;
  ExecutionContext second;
  EXPECT_NE(first.memory(), second.memory());
  EXPECT_NE(first.cancellation_flag(), second.cancellation_flag());
  EXPECT_NE(first.admission(), second.admission());
  EXPECT_EQ(first.pool(), second.pool());
  EXPECT_EQ(first.pool(), SharedPool::process_wide());

  EXPECT_FALSE(first.cancelled());
  first.cancel();
  EXPECT_TRUE(first.cancelled());
  EXPECT_FALSE(second.cancelled());

  auto r = first.try_reserve(10);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(first.memory()->reserved(), 10u);
  EXPECT_EQ(second.memory()->reserved(), 0u);
}

TEST(ExecutionContext, ProcessPoolIsSizedFromTheProcessorsOnline) {
  ExecutionContext ctx;
  const std::size_t expected = pool_thread_count(sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(ctx.threads(), expected);
  EXPECT_EQ(ctx.pool()->threads(), expected);
  // Admission allows two entries per pool thread, so 4 threads give a capacity of 8.
  EXPECT_EQ(ctx.admission()->capacity(), 2 * expected);
  EXPECT_TRUE(ctx.pool()->has_workers());
  EXPECT_EQ(ctx.pool()->worker_names().size(), expected);
}

TEST(ExecutionContext, ProcessPoolIsStartedOnceUnderConcurrentFirstUse) {
  std::vector<std::shared_ptr<SharedPool>> seen(16);
  {
    // The jthreads join when this vector is destroyed, so all slots are written before they are
    // compared. Each thread writes only its own slot and needs no lock.
    std::vector<std::jthread> threads;
    for (auto& slot : seen) {
      threads.emplace_back([&slot] { slot = ExecutionContext().pool(); });
    }
  }
  for (const auto& pool : seen) {
    EXPECT_EQ(pool, seen.front());
  }
}

}  // namespace
}  // namespace trevanix::core
