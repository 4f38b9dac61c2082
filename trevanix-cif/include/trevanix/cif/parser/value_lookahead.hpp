// The values of a long loop body, lexed and classified ahead of the parser
// that consumes them in order: while the parser works through the text, the
// pieces after it (cut at line feeds) are queued on the data-parallel pool.
// A line of values is lexed the same on its own as within the whole text
// whenever the lexer stands between tokens at its start, so what the parser
// gets is what it would have lexed itself.
//
// The parser never waits for the pool: a piece no thread has finished when
// the parser reaches it is lexed by the parser (a copy of it, when a thread
// is at it). On a machine whose processors are all busy the read then costs
// what a read on one thread costs.
#pragma once

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "trevanix/cif/lexer/lexer.hpp"

namespace trevanix::cif {

class ValueLookahead {
 public:
  struct Sizes {
    std::size_t piece_bytes = std::size_t{256} << 10;
    // Pieces queued beyond the one being read: slack for pool threads that
    // a busy machine runs only now and then.
    std::size_t pieces_ahead = 8;
    // Wait for the pool at every piece, so that every piece the parser can
    // take comes from the pool: what tests of the cutting want.
    bool wait_for_pool = false;
    // Without the pool the parser lexes every piece itself, a line at a
    // time, which costs less than token by token.
    bool pool = true;
    // Pool threads lexing at once. One lexes about as fast as the parser
    // takes values; more than a few only spin while the queue is full, on
    // processors the parser could use on a busy machine.
    int threads = 3;
    // The values go to a sink that reads nothing but their classified
    // value: pieces hold BareValues, and no span or quoting.
    bool bare = false;
  };

  // A piece the pool lexed: its values, and where its whole lines of values
  // stop (its end, or the line the parser must lex itself).
  struct Piece {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t stop = 0;
    std::uint64_t lines = 0;  // line feeds between start and stop
    std::vector<LineValue> values;     // unless bare
    std::vector<BareValue> bare_values;  // when bare, relative to start
  };

  // Queues the pieces from `from`, a line start of `text`; `text` must
  // outlive the lookahead.
  ValueLookahead(std::string_view text, std::uint64_t from, Sizes sizes);
  ValueLookahead(const ValueLookahead&) = delete;
  ValueLookahead& operator=(const ValueLookahead&) = delete;
  // Drops the pieces no thread has started and waits for those under way.
  ~ValueLookahead();

  // Whether lexing ahead can pay for itself: the pool has more than one
  // thread and the text is long.
  static bool pays_for(std::string_view text);

  // Where the next piece starts: the parser asks for it once its lexer has
  // come close.
  std::uint64_t next_start() const { return next_start_; }
  // Whether pieces hold BareValues.
  bool bare() const { return sizes_.bare; }

  // The piece that starts at the next line start for a lexer standing
  // between tokens at `offset`, when the pool has lexed it; null when the
  // parser lexes on itself. Pieces the parser has passed are given up.
  const Piece* enter(std::uint64_t offset);

 private:
  // Nobody has it yet, a pool thread is lexing it or has, or the parser
  // has it (and lexes its lines itself).
  enum class Owner : std::uint8_t { Queued, Lexing, Lexed, Parser };
  struct Slot {
    Piece piece;
    std::atomic<Owner> owner{Owner::Queued};
    // The task queued for the slot has ended: its storage may be reused.
    std::atomic<bool> idle{true};
    bool failed = false;  // lexing ran out of memory
  };

  void queue_next();
  // On a pool thread: lexes the slot's piece unless someone has it.
  void lex(Slot& slot) const;
  // Lexes the piece of a slot its caller owns.
  void lex_piece(Slot& slot) const;

  std::string_view text_;
  Sizes sizes_;
  std::deque<Slot*> queued_;
  // The slot whose piece the parser holds; not reused until the next enter.
  const Slot* current_ = nullptr;
  // Where the parser lexes a piece a pool thread has not finished.
  Slot own_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::uint64_t queue_from_ = 0;
  std::uint64_t next_start_ = 0;
  std::atomic<bool> closing_{false};
  // Outlives the tasks run in it.
  tbb::task_arena arena_;
  tbb::task_group tasks_;
};

}  // namespace trevanix::cif
