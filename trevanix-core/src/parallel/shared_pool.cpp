#include "trevanix/core/parallel/shared_pool.hpp"

#include <pthread.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace trevanix::core {
namespace {

constexpr std::size_t kThreadNameBytes = 15;  // Linux keeps 15 bytes and a NUL

// Holds a value whose destructor never runs. The process-wide pool must
// outlive every static destructor: its workers are joinable threads, and
// destroying one of those at exit would abort the process.
template <class T>
union NeverDestroyed {
  explicit NeverDestroyed(T v) : value(std::move(v)) {}
  ~NeverDestroyed() {}
  T value;
};

std::optional<std::jthread> spawn_thread(std::function<void(std::stop_token)> body) {
  try {
    return std::jthread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::size_t pool_thread_count(long processors_online) {
  if (processors_online <= 0) {
    return 1;
  }
  const auto count = static_cast<unsigned long>(processors_online);
  return count > kMaxPoolThreads ? kMaxPoolThreads : static_cast<std::size_t>(count);
}

std::shared_ptr<SharedPool> SharedPool::process_wide() {
  static NeverDestroyed<std::shared_ptr<SharedPool>> pool{
      start(PoolStartup{sysconf(_SC_NPROCESSORS_ONLN), {}})};
  return pool.value;
}

std::shared_ptr<SharedPool> SharedPool::start(const PoolStartup& startup) {
  auto pool = std::make_shared<SharedPool>(Token{});
  const std::size_t count = pool_thread_count(startup.processors_online);
  pool->workers_.reserve(count);
  pool->names_.reserve(count);
  SharedPool* self = pool.get();
  for (std::size_t i = 0; i < count; ++i) {
    auto body = [self](std::stop_token stop) { self->idle(std::move(stop)); };
    std::optional<std::jthread> worker =
        startup.spawn ? startup.spawn(i, std::move(body)) : spawn_thread(std::move(body));
    if (!worker || !worker->joinable()) {
      // All or nothing: a pool with some of its workers would be sized
      // wrongly for every admission gate made from it.
      pool->workers_.clear();  // stops and joins those already started
      pool->names_.clear();
      pool->threads_ = 1;
      return pool;
    }
    std::string name = "trevanix-worker-" + std::to_string(i);
    // A name the system refuses costs nothing but the label in a debugger.
    (void)pthread_setname_np(worker->native_handle(), name.substr(0, kThreadNameBytes).c_str());
    pool->workers_.push_back(std::move(*worker));
    pool->names_.push_back(std::move(name));
  }
  pool->threads_ = count;
  return pool;
}

std::vector<std::jthread::native_handle_type> SharedPool::worker_handles() {
  std::vector<std::jthread::native_handle_type> handles;
  handles.reserve(workers_.size());
  for (auto& worker : workers_) {
    handles.push_back(worker.native_handle());
  }
  return handles;
}

void SharedPool::idle(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, stop, [] { return false; });
}

}  // namespace trevanix::core
