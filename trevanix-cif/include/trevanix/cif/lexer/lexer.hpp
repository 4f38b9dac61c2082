// The tokenizer of CIF text: a cursor over one borrowed input that hands out
// one token at a time. Tokens borrow the input; nothing is copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "trevanix/cif/lexer/lex_error.hpp"
#include "trevanix/cif/lexer/token.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::cif {

// The rest of `text` after a five-byte keyword prefix ("data_", "save_"),
// comparing ASCII letters without case; none when it does not start so.
std::optional<std::string_view> strip_prefix_ignore_case(std::string_view text, std::string_view prefix);

// Checks that `input` is valid UTF-8, as the lexer requires of its input.
std::optional<LexError> check_text(std::string_view input);

// A value of a line lexed on its own, placed relative to the first byte and
// the first line of the stretch it was lexed in.
struct LineValue {
  CifValueRef value;           // classified; its text borrows the input
  std::uint32_t start = 0;     // the token's first byte (a quote included)
  std::uint32_t end = 0;       // just past its last byte
  std::uint32_t line = 0;      // lines after the stretch's first
  std::uint32_t column = 0;    // 1-based, as Lexer::column counts
  Quoting quoting = Quoting::Bare;
};

// A value of a line lexed on its own, kept for a sink that reads nothing
// but the classified value: 16 bytes against a LineValue's 56, which is what
// the parser reads from memory another thread wrote. Its text is an offset
// into the stretch it was lexed in, shorter than kMaxStretch bytes.
class BareValue {
 public:
  static constexpr int kOffsetBits = 29;  // the kind above them
  static constexpr std::uint64_t kMaxStretch = (std::uint64_t{1} << kOffsetBits) - 1;

  BareValue() = default;
  // `value`'s text lies within the stretch that starts at `stretch`.
  BareValue(const CifValueRef& value, const char* stretch) {
    std::string_view text;
    switch (value.kind()) {
      case ValueKind::Text:
        text = *value.as_text();
        break;
      case ValueKind::Integer:
        integer_ = *value.as_integer();
        text = value.source_text();
        break;
      case ValueKind::Float:
        float_ = *value.as_float();
        text = value.source_text();
        break;
      case ValueKind::Inapplicable:
      case ValueKind::Unknown:
        break;
    }
    const auto offset =
        text.data() == nullptr ? 0 : static_cast<std::uint32_t>(text.data() - stretch);
    offset_kind_ = offset | static_cast<std::uint32_t>(value.kind()) << kOffsetBits;
    size_ = static_cast<std::uint32_t>(text.size());
  }

  // The value as it was classified, its text borrowed from the stretch.
  CifValueRef value(const char* stretch) const {
    const std::string_view text(stretch + (offset_kind_ & kMaxStretch), size_);
    switch (static_cast<ValueKind>(offset_kind_ >> kOffsetBits)) {
      case ValueKind::Text:
        return CifValueRef::text(text);
      case ValueKind::Integer:
        return CifValueRef::integer(integer_, text);
      case ValueKind::Float:
        return CifValueRef::floating(float_, text);
      case ValueKind::Inapplicable:
        return CifValueRef::inapplicable();
      case ValueKind::Unknown:
        break;
    }
    return CifValueRef::unknown();
  }

 private:
  union {
    std::int64_t integer_ = 0;
    double float_;
  };
  std::uint32_t offset_kind_ = 0;
  std::uint32_t size_ = 0;
};

// The values of the whole lines of input[from, to), `from` a line start and
// `to` a line start or the end, lexed line by line as Lexer would lex them
// from a position between tokens at `from`. Lexing stops before the first
// line holding anything but values that end on that line (a tag, a keyword,
// a text field, a quote left open); the result is the line start where it
// stopped, `to` when it did not, and `lines` counts the lines before it.
// `out` is cleared first; a stretch must be shorter than 4 GiB.
std::uint64_t lex_value_lines(std::string_view input, std::uint64_t from, std::uint64_t to,
                              std::vector<LineValue>& out, std::uint64_t& lines);
// The same values kept bare, their texts relative to input[from]. A stretch
// of BareValue::kMaxStretch bytes or more is not lexed: the result is `from`.
std::uint64_t lex_value_lines(std::string_view input, std::uint64_t from, std::uint64_t to,
                              std::vector<BareValue>& out, std::uint64_t& lines);

class Lexer {
 public:
  // `input` must be valid UTF-8 (see check_text) and outlive the lexer and
  // every token it hands out.
  explicit Lexer(std::string_view input) : input_(input) {}

  core::Result<CifToken, LexError> next_token();

  // Moves over min(n, bytes left) bytes, keeping line and column.
  core::Result<void, LexError> advance(std::uint64_t n);
  // The same, one byte at a time: the reference the bulk count must equal.
  core::Result<void, LexError> advance_bytewise(std::uint64_t n);

  // Reads the quoted value whose opening quote (' or ") is the next byte.
  core::Result<std::string_view, LexError> take_quoted(char quote);

  // Moves to `offset`, the start of line `line`: a stretch another lexer
  // read for this one ended there.
  void resume_at(std::uint64_t offset, std::uint64_t line) {
    pos_ = offset;
    line_ = line;
    line_start_ = offset;
  }

  std::string_view input() const { return input_; }
  std::uint64_t offset() const { return pos_; }
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return pos_ - line_start_ + 1; }
  core::Position position() const { return core::Position{pos_, line_, column()}; }

 private:
  // Over bytes known to hold no line feed.
  void advance_in_line(std::uint64_t n) { pos_ += n; }
  void skip_blank_and_comments();

  std::string_view input_;
  std::uint64_t pos_ = 0;
  std::uint64_t line_ = 1;
  // Offset of the first byte of the current line; the column is derived
  // from it, so bytes inside a line cost nothing to count.
  std::uint64_t line_start_ = 0;
};

}  // namespace trevanix::cif
