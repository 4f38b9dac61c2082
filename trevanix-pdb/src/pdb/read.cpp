#include "trevanix/pdb/pdb/read.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "atom_lookahead.hpp"
#include "line_pieces.hpp"
#include "read_in_pieces.hpp"
#include "read_state.hpp"
#include "trevanix/core/text/utf8.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/pdb/pdb/header_records.hpp"
#include "trevanix/pdb/pdb/lines.hpp"

namespace trevanix::pdb {

using core::Findings;

namespace {

// Most files are plain ASCII; eight bytes at a time settle that quickly.
bool all_ascii(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= bytes[i];
  return (high & 0x8080808080808080ULL) == 0;
}

// A piece ends after a line feed, which no multi-byte character holds, so
// the pieces of a text are valid UTF-8 exactly when the whole text is.
std::optional<Findings> invalid_text(std::string_view piece) {
  const auto bytes = std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
  if (all_ascii(bytes) || core::is_utf8(bytes)) return std::nullopt;
  return Findings::from(
      core::Diagnostic(core::Code::E(1201)).with_message("input is not valid text"));
}

// Header records and CONECT lines, kept for a second pass over ragged
// models. Copied: the piece a line came from is gone by then.
class SavedLines {
 public:
  void push(const Line& line) {
    entries_.push_back(Entry{text_.size(), line});
    text_.append(line.text);
  }
  // Lines that borrow from this store.
  std::vector<Line> lines() const {
    std::vector<Line> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) {
      Line line = entry.line;
      line.text = std::string_view(text_).substr(entry.at, line.text.size());
      out.push_back(line);
    }
    return out;
  }

 private:
  struct Entry {
    std::size_t at = 0;
    Line line;  // its text dangles; only the length is read
  };
  std::string text_;
  std::vector<Entry> entries_;
};

}  // namespace
using core::ReadSuccess;
using core::Result;

namespace ensemble {
namespace {

// The models of a ragged ensemble as they are finished.
struct Models {
  std::vector<core::Structure> structures;
  std::vector<std::int32_t> numbers;
  core::Diagnostics findings;
};

// Finishes the current model, if any. A model that fails fails the whole
// read with its own findings.
std::optional<Findings> finish_model(std::optional<ReadState>& current, Models& models) {
  if (!current) return std::nullopt;
  auto result = std::move(*current).finish();
  current.reset();
  if (!result) return std::move(result).error();
  ReadSuccess success = std::move(result).value();
  const auto& numbers = success.structure->topology.models.model_num;
  models.numbers.push_back(numbers.empty() ? 1 : numbers[0]);
  models.findings.extend(std::move(success.findings));
  models.structures.push_back(std::move(success.structure));
  return std::nullopt;
}

// Every model of the text as a structure of its own. Header records and
// CONECT lines belong to the whole file, so each model starts as if it had
// read all of them before its own lines: they are read once and shared.
Result<ReadSuccess, Findings> read_ragged(LinePieces& pieces, const std::vector<Line>& saved,
                                          const core::ReadOptions& options, core::Format dialect) {
  Models models;
  std::optional<ReadState> current;
  const Prologue prologue = ReadState::read_prologue(saved, options, dialect);
  auto open = [&] { current.emplace(options, dialect, prologue); };

  if (auto failed = pieces.rewind()) return core::err(Findings::from(std::move(*failed)));
  std::uint64_t offset = 0;
  std::uint64_t line_number = 1;
  for (;;) {
    auto piece = pieces.next();
    if (!piece) return core::err(Findings::from(std::move(piece).error()));
    if (!*piece) break;
    // A source read twice may not give the same bytes twice.
    if (auto invalid = invalid_text(**piece)) return core::err(std::move(*invalid));
    Lines lines(**piece, offset, line_number);
    while (auto item = lines.next()) {
      if (auto* finding = std::get_if<core::Diagnostic>(&*item)) {
        return core::err(Findings::from(std::move(*finding)));
      }
      const Line& line = std::get<Line>(*item);
      const std::string_view name = record_name(line.text);
      if (name == "ATOM" || name == "HETATM") {
        if (!current) open();
        current->line(line);
      } else if (name == "TER") {
        if (current) current->line(line);
      } else if (name == "MODEL") {
        if (auto failed = finish_model(current, models)) return core::err(std::move(*failed));
        open();
        current->line(line);
      } else if (name == "ENDMDL") {
        if (current) current->line(line);
        if (auto failed = finish_model(current, models)) return core::err(std::move(*failed));
      }
    }
    offset = lines.offset();
    line_number = lines.line_number();
  }
  if (auto failed = finish_model(current, models)) return core::err(std::move(*failed));

  core::StructureData data = core::StructureData::empty();
  if (!models.structures.empty()) {
    const core::StructureData& first = models.structures.front().data();
    data.entry = first.entry;
    data.cell = first.cell;
    data.extensions = first.extensions;
  }
  for (const std::int32_t number : models.numbers) {
    if (!data.topology.models.push(number, 0)) {
      models.findings.push(core::Diagnostic(core::Code::E(3001)));
    }
  }
  data.coords = core::CoordinateStore::Ragged{std::move(models.structures)};
  return options.finish(core::Structure(std::move(data)), std::move(models.findings).finish());
}

}  // namespace
}  // namespace ensemble

