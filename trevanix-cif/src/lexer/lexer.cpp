#include "trevanix/cif/lexer/lexer.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_arena.h>

#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "trevanix/core/parallel/parallel_read.hpp"
#include "trevanix/core/text/utf8.hpp"

namespace trevanix::cif {
namespace {

using core::err;

constexpr std::array<bool, 256> make_whitespace_table() {
  std::array<bool, 256> t{};
  t[' '] = t['\t'] = t['\n'] = t['\f'] = t['\r'] = true;
  return t;
}
constexpr std::array<bool, 256> kWhitespace = make_whitespace_table();

inline bool is_ws(char c) { return kWhitespace[static_cast<unsigned char>(c)]; }

inline char lex_lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Exact count of line feeds: the zero-byte test on (word ^ LF) without the
// borrow of the subtraction form, so every byte is counted on its own.
std::uint64_t count_line_feeds(const char* p, std::size_t n) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kLf = 0x0A0A0A0A0A0A0A0AULL;
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    std::uint64_t x = w ^ kLf;
    std::uint64_t y = ~(((x & kLow7) + kLow7) | x | kLow7);
    count += static_cast<std::uint64_t>(std::popcount(y));
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

// Removes the carriage return directly before each line feed, and the final
// one, which stood before the line feed that closed the field.
std::string drop_cr_before_lf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] == '\n')) continue;
    out.push_back(s[i]);
  }
  return out;
}

bool has_cr_before_lf(std::string_view s) {
  if (!s.empty() && s.back() == '\r') return true;
  for (std::size_t i = s.find('\r'); i != std::string_view::npos; i = s.find('\r', i + 1)) {
    if (i + 1 < s.size() && s[i + 1] == '\n') return true;
  }
  return false;
}

// The first whitespace byte at or after `i`, or `n`. Whitespace bytes are
// all below 0x21, so eight bytes at a time are tested for a byte below 0x21
// (the lowest flagged byte of the subtraction test is exact); the rare
// control byte that is not whitespace is stepped over.
[[gnu::always_inline]] inline std::size_t word_end(const char* p, std::size_t i, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  for (;;) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const std::uint64_t below = (w - kOnes * 0x21) & ~w & kHigh;
      if (below != 0) {
        i += static_cast<std::size_t>(std::countr_zero(below)) / 8;
        break;
      }
      i += 8;
    }
    if (i + 8 > n) {
      while (i < n && !is_ws(p[i])) ++i;
      return i;
    }
    if (is_ws(p[i])) return i;
    ++i;
  }
}

// Whitespace within a line: every whitespace byte but the line feed.
inline bool is_blank(char c) { return c != '\n' && is_ws(c); }

void keep(std::vector<LineValue>& out, const LineValue& v, const char*) { out.push_back(v); }
void keep(std::vector<BareValue>& out, const LineValue& v, const char* stretch) {
  out.emplace_back(v.value, stretch);
}

template <class Value>
std::uint64_t lex_lines(std::string_view input, std::uint64_t from, std::uint64_t to,
                        std::vector<Value>& out, std::uint64_t& lines) {
  out.clear();
  lines = 0;
  const char* base = input.data();
  const std::size_t n = input.size();
  std::uint64_t line_start = from;
  while (line_start < to) {
    const void* feed = std::memchr(base + line_start, '\n', to - line_start);
    const std::uint64_t line_end =
        feed ? static_cast<std::uint64_t>(static_cast<const char*>(feed) - base) : to;
    const std::size_t kept = out.size();
    std::uint64_t pos = line_start;
    bool whole = true;
    for (;;) {
      while (pos < line_end && is_blank(base[pos])) ++pos;
      if (pos >= line_end || base[pos] == '#') break;
      const char c = base[pos];
      LineValue v;
      v.start = static_cast<std::uint32_t>(pos - from);
      v.line = static_cast<std::uint32_t>(lines);
      v.column = static_cast<std::uint32_t>(pos - line_start + 1);
      std::string_view text;
      if (c == '\'' || c == '"') {
        // The closing quote is one followed by whitespace or the end of the
        // input; one beyond this line would make the value span lines.
        std::uint64_t q = pos + 1;
        for (;;) {
          const void* hit = std::memchr(base + q, c, line_end - q);
          if (hit == nullptr) {
            q = line_end;
            break;
          }
          q = static_cast<std::uint64_t>(static_cast<const char*>(hit) - base);
          if (q + 1 == n || is_ws(base[q + 1])) break;
          ++q;
        }
        if (q >= line_end) {
          whole = false;
          break;
        }
        text = std::string_view(base + pos + 1, q - pos - 1);
        v.quoting = c == '\'' ? Quoting::Single : Quoting::Double;
        pos = q + 1;
      } else {
        if (c == ';' && pos == line_start) {
          whole = false;
          break;
        }
        const std::size_t end = word_end(base, pos + 1, n);
        text = std::string_view(base + pos, end - pos);
        // What the lexer reads as a tag or a keyword ends the values; only
        // words of five bytes or more that start so can be keywords.
        const char folded = lex_lower_ascii(c);
        if (c == '_' ||
            (text.size() >= 5 && (folded == 'd' || folded == 's' || folded == 'l') &&
             (strip_prefix_ignore_case(text, "data_") || strip_prefix_ignore_case(text, "save_") ||
              (text.size() == 5 && strip_prefix_ignore_case(text, "loop_"))))) {
          whole = false;
          break;
        }
        pos = end;
      }
      v.end = static_cast<std::uint32_t>(pos - from);
      v.value = CifValueRef::parse(text, v.quoting != Quoting::Bare);
      keep(out, v, base + from);
    }
    if (!whole) {
      out.resize(kept);
      return line_start;
    }
    line_start = line_end < to ? line_end + 1 : to;
    if (line_end < to) ++lines;
  }
  return to;
}

}  // namespace

