#include "trevanix/cif/parser/value_lookahead.hpp"

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "trevanix/core/parallel/parallel_read.hpp"
#include "trevanix/core/parallel/pool_threads.hpp"
#include "trevanix/core/text/line_start.hpp"

namespace trevanix::cif {
namespace {

using core::next_line_start;

// Lexing threads the pool can give: never more workers than the process may
// run, since the thread library warns on stderr about every request it
// refuses (two usable processors leave one worker beside the parser).
int lexing_threads(int asked) {
  const std::size_t usable = core::usable_pool_threads();
  const int room = usable > 1 ? static_cast<int>(std::min<std::size_t>(usable - 1, 1 << 10)) : 1;
  return std::clamp(asked, 1, room);
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

ValueLookahead::ValueLookahead(std::string_view text, std::uint64_t from, Sizes sizes)
    : text_(text),
      sizes_(sizes),
      queue_from_(std::min<std::uint64_t>(from, text.size())),
      // One slot kept for the parser, which only queues and waits there: a
      // thread finding every slot taken waits for one to be freed.
      arena_(lexing_threads(sizes.threads) + 1, 1) {
  sizes_.piece_bytes = std::max<std::size_t>(sizes_.piece_bytes, 1);
  sizes_.pieces_ahead = std::max<std::size_t>(sizes_.pieces_ahead, 1);
  while (queued_.size() < sizes_.pieces_ahead && queue_from_ < text_.size()) queue_next();
  next_start_ = queued_.empty() ? std::numeric_limits<std::uint64_t>::max()
                                : queued_.front()->piece.start;
}

ValueLookahead::~ValueLookahead() {
  closing_.store(true, std::memory_order_relaxed);
  // A lookahead without the pool never starts the arena.
  if (sizes_.pool) arena_.execute([this] { tasks_.wait(); });
}

bool ValueLookahead::pays_for(std::string_view text) {
  const std::size_t threads = core::usable_pool_threads();
  return threads > 1 && text.size() >= core::kParallelReadBytes;
}

void ValueLookahead::queue_next() {
  Slot* slot = nullptr;
  for (const auto& candidate : slots_) {
    if (candidate.get() != current_ && candidate->idle.load(std::memory_order_acquire) &&
        std::find(queued_.begin(), queued_.end(), candidate.get()) == queued_.end()) {
      slot = candidate.get();
      break;
    }
  }
  if (slot == nullptr) slot = slots_.emplace_back(std::make_unique<Slot>()).get();
  Piece& piece = slot->piece;
  piece.start = queue_from_;
  piece.end = next_line_start(
      text_, std::min<std::uint64_t>(queue_from_ + sizes_.piece_bytes, text_.size()) - 1);
  piece.stop = piece.start;
  piece.lines = 0;
  queue_from_ = piece.end;
  slot->failed = false;
  slot->owner.store(Owner::Queued, std::memory_order_relaxed);
  queued_.push_back(slot);
  if (!sizes_.pool) return;
  slot->idle.store(false, std::memory_order_relaxed);
  arena_.execute([this, slot] {
    tasks_.run([this, slot] {
      lex(*slot);
      slot->idle.store(true, std::memory_order_release);
    });
  });
}

void ValueLookahead::lex(Slot& slot) const {
  Owner expected = Owner::Queued;
  if (closing_.load(std::memory_order_relaxed) ||
      !slot.owner.compare_exchange_strong(expected, Owner::Lexing, std::memory_order_acq_rel)) {
    return;
  }
  lex_piece(slot);
  slot.owner.store(Owner::Lexed, std::memory_order_release);
}

void ValueLookahead::lex_piece(Slot& slot) const {
  Piece& piece = slot.piece;
  // Positions within a piece are 32-bit (29-bit when bare); a longer line is
  // lexed token by token.
  const std::uint64_t longest =
      sizes_.bare ? BareValue::kMaxStretch - 1 : std::numeric_limits<std::uint32_t>::max();
  if (piece.end - piece.start > longest) {
    slot.failed = true;
  } else {
    // Running out of memory must not escape a pool task: the parser then
    // lexes the piece itself.
    try {
      piece.stop = sizes_.bare ? lex_value_lines(text_, piece.start, piece.end,
                                                 piece.bare_values, piece.lines)
                               : lex_value_lines(text_, piece.start, piece.end, piece.values,
                                                 piece.lines);
    } catch (const std::bad_alloc&) {
      slot.failed = true;
    }
  }
}

const ValueLookahead::Piece* ValueLookahead::enter(std::uint64_t offset) {
  current_ = nullptr;
  while (!queued_.empty()) {
    Slot& slot = *queued_.front();
    const Piece& piece = slot.piece;
    if (piece.start > offset) {
      // The lexer stands between tokens at the piece's start only when
      // nothing but whitespace lies between.
      for (std::uint64_t at = offset; at < piece.start; ++at) {
        if (!is_ws(text_[at])) return nullptr;
      }
    }
    if (sizes_.pool && sizes_.wait_for_pool && piece.start >= offset) {
      arena_.execute([this] { tasks_.wait(); });
    }
    Owner seen = Owner::Queued;
    // A piece nobody has started, or one the parser has passed, is the
    // parser's; one a pool thread is still lexing is not waited for.
    const bool mine =
        slot.owner.compare_exchange_strong(seen, Owner::Parser, std::memory_order_acq_rel);
    Slot* lexed = &slot;
    if (piece.start >= offset) {
      if (mine) {
        lex_piece(slot);
        seen = Owner::Lexed;
      } else if (seen == Owner::Lexing) {
        // A pool thread may be held off the processor for a long while:
        // the parser lexes a copy of the piece rather than wait for it.
        own_.piece.start = piece.start;
        own_.piece.end = piece.end;
        own_.failed = false;
        lex_piece(own_);
        lexed = &own_;
        seen = Owner::Lexed;
      }
    }
    const bool usable = piece.start >= offset && seen == Owner::Lexed && !lexed->failed;
    queued_.pop_front();
    // Held by the parser until its next call: not to be queued again.
    if (usable) current_ = &slot;
    while (queued_.size() < sizes_.pieces_ahead && queue_from_ < text_.size()) queue_next();
    next_start_ = queued_.empty() ? std::numeric_limits<std::uint64_t>::max()
                                  : queued_.front()->piece.start;
    if (usable) return &lexed->piece;
    if (piece.start >= offset) return nullptr;
  }
  next_start_ = std::numeric_limits<std::uint64_t>::max();
  return nullptr;
}

}  // namespace trevanix::cif
