// The one-pass CIF parser: a state machine over the lexer's tokens that
// hands every value, with the tag it belongs to, to a value sink. It builds
// no token list and no table; what is kept is the sink's business.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/cif/lexer/lexer.hpp"
#include "trevanix/cif/lexer/token.hpp"
#include "trevanix/cif/parser/value_lookahead.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"

namespace trevanix::cif {

// A tag split into category and item, both borrowed from the input.
struct TagName {
  std::string_view category;
  std::string_view item;
  friend bool operator==(const TagName&, const TagName&) = default;
};

// Drops the leading underscore and splits at the first full stop; a tag
// without one names its category and item alike.
TagName split_tag(std::string_view tag);

// The finding of an item name that never got its value.
core::Diagnostic tag_without_value(const core::ByteSpan& span);

// What a value sink provides (all called on the parser's thread, in order):
//   void block(std::string_view name)  a data_ header, or the unnamed block
//                                      made for a value before any header
//   void loop_starts(std::span<const TagName> tags)  the first value of a loop
//                                      is about to arrive
//   void value(std::uint32_t column, const TagName& tag, const CifToken& token,
//              const core::ByteSpan& span)  one value; `span` is the tag's for
//                                      a scalar item, else the value's own
//   void end_row()                     after a complete loop row, or after the
//                                      value of a scalar item
//   void loop_ends()                   a loop that received values is closed
// A sink may also provide
//   bool reads_ahead()                 whether the loop whose first value it
//                                      just received is worth lexing a line
//                                      at a time (ahead on the pool, when
//                                      the text is long)
//   bool values_bare()                 whether the values of the current
//                                      loop, read ahead, may come through
//   void value_bare(std::uint32_t column, const CifValueRef& value)
//                                      alone, without text, quoting or place
//                                      (the sink keeps none of them there)
template <class S>
concept ValueSink =
    requires(S& s, std::string_view name, std::span<const TagName> tags, const TagName& tag,
             const CifToken& token, const core::ByteSpan& span) {
      s.block(name);
      s.loop_starts(tags);
      s.value(std::uint32_t{0}, tag, token, span);
      s.end_row();
      s.loop_ends();
    };

enum class ParseEnd : std::uint8_t {
  Complete = 0,  // end of input reached; findings may still be errors
  Lexical = 1,   // a lexical error stopped the parse
  NoBlock = 2,   // no data_ header and no value at all
};

template <ValueSink Sink>
class ParseState {
 public:
  // `base_offset` is added to every byte offset, for input handed to the
  // lexer past a prefix it must not see (a byte-order mark).
  ParseState(Sink sink, std::uint64_t base_offset = 0)
      : sink(std::move(sink)), base_offset_(base_offset) {}

  Sink sink;
  core::Diagnostics findings;

  // Lexes ahead with these sizes whenever the sink asks for it, however
  // short the text or few the threads: for tests of the lookahead.
  void read_ahead_with(ValueLookahead::Sizes sizes) { forced_sizes_ = sizes; }
  // Lexes every value token by token: the reference a lookahead must equal.
  void token_by_token() { token_by_token_ = true; }
  // Values lexed a line at a time, by the pool or by the parser.
  std::uint64_t values_read_ahead() const { return values_read_ahead_; }

  // Reads every token of `lexer` and closes what is open at the end.
  ParseEnd run(Lexer& lexer) {
    while (true) {
      auto token = lexer.next_token();
      if (!token) {
        LexError error = token.error();
        if (error.kind != LexErrorKind::InvalidText) error.position.byte_offset += base_offset_;
        findings.push(lex_finding(error));
        return ParseEnd::Lexical;
      }
      CifToken& t = *token;
      t.span.start.byte_offset += base_offset_;
      t.span.end += base_offset_;
      switch (t.kind) {
        case TokenKind::End:
          return finish();
        case TokenKind::DataHeader:
          drop_pending_tag();
          end_loop();
          saw_block_ = true;
          sink.block(t.text);
          break;
        case TokenKind::SaveHeader:
        case TokenKind::SaveEnd:
          drop_pending_tag();
          end_loop();
          break;
        case TokenKind::LoopKeyword:
          drop_pending_tag();
          end_loop();
          in_loop_header_ = true;
          loop_span_ = t.span;
          break;
        case TokenKind::Tag:
          if (in_loop_header_) {
            loop_tags_.push_back(split_tag(t.text));
          } else {
            drop_pending_tag();
            end_loop();
            pending_tag_ = PendingTag{split_tag(t.text), t.span};
          }
          break;
        case TokenKind::Value:
          on_value(t);
          if (loop_began_) start_lookahead(lexer);
          if (lookahead_) take_lexed(lexer);
          break;
      }
    }
  }