std::uint64_t lex_value_lines(std::string_view input, std::uint64_t from, std::uint64_t to,
                              std::vector<LineValue>& out, std::uint64_t& lines) {
  return lex_lines(input, from, to, out, lines);
}

std::uint64_t lex_value_lines(std::string_view input, std::uint64_t from, std::uint64_t to,
                              std::vector<BareValue>& out, std::uint64_t& lines) {
  if (to > from && to - from >= BareValue::kMaxStretch) {
    out.clear();
    lines = 0;
    return from;
  }
  return lex_lines(input, from, to, out, lines);
}

std::optional<std::string_view> strip_prefix_ignore_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lex_lower_ascii(text[i]) != prefix[i]) return std::nullopt;
  }
  return text.substr(prefix.size());
}

namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Whether the bytes are UTF-8, checked on the pool in pieces of about
// `piece` bytes. A piece starts at a byte that is no continuation byte: in
// valid text such a byte starts a character, so the pieces are valid
// exactly when the whole text is. Valid text never holds four continuation
// bytes in a row, so finding a piece's start looks at most four bytes.
bool is_utf8_in_pieces(std::span<const std::uint8_t> bytes, std::size_t piece) {
  const std::size_t pieces = (bytes.size() + piece - 1) / piece;
  std::vector<std::size_t> starts(pieces + 1, bytes.size());
  starts[0] = 0;
  for (std::size_t p = 1; p < pieces; ++p) {
    std::size_t at = p * piece;
    const std::size_t limit = at + 4;
    while (at < limit && is_continuation(bytes[at])) ++at;
    if (at == limit) return false;
    starts[p] = at;
  }
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, pieces, 1), true,
      [&](const tbb::blocked_range<std::size_t>& range, bool valid) {
        for (std::size_t p = range.begin(); valid && p != range.end(); ++p) {
          valid = core::is_utf8(bytes.subspan(starts[p], starts[p + 1] - starts[p]));
        }
        return valid;
      },
      [](bool a, bool b) { return a && b; });
}

// Whether the text is UTF-8; a text the pool reads is checked on it in 4 MB
// pieces.
bool is_utf8_text(std::string_view input) {
  const auto bytes = core::as_bytes(input);
  if (bytes.size() < core::kParallelReadBytes || tbb::this_task_arena::max_concurrency() <= 1) {
    return core::is_utf8(bytes);
  }
  // The pool failing to take the work leaves it to the calling thread.
  try {
    return is_utf8_in_pieces(bytes, std::size_t{4} << 20);
  } catch (const std::exception&) {
    return core::is_utf8(bytes);
  }
}

}  // namespace

std::optional<LexError> check_text(std::string_view input) {
  if (!is_utf8_text(input)) {
    return LexError{LexErrorKind::InvalidText, core::Position{0, 1, 1}};
  }
  return std::nullopt;
}

core::Result<void, LexError> Lexer::advance(std::uint64_t n) {
  const std::uint64_t left = input_.size() - pos_;
  if (n > left) n = left;
  if (n < 32) return advance_bytewise(n);
  const char* p = input_.data() + pos_;
  const std::uint64_t lines = count_line_feeds(p, n);
  if (lines != 0) {
    if (lines > std::numeric_limits<std::uint64_t>::max() - line_) {
      return err(LexError{LexErrorKind::PositionOverflow, position()});
    }
    const void* last = memrchr(p, '\n', n);
    line_ += lines;
    line_start_ = pos_ + static_cast<std::uint64_t>(static_cast<const char*>(last) - p) + 1;
  }
  pos_ += n;
  return {};
}

