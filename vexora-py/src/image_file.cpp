#include "image_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "vexora/render/error.hpp"

namespace vexora::py {
namespace {

// The system follows at most this many links in one path; a longer chain is
// a loop.
constexpr int kMaxLinkHops = 40;

SaveFailure os_failure(int code) { return SaveFailure{code, std::nullopt}; }

SaveFailure write_failure(int code) {
  return SaveFailure{0, api::Error(render::RenderError::image_encoding(std::strerror(code)))};
}

// The folder part of a path, with its trailing slash ("" for a bare name).
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path the final link of a chain points to, resolved against the folder
// of the link that names it.
std::optional<SaveFailure> follow_links(std::string& path, struct stat& info, bool& exists) {
  for (int hops = 0;; ++hops) {
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) return os_failure(errno);
      exists = false;
      return std::nullopt;
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      return std::nullopt;
    }
    if (hops == kMaxLinkHops) return os_failure(ELOOP);
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return os_failure(errno);
    if (static_cast<std::size_t>(length) == target.size()) return os_failure(ENAMETOOLONG);
    std::string next(target.data(), static_cast<std::size_t>(length));
    path = next.starts_with('/') ? std::move(next) : folder_of(path) + next;
  }
}

std::optional<SaveFailure> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return write_failure(errno);
    }
    at += static_cast<std::size_t>(wrote);
  }
  return std::nullopt;
}

// Into the existing node itself: a FIFO's reader, a device, or a file with
// other names all see the new bytes.
std::optional<SaveFailure> write_in_place(const std::string& path, bool truncate,
                                          std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
  if (fd < 0) return os_failure(errno);
  std::optional<SaveFailure> failure = write_all(fd, bytes);
  if (::close(fd) != 0 && !failure) failure = write_failure(errno);
  return failure;
}

// A complete temporary file beside the target, renamed over it. `keep` holds
// the replaced file's mode and owner, or nothing for a new file (which gets
// 0666 less the creation mask, as a plain open would give it).
std::optional<SaveFailure> replace_atomically(const std::string& path, const struct stat* keep,
                                              std::span<const std::uint8_t> bytes) {
  static std::atomic<std::uint64_t> counter{0};
  // A short name of its own, so that a target name near the system's length
  // limit still leaves room for it.
  const std::string folder = folder_of(path);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder + ".vexora-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return os_failure(errno);
  std::optional<SaveFailure> failure;
  if (keep != nullptr) {
    // The owner can only be kept by a privileged process; the mode always.
    if (::fchown(fd, keep->st_uid, keep->st_gid) != 0) {
      // Not permitted: the file stays the saver's, as a plain open gives it.
    }
    if (::fchmod(fd, keep->st_mode & 07777) != 0) failure = os_failure(errno);
  }
  if (!failure) failure = write_all(fd, bytes);
  if (::close(fd) != 0 && !failure) failure = write_failure(errno);
  if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0) failure = os_failure(errno);
  if (failure) ::unlink(temporary.c_str());
  return failure;
}

}  // namespace

std::optional<SaveFailure> write_image_file(const std::string& path,
                                            std::span<const std::uint8_t> bytes) {
  std::string target = path;
  struct stat info {};
  bool exists = false;
  if (auto failure = follow_links(target, info, exists)) return failure;
  if (!exists) return replace_atomically(target, nullptr, bytes);
  if (S_ISDIR(info.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return write_in_place(target, false, bytes);
  if (info.st_nlink > 1) return write_in_place(target, true, bytes);
  return replace_atomically(target, &info, bytes);
}

}  // namespace vexora::py
