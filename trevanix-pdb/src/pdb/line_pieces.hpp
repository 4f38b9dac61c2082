// The text of a read as pieces that each end just after a line feed (the
// last may end at the end of the text instead), in order. A text held whole
// is one piece; a text read from a source passes through two buffers of a
// few megabytes: while the reader works through the piece in one, the next
// bytes are read into the other on the data-parallel pool, so the read
// holds twice that much of the text at a time and the reader does not wait
// for the source at each piece.
#pragma once

#include <oneapi/tbb/task_group.h>

#include <cstddef>
#include <cstdint>
#include <exception>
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
  LinePieces(const LinePieces&) = delete;
  LinePieces& operator=(const LinePieces&) = delete;
  // Waits for a read of the source under way.
  ~LinePieces();

  // The next piece, none at the end, or the source's finding. A piece's
  // text lasts until the next call.
  core::Result<std::optional<std::string_view>, core::Diagnostic> next();
  // Back to the first piece.
  std::optional<core::Diagnostic> rewind();
  // Gives the buffers back once the pieces are read; a later piece (after
  // a rewind) takes new ones.
  void release();
  // The length of the whole text, or the source's guess (0 without one).
  std::uint64_t size_hint() const;

 private:
  struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t filled = 0;
    bool ended = false;  // the source gave all it has
    std::optional<core::Diagnostic> failed;
    // What a read on the pool threw (running out of memory): thrown again
    // on the reader's thread, when the piece is asked for.
    std::exception_ptr thrown;
  };
  // Reads until the buffer is full, the source ends or fails.
  void fill(Buffer& buffer) const;
  // Waits for the read into `spare_`, if one is under way.
  void settle();
  // Reads the bytes after the piece just handed out into `spare_`, on the
  // pool, starting with the unfinished line at the end of `current_`.
  void read_ahead();

  std::string_view whole_;
  bool whole_given_ = false;

  TextSource* source_ = nullptr;
  std::size_t capacity_ = 0;
  Buffer current_;
  Buffer spare_;
  // `spare_` holds (or is being given) the bytes after `current_`'s piece.
  bool ahead_ = false;
  // The bytes after the last piece's final line feed: the start of a line
  // that the next piece completes.
  std::size_t kept_from_ = 0;
  tbb::task_group reading_;
};

}  // namespace trevanix::pdb
