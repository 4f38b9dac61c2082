// The counting global operator new behind support/growth.hpp. A binary has
// one global operator new, so exactly one source of each test binary that
// measures allocations this way includes this file.
#pragma once

#include "support/growth.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local long g_allocations = 0;
// Every thread's, so that what a measured piece of work hands to a pool
// counts too.
std::atomic<std::size_t> g_bytes{0};
std::atomic<test_support::AllocationHook> g_hook{nullptr};

void* counted(std::size_t size) {
  if (const auto hook = g_hook.load(std::memory_order_acquire)) hook(size);
  ++g_allocations;
  g_bytes.fetch_add(size, std::memory_order_relaxed);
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
  const std::size_t before = g_bytes.load();
  work();
  return g_bytes.load() - before;
}

void set_allocation_hook(AllocationHook hook) { g_hook.store(hook, std::memory_order_release); }

}  // namespace test_support