core::Result<void, LexError> Lexer::advance_bytewise(std::uint64_t n) {
  const std::uint64_t left = input_.size() - pos_;
  if (n > left) n = left;
  const std::uint64_t stop = pos_ + n;
  for (; pos_ < stop; ++pos_) {
    if (input_[pos_] == '\n') {
      if (line_ == std::numeric_limits<std::uint64_t>::max()) {
        return err(LexError{LexErrorKind::PositionOverflow, position()});
      }
      ++line_;
      line_start_ = pos_ + 1;
    }
  }
  return {};
}

core::Result<std::string_view, LexError> Lexer::take_quoted(char quote) {
  const core::Position open = position();
  const char* base = input_.data();
  const std::size_t n = input_.size();
  std::size_t from = pos_ + 1;
  while (from < n) {
    const void* hit = std::memchr(base + from, quote, n - from);
    if (hit == nullptr) break;
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (q + 1 == n || is_ws(base[q + 1])) {
      std::string_view content(base + pos_ + 1, q - pos_ - 1);
      if (auto moved = advance(q + 1 - pos_); !moved) return err(moved.error());
      return content;
    }
    from = q + 1;
  }
  return err(LexError{LexErrorKind::UnterminatedQuote, open});
}

void Lexer::skip_blank_and_comments() {
  const char* base = input_.data();
  const std::size_t n = input_.size();
  for (;;) {
    while (pos_ < n && is_ws(base[pos_])) {
      if (base[pos_] == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      }
      ++pos_;
    }
    if (pos_ >= n || base[pos_] != '#') return;
    const void* lf = std::memchr(base + pos_, '\n', n - pos_);
    pos_ = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : n;
  }
}

core::Result<CifToken, LexError> Lexer::next_token() {
  skip_blank_and_comments();
  const char* base = input_.data();
  const std::size_t n = input_.size();
  CifToken token;
  token.span.start = position();
  if (pos_ >= n) {
    token.kind = TokenKind::End;
    token.span.end = pos_;
    return token;
  }
  const char c = base[pos_];

  if (c == '\'' || c == '"') {
    auto content = take_quoted(c);
    if (!content) return err(content.error());
    token.kind = TokenKind::Value;
    token.text = *content;
    token.quoting = c == '\'' ? Quoting::Single : Quoting::Double;
    token.span.end = pos_;
    return token;
  }

  if (c == ';' && pos_ == line_start_) {
    const std::size_t content_start = pos_ + 1;
    std::size_t from = content_start;
    std::size_t close = n;
    while (from < n) {
      const void* lf = std::memchr(base + from, '\n', n - from);
      if (lf == nullptr) break;
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
      if (at + 1 < n && base[at + 1] == ';') {
        close = at;
        break;
      }
      from = at + 1;
    }
    if (close == n) return err(LexError{LexErrorKind::UnterminatedTextField, token.span.start});
    std::string_view content(base + content_start, close - content_start);
    if (auto moved = advance(close + 2 - pos_); !moved) return err(moved.error());
    std::size_t lead = 0;
    while (lead < content.size() && (content[lead] == '\r' || content[lead] == '\n')) ++lead;
    content.remove_prefix(lead);
    token.kind = TokenKind::Value;
    token.quoting = Quoting::TextField;
    if (has_cr_before_lf(content)) {
      token.owned = std::make_shared<const std::string>(drop_cr_before_lf(content));
      token.text = *token.owned;
    } else {
      token.text = content;
    }
    token.span.end = pos_;
    return token;
  }

  const std::size_t end = word_end(base, pos_ + 1, n);
  const std::string_view word(base + pos_, end - pos_);
  advance_in_line(end - pos_);
  token.span.end = pos_;
  token.text = word;

  if (c == '_') {
    token.kind = TokenKind::Tag;
    return token;
  }
  if (c == 'd' || c == 'D') {
    if (auto name = strip_prefix_ignore_case(word, "data_")) {
      token.kind = TokenKind::DataHeader;
      token.text = *name;
      return token;
    }
  } else if (c == 's' || c == 'S') {
    if (auto name = strip_prefix_ignore_case(word, "save_")) {
      token.kind = name->empty() ? TokenKind::SaveEnd : TokenKind::SaveHeader;
      token.text = *name;
      return token;
    }
  } else if ((c == 'l' || c == 'L') && word.size() == 5 && strip_prefix_ignore_case(word, "loop_")) {
    token.kind = TokenKind::LoopKeyword;
    token.text = {};
    return token;
  }
  token.kind = TokenKind::Value;
  token.quoting = Quoting::Bare;
  return token;
}

}  // namespace trevanix::cif
