#include "vexora/render/engine/build_queue.hpp"

#include <algorithm>
#include <utility>

namespace vexora::render {

void BuildQueue::push(Task task) {
  const std::lock_guard<std::mutex> lock(mutex_);
  queued_.push_back(Entry{nullptr, std::move(task), nullptr});
  changed_.notify_one();
}

void BuildQueue::run(std::unique_lock<std::mutex>& lock, Entry entry) {
  ++running_;
  lock.unlock();
  if (entry.task != nullptr) {
    (*entry.task)();
  } else {
    entry.owned();
  }
  lock.lock();
  --running_;
  ++run_;
  if (entry.group != nullptr) --entry.group->unfinished;
  // Whoever waits (a group's owner, or an idle worker that may now leave)
  // looks again.
  changed_.notify_all();
}

void BuildQueue::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!queued_.empty()) {
      Entry entry = std::move(queued_.front());
      queued_.pop_front();
      run(lock, std::move(entry));
      continue;
    }
    if (running_ == 0) return;
    changed_.wait(lock);
  }
}

void BuildQueue::together(std::span<const Task> tasks) {
  if (tasks.empty()) return;
  Group group{tasks.size()};
  std::unique_lock<std::mutex> lock(mutex_);
  // In reverse, so that the first task is queued first: the queue then
  // holds them in their order, ahead of the work not yet started.
  for (std::size_t i = tasks.size(); i-- > 0;) {
    queued_.push_front(Entry{&tasks[i], Task{}, &group});
  }
  changed_.notify_all();
  while (group.unfinished > 0) {
    // A task of this group first. Else, rather than leave its processor
    // idle, a piece of another group (never a whole queued step, which
    // would hold up this group's return by as long as the step takes).
    auto next = std::find_if(queued_.begin(), queued_.end(),
                             [&](const Entry& e) { return e.group == &group; });
    if (next == queued_.end() && !queued_.empty() && queued_.front().group != nullptr) {
      next = queued_.begin();
    }
    if (next != queued_.end()) {
      Entry entry = std::move(*next);
      queued_.erase(next);
      run(lock, std::move(entry));
      continue;
    }
    changed_.wait(lock);
  }
}

std::size_t BuildQueue::tasks_run() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return run_;
}

}  // namespace vexora::render