  // Closes the current loop (nothing outside one): checks its last row,
  // lets the sink close what it streamed, resets the loop state.
  void end_loop() {
    if (!loop_tags_.empty() && value_index_ != 0) {
      core::Diagnostic short_row(core::Code::E(1103));
      short_row.with_context("items", loop_tags_.size())
          .with_context("values in the final row", value_index_);
      if (loop_span_) short_row.at(*loop_span_);
      short_row.with_category(loop_tags_.front().category);
      findings.push(std::move(short_row));
    }
    lookahead_.reset();
    if (in_loop_body_) sink.loop_ends();
    loop_tags_.clear();
    value_index_ = 0;
    loop_span_.reset();
    in_loop_header_ = false;
    in_loop_body_ = false;
  }

  bool saw_block() const { return saw_block_; }

 private:
  struct PendingTag {
    TagName tag;
    core::ByteSpan span;
  };

  ParseEnd finish() {
    end_loop();
    drop_pending_tag();
    if (!saw_block_) {
      findings.push(core::Diagnostic(core::Code::E(1106)));
      return ParseEnd::NoBlock;
    }
    return ParseEnd::Complete;
  }

  // A tag followed by anything but a value has none: it is reported and
  // dropped, so no later value shifts onto it.
  void drop_pending_tag() {
    if (!pending_tag_) return;
    findings.push(tag_without_value(pending_tag_->span));
    pending_tag_.reset();
  }

  void on_value(const CifToken& t) {
    if (!saw_block_) {
      findings.push(core::Diagnostic(core::Code::E(1106)).at(t.span));
      saw_block_ = true;
      sink.block(std::string_view());
    }
    if (in_loop_header_) {
      sink.loop_starts(loop_tags_);
      in_loop_body_ = true;
      in_loop_header_ = false;
      loop_began_ = true;
    }
    if (pending_tag_) {
      sink.value(0, pending_tag_->tag, t, pending_tag_->span);
      sink.end_row();
      pending_tag_.reset();
      return;
    }
    if (!loop_tags_.empty()) {
      const std::uint64_t i = value_index_;
      if (i > std::numeric_limits<std::uint32_t>::max()) {
        findings.push(core::Diagnostic(core::Code::E(1903)).at(t.span));
        return;
      }
      sink.value(static_cast<std::uint32_t>(i), loop_tags_[i], t, t.span);
      if (i + 1 == loop_tags_.size()) {
        value_index_ = 0;
        sink.end_row();
      } else {
        value_index_ = i + 1;
      }
      return;
    }
    findings.push(core::Diagnostic(core::Code::E(1105)).at(t.span));
  }

  // After the first value of a loop body: lexes the rest of the body ahead
  // when the sink wants it and it pays.
  void start_lookahead(const Lexer& lexer) {
    loop_began_ = false;
    if constexpr (requires(Sink& s) {
                    { s.reads_ahead() } -> std::convertible_to<bool>;
                  }) {
      if (token_by_token_ || !in_loop_body_ || !sink.reads_ahead()) return;
      ValueLookahead::Sizes sizes;
      if (forced_sizes_) {
        sizes = *forced_sizes_;
      } else if (!ValueLookahead::pays_for(lexer.input())) {
        // No thread is woken: the pieces are the parser's alone, each lexed
        // just before it is taken, small enough to stay in the cache.
        sizes.pool = false;
        sizes.pieces_ahead = 1;
        sizes.piece_bytes = std::size_t{32} << 10;
      }
      if constexpr (requires(Sink& s, const CifValueRef& v) {
                      { s.values_bare() } -> std::convertible_to<bool>;
                      s.value_bare(std::uint32_t{0}, v);
                    }) {
        // The sink answers for the whole loop body.
        sizes.bare = loop_tags_.size() <= std::numeric_limits<std::uint32_t>::max() &&
                     sink.values_bare();
      } else {
        sizes.bare = false;
      }
      const std::string_view text = lexer.input();
      const std::uint64_t at = lexer.offset();
      const std::size_t feed = text.find('\n', at);
      const std::uint64_t from = feed == std::string_view::npos ? text.size() : feed + 1;
      lookahead_ = std::make_unique<ValueLookahead>(text, from, sizes);
    }
  }

