// The counting global operator new of this test binary.
#include "support/growth.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local long g_allocations = 0;
thread_local std::size_t g_bytes = 0;

// Once armed, the first allocation past `g_fail_after` bytes (counted on
// every thread) fails, once: the finding that reports it may allocate again.
std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_armed_bytes{0};
std::atomic<std::size_t> g_fail_after{0};

void* counted(std::size_t size) {
  ++g_allocations;
  g_bytes += size;
  if (g_armed.load(std::memory_order_relaxed) &&
      g_armed_bytes.fetch_add(size) + size > g_fail_after.load(std::memory_order_relaxed)) {
    g_armed.store(false);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace test_support {

long allocations_on_this_thread() { return g_allocations; }

std::size_t bytes_during(const std::function<void()>& work) {
  const std::size_t before = g_bytes;
  work();
  return g_bytes - before;
}

void fail_allocation_after(std::size_t bytes) {
  g_armed_bytes.store(0);
  g_fail_after.store(bytes);
  g_armed.store(true);
}

bool disarm_allocation_failure() { return !g_armed.exchange(false); }

std::size_t bytes_since_armed() { return g_armed_bytes.load(); }

}  // namespace test_support
