/*
 * Replaces the global allocation functions, so plain and array new both go through one counting
 * wrapper around malloc. A probe zeroes the byte counter and switches counting on, and its
 * destructor switches it off. Flag and counter are process-wide: other threads' allocations count
 * too, and probes must not overlap.
 */
#include "support/alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_bytes{0};

void* counted(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_bytes.fetch_add(n, std::memory_order_relaxed);
  // malloc(0) may return null, which would be thrown as bad_alloc, so a zero-byte request takes
  // one byte while adding 0 to the count.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace bcif_test {

AllocationProbe::AllocationProbe() {
  g_bytes.store(0);
  g_counting.store(true);
}
AllocationProbe::~AllocationProbe() { g_counting.store(false); }
std::size_t AllocationProbe::bytes() const { return g_bytes.load(); }

}  // namespace bcif_test
