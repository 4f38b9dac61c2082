// PagedArena: page-granular first-fit sub-allocation of one GPU buffer.
// Every allocation carries a generation so that a stale handle is refused
// instead of freeing pages that now belong to somebody else. The arena only
// does the bookkeeping; its owner creates and grows the buffer itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trevanix/core/result.hpp"

namespace vexora::gpu {

class ArenaError {
 public:
  enum class Kind : std::uint8_t {
    InvalidGeometry = 0,
    EmptyAllocation = 1,
    SizeOverflow = 2,
    NoContiguousRun = 3,
    Stale = 4,
    EmptyGrowth = 5,
    PageCountOverflow = 6,
  };

  explicit ArenaError(Kind kind, std::uint64_t requested_bytes = 0)
      : kind_(kind), requested_bytes_(requested_bytes) {}

  Kind kind() const { return kind_; }
  // The byte count of a NoContiguousRun refusal; 0 otherwise.
  std::uint64_t requested_bytes() const { return requested_bytes_; }
  std::string text() const;

  friend bool operator==(const ArenaError&, const ArenaError&) = default;

 private:
  Kind kind_;
  std::uint64_t requested_bytes_;
};

enum class PageState : std::uint32_t { Free = 0, Head = 1, Continuation = 2 };

struct PageRecord {
  PageState state = PageState::Free;
  // Head: the allocation's page count. Continuation: the head's page index.
  std::uint32_t run = 0;
  std::uint64_t generation = 0;

  friend bool operator==(const PageRecord&, const PageRecord&) = default;
};

struct FreeRun {
  std::uint32_t start = 0;
  std::uint32_t length = 0;

  friend auto operator<=>(const FreeRun&, const FreeRun&) = default;
};

// The caller's handle; the arena keeps no reference to it.
struct ArenaAllocation {
  std::uint64_t generation = 0;
  std::uint64_t offset = 0;  // start_page * page_size
  std::uint64_t bytes = 0;   // as requested
  std::uint32_t start_page = 0;
  std::uint32_t pages = 0;

  friend auto operator<=>(const ArenaAllocation&, const ArenaAllocation&) = default;
};

class PagedArena {
 public:
  template <class T>
  using Result = trevanix::core::Result<T, ArenaError>;

  static Result<PagedArena> create(std::uint64_t page_size, std::uint32_t page_count);

  Result<void> grow(std::uint32_t pages);
  Result<ArenaAllocation> allocate(std::uint64_t bytes);
  Result<void> release(const ArenaAllocation& allocation);

  std::uint64_t page_size() const { return page_size_; }
  std::uint32_t page_count() const { return page_count_; }
  const std::vector<PageRecord>& pages() const { return pages_; }
  const std::vector<FreeRun>& free_runs() const { return free_runs_; }
  std::uint64_t next_generation() const { return next_generation_; }
  std::uint64_t bytes_in_use() const { return bytes_in_use_; }
  std::uint64_t peak_bytes_in_use() const { return peak_bytes_in_use_; }
  std::uint64_t requested_bytes() const { return requested_bytes_; }
  std::uint64_t allocated_bytes() const { return allocated_bytes_; }
  std::uint64_t allocations() const { return allocations_; }
  std::uint64_t failed_allocations() const { return failed_allocations_; }
  std::uint64_t failed_bytes() const { return failed_bytes_; }
  std::uint64_t revision() const { return revision_; }

 private:
  PagedArena(std::uint64_t page_size, std::uint32_t page_count);
  void return_run(FreeRun run);

  std::vector<PageRecord> pages_;
  std::vector<FreeRun> free_runs_;  // sorted by start, maximal
  std::uint64_t page_size_;
  std::uint64_t next_generation_ = 1;
  std::uint64_t bytes_in_use_ = 0;
  std::uint64_t peak_bytes_in_use_ = 0;
  std::uint64_t requested_bytes_ = 0;
  std::uint64_t allocated_bytes_ = 0;
  std::uint64_t allocations_ = 0;
  std::uint64_t failed_allocations_ = 0;
  std::uint64_t failed_bytes_ = 0;
  std::uint64_t revision_ = 2;
  std::uint32_t page_count_;
};

}  // namespace vexora::gpu
