// Cutting PDB-family text into lines that carry their place in the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::pdb {

struct Line {
  // Without its line feed and without the carriage returns that end it.
  std::string_view text;
  std::uint64_t byte_offset = 0;
  std::uint64_t line_number = 1;
  std::uint64_t column = 1;

  // Where findings about this line point: an empty span at its start.
  core::ByteSpan span() const {
    return core::ByteSpan{core::Position{byte_offset, line_number, column}, byte_offset};
  }
};

class Lines {
 public:
  explicit Lines(std::string_view input) : rest_(input) {}
  // A text that continues an input at this offset and line number.
  Lines(std::string_view input, std::uint64_t offset, std::uint64_t line_number)
      : rest_(input), offset_(offset), line_number_(line_number) {}

  // The next line; a TREVANIX-E1202 finding when its position no longer
  // fits 64 bits (the iterator is then empty); none at the end. An empty
  // input has no line, and a final line feed opens no empty last line.
  std::optional<std::variant<Line, core::Diagnostic>> next();
  // The next line when its extent is already known: `advance` bytes up to
  // the next line's start, of which the first `text_length` are the line's
  // text. Gives what next() gives without looking for the line feed; an
  // extent that does not fit what is left is not trusted (next() then
  // cuts the line). The extent must come from a cut of the same text.
  std::optional<std::variant<Line, core::Diagnostic>> take(std::size_t advance,
                                                           std::size_t text_length);

  // Where a text that continues this one starts, once every line is taken.
  std::uint64_t offset() const { return offset_; }
  std::uint64_t line_number() const { return line_number_; }

 private:
  // The line of `length` bytes (without its line feed) at the front, whose
  // text is the first `text_length` of them; `fed` when a line feed ends it.
  std::optional<std::variant<Line, core::Diagnostic>> cut(std::size_t length,
                                                          std::size_t text_length, bool fed);

  std::string_view rest_;
  std::uint64_t offset_ = 0;
  std::uint64_t line_number_ = 1;
};

// The record name: the first six bytes (fewer on a shorter line), trimmed;
// empty when the sixth byte ends inside a multi-byte character.
std::string_view record_name(std::string_view line);

}  // namespace trevanix::pdb
