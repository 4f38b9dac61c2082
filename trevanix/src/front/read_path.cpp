#include "trevanix/front/read_path.hpp"

#include <fcntl.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "trevanix/core/io/compression.hpp"
#include "trevanix/core/io/input_findings.hpp"
#include "trevanix/core/parallel/parallel_read.hpp"
#include "trevanix/front/detect.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"
#include "trevanix/pdb/pdb/text_source.hpp"

namespace trevanix {
namespace {

using Bytes = std::span<const std::uint8_t>;

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// One read, retried when a signal interrupts it; -1 with errno on failure.
ssize_t read_some(int fd, std::uint8_t* into, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, into, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

core::Diagnostic failure(std::string_view message, Bytes path, std::error_code error) {
  return core::collect::read_failure(message, path, error);
}

// The path as findings show it: invalid UTF-8 replaced.
std::string shown_path(Bytes path) {
  core::Diagnostic probe = core::collect::read_failure("", path, std::error_code());
  return std::string(probe.context_value("path").value_or(std::string_view()));
}

// The bytes of a file read into memory. Large buffers are mappings of their
// own, advised as huge pages: a file of tens of megabytes then costs a few
// dozen page faults instead of tens of thousands, which is most of the time
// spent getting it. Being no part of the allocator's heap, such a buffer
// goes back to the system whole when freed, and its huge-page advice never
// reaches memory the heap hands out later. The buffer is never zero-filled;
// only read bytes are seen.
class FileBuffer {
 public:
  FileBuffer() = default;
  FileBuffer(FileBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  FileBuffer& operator=(FileBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~FileBuffer() { release(); }

  // False when the memory could not be had; the buffer is then unchanged.
  bool reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    const bool large = capacity >= kHugePage;
    const std::size_t rounded =
        large ? (capacity + kHugePage - 1) / kHugePage * kHugePage : capacity;
    std::uint8_t* memory = large ? map(rounded) : static_cast<std::uint8_t*>(std::malloc(rounded));
    if (memory == nullptr) return false;
    if (size_ != 0) std::memcpy(memory, data_, size_);
    release();
    data_ = memory;
    capacity_ = rounded;
    return true;
  }
  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t size) { size_ = size; }
  Bytes bytes() const { return Bytes(data_, size_); }

 private:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  // `bytes` (a whole number of huge pages) mapped at a huge page's boundary,
  // advised as huge pages; null when no mapping could be had. A mapping is
  // only page-aligned, so one huge page more is mapped and what lies
  // outside the aligned range given back.
  static std::uint8_t* map(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() - kHugePage) return nullptr;
    const std::size_t mapped = bytes + kHugePage;
    void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) (void)::munmap(at, aligned - start);
    const std::size_t tail = start + mapped - (aligned + bytes);
    if (tail > 0) (void)::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    (void)::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<std::uint8_t*>(aligned);
  }
  void release() {
    if (data_ == nullptr) return;
    if (capacity_ >= kHugePage) {
      (void)::munmap(data_, capacity_);
    } else {
      std::free(data_);
    }
    data_ = nullptr;
    capacity_ = 0;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// A regular file's text handed to the PDB reader in order: the bytes
// already read to choose the format, then the rest of the file.
class FileSource final : public pdb::TextSource {
 public:
  FileSource(int fd, Bytes head, Bytes path, std::uint64_t size)
      : fd_(fd), head_(head), path_(path), size_(size) {}

  core::Result<std::size_t, core::Diagnostic> read(std::span<std::uint8_t> into) override {
    if (at_ < head_.size()) {
      const std::size_t n = std::min(into.size(), head_.size() - at_);
      std::memcpy(into.data(), head_.data() + at_, n);
      at_ += n;
      return n;
    }
    if (into.empty()) return std::size_t{0};
    const ssize_t got = read_some(fd_, into.data(), into.size());
    if (got < 0) return core::err(failure("input could not be read", path_, last_error()));
    return static_cast<std::size_t>(got);
  }

  std::optional<core::Diagnostic> rewind() override {
    // The head is kept, so the file is taken up again just after it.
    if (::lseek(fd_, static_cast<off_t>(head_.size()), SEEK_SET) < 0) {
      return failure("input could not be read", path_, last_error());
    }
    at_ = 0;
    return std::nullopt;
  }

  std::optional<std::uint64_t> size_hint() const override { return size_; }

 private:
  int fd_;
  Bytes head_;
  Bytes path_;
  std::uint64_t size_;
  std::size_t at_ = 0;
};

// Reads bytes [from, to) of the file into the same offsets of `into` on
// the data-parallel pool, each thread taking whole blocks: the kernel clears
// a fresh page and copies the file into it on whichever thread touches it
// first, which for a file of hundreds of megabytes is a good part of a read.
// Gives the offset up to which the bytes are in place (`to`, or where the
// file turned out shorter), or the error of the first block that failed.
// The file offset is left where it was.
core::Result<std::size_t, std::error_code> read_range_in_parallel(int fd, std::uint8_t* into,
                                                                  std::size_t from,
                                                                  std::size_t to) {
  // Blocks are aligned to the buffer, whose large pages they then never
  // share.
  constexpr std::size_t kBlock = std::size_t{4} << 20;
  const std::size_t first = from / kBlock;
  const std::size_t blocks = (to + kBlock - 1) / kBlock - first;
  const auto block_start = [&](std::size_t b) { return std::max(from, (first + b) * kBlock); };
  const auto block_end = [&](std::size_t b) { return std::min(to, (first + b + 1) * kBlock); };
  struct Outcome {
    std::size_t end = 0;  // where the block's bytes stop
    int error = 0;
  };
  std::vector<Outcome> outcomes(blocks);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t b = range.begin(); b != range.end(); ++b) {
                        std::size_t at = block_start(b);
                        const std::size_t end = block_end(b);
                        while (at < end) {
                          const ssize_t got =
                              ::pread(fd, into + at, end - at, static_cast<off_t>(at));
                          if (got < 0 && errno == EINTR) continue;
                          if (got < 0) outcomes[b].error = errno;
                          if (got <= 0) break;
                          at += static_cast<std::size_t>(got);
                        }
                        outcomes[b].end = at;
                      }
                    });
  std::size_t filled = from;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (outcomes[b].error != 0) {
      return core::err(std::error_code(outcomes[b].error, std::generic_category()));
    }
    filled = outcomes[b].end;
    // A file that shrank meanwhile: what follows a short block is not in
    // order with it, and is read again in order.
    if (filled != block_end(b)) break;
  }
  return filled;
}

