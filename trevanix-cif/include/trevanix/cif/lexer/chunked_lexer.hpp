// A tokenizer that hands out exactly the tokens, positions and errors of one
// Lexer over the same input, lexing ahead a window at a time: the window is
// cut at line starts into chunks that are lexed side by side on the
// data-parallel pool, and the next window is lexed while this one is handed
// out. Bare values come already classified.
#pragma once

#include <oneapi/tbb/task_group.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "trevanix/cif/document/value.hpp"
#include "trevanix/cif/lexer/lexer.hpp"
#include "trevanix/cif/lexer/token.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::cif {

class ChunkedLexer {
 public:
  struct Sizes {
    // A chunk runs from a line start to the end of the line that holds its
    // chunk_bytes-th byte.
    std::size_t chunk_bytes = std::size_t{16} << 10;
    std::size_t chunks_per_window = 8;
  };

  // `input` as for Lexer: valid UTF-8, outliving the lexer and its tokens.
  explicit ChunkedLexer(std::string_view input) : ChunkedLexer(input, Sizes{}) {}
  ChunkedLexer(std::string_view input, Sizes sizes);
  ChunkedLexer(const ChunkedLexer&) = delete;
  ChunkedLexer& operator=(const ChunkedLexer&) = delete;
  // Waits for the window being lexed ahead.
  ~ChunkedLexer();

  core::Result<CifToken, LexError> next_token();

 private:
  enum class Stop : std::uint8_t {
    Clean,    // every token starting in the chunk was lexed
    Crossed,  // the last token ran past the chunk's end
    Error,    // lexing stopped at an error, left for the serial lexer to meet
  };
  struct Chunk {
    LexState start;
    std::uint64_t end = 0;
    std::vector<CifToken> tokens;
    // values[i] classifies tokens[i] when that is a bare value.
    std::vector<CifValueRef> values;
    // The lexer's state after the last token kept, lines counted from the
    // chunk's start.
    LexState after;
    Stop stop = Stop::Clean;
    std::uint64_t line_feeds = 0;
    // Added to every line of the chunk to make it the input's.
    std::uint64_t line_shift = 0;
  };
  struct Window {
    std::vector<Chunk> chunks;
    // Chunks whose tokens are handed out, in order.
    std::size_t used = 0;
    std::size_t tokens = 0;
    // The serial lexer's state after the window's last token.
    LexState resume;
    bool error = false;
    std::size_t current = 0;
    std::size_t cursor = 0;
  };

  // Lexes a window starting at `from`, a state between tokens.
  void lex_window(Window& window, LexState from) const;
  void lex_chunk(Chunk& chunk) const;
  // Makes `window` the one handed out and starts lexing the next.
  void enter(std::size_t window);

  Lexer serial_;
  Sizes sizes_;
  std::array<Window, 2> windows_;
  std::size_t active_ = 0;
  tbb::task_group ahead_;
  bool lexing_ahead_ = false;
};

}  // namespace trevanix::cif
