// The process-wide worker pool behind every execution context.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace trevanix::core {

inline constexpr std::size_t kMaxPoolThreads = 65'535;

// Thread count for a processor count as the system reports it: 1 when the
// count is unknown (negative) or 0, never more than kMaxPoolThreads.
std::size_t pool_thread_count(long processors_online);

// How a pool is started. The process-wide pool asks the system for the
// processor count and starts plain threads; tests substitute both.
struct PoolStartup {
  long processors_online = -1;
  // Starts worker `index` running `body`; no thread when it cannot start.
  // Empty: a std::jthread.
  std::function<std::optional<std::jthread>(std::size_t index,
                                            std::function<void(std::stop_token)> body)>
      spawn;
};

// Workers wait idle: nothing in the library hands them work yet, the pool
// only has to exist, sized and named, so that contexts can be admitted
// under it. Destroying a pool stops and joins its workers; the process-wide
// pool is never destroyed.
class SharedPool {
 public:
  // Started by the first caller; concurrent first callers wait for it.
  static std::shared_ptr<SharedPool> process_wide();
  // A pool of its own, outside the process-wide one.
  static std::shared_ptr<SharedPool> start(const PoolStartup& startup);

  SharedPool(const SharedPool&) = delete;
  SharedPool& operator=(const SharedPool&) = delete;
  ~SharedPool() = default;

  // Worker threads; 1 when the workers could not be started.
  std::size_t threads() const { return threads_; }
  bool has_workers() const { return !workers_.empty(); }
  // Full names, "trevanix-worker-0", ...; the system keeps only the first
  // 15 bytes of each as the thread's own name.
  const std::vector<std::string>& worker_names() const { return names_; }
  std::vector<std::jthread::native_handle_type> worker_handles();

 private:
  struct Token {};

 public:
  explicit SharedPool(Token) {}

 private:
  void idle(std::stop_token stop);

  std::size_t threads_ = 1;
  std::vector<std::string> names_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Declared last so that the workers are stopped and joined before the
  // lock and condition they wait on go away.
  std::vector<std::jthread> workers_;
};

}  // namespace trevanix::core
