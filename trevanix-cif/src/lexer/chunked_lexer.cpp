#include "trevanix/cif/lexer/chunked_lexer.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace trevanix::cif {

// Why the handed-out tokens equal the serial lexer's: a window's first chunk
// starts at a state the serial lexer reaches. A later chunk starts at a line
// start, and lexing from there is what the serial lexer does on reaching it
// exactly when no token of the chunk before runs past it (a text field or a
// quoted value may hold line feeds; a comment or a bare word ends at one).
// So chunks are taken in order while each ends clean; the first that does
// not ends the window, and the next window starts from the state after its
// last token, which is the serial lexer's state there. An error is never
// reported from a chunk: the serial lexer resumes before it and meets it.

ChunkedLexer::ChunkedLexer(std::string_view input, Sizes sizes)
    : serial_(input), sizes_(sizes) {
  sizes_.chunk_bytes = std::max<std::size_t>(sizes_.chunk_bytes, 1);
  sizes_.chunks_per_window = std::max<std::size_t>(sizes_.chunks_per_window, 1);
}

ChunkedLexer::~ChunkedLexer() {
  if (lexing_ahead_) ahead_.wait();
}

void ChunkedLexer::lex_chunk(Chunk& chunk) const {
  Lexer lexer(serial_.input());
  lexer.resume_at(chunk.start);
  chunk.tokens.clear();
  chunk.values.clear();
  chunk.after = chunk.start;
  chunk.stop = Stop::Clean;
  const char* base = serial_.input().data();
  chunk.line_feeds = static_cast<std::uint64_t>(
      std::count(base + chunk.start.pos, base + chunk.end, '\n'));
  for (;;) {
    auto token = lexer.next_token();
    if (!token) {
      chunk.stop = Stop::Error;
      return;
    }
    if (token->kind == TokenKind::End || token->span.start.byte_offset >= chunk.end) return;
    const bool crossed = token->span.end > chunk.end;
    chunk.values.push_back(token->kind == TokenKind::Value && token->quoting == Quoting::Bare
                               ? CifValueRef::parse(token->text, false)
                               : CifValueRef());
    chunk.tokens.push_back(std::move(*token));
    chunk.after = lexer.state();
    if (crossed) {
      chunk.stop = Stop::Crossed;
      return;
    }
  }
}

void ChunkedLexer::lex_window(Window& window, LexState from) const {
  const std::string_view input = serial_.input();
  const std::uint64_t n = input.size();
  std::size_t count = 0;
  std::uint64_t at = from.pos;
  while (count < sizes_.chunks_per_window && at < n) {
    if (window.chunks.size() == count) window.chunks.emplace_back();
    Chunk& chunk = window.chunks[count];
    chunk.start = count == 0 ? from : LexState{at, 1, at};
    std::uint64_t end = n;
    if (n - at > sizes_.chunk_bytes) {
      const std::uint64_t want = at + sizes_.chunk_bytes;
      const void* lf = std::memchr(input.data() + want, '\n', n - want);
      if (lf != nullptr) {
        end = static_cast<std::uint64_t>(static_cast<const char*>(lf) - input.data()) + 1;
      }
    }
    chunk.end = end;
    at = end;
    ++count;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t k = range.begin(); k != range.end(); ++k) {
                        lex_chunk(window.chunks[k]);
                      }
                    });

  // The line at the current chunk's start, as the input counts lines.
  std::uint64_t line = from.line;
  window.used = 0;
  window.tokens = 0;
  window.resume = from;
  window.error = false;
  window.current = 0;
  window.cursor = 0;
  for (std::size_t k = 0; k < count; ++k) {
    Chunk& chunk = window.chunks[k];
    chunk.line_shift = k == 0 ? 0 : line - 1;
    window.resume = chunk.after;
    window.resume.line += chunk.line_shift;
    window.tokens += chunk.tokens.size();
    window.used = k + 1;
    if (chunk.stop != Stop::Clean) {
      window.error = chunk.stop == Stop::Error;
      break;
    }
    line += chunk.line_feeds;
  }
}

void ChunkedLexer::enter(std::size_t window) {
  active_ = window;
  const Window& w = windows_[active_];
  serial_.resume_at(w.resume);
  // The next window can start where this one ends unless the serial lexer
  // has to step in there first: at an error, or when the window gave no
  // token at all.
  if (w.error || w.tokens == 0) return;
  if (serial_.input().size() - w.resume.pos < sizes_.chunk_bytes) return;
  Window& next = windows_[active_ ^ 1];
  const LexState from = w.resume;
  lexing_ahead_ = true;
  ahead_.run([this, &next, from] { lex_window(next, from); });
}

core::Result<CifToken, LexError> ChunkedLexer::next_token() {
  for (;;) {
    Window& w = windows_[active_];
    while (w.current < w.used) {
      Chunk& chunk = w.chunks[w.current];
      if (w.cursor < chunk.tokens.size()) {
        const std::size_t i = w.cursor++;
        CifToken token = std::move(chunk.tokens[i]);
        token.span.start.line += chunk.line_shift;
        if (token.kind == TokenKind::Value && token.quoting == Quoting::Bare) {
          token.classified = &chunk.values[i];
        }
        return token;
      }
      ++w.current;
      w.cursor = 0;
    }
    w.used = 0;
    // The serial lexer stands where this window ended.
    if (lexing_ahead_) {
      ahead_.wait();
      lexing_ahead_ = false;
      enter(active_ ^ 1);
    } else {
      if (serial_.input().size() - serial_.offset() < sizes_.chunk_bytes) {
        return serial_.next_token();
      }
      lex_window(w, serial_.state());
      enter(active_);
    }
    if (windows_[active_].tokens == 0) return serial_.next_token();
  }
}

}  // namespace trevanix::cif
