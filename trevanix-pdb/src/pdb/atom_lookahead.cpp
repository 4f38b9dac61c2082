#include "atom_lookahead.hpp"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "trevanix/pdb/pdb/lines.hpp"

namespace trevanix::pdb {
namespace {

// The offset just past the line feed at or after `at`, or the end.
std::uint64_t next_line_start(std::string_view text, std::uint64_t at) {
  if (at >= text.size()) return text.size();
  const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
  if (feed == nullptr) return text.size();
  return static_cast<std::uint64_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

}  // namespace

AtomLookahead::AtomLookahead(std::string_view text, core::Format dialect, bool infer_elements,
                             Sizes sizes)
    : text_(text), dialect_(dialect), infer_elements_(infer_elements), sizes_(sizes) {
  sizes_.piece_bytes = std::max<std::size_t>(sizes_.piece_bytes, 1);
  sizes_.window_bytes = std::max(sizes_.window_bytes, sizes_.piece_bytes);
}

AtomLookahead::~AtomLookahead() { ahead_.wait(); }

bool AtomLookahead::pays_for(std::string_view text, Sizes sizes) {
  // The arena's concurrency follows the processors the process may use; a
  // limit set on the pool does not show there.
  const std::size_t threads =
      std::min(static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
               tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
  return threads > 1 && text.size() >= 2 * sizes.window_bytes;
}

const ParsedAtom* AtomLookahead::at(std::uint64_t offset) {
  Window* window = &windows_[current_];
  if (!started_ || offset < window->start || offset >= window->end) {
    if (next_pending_) {
      ahead_.wait();
      next_pending_ = false;
      current_ ^= 1;
      window = &windows_[current_];
    }
    // A stretch without atom lines may pass over a whole window.
    if (!started_ || offset < window->start || offset >= window->end) fill(*window, offset);
    started_ = true;
    piece_ = 0;
    next_ = 0;
    start_next();
  }
  if (window->failed) return nullptr;
  while (piece_ < window->piece_count && next_ >= window->pieces[piece_].size()) {
    ++piece_;
    next_ = 0;
  }
  if (piece_ >= window->piece_count) return nullptr;
  const Parsed& parsed = window->pieces[piece_][next_];
  if (parsed.offset != offset) return nullptr;
  ++next_;
  return &parsed.atom;
}

void AtomLookahead::start_next() {
  const std::uint64_t from = windows_[current_].end;
  if (from >= text_.size()) return;
  Window& next = windows_[current_ ^ 1];
  next_pending_ = true;
  ahead_.run([this, &next, from] { fill(next, from); });
}

void AtomLookahead::fill(Window& window, std::uint64_t from) const {
  window.start = from;
  window.end = next_line_start(
      text_, std::min<std::uint64_t>(from + sizes_.window_bytes, text_.size()) - 1);
  window.failed = false;
  window.piece_count = 0;
  // Running out of memory here must not escape a pool task: the reader
  // then parses the window's lines itself, as it would without lookahead.
  try {
    window.cuts.clear();
    window.cuts.push_back(from);
    while (window.cuts.back() < window.end) {
      const std::uint64_t aim =
          std::min<std::uint64_t>(window.cuts.back() + sizes_.piece_bytes, window.end);
      window.cuts.push_back(std::min(next_line_start(text_, aim - 1), window.end));
    }
    const std::size_t count = window.cuts.size() - 1;
    if (window.pieces.size() < count) window.pieces.resize(count);
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
      std::vector<Parsed>& out = window.pieces[i];
      out.clear();
      std::uint64_t at = window.cuts[i];
      const std::uint64_t end = window.cuts[i + 1];
      while (at < end) {
        const std::uint64_t next = next_line_start(text_, at);
        const bool fed = text_[next - 1] == '\n';
        std::string_view line = text_.substr(at, (fed ? next - 1 : next) - at);
        // As Lines cuts them: without the carriage returns that end the line.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view name = record_name(line);
        if (name == "ATOM" || name == "HETATM") {
          out.push_back(Parsed{at, parse_atom(line, dialect_, infer_elements_)});
        }
        at = next;
      }
    });
    window.piece_count = count;
  } catch (const std::bad_alloc&) {
    window.failed = true;
  }
}

}  // namespace trevanix::pdb
