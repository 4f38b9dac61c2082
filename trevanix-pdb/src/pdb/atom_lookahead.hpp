// The atom lines of a large PDB-family text, parsed ahead of the reader that
// consumes them in order: while the reader works through one window of the
// text, the pieces of the next (cut at line feeds) are queued on the
// data-parallel pool. Parsing a line depends on that line alone, so what the
// reader gets is what it would have parsed itself.
//
// The reader never waits for the pool: a piece that no thread has finished
// when the reader reaches it is parsed by the reader line by line, as
// without lookahead. On a machine whose processors are all busy the read
// then costs what a read on one thread costs.
#pragma once

#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "parsed_atom.hpp"
#include "trevanix/core/io/format.hpp"

namespace trevanix::pdb {

class AtomLookahead {
 public:
  // Bytes of text per window and per piece of a window.
  struct Sizes {
    std::size_t window_bytes = std::size_t{1} << 20;
    std::size_t piece_bytes = std::size_t{32} << 10;
    // Wait at each window for the pool to parse all of it, so that every
    // atom line comes from the pool: what tests of the cutting want.
    bool wait_for_pool = false;
    // Windows queued beyond the one being read: slack for pool threads
    // that a busy machine runs only now and then.
    std::size_t windows_ahead = 2;
  };

  // `text` must outlive the lookahead and what it hands out.
  AtomLookahead(std::string_view text, core::Format dialect, bool infer_elements, Sizes sizes);
  AtomLookahead(const AtomLookahead&) = delete;
  AtomLookahead& operator=(const AtomLookahead&) = delete;
  // Drops the pieces no thread has started and waits for those under way.
  ~AtomLookahead();

  // Starts over on `text`, the next piece of a text read in pieces: what is
  // under way is dropped or waited for, and the windows' storage is kept,
  // so that a long read does not allocate it again for every piece. Once
  // it returns, no pool thread reads the previous text.
  void restart(std::string_view text);

  // Whether parsing ahead can pay for itself: the pool has more than one
  // thread and the text (`text_bytes` long) is many windows long.
  static bool pays_for(std::uint64_t text_bytes, Sizes sizes);

  // Where a line handed out by `at` ends, so that the reader need not look
  // for its line feed again.
  struct Extent {
    // The line's bytes without its line feed and the carriage returns
    // before it.
    std::size_t text_length = 0;
    // Bytes from the line's start to the next line's start.
    std::size_t advance = 0;
    bool het = false;
  };

  // The ATOM or HETATM line that starts at byte `offset`, parsed; lines
  // must be asked for in the order of the text, and any line may be asked
  // for. Null when the lookahead holds no record of that line (it is no
  // atom line, or nobody parsed it ahead): the caller then parses it
  // itself. What it points to lasts until the next call; with `extent`,
  // where the line ends is written there.
  const ParsedAtom* at(std::uint64_t offset, Extent* extent = nullptr);

 private:
  // An atom line as parsed ahead, in a third of the bytes of ParsedAtom:
  // the reader takes one per atom from memory another thread wrote, so the
  // record's size is memory traffic on the reader's path. Its texts are
  // places on the line, which is at most 255 bytes long (longer lines are
  // left to the reader).
  struct Packed {
    std::uint32_t offset = 0;   // from the piece's start
    std::uint32_t advance = 0;  // to the next line's start
    float x = 0, y = 0, z = 0;
    float occupancy = 0;
    float b_factor = 0;
    std::uint32_t serial = 0;
    std::int64_t res_number = 0;
    std::uint64_t name_key = 0;
    std::uint64_t res_name_key = 0;
    std::uint64_t chain_key = 0;
    std::uint8_t text_length = 0;
    // (start, length) on the line of name, alt_loc, res_name, chain and
    // ins_code.
    std::uint8_t texts[5][2] = {};
    std::uint8_t element = 0;
    std::uint8_t flags = 0;
  };
  enum Flag : std::uint8_t {
    kElementNamed = 1,
    kPosition = 2,
    kOccupancy = 4,
    kBFactor = 8,
    kResNumber = 16,
    kHet = 32,
  };
  // False when the line or the piece is too long for the record.
  static bool pack(const ParsedAtom& atom, std::string_view line, std::uint64_t offset,
                   std::uint64_t advance, bool het, Packed& out);
  static void unpack(const Packed& packed, std::string_view line, ParsedAtom& out);
  // Who has a piece: nobody yet, a pool thread parsing it, the pool thread
  // that finished it, or the reader (which then parses its lines itself).
  enum class Owner : std::uint8_t { Queued, Parsing, Parsed, Reader };
  struct Piece {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::atomic<Owner> owner{Owner::Queued};
    bool failed = false;  // parsing ran out of memory
    std::vector<Packed> records;
    // PQR and PDBQT only: the extras of records[i], which borrow from the
    // text.
    std::vector<VariantFields> extras;
  };
  // One window's pieces; the storage is reused once no task refers to it.
  struct Window {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::size_t count = 0;
    std::vector<std::unique_ptr<Piece>> pieces;
    // Tasks queued for this window that have not ended.
    std::atomic<std::size_t> tasks{0};
  };

  // A window that starts at the line at `from`, its pieces queued.
  Window* open(std::uint64_t from);
  // Parses piece `i` of `window` on a pool thread, unless someone has it.
  void parse_piece(Window& window, std::size_t i) const;
  // Moves the reader to the piece that holds `offset` and settles who
  // parses it; false when the offset lies outside the current window.
  bool enter(std::uint64_t offset);

  std::string_view text_;
  core::Format dialect_;
  bool infer_elements_;
  Sizes sizes_;
  std::vector<std::unique_ptr<Window>> windows_;
  Window* current_ = nullptr;
  // The windows queued after the current one, in text order.
  std::deque<Window*> ahead_;
  std::size_t piece_ = 0;
  bool decided_ = false;
  bool use_records_ = false;
  // The current piece was being parsed by a pool thread when the reader
  // reached it: its records are taken as soon as they are done.
  bool parsing_elsewhere_ = false;
  std::size_t next_ = 0;
  std::atomic<bool> closing_{false};
  // What `at` hands out.
  ParsedAtom taken_;
  tbb::task_group tasks_;
};

}  // namespace trevanix::pdb
