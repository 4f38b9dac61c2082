#include "line_pieces.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <utility>

namespace trevanix::pdb {

LinePieces::LinePieces(TextSource& source, std::size_t piece_bytes)
    : source_(&source), capacity_(std::max<std::size_t>(piece_bytes, 1)) {}

LinePieces::~LinePieces() { settle(); }

std::uint64_t LinePieces::size_hint() const {
  if (source_ == nullptr) return whole_.size();
  return source_->size_hint().value_or(0);
}

void LinePieces::fill(Buffer& buffer) const {
  while (!buffer.ended && !buffer.failed && buffer.filled < buffer.capacity) {
    auto got = source_->read(std::span<std::uint8_t>(
        reinterpret_cast<std::uint8_t*>(buffer.data.get()) + buffer.filled,
        buffer.capacity - buffer.filled));
    if (!got) {
      buffer.failed = std::move(got).error();
      return;
    }
    // A source that claims more than it was given room for is not trusted
    // beyond the room.
    const std::size_t n = std::min(*got, buffer.capacity - buffer.filled);
    if (n == 0) buffer.ended = true;
    buffer.filled += n;
  }
}

void LinePieces::settle() {
  if (ahead_) reading_.wait();
}

void LinePieces::read_ahead() {
  if (!spare_.data || spare_.capacity < capacity_) {
    spare_.data.reset(new char[capacity_]);
    spare_.capacity = capacity_;
  }
  // The unfinished line moves to the front; it holds no line feed.
  const std::size_t kept = current_.filled - kept_from_;
  if (kept != 0) std::memcpy(spare_.data.get(), current_.data.get() + kept_from_, kept);
  spare_.filled = kept;
  spare_.ended = false;
  spare_.failed.reset();
  spare_.thrown = nullptr;
  ahead_ = true;
  // Nothing may escape a pool task: a throw is kept for the reader.
  reading_.run([this] {
    try {
      fill(spare_);
    } catch (...) {
      spare_.thrown = std::current_exception();
    }
  });
}

core::Result<std::optional<std::string_view>, core::Diagnostic> LinePieces::next() {
  using Piece = std::optional<std::string_view>;
  if (source_ == nullptr) {
    if (whole_given_ || whole_.empty()) return Piece();
    whole_given_ = true;
    return Piece(whole_);
  }
  std::size_t searched = 0;
  if (ahead_) {
    settle();
    ahead_ = false;
    searched = current_.filled - kept_from_;
    std::swap(current_, spare_);
    if (current_.thrown) {
      // The bytes read ahead are lost: read from the start again, if at all.
      current_.filled = 0;
      std::rethrow_exception(std::exchange(current_.thrown, nullptr));
    }
  } else {
    // Allocated at the first piece, so that a source that fails at once
    // costs no buffer.
    if (!current_.data || current_.capacity < capacity_) {
      current_.data.reset(new char[capacity_]);
      current_.capacity = capacity_;
    }
    // The unfinished line moves to the front; it holds no line feed.
    const std::size_t kept = current_.filled - kept_from_;
    if (kept != 0 && kept_from_ != 0) {
      std::memmove(current_.data.get(), current_.data.get() + kept_from_, kept);
    }
    current_.filled = kept;
    searched = kept;
  }
  kept_from_ = 0;
  for (;;) {
    fill(current_);
    if (current_.failed) {
      // As the source failed; a later call asks it again.
      core::Diagnostic failed = std::move(*current_.failed);
      current_.failed.reset();
      return core::err(std::move(failed));
    }
    // At the end, all that is left is the last piece.
    if (current_.ended) {
      kept_from_ = current_.filled;
      if (current_.filled == 0) return Piece();
      return Piece(std::string_view(current_.data.get(), current_.filled));
    }
    const void* feed = searched < current_.filled
                           ? ::memrchr(current_.data.get() + searched, '\n',
                                       current_.filled - searched)
                           : nullptr;
    if (feed != nullptr) {
      kept_from_ =
          static_cast<std::size_t>(static_cast<const char*>(feed) - current_.data.get()) + 1;
      read_ahead();
      return Piece(std::string_view(current_.data.get(), kept_from_));
    }
    // A line longer than the buffer: the buffer doubles until it holds the
    // line, so its size stays within twice the longest line.
    searched = current_.filled;
    if (capacity_ > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    std::unique_ptr<char[]> grown(new char[capacity_ * 2]);
    std::memcpy(grown.get(), current_.data.get(), current_.filled);
    current_.data = std::move(grown);
    capacity_ *= 2;
    current_.capacity = capacity_;
  }
}

std::optional<core::Diagnostic> LinePieces::rewind() {
  if (source_ == nullptr) {
    whole_given_ = false;
    return std::nullopt;
  }
  settle();
  ahead_ = false;
  current_.filled = 0;
  current_.ended = false;
  current_.failed.reset();
  kept_from_ = 0;
  return source_->rewind();
}

void LinePieces::release() {
  settle();
  ahead_ = false;
  current_ = Buffer{};
  spare_ = Buffer{};
  kept_from_ = 0;
}

}  // namespace trevanix::pdb
