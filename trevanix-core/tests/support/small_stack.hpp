// Runs a test body on a thread with a 256 KiB stack, as small as the
// threads some platforms and embedding programs give by default, so that
// input whose depth makes a walk recurse per level crashes here rather
// than on a user's thread.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_SMALL_STACK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VX_SMALL_STACK_SANITIZED 1
#endif

namespace test_support {

#if defined(VX_SMALL_STACK_SANITIZED)
// The address sanitizer's frames carry guard zones and take several times
// the room; the bound still sits far below what recursion per level over
// the inputs of these tests would need.
inline constexpr std::size_t kSmallStackBytes = std::size_t{4} << 20;
#else
inline constexpr std::size_t kSmallStackBytes = std::size_t{256} << 10;
#endif

// Runs body on a thread of its own whose stack holds exactly `bytes`.
inline void on_stack_of(std::size_t bytes, std::function<void()> body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

inline void on_small_stack(std::function<void()> body) { on_stack_of(kSmallStackBytes, std::move(body)); }

}  // namespace test_support
