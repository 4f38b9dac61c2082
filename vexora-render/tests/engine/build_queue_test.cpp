// The work queue of a concurrent engine construction and the pieces a pass
// splits into: every piece runs once, whichever thread takes it, pieces of
// one group run at once, and without a queue they run in order up to the
// first failure.
#include "vexora/render/engine/build_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vexora/render/passes/pipeline_set.hpp"

namespace vexora::render::build_queue_test {
namespace {

// PipelineMaker's `together` never touches the device.
struct NoDevice {
  using ShaderModule = int;
  using Pipeline = int;
  using RenderPipelineDesc = int;
};

void run_workers(BuildQueue& queue, std::size_t threads) {
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back([&queue] { queue.work(); });
  for (std::thread& thread : pool) thread.join();
}

TEST(BuildQueue, EveryNestedPieceRunsOnceBeforeTheWorkersLeave) {
  // Steps split into pieces, which split again: the workers must not leave
  // while a waiting step can still queue work, and no piece may be run both
  // by its owner and by another thread.
  constexpr std::size_t kSteps = 12;
  constexpr std::size_t kPieces = 5;
  constexpr std::size_t kLeaves = 3;
  for (const std::size_t threads : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    BuildQueue queue;
    std::vector<std::atomic<int>> runs(kSteps * kPieces * kLeaves);
    std::atomic<std::size_t> finished_steps{0};
    for (std::size_t s = 0; s < kSteps; ++s) {
      queue.push([&, s] {
        std::vector<BuildQueue::Task> pieces;
        for (std::size_t p = 0; p < kPieces; ++p) {
          pieces.emplace_back([&, s, p] {
            std::vector<BuildQueue::Task> leaves;
            for (std::size_t l = 0; l < kLeaves; ++l) {
              leaves.emplace_back([&, s, p, l] { ++runs[(s * kPieces + p) * kLeaves + l]; });
            }
            queue.together(leaves);
          });
        }
        queue.together(pieces);
        ++finished_steps;
      });
    }
    run_workers(queue, threads);
    EXPECT_EQ(finished_steps.load(), kSteps);
    std::size_t once = 0;
    for (const std::atomic<int>& r : runs) once += r.load() == 1 ? 1 : 0;
    EXPECT_EQ(once, runs.size());
    EXPECT_EQ(queue.tasks_run(), kSteps + kSteps * kPieces + runs.size());
  }
}

TEST(BuildQueue, PiecesOfOneGroupRunAtOnce) {
  // The first piece waits for the second to start: one thread running the
  // pieces one after another never sees it.
  BuildQueue queue;
  std::mutex mutex;
  std::condition_variable changed;
  bool second_started = false;
  bool first_saw_second = false;
  queue.push([&] {
    const std::vector<BuildQueue::Task> pieces = {
        [&] {
          std::unique_lock<std::mutex> lock(mutex);
          first_saw_second =
              changed.wait_for(lock, std::chrono::seconds(60), [&] { return second_started; });
        },
        [&] {
          const std::lock_guard<std::mutex> lock(mutex);
          second_started = true;
          changed.notify_all();
        }};
    queue.together(pieces);
  });
  run_workers(queue, 2);
  EXPECT_TRUE(first_saw_second);
}

TEST(BuildQueue, WithoutAQueuePiecesRunInOrderUpToTheFirstFailure) {
  const NoDevice device;
  const PipelineMaker<NoDevice> maker{device, nullptr, nullptr};
  struct Case {
    std::vector<bool> succeeds;
    std::string ran;
  };
  const std::vector<Case> cases = {
      {{true, true, true}, "012"},
      {{true, false, true}, "01"},
      {{false, true, true}, "0"},
      {{true, true, false}, "012"},
  };
  for (const Case& c : cases) {
    std::string ran;
    const auto piece = [&](std::size_t i) {
      ran += static_cast<char>('0' + i);
      return static_cast<bool>(c.succeeds[i]);
    };
    maker.together([&] { return piece(0); }, [&] { return piece(1); }, [&] { return piece(2); });
    EXPECT_EQ(ran, c.ran);
    ran.clear();
    maker.together_each(3, piece);
    EXPECT_EQ(ran, c.ran);
  }
}

TEST(BuildQueue, WithAQueueEveryPieceRunsWhateverFails) {
  // Concurrent pieces cannot stop one another; the build in order after a
  // failure says which failed.
  const NoDevice device;
  BuildQueue queue;
  const PipelineMaker<NoDevice> maker{device, nullptr, &queue};
  std::vector<std::atomic<int>> runs(4);
  queue.push([&] {
    maker.together_each(runs.size(), [&](std::size_t i) {
      ++runs[i];
      return i != 1;
    });
  });
  run_workers(queue, 3);
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}

TEST(BuildQueue, FirstFailureIsTheFirstInOrder) {
  using R = RenderResult<int>;
  const auto failure = [](const char* text) {
    return RenderError::gpu(gpu::GpuError::runtime(text));
  };
  Piece<int> made_first;
  Piece<int> not_run;
  Piece<int> failed_second;
  Piece<int> failed_third;
  EXPECT_TRUE(keep_piece(made_first, R(1)));
  EXPECT_FALSE(keep_piece(failed_second, trevanix::core::err(failure("second"))));
  EXPECT_FALSE(keep_piece(failed_third, trevanix::core::err(failure("third"))));
  auto first = first_failure(made_first, not_run, failed_second, failed_third);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->text().find("second"), std::string::npos) << first->text();
  EXPECT_FALSE(first_failure(made_first, not_run).has_value());
}

}  // namespace
}  // namespace vexora::render::build_queue_test
