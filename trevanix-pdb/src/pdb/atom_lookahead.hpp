// The atom lines of a large PDB-family text, parsed ahead of the reader that
// consumes them in order: while the reader works through one window of the
// text, the next is cut at line feeds into pieces that are parsed side by
// side on the data-parallel pool. Parsing a line depends on that line
// alone, so what the reader gets is what it would have parsed itself.
#pragma once

#include <oneapi/tbb/task_group.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "parsed_atom.hpp"
#include "trevanix/core/io/format.hpp"

namespace trevanix::pdb {

class AtomLookahead {
 public:
  // Bytes of text per window and per piece of a window.
  struct Sizes {
    std::size_t window_bytes = std::size_t{2} << 20;
    std::size_t piece_bytes = std::size_t{128} << 10;
  };

  // `text` must outlive the lookahead and what it hands out.
  AtomLookahead(std::string_view text, core::Format dialect, bool infer_elements, Sizes sizes);
  AtomLookahead(const AtomLookahead&) = delete;
  AtomLookahead& operator=(const AtomLookahead&) = delete;
  // Waits for the window being parsed ahead.
  ~AtomLookahead();

  // Whether parsing ahead can pay for itself: the pool has more than one
  // thread and the text is a few windows long.
  static bool pays_for(std::string_view text, Sizes sizes);

  // The ATOM or HETATM line that starts at byte `offset`, parsed; lines
  // must be asked for in the order of the text. Null when the lookahead
  // holds no record of that line: the caller then parses it itself.
  const ParsedAtom* at(std::uint64_t offset);

 private:
  struct Parsed {
    std::uint64_t offset = 0;
    ParsedAtom atom;
  };
  // The parsed atom lines of one window of the text, piece by piece; the
  // storage is reused from window to window.
  struct Window {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::vector<std::uint64_t> cuts;
    std::vector<std::vector<Parsed>> pieces;
    std::size_t piece_count = 0;
    // Set when parsing ran out of memory: the window hands out nothing.
    bool failed = false;
  };

  // Parses the window that starts at the line at `from`.
  void fill(Window& window, std::uint64_t from) const;
  // Starts parsing the window after the current one, if any, on the pool.
  void start_next();

  std::string_view text_;
  core::Format dialect_;
  bool infer_elements_;
  Sizes sizes_;
  std::array<Window, 2> windows_;
  std::size_t current_ = 0;
  bool started_ = false;
  bool next_pending_ = false;
  std::size_t piece_ = 0;
  std::size_t next_ = 0;
  tbb::task_group ahead_;
};

}  // namespace trevanix::pdb
