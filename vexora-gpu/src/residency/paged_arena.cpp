/*
 * Hands out contiguous runs of fixed-size pages by index and takes them back. Two structures
 * describe the same pages and must change together: a list of free runs sorted by start, and one
 * record per page naming the allocation that holds it. allocate cuts pages from the first run that
 * is long enough, while release and grow both feed pages in through return_run, which keeps the
 * list sorted and merged. The generation number given to an allocation lets release refuse a
 * handle whose pages have since been freed or reissued.
 */
#include "vexora/gpu/residency/paged_arena.hpp"

#include <algorithm>
#include <limits>

#include "residency/saturating.hpp"

namespace vexora::gpu {

using trevanix::core::err;

std::string ArenaError::text() const {
  switch (kind_) {
    case Kind::InvalidGeometry:
      return "page size and page count must both be non-zero";
    case Kind::EmptyAllocation:
      return "an arena allocation must contain at least one byte";
    case Kind::SizeOverflow:
      return "arena allocation size overflow";
    case Kind::NoContiguousRun:
      return "no contiguous page run can satisfy " + std::to_string(requested_bytes_) + " bytes";
    case Kind::Stale:
      return "arena allocation is stale";
    case Kind::EmptyGrowth:
      return "arena growth must add at least one page";
    case Kind::PageCountOverflow:
      return "arena page count overflow";
  }
  // Reached only if kind_ holds no listed enumerator. Leaving out a default label lets a compiler
  // warn when a new kind has no text.
  return {};
}

// Starts with one free run over the whole range. Both arguments must already be non-zero, as
// create checks, because allocate divides by page_size_.
PagedArena::PagedArena(std::uint64_t page_size, std::uint32_t page_count)
    : pages_(page_count), free_runs_{FreeRun{0, page_count}}, page_size_(page_size),
      page_count_(page_count) {}

PagedArena::Result<PagedArena> PagedArena::create(std::uint64_t page_size,
                                                  std::uint32_t page_count) {
  if (page_size == 0 || page_count == 0) return err(ArenaError(ArenaError::Kind::InvalidGeometry));
  return PagedArena(page_size, page_count);
}

PagedArena::Result<ArenaAllocation> PagedArena::allocate(std::uint64_t bytes) {
  using detail::saturating_add;
  if (bytes == 0) return err(ArenaError(ArenaError::Kind::EmptyAllocation));
  // Rounding up adds page_size_ - 1, so a request that close to the 64-bit maximum is refused
  // before the sum can wrap.
  if (bytes > std::numeric_limits<std::uint64_t>::max() - (page_size_ - 1)) {
    return err(ArenaError(ArenaError::Kind::SizeOverflow));
  }
  // With 256-byte pages, 257 bytes give (257 + 255) / 256 = 2 pages.
  const std::uint64_t page_total = (bytes + page_size_ - 1) / page_size_;
  if (page_total > std::numeric_limits<std::uint32_t>::max()) {
    return err(ArenaError(ArenaError::Kind::SizeOverflow));
  }
  const auto pages = static_cast<std::uint32_t>(page_total);

  const auto fit = std::find_if(free_runs_.begin(), free_runs_.end(),
                                [pages](const FreeRun& run) { return run.length >= pages; });
  if (fit == free_runs_.end()) {
    // Only a lack of room counts as a failure; the malformed requests above return without
    // touching the statistics.
    failed_allocations_ = saturating_add(failed_allocations_, 1);
    failed_bytes_ = saturating_add(failed_bytes_, bytes);
    return err(ArenaError(ArenaError::Kind::NoContiguousRun, bytes));
  }
  const std::uint32_t start = fit->start;
  if (fit->length == pages) {
    free_runs_.erase(fit);
  } else {
    // Cutting from the front keeps the run's place in the sorted list, so no reinsertion is
    // needed.
    fit->start += pages;
    fit->length -= pages;
  }

  const std::uint64_t generation = next_generation_;
  next_generation_ = generation == std::numeric_limits<std::uint64_t>::max() ? 1 : generation + 1;

  // The run field means two things: the page count in a head record, the index of the head page in
  // a continuation.
  pages_[start] = PageRecord{PageState::Head, pages, generation};
  for (std::uint32_t i = 1; i < pages; ++i) {
    pages_[start + i] = PageRecord{PageState::Continuation, start, generation};
  }

  // pages <= page_count and page_size * page_count is a buffer size the owner
  // made, but the product is still guarded so statistics never wrap.
  const std::uint64_t page_bytes =
      pages > std::numeric_limits<std::uint64_t>::max() / page_size_
          ? std::numeric_limits<std::uint64_t>::max()
          : std::uint64_t{pages} * page_size_;
  bytes_in_use_ = saturating_add(bytes_in_use_, page_bytes);
  peak_bytes_in_use_ = std::max(peak_bytes_in_use_, bytes_in_use_);
  requested_bytes_ = saturating_add(requested_bytes_, bytes);
  allocated_bytes_ = saturating_add(allocated_bytes_, page_bytes);
  allocations_ = saturating_add(allocations_, 1);

  return ArenaAllocation{generation, std::uint64_t{start} * page_size_, bytes, start, pages};
}

// All checks come before the first change, so a refused release leaves the arena as it was. The
// page count must equal the one in the head record, which limits the clearing loop to pages that
// allocate marked. Clearing the head is what makes a second release of the same handle stale.
PagedArena::Result<void> PagedArena::release(const ArenaAllocation& allocation) {
  const std::uint32_t start = allocation.start_page;
  if (start >= pages_.size()) return err(ArenaError(ArenaError::Kind::Stale));
  const PageRecord& head = pages_[start];
  if (head.state != PageState::Head || head.generation != allocation.generation ||
      head.run != allocation.pages) {
    return err(ArenaError(ArenaError::Kind::Stale));
  }
  for (std::uint32_t i = 0; i < allocation.pages; ++i) pages_[start + i] = PageRecord{};
  return_run(FreeRun{start, allocation.pages});
  const std::uint64_t page_bytes =
      allocation.pages > std::numeric_limits<std::uint64_t>::max() / page_size_
          ? std::numeric_limits<std::uint64_t>::max()
          : std::uint64_t{allocation.pages} * page_size_;
  bytes_in_use_ = detail::saturating_sub(bytes_in_use_, page_bytes);
  return {};
}

PagedArena::Result<void> PagedArena::grow(std::uint32_t pages) {
  if (pages == 0) return err(ArenaError(ArenaError::Kind::EmptyGrowth));
  // Compared by subtraction, since old count plus pages could wrap in 32 bits.
  if (pages > std::numeric_limits<std::uint32_t>::max() - page_count_) {
    return err(ArenaError(ArenaError::Kind::PageCountOverflow));
  }
  const std::uint32_t old_count = page_count_;
  // Existing pages keep their indices, so live allocations stay valid across growth.
  pages_.resize(std::size_t{old_count} + pages);
  page_count_ = old_count + pages;
  revision_ = detail::saturating_add(revision_, 1);
  return_run(FreeRun{old_count, pages});
  return {};
}

// Inserts the run at its sorted place and joins it to neighbours it touches. Returning pages 2-3
// between free runs 0-1 and 4-9 first makes 0-3, then 0-9. Without the merge, a ten-page request
// would fail although ten adjacent pages are free. The run must not overlap one already in the
// list.
void PagedArena::return_run(FreeRun run) {
  auto at = std::lower_bound(free_runs_.begin(), free_runs_.end(), run.start,
                             [](const FreeRun& r, std::uint32_t start) { return r.start < start; });
  at = free_runs_.insert(at, run);
  if (at != free_runs_.begin()) {
    auto before = std::prev(at);
    if (before->start + before->length == at->start) {
      before->length += at->length;
      // The erased element was the inserted run, so stepping back from erase's result lands on the
      // run that absorbed it.
      at = free_runs_.erase(at);
      at = std::prev(at);
    }
  }
  auto next = std::next(at);
  while (next != free_runs_.end() && at->start + at->length == next->start) {
    at->length += next->length;
    next = free_runs_.erase(next);
    at = std::prev(next);
  }
}

}  // namespace vexora::gpu
