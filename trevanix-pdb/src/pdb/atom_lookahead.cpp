/*
 * Cuts a text at line starts into windows of pieces, parses the pieces' atom lines on a thread
 * pool and hands them to one reader that asks by ascending offset. A request goes from `at`
 * through `enter`, which finds the piece and settles who parses it, to `unpack`; `open` queues
 * windows whose tasks run `parse_piece` and `pack`. Pool and reader meet in a piece's atomic
 * owner: whoever swaps it away from Queued has the piece, and its records may be read once it says
 * Parsed.
 */
#include "atom_lookahead.hpp"


#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "trevanix/core/text/line_start.hpp"
#include "trevanix/pdb/pdb/lines.hpp"
#include "trevanix/core/parallel/pool_threads.hpp"

namespace trevanix::pdb {
namespace {

using core::next_line_start;

}  // namespace

AtomLookahead::AtomLookahead(std::string_view text, core::Format dialect, bool infer_elements,
                             Sizes sizes)
    : text_(text), dialect_(dialect), infer_elements_(infer_elements), sizes_(sizes) {
  // A piece size of zero would make `open` search from before its own start, which could leave it
  // stuck on one offset.
  sizes_.piece_bytes = std::max<std::size_t>(sizes_.piece_bytes, 1);
  sizes_.window_bytes = std::max(sizes_.window_bytes, sizes_.piece_bytes);
}

AtomLookahead::~AtomLookahead() {
  // Queued tasks that see the flag return without parsing; the wait is still needed because each
  // task holds `this` and a window pointer.
  closing_.store(true, std::memory_order_relaxed);
  tasks_.wait();
}

void AtomLookahead::restart(std::string_view text) {
  closing_.store(true, std::memory_order_relaxed);
  tasks_.wait();
  // Lowered after the wait, or tasks of the old text could still start parsing, and before the
  // next `open`, whose tasks would otherwise return at once.
  closing_.store(false, std::memory_order_relaxed);
  text_ = text;
  current_ = nullptr;
  ahead_.clear();
  piece_ = 0;
  decided_ = false;
  use_records_ = false;
  parsing_elsewhere_ = false;
  next_ = 0;
}

// With the default window of 1 MiB the threshold is 16 MiB, about 207,000 lines of 81 bytes.
bool AtomLookahead::pays_for(std::uint64_t text_bytes, Sizes sizes) {
  const std::size_t threads = core::usable_pool_threads();
  // Below some 16 windows (200,000 atoms) waking the pool saved nothing.
  return threads > 1 && text_bytes >= 16 * std::uint64_t{sizes.window_bytes};
}

// Reuses a window that neither the reader nor a task still refers to. One dropped from the queue
// may have tasks running, so a new window is made when none is free.
AtomLookahead::Window* AtomLookahead::open(std::uint64_t from) {
  Window* window = nullptr;
  for (const auto& candidate : windows_) {
    if (candidate.get() != current_ &&
        std::find(ahead_.begin(), ahead_.end(), candidate.get()) == ahead_.end() &&
        candidate->tasks.load(std::memory_order_acquire) == 0) {
      window = candidate.get();
      break;
    }
  }
  if (window == nullptr) window = windows_.emplace_back(std::make_unique<Window>()).get();
  window->start = from;
  // Searching from the last byte wanted keeps a cut that already falls on a line start: if byte
  // 1,048,575 is a line feed, a default window from 0 ends at 1,048,576, else after the line that
  // crosses it.
  window->end = next_line_start(
      text_, std::min<std::uint64_t>(from + sizes_.window_bytes, text_.size()) - 1);
  window->count = 0;
  for (std::uint64_t at = from; at < window->end;) {
    const std::uint64_t aim = std::min<std::uint64_t>(at + sizes_.piece_bytes, window->end);
    const std::uint64_t end = std::min(next_line_start(text_, aim - 1), window->end);
    if (window->pieces.size() == window->count) {
      // Room for the piece's atom lines at their usual 81 bytes, made here
      // once rather than grown on whichever pool thread parses it first.
      window->pieces.push_back(std::make_unique<Piece>());
      window->pieces.back()->records.reserve(sizes_.piece_bytes / 81 + 1);
      if (dialect_ == core::Format::Pqr || dialect_ == core::Format::Pdbqt) {
        window->pieces.back()->extras.reserve(sizes_.piece_bytes / 81 + 1);
      }
    }
    Piece& piece = *window->pieces[window->count++];
    piece.start = at;
    piece.end = end;
    piece.owner.store(Owner::Queued, std::memory_order_relaxed);
    at = end;
  }
  // The full count is stored before the first task is queued, since a quick task would otherwise
  // subtract from a count not yet set.
  window->tasks.store(window->count, std::memory_order_release);
  for (std::size_t i = 0; i < window->count; ++i) {
    tasks_.run([this, window, i] {
      parse_piece(*window, i);
      window->tasks.fetch_sub(1, std::memory_order_acq_rel);
    });
  }
  return window;
}

bool AtomLookahead::pack(const ParsedAtom& atom, std::string_view line, std::uint64_t offset,
                         std::uint64_t advance, bool het, Packed& out) {
  static_assert(sizeof(Packed) <= 80, "the reader reads one record per atom");
  constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
  if (line.size() > std::numeric_limits<std::uint8_t>::max() || offset > kMaxU32 ||
      advance > kMaxU32) {
    return false;
  }
  out.offset = static_cast<std::uint32_t>(offset);
  out.advance = static_cast<std::uint32_t>(advance);
  out.text_length = static_cast<std::uint8_t>(line.size());
  const std::string_view texts[5] = {atom.name, atom.alt_loc, atom.res_name, atom.chain,
                                     atom.ins_code};
  for (std::size_t i = 0; i < 5; ++i) {
    // Every text lies on the line; an empty one may point nowhere.
    const std::size_t start = texts[i].empty() ? 0 : texts[i].data() - line.data();
    out.texts[i][0] = static_cast<std::uint8_t>(start);
    out.texts[i][1] = static_cast<std::uint8_t>(texts[i].size());
  }
  // A clear flag marks a missing value, so an occupancy of 0 differs from none. A HETATM line with
  // just a position and a residue number gets 32 + 2 + 16 = 50.
  std::uint8_t flags = het ? kHet : 0;
  if (atom.element_named) flags |= kElementNamed;
  if (atom.position) {
    flags |= kPosition;
    out.x = (*atom.position)[0];
    out.y = (*atom.position)[1];
    out.z = (*atom.position)[2];
  }
  if (atom.occupancy) {
    flags |= kOccupancy;
    out.occupancy = *atom.occupancy;
  }
  if (atom.b_factor) {
    flags |= kBFactor;
    out.b_factor = *atom.b_factor;
  }
  if (atom.res_number) {
    flags |= kResNumber;
    out.res_number = *atom.res_number;
  }
  out.flags = flags;
  out.serial = atom.serial;
  out.element = atom.element;
  out.name_key = atom.name_key;
  out.res_name_key = atom.res_name_key;
  out.chain_key = atom.chain_key;
  return true;
}

// `line` must hold the same bytes that `pack` was given. The texts handed out borrow from it and
// not from the record, so they outlive reuse of the piece.
void AtomLookahead::unpack(const Packed& packed, std::string_view line, ParsedAtom& out) {
  const auto text = [&](std::size_t i) {
    return line.substr(packed.texts[i][0], packed.texts[i][1]);
  };
  out.name = text(0);
  out.alt_loc = text(1);
  out.res_name = text(2);
  out.chain = text(3);
  out.ins_code = text(4);
  out.name_key = packed.name_key;
  out.res_name_key = packed.res_name_key;
  out.chain_key = packed.chain_key;
  const std::uint8_t flags = packed.flags;
  out.res_number = (flags & kResNumber) ? std::optional<std::int64_t>(packed.res_number)
                                        : std::nullopt;
  out.position = (flags & kPosition)
                     ? std::optional<core::Point3>(core::Point3{packed.x, packed.y, packed.z})
                     : std::nullopt;
  out.occupancy = (flags & kOccupancy) ? std::optional<float>(packed.occupancy) : std::nullopt;
  out.b_factor = (flags & kBFactor) ? std::optional<float>(packed.b_factor) : std::nullopt;
  out.serial = packed.serial;
  out.element = packed.element;
  out.element_named = (flags & kElementNamed) != 0;
  // The extras are PQR's and PDBQT's alone: `at` sets them from the piece.
}

void AtomLookahead::parse_piece(Window& window, std::size_t i) const {
  Piece& piece = *window.pieces[i];
  Owner expected = Owner::Queued;
  if (closing_.load(std::memory_order_relaxed) ||
      !piece.owner.compare_exchange_strong(expected, Owner::Parsing, std::memory_order_acq_rel)) {
    return;
  }
  // Plain writes to the piece are allowed between winning the swap and the release store at the
  // end; the reader looks at them after an acquiring read has seen Parsed.
  piece.failed = false;
  const bool has_extras = dialect_ == core::Format::Pqr || dialect_ == core::Format::Pdbqt;
  // Running out of memory must not escape a pool task: the reader then
  // parses the piece's lines itself.
  try {
    piece.records.clear();
    piece.extras.clear();
    for (std::uint64_t at = piece.start; at < piece.end;) {
      const std::uint64_t next = next_line_start(text_, at);
      // The text's last line may lack its line feed. An 80-byte line at 0 that ends in a carriage
      // return and a line feed gives `next` 82, a text of 80 bytes and an advance of 82.
      const bool fed = text_[next - 1] == '\n';
      std::string_view line = text_.substr(at, (fed ? next - 1 : next) - at);
      // As Lines cuts them: without the carriage returns that end the line.
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::string_view name = record_name(line);
      if (name == "ATOM" || name == "HETATM") {
        const ParsedAtom atom = parse_atom(line, dialect_, infer_elements_);
        Packed& packed = piece.records.emplace_back();
        if (!pack(atom, line, at - piece.start, next - at, name.size() == 6, packed)) {
          // No record: the reader parses this line itself.
          piece.records.pop_back();
        } else if (has_extras) {
          // Pushed after `pack` succeeds, so that extras[i] stays paired with records[i].
          piece.extras.push_back(atom.extras);
        }
      }
      at = next;
    }
  } catch (const std::bad_alloc&) {
    piece.failed = true;
  }
  // A failed piece is marked Parsed as well, so that the reader stops checking for it; `failed`
  // then keeps its partial records from being used.
  piece.owner.store(Owner::Parsed, std::memory_order_release);
}

bool AtomLookahead::enter(std::uint64_t offset) {
  if (current_ == nullptr || offset < current_->start || offset >= current_->end) return false;
  while (piece_ < current_->count && offset >= current_->pieces[piece_]->end) {
    ++piece_;
    decided_ = false;
  }
  if (piece_ >= current_->count) return false;
  if (!decided_) {
    Piece& piece = *current_->pieces[piece_];
    // A failed swap writes the state it found into `seen`; after a successful one `seen` is still
    // Queued, so the test for Parsing below is false.
    Owner seen = Owner::Queued;
    // A piece nobody has started is the reader's; one a pool thread is
    // still parsing is not waited for.
    if (piece.owner.compare_exchange_strong(seen, Owner::Reader, std::memory_order_acq_rel)) {
      use_records_ = false;
    } else {
      use_records_ = seen == Owner::Parsed && !piece.failed;
    }
    parsing_elsewhere_ = seen == Owner::Parsing;
    decided_ = true;
    next_ = 0;
  }
  return true;
}

const ParsedAtom* AtomLookahead::at(std::uint64_t offset, Extent* extent) {
  if (!enter(offset)) {
    if (current_ != nullptr && offset < current_->start) return nullptr;
    if (!ahead_.empty() && offset >= ahead_.front()->start && offset < ahead_.front()->end) {
      current_ = ahead_.front();
      ahead_.pop_front();
    } else {
      // A stretch without atom lines may pass over whole windows.
      current_ = nullptr;
      ahead_.clear();
      current_ = open(offset);
    }
    piece_ = 0;
    decided_ = false;
    for (;;) {
      // A new window starts where the last one ends, so the queue covers the text without gaps; by
      // default two stay queued beyond the current one.
      const Window* last = ahead_.empty() ? current_ : ahead_.back();
      if (ahead_.size() >= sizes_.windows_ahead || last->end >= text_.size()) break;
      ahead_.push_back(open(last->end));
    }
    if (sizes_.wait_for_pool) tasks_.wait();
    if (!enter(offset)) return nullptr;
  }
  const Piece& piece = *current_->pieces[piece_];
  if (!use_records_) {
    if (!parsing_elsewhere_ || piece.owner.load(std::memory_order_acquire) != Owner::Parsed) {
      return nullptr;
    }
    parsing_elsewhere_ = false;
    use_records_ = !piece.failed;
    if (!use_records_) return nullptr;
  }
  // If the reader parsed the lines at 0 and 81 itself before the piece was done, a request for 162
  // first skips those two records.
  const std::vector<Packed>& records = piece.records;
  const std::uint64_t from = offset - piece.start;
  while (next_ < records.size() && records[next_].offset < from) ++next_;
  // `next_` stays put when the line has no record, so the record found here is still there for a
  // later line.
  if (next_ >= records.size() || records[next_].offset != from) return nullptr;
  const std::size_t i = next_++;
  const Packed& packed = records[i];
  unpack(packed, text_.substr(offset, packed.text_length), taken_);
  if (!piece.extras.empty()) taken_.extras = piece.extras[i];
  if (extent != nullptr) {
    *extent = Extent{packed.text_length, packed.advance, (packed.flags & kHet) != 0};
  }
  return &taken_;
}

}  // namespace trevanix::pdb