// Whether a file of this size is read on the pool: below it, waking the
// pool's threads costs about what they save.
bool reads_in_parallel(std::size_t bytes) {
  return bytes >= core::kParallelReadBytes && tbb::this_task_arena::max_concurrency() > 1;
}

// Bytes read first to choose the format: PDB-family text shows it within
// its first 64 lines, which some 5 KB usually hold.
constexpr std::size_t kHeadBytes = 64 << 10;

}  // namespace

ReadOutcome read_path(const std::string& path, std::optional<std::string_view> name,
                      const core::ReadOptions& options) {
  Bytes path_bytes(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
  const auto failed = [](core::Diagnostic finding) {
    return ReadOutcome(core::err(core::Findings::from(std::move(finding))));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(failure("input could not be opened", path_bytes, last_error()));
  File file(fd);

  struct stat info{};
  std::optional<std::error_code> size_error;
  if (::fstat(fd, &info) != 0) size_error = last_error();
  const bool regular = !size_error && S_ISREG(info.st_mode);

  // The first four bytes settle compression; a regular file larger than
  // the head gives its head for the format to be chosen without the rest.
  const std::size_t head_want =
      regular && static_cast<std::uint64_t>(info.st_size) > kHeadBytes ? kHeadBytes : 4;
  std::vector<std::uint8_t> head;
  try {
    head.resize(head_want);
  } catch (const std::bad_alloc&) {
    return failed(failure("input buffer could not be allocated", path_bytes,
                          std::make_error_code(std::errc::not_enough_memory)));
  }
  std::size_t head_len = 0;
  while (head_len < head_want) {
    ssize_t got = read_some(fd, head.data() + head_len, head_want - head_len);
    if (got < 0) return failed(failure("input could not be read", path_bytes, last_error()));
    if (got == 0) break;
    head_len += static_cast<std::size_t>(got);
  }
  head.resize(head_len);

  const std::optional<std::string_view> container = core::decode::compression_container(
      std::span<const std::uint8_t>(head.data(), std::min<std::size_t>(head_len, 4)));
  if (container) {
    if (size_error) return failed(failure("input size could not be read", path_bytes, *size_error));
    if (info.st_size == 0) {
      std::string shown = shown_path(path_bytes);
      return failed(core::Diagnostic(core::Code::E(1901))
                        .with_message("compressed input size could not be determined")
                        .with_context("path", std::move(shown)));
    }
    return failed(core::decode::unsupported(*container));
  }

  if (head_len == kHeadBytes && head_settles_format(head)) {
    const std::optional<core::Format> format =
        options.format ? options.format : detect_format(head, name);
    if (format == core::Format::Pdb || format == core::Format::Pqr ||
        format == core::Format::Pdbqt) {
      FileSource source(fd, head, path_bytes, static_cast<std::uint64_t>(info.st_size));
      return read_pdb_source(source, *format, options);
    }
    // An MMTF read's peak comes early, while its input is held: memory a
    // structure read before has freed must not be held beside it.
    if (format == core::Format::Mmtf && regular && info.st_size > 0) {
      pdb::mmtf::give_back_free_memory(static_cast<std::size_t>(info.st_size));
    }
  }

  // Read straight into the buffer: sized by the file's size when it has
  // one (one more byte, so that reaching the end takes no second buffer),
  // doubled whenever a file grows or has no size.
  const auto no_memory = [&] {
    return failed(failure("input buffer could not be allocated", path_bytes,
                          std::make_error_code(std::errc::not_enough_memory)));
  };
  FileBuffer content;
  std::size_t expected = 0;
  if (regular && info.st_size > 0) expected = static_cast<std::size_t>(info.st_size);
  if (!content.reserve(std::max<std::size_t>(std::max(expected, head_len) + 1, 65536)))
    return no_memory();
  std::copy(head.begin(), head.end(), content.data());
  std::size_t filled = head_len;
  // The head is not needed again.
  head = std::vector<std::uint8_t>();
  if (expected > filled && reads_in_parallel(expected)) {
    core::Result<std::size_t, std::error_code> placed = filled;
    try {
      placed = read_range_in_parallel(fd, content.data(), filled, expected);
    } catch (const std::bad_alloc&) {
      return no_memory();
    }
    if (!placed) return failed(failure("input could not be read", path_bytes, placed.error()));
    filled = placed.value();
    // The rest, if the file grew or shrank meanwhile, is read in order from
    // where the bytes stop.
    if (::lseek(fd, static_cast<off_t>(filled), SEEK_SET) < 0) {
      return failed(failure("input could not be read", path_bytes, last_error()));
    }
  }
  for (;;) {
    if (filled == content.capacity()) {
      content.set_size(filled);
      if (content.capacity() > std::numeric_limits<std::size_t>::max() / 2 ||
          !content.reserve(content.capacity() * 2)) {
        return no_memory();
      }
    }
    ssize_t got = read_some(fd, content.data() + filled, content.capacity() - filled);
    if (got < 0) return failed(failure("input could not be read", path_bytes, last_error()));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.set_size(filled);
  // A reader that is done with the bytes before it builds the structure
  // gives them back then, so the read does not hold both at once.
  return read_buffer(content.bytes(), name, options, [&content] { content = FileBuffer(); });
}

}  // namespace trevanix