  // Takes the values of the pieces the pool lexed, while the lexer reaches
  // their starts between tokens.
  void take_lexed(Lexer& lexer) {
    // Whitespace at the ends of lines may stand between the last value and
    // the next piece; past this much the parser lexes on.
    constexpr std::uint64_t kReach = 256;
    while (lookahead_ && lexer.offset() + kReach >= lookahead_->next_start()) {
      const std::uint64_t offset = lexer.offset();
      const ValueLookahead::Piece* piece = lookahead_->enter(offset);
      if (piece == nullptr) return;
      const std::string_view text = lexer.input();
      std::uint64_t line = lexer.line();
      for (std::uint64_t at = offset; at < piece->start; ++at) line += text[at] == '\n';
      if constexpr (requires(Sink& s, const CifValueRef& v) {
                      { s.values_bare() } -> std::convertible_to<bool>;
                      s.value_bare(std::uint32_t{0}, v);
                    }) {
        // The whole piece by classified value alone: no token, text or span
        // is built for a value the sink would only look at for its value.
        if (lookahead_->bare()) {
          take_bare(*piece, text.data() + piece->start);
          values_read_ahead_ += piece->bare_values.size();
          lexer.resume_at(piece->stop, line + piece->lines);
          if (piece->stop != piece->end) return;
          continue;
        }
      }
      // One token filled anew for every value: clearing a fresh one each
      // time cost as much as the rest of the handing over.
      CifToken t;
      t.kind = TokenKind::Value;
      for (const LineValue& v : piece->values) {
        const std::uint64_t start = piece->start + v.start;
        const std::uint64_t end = piece->start + v.end;
        t.quoting = v.quoting;
        // Within the text by construction: no checked substr per value.
        t.text = v.quoting == Quoting::Bare
                     ? std::string_view(text.data() + start, end - start)
                     : std::string_view(text.data() + start + 1, end - start - 2);
        t.span.start = core::Position{start + base_offset_, line + v.line, v.column};
        t.span.end = end + base_offset_;
        t.classified = &v.value;
        // In a loop body with its tags: on_value without the checks that
        // cannot hold there.
        const std::uint64_t i = value_index_;
        if (i > std::numeric_limits<std::uint32_t>::max()) {
          on_value(t);
          continue;
        }
        sink.value(static_cast<std::uint32_t>(i), loop_tags_[i], t, t.span);
        if (i + 1 == loop_tags_.size()) {
          value_index_ = 0;
          sink.end_row();
        } else {
          value_index_ = i + 1;
        }
      }
      values_read_ahead_ += piece->values.size();
      lexer.resume_at(piece->stop, line + piece->lines);
      // A line the pool left (a tag, a text field) is lexed here.
      if (piece->stop != piece->end) return;
    }
  }

  // The values of `piece` in order, each with its column, a row ended after
  // the last column; the loop has at most 2^32 columns. A sink that can
  // takes each whole row at once, read where it lies.
  void take_bare(const ValueLookahead::Piece& piece, const char* stretch) {
    const auto columns = static_cast<std::uint32_t>(loop_tags_.size());
    auto i = static_cast<std::uint32_t>(value_index_);
    const std::span<const BareValue> values = piece.bare_values;
    std::size_t k = 0;
    while (k < values.size()) {
      if constexpr (requires(Sink& s) { s.row_bare(values, stretch); }) {
        if (i == 0 && values.size() - k >= columns) {
          sink.row_bare(values.subspan(k, columns), stretch);
          k += columns;
          continue;
        }
      }
      sink.value_bare(i, values[k].value(stretch));
      ++k;
      if (++i == columns) {
        i = 0;
        sink.end_row();
      }
    }
    value_index_ = i;
  }

  std::uint64_t base_offset_ = 0;
  std::unique_ptr<ValueLookahead> lookahead_;
  std::optional<ValueLookahead::Sizes> forced_sizes_;
  std::uint64_t values_read_ahead_ = 0;
  bool loop_began_ = false;
  bool token_by_token_ = false;
  std::optional<PendingTag> pending_tag_;
  std::optional<core::ByteSpan> loop_span_;
  std::vector<TagName> loop_tags_;
  std::uint64_t value_index_ = 0;
  bool in_loop_header_ = false;
  bool in_loop_body_ = false;
  bool saw_block_ = false;
};

}  // namespace trevanix::cif