namespace {

// Bytes of a source read at a time: a sixteenth of the text, between 4 and
// 32 MB. The pool's windows fill a piece several times over, and the piece
// stays small beside the structure; at each piece's end the reader waits
// for the pool threads still parsing it, which few pieces keep rare.
std::size_t piece_bytes_for(std::uint64_t size) {
  constexpr std::uint64_t kLeast = std::uint64_t{4} << 20;
  constexpr std::uint64_t kMost = std::uint64_t{32} << 20;
  return static_cast<std::size_t>(std::clamp(size / 16, kLeast, kMost));
}

// The pool's windows for pieces of `piece` bytes: an eighth of a piece,
// between 1 and 4 MB. The reader waits at each piece's end, so a piece must
// hold several windows; within that, a larger window wakes the pool's
// sleeping threads less often. Reading 5M atoms in 1 MB windows, the reading
// thread spent some 6% of its time waking them.
AtomLookahead::Sizes lookahead_sizes(std::size_t piece) {
  constexpr std::size_t kLeast = std::size_t{1} << 20;
  constexpr std::size_t kMost = std::size_t{4} << 20;
  AtomLookahead::Sizes sizes;
  sizes.window_bytes = std::clamp(piece / 8, kLeast, kMost);
  return sizes;
}

// `piece_bytes`: the size of the pieces `pieces` hands out, which sizes the
// pool's windows.
Result<ReadSuccess, Findings> read_pieces(LinePieces& pieces, const core::ReadOptions& options,
                                          core::Format dialect, std::size_t piece_bytes) {
  const std::uint64_t size = pieces.size_hint();
  std::optional<ReadState> state(std::in_place, options, dialect);
  // An atom record takes 81 bytes as written in full, but many files end
  // their lines after the element (79) or the B-factor (67). Reserving for
  // the shortest keeps the position block from being copied into twice its
  // size near the end of a large read; room never written costs no memory.
  state->reserve_atoms(static_cast<std::uint32_t>(
      std::min<std::uint64_t>(size / 67 + 1, std::numeric_limits<std::uint32_t>::max())));
  SavedLines saved;
  const bool ahead_pays = AtomLookahead::pays_for(size, AtomLookahead::Sizes{});
  std::optional<AtomLookahead> ahead;
  std::uint64_t offset = 0;
  std::uint64_t line_number = 1;
  for (;;) {
    auto piece = pieces.next();
    if (!piece) return core::err(Findings::from(std::move(piece).error()));
    if (!*piece) break;
    const std::string_view text = **piece;
    if (auto invalid = invalid_text(text)) return core::err(std::move(*invalid));
    // Lines are asked for by their offset within the piece.
    if (ahead) {
      ahead->restart(text);
    } else if (ahead_pays) {
      ahead.emplace(text, dialect, options.infer_elements, lookahead_sizes(piece_bytes));
    }
    Lines lines(text, offset, line_number);
    for (;;) {
      // A line parsed ahead comes with its extent: the reader neither looks
      // for its line feed nor reads its record name.
      const std::uint64_t at = lines.offset() - offset;
      AtomLookahead::Extent extent;
      const ParsedAtom* parsed = ahead && at < text.size() ? ahead->at(at, &extent) : nullptr;
      auto item = parsed ? lines.take(extent.advance, extent.text_length) : lines.next();
      if (!item) break;
      if (auto* finding = std::get_if<core::Diagnostic>(&*item)) {
        return core::err(Findings::from(std::move(*finding)));
      }
      const Line& line = std::get<Line>(*item);
      if (parsed) {
        state->atom_line(line, extent.het, *parsed);
        continue;
      }
      const std::string_view name = record_name(line.text);
      if (name == "ATOM" || name == "HETATM") {
        // Nobody parsed it ahead: the state parses it.
      } else if (name == "CONECT" || is_metadata_record(name)) {
        saved.push(line);
      }
      state->line(line);
    }
    offset = lines.offset();
    line_number = lines.line_number();
    // The pool lets go of this piece before its buffer is filled again.
    if (ahead) ahead->restart({});
  }
  state->check_last_frame();
  // The structure is finished without the text's buffer or the parsed
  // windows beside it.
  ahead.reset();
  pieces.release();
  if (!state->frames_mismatch()) return std::move(*state).finish();
  // The models differ: the first pass and its findings are dropped, and the
  // models are read again line by line.
  state.reset();
  return ensemble::read_ragged(pieces, saved.lines(), options, dialect);
}

}  // namespace

Result<ReadSuccess, Findings> read_as(std::span<const std::uint8_t> input,
                                      const core::ReadOptions& options, core::Format dialect) {
  // A text in memory is one piece; its windows are those of a file of its
  // length read in pieces.
  LinePieces pieces(core::as_text(input));
  return read_pieces(pieces, options, dialect, piece_bytes_for(input.size()));
}

Result<ReadSuccess, Findings> read_as(TextSource& source, const core::ReadOptions& options,
                                      core::Format dialect) {
  return read_in_pieces(source, options, dialect,
                        piece_bytes_for(source.size_hint().value_or(0)));
}

Result<ReadSuccess, Findings> read_in_pieces(TextSource& source, const core::ReadOptions& options,
                                             core::Format dialect, std::size_t piece_bytes) {
  LinePieces pieces(source, piece_bytes);
  return read_pieces(pieces, options, dialect, piece_bytes);
}

}  // namespace trevanix::pdb
