// The text of a read as pieces that each end just after a line feed (the
// last may end at the end of the text instead), in order. A text held whole
// is one piece; a text read from a source passes through one buffer of a
// few megabytes, so the read holds that much of it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/pdb/pdb/text_source.hpp"

namespace trevanix::pdb {

class LinePieces {
 public:
  // `text` must outlive the pieces.
  explicit LinePieces(std::string_view text) : whole_(text) {}
  // Read through a buffer of `piece_bytes`, grown only for a line that
  // does not fit; `source` must outlive the pieces.
  LinePieces(TextSource& source, std::size_t piece_bytes);

  // The next piece, none at the end, or the source's finding. A piece's
  // text lasts until the next call.
  core::Result<std::optional<std::string_view>, core::Diagnostic> next();
  // Back to the first piece.
  std::optional<core::Diagnostic> rewind();
  // Gives the buffer back once the pieces are read; a later piece (after a
  // rewind) takes a new one.
  void release() {
    buffer_.reset();
    filled_ = 0;
    kept_from_ = 0;
  }
  // The length of the whole text, or the source's guess (0 without one).
  std::uint64_t size_hint() const;

 private:
  // Reads until the buffer is full or the source ends.
  std::optional<core::Diagnostic> fill();

  std::string_view whole_;
  bool whole_given_ = false;

  TextSource* source_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;
  // The bytes after the last piece's final line feed: the start of a line
  // that the next piece completes.
  std::size_t kept_from_ = 0;
  bool source_ended_ = false;
};

}  // namespace trevanix::pdb
