// Gives the memory a one-pass reader has left behind back to the system
// while the buffer it reads stays allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trevanix::core {

// The whole pages of one buffer below a moving mark go back to the system;
// the buffer is freed as usual later. A given-back page reads as zeros, so
// nothing below the mark may be read after it is given. The first page is
// kept whole, as it may hold memory before the buffer too. Only on Linux;
// elsewhere nothing is given back.
class PagesBehind {
 public:
  PagesBehind(const void* data, std::size_t bytes);

  // No byte of the buffer below `bytes` from its start is read again.
  void give_back_below(std::size_t bytes);

 private:
  std::uintptr_t begin_ = 0;
  std::size_t size_ = 0;
  // Pages below this address are given back.
  std::uintptr_t given_ = 0;
};

}  // namespace trevanix::core
