/*
 * Tells the kernel on Linux that the already consumed front of a buffer may leave memory;
 * elsewhere it does nothing.
 */
#include "trevanix/core/execution/pages_behind.hpp"

#include <algorithm>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace trevanix::core {
namespace {

std::uintptr_t page_size() {
#if defined(__linux__)
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return page;
#else
  return 4096;
#endif
}

std::uintptr_t round_down(std::uintptr_t address) { return address / page_size() * page_size(); }

}  // namespace

// Rounds up to the first whole page: with 4096-byte pages, a start of 5000 gives 8192.
PagesBehind::PagesBehind(const void* data, std::size_t bytes)
    : begin_(reinterpret_cast<std::uintptr_t>(data)),
      size_(bytes),
      given_(round_down(begin_ + page_size() - 1)) {}

void PagesBehind::give_back_below(std::size_t bytes) {
#if defined(__linux__)
  // Rounds down, so a page still partly in use stays.
  const std::uintptr_t end = round_down(begin_ + std::min(bytes, size_));
  if (begin_ == 0 || end <= given_) return;
  // Advice only: a refusal leaves the pages in place.
  (void)::madvise(reinterpret_cast<void*>(given_), end - given_, MADV_DONTNEED);
  // given_ only moves forward, so no range is advised twice.
  given_ = end;
#else
  (void)bytes;
#endif
}

}  // namespace trevanix::core
