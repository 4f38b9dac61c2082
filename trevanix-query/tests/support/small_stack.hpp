// Runs a test body on a thread with a 2 MiB stack, so deep inputs that would
// recurse per level show up as crashes here rather than on users' threads.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace trevanix::query::testing_support {

inline void on_small_stack(std::function<void()> body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 2u << 20), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

}  // namespace trevanix::query::testing_support
