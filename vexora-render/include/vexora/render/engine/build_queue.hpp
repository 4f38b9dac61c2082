// BuildQueue: the pieces of work of a concurrent engine construction, shared
// by a fixed set of threads. A piece may split itself into independent
// pieces (`together`) that the other threads take up while it waits, so the
// construction is cut into pieces of about one pipeline each whichever pass
// they belong to, and no more threads run than the construction started.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>

namespace vexora::render {

class BuildQueue {
 public:
  using Task = std::function<void()>;

  // Queues a task behind those already queued.
  void push(Task task);

  // Runs queued tasks until the queue is empty and no running task can
  // queue more. Every thread of the construction runs this.
  void work();

  // Queues `tasks` ahead of everything queued, runs those no other thread
  // has taken, and returns once every one of them has run. Called from a
  // task of this queue; tasks may call it in turn.
  void together(std::span<const Task> tasks);

  // Tasks run so far, by any thread.
  std::size_t tasks_run() const;

 private:
  struct Group {
    std::size_t unfinished = 0;
  };
  struct Entry {
    const Task* task = nullptr;
    Task owned;
    Group* group = nullptr;
  };

  // Runs `entry` with the lock released; counts it finished after.
  void run(std::unique_lock<std::mutex>& lock, Entry entry);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> queued_;
  // Tasks taken and not finished; a waiting `together` counts as running,
  // since it may still queue work.
  std::size_t running_ = 0;
  std::size_t run_ = 0;
};

}  // namespace vexora::render
