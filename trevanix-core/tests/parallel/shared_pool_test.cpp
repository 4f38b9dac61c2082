/*
 * Checks how a pool picks its thread count, names its workers, falls back when a worker cannot
 * start, and joins its workers on destruction. PoolStartup carries the processor count and an
 * optional start function; the tests supply their own function to refuse a worker or to count
 * threads entering and leaving the worker body. An ExecutionContext built on a pool shows that
 * admission capacity follows the thread count.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <string>

#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/core/parallel/shared_pool.hpp"

namespace trevanix::core {
namespace {

std::string os_thread_name(pthread_t thread) {
  char name[64] = {};
  // A failed lookup returns a marker that matches no worker name, so it shows up in the comparison
  // as a readable mismatch.
  if (pthread_getname_np(thread, name, sizeof name) != 0) {
    return "<unreadable>";
  }
  return name;
}

TEST(SharedPool, ThreadCountFromProcessorsOnline) {
  struct Case {
    long online;
    std::size_t threads;
  };
  // The count is held between 1 and 65,535: -1 and 0 both give 1, and 65,536 is the first value to
  // be cut back.
  const Case cases[] = {{-1, 1}, {0, 1}, {1, 1}, {8, 8}, {65'535, 65'535}, {65'536, 65'535},
                        {1'000'000, 65'535}};
  for (const auto& c : cases) {
    EXPECT_EQ(pool_thread_count(c.online), c.threads) << c.online;
  }
}

TEST(SharedPool, EightProcessorsGiveEightNamedWorkers) {
  auto pool = SharedPool::start(PoolStartup{8, {}});
  ASSERT_EQ(pool->threads(), 8u);
  ASSERT_TRUE(pool->has_workers());
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) {
    expected.push_back("trevanix-worker-" + std::to_string(i));
  }
  EXPECT_EQ(pool->worker_names(), expected);
  const auto handles = pool->worker_handles();
  ASSERT_EQ(handles.size(), 8u);
  for (auto handle : handles) {
    // "trevanix-worker" has 15 characters, the most that Linux keeps for a thread name, so the
    // index shown by worker_names has no room here.
    EXPECT_EQ(os_thread_name(handle), "trevanix-worker");
  }
  ExecutionContext ctx(MemoryBudget{kDefaultMemoryBudgetBytes}, pool);
  EXPECT_EQ(ctx.threads(), 8u);
  EXPECT_EQ(ctx.admission()->capacity(), 16u);
}

TEST(SharedPool, NoProcessorsReportedGivesOneThread) {
  auto pool = SharedPool::start(PoolStartup{0, {}});
  EXPECT_EQ(pool->threads(), 1u);
  EXPECT_EQ(pool->worker_names(), std::vector<std::string>{"trevanix-worker-0"});
}

TEST(SharedPool, WorkerThatCannotStartLeavesNoWorkers) {
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  PoolStartup startup{8, [&](std::size_t index, std::function<void(std::stop_token)> body)
                             -> std::optional<std::jthread> {
                        // Indices 0, 1 and 2 have been started by now, which is where the count of
                        // three below comes from.
                        if (index == 3) {
                          return std::nullopt;
                        }
                        return std::jthread([&started, &finished, body = std::move(body)](
                                                std::stop_token stop) {
                          started.fetch_add(1);
                          body(std::move(stop));
                          // Reached only once the body returns, which for an idle worker means
                          // after a stop request.
                          finished.fetch_add(1);
                        });
                      }};
  auto pool = SharedPool::start(startup);
  // The three workers started before the failure were stopped and joined.
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(pool->threads(), 1u);
  // One thread is reported here as well as for a single-worker pool; has_workers is what tells the
  // two apart.
  EXPECT_FALSE(pool->has_workers());
  EXPECT_TRUE(pool->worker_names().empty());
  ExecutionContext ctx(MemoryBudget{kDefaultMemoryBudgetBytes}, pool);
  EXPECT_EQ(ctx.admission()->capacity(), 2u);
}

TEST(SharedPool, DestroyingAPoolJoinsItsIdleWorkers) {
  // Declared outside the block so that it outlives the workers, which still increment it while the
  // pool is being destroyed.
  std::atomic<int> finished{0};
  {
    auto pool = SharedPool::start(PoolStartup{
        4, [&](std::size_t, std::function<void(std::stop_token)> body) {
          return std::optional<std::jthread>(std::in_place, [&finished, body = std::move(body)](
                                                                std::stop_token stop) {
            body(std::move(stop));
            finished.fetch_add(1);
          });
        }});
    EXPECT_EQ(pool->threads(), 4u);
    EXPECT_EQ(finished.load(), 0);  // idle workers wait until stopped
  }
  // The exact count is certain only because destruction waits for the threads; a pool that merely
  // requested the stop could leave it below 4.
  EXPECT_EQ(finished.load(), 4);
}

}  // namespace
}  // namespace trevanix::core
