#include "line_pieces.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <span>

namespace trevanix::pdb {

LinePieces::LinePieces(TextSource& source, std::size_t piece_bytes)
    : source_(&source), capacity_(std::max<std::size_t>(piece_bytes, 1)) {}

std::uint64_t LinePieces::size_hint() const {
  if (source_ == nullptr) return whole_.size();
  return source_->size_hint().value_or(0);
}

std::optional<core::Diagnostic> LinePieces::fill() {
  while (!source_ended_ && filled_ < capacity_) {
    auto got = source_->read(std::span<std::uint8_t>(
        reinterpret_cast<std::uint8_t*>(buffer_.get()) + filled_, capacity_ - filled_));
    if (!got) return std::move(got).error();
    // A source that claims more than it was given room for is not trusted
    // beyond the room.
    const std::size_t n = std::min(*got, capacity_ - filled_);
    if (n == 0) source_ended_ = true;
    filled_ += n;
  }
  return std::nullopt;
}

core::Result<std::optional<std::string_view>, core::Diagnostic> LinePieces::next() {
  using Piece = std::optional<std::string_view>;
  if (source_ == nullptr) {
    if (whole_given_ || whole_.empty()) return Piece();
    whole_given_ = true;
    return Piece(whole_);
  }
  // Allocated at the first piece, so that a source that fails at once
  // costs no buffer.
  if (!buffer_) buffer_.reset(new char[capacity_]);
  // The unfinished line moves to the front; it holds no line feed.
  const std::size_t kept = filled_ - kept_from_;
  if (kept != 0 && kept_from_ != 0) std::memmove(buffer_.get(), buffer_.get() + kept_from_, kept);
  filled_ = kept;
  kept_from_ = 0;
  std::size_t searched = kept;
  for (;;) {
    if (auto failed = fill()) return core::err(std::move(*failed));
    // At the end, all that is left is the last piece.
    if (source_ended_) {
      kept_from_ = filled_;
      if (filled_ == 0) return Piece();
      return Piece(std::string_view(buffer_.get(), filled_));
    }
    const void* feed = searched < filled_
                           ? ::memrchr(buffer_.get() + searched, '\n', filled_ - searched)
                           : nullptr;
    if (feed != nullptr) {
      kept_from_ = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.get()) + 1;
      return Piece(std::string_view(buffer_.get(), kept_from_));
    }
    // A line longer than the buffer: the buffer doubles until it holds the
    // line, so its size stays within twice the longest line.
    searched = filled_;
    if (capacity_ > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    std::unique_ptr<char[]> grown(new char[capacity_ * 2]);
    std::memcpy(grown.get(), buffer_.get(), filled_);
    buffer_ = std::move(grown);
    capacity_ *= 2;
  }
}

std::optional<core::Diagnostic> LinePieces::rewind() {
  if (source_ == nullptr) {
    whole_given_ = false;
    return std::nullopt;
  }
  filled_ = 0;
  kept_from_ = 0;
  source_ended_ = false;
  return source_->rewind();
}

}  // namespace trevanix::pdb
