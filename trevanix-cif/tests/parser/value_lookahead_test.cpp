// Values lexed ahead on the pool reach the sink exactly as the lexer would
// have handed them over: same texts, quoting, classification and positions,
// and the same findings, wherever the text is cut into pieces.
#include "trevanix/cif/parser/value_lookahead.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <string>
#include <type_traits>
#include <vector>

#include "trevanix/cif/parser/parse_state.hpp"

namespace trevanix::cif {
namespace {

std::string shown(const CifValueRef& v) {
  switch (v.kind()) {
    case ValueKind::Inapplicable:
      return "inapplicable";
    case ValueKind::Unknown:
      return "unknown";
    case ValueKind::Text:
      return "text " + std::string(*v.as_text());
    case ValueKind::Integer:
      return "int " + std::to_string(*v.as_integer()) + " from " + std::string(v.source_text());
    case ValueKind::Float:
      return "float " + std::to_string(std::bit_cast<std::uint64_t>(*v.as_float())) + " from " +
             std::string(v.source_text());
  }
  return {};
}

// Records every call with everything the reader's sink reads of it; asks
// for lookahead in every loop body.
struct FullSink {
  std::vector<std::string>* log;
  bool in_loop = false;

  void block(std::string_view name) { log->push_back("block " + std::string(name)); }
  void loop_starts(std::span<const TagName> tags) {
    in_loop = true;
    log->push_back("loop of " + std::to_string(tags.size()));
  }
  void value(std::uint32_t column, const TagName& tag, const CifToken& token,
             const core::ByteSpan& span) {
    log->push_back(std::to_string(column) + " " + std::string(tag.item) + "=[" +
                   std::string(token.text) + "] q" +
                   std::to_string(static_cast<int>(token.quoting)) + " " + shown(token.value()) +
                   " @" + std::to_string(span.start.byte_offset) + ":" +
                   std::to_string(span.start.line) + ":" + std::to_string(span.start.column) +
                   "-" + std::to_string(span.end) + (token.owned ? " owned" : ""));
  }
  void end_row() { log->push_back("row"); }
  void loop_ends() {
    in_loop = false;
    log->push_back("end loop");
  }
  bool reads_ahead() const { return in_loop; }
};

// Keeps only what a value is worth, and takes the values read ahead by
// that alone; counts those.
struct BareSink {
  std::vector<std::string>* log;
  std::uint64_t* bare = nullptr;
  bool in_loop = false;
  std::vector<std::string> items;  // of the current loop, by column

  void block(std::string_view name) { log->push_back("block " + std::string(name)); }
  void loop_starts(std::span<const TagName> tags) {
    in_loop = true;
    items.clear();
    for (const TagName& tag : tags) items.emplace_back(tag.item);
    log->push_back("loop of " + std::to_string(tags.size()));
  }
  void value(std::uint32_t column, const TagName& tag, const CifToken& token,
             const core::ByteSpan&) {
    log->push_back(std::to_string(column) + " " + std::string(tag.item) + " " +
                   shown(token.value()) + (token.owned ? " owned" : ""));
  }
  void end_row() { log->push_back("row"); }
  void loop_ends() {
    in_loop = false;
    log->push_back("end loop");
  }
  bool reads_ahead() const { return in_loop; }
  bool values_bare() const { return in_loop; }
  void value_bare(std::uint32_t column, const CifValueRef& value) {
    ++*bare;
    log->push_back(std::to_string(column) + " " + items.at(column) + " " + shown(value));
  }
};

// Takes whole rows read ahead at once as well; logs them as BareSink logs
// their values one by one, and counts them.
struct RowSink : BareSink {
  std::uint64_t* rows = nullptr;

  void row_bare(std::span<const BareValue> values, const char* stretch) {
    ++*rows;
    for (std::size_t column = 0; column < values.size(); ++column) {
      value_bare(static_cast<std::uint32_t>(column), values[column].value(stretch));
    }
    end_row();
  }
};

struct ValueLookaheadParsed {
  std::vector<std::string> log;
  std::string findings;
  ParseEnd end = ParseEnd::Complete;
  std::uint64_t ahead = 0;
  std::uint64_t bare = 0;
  std::uint64_t whole_rows = 0;
};

// `prefix` bytes stand before the text, as a byte-order mark does.
template <class Sink = FullSink>
ValueLookaheadParsed parse_value_lookahead(std::string_view text,
                                           std::optional<ValueLookahead::Sizes> sizes,
                                           std::uint64_t prefix) {
  ValueLookaheadParsed out;
  Lexer lexer(text);
  Sink sink{};
  sink.log = &out.log;
  if constexpr (std::is_base_of_v<BareSink, Sink>) sink.bare = &out.bare;
  if constexpr (std::is_same_v<Sink, RowSink>) sink.rows = &out.whole_rows;
  ParseState<Sink> state(std::move(sink), prefix);
  if (sizes) {
    state.read_ahead_with(*sizes);
  } else {
    state.token_by_token();
  }
  out.end = state.run(lexer);
  out.ahead = state.values_read_ahead();
  for (const core::Diagnostic& d : std::move(state.findings).finish()) {
    out.findings += d.text();
    if (d.span) {
      out.findings += " @" + std::to_string(d.span->start.byte_offset) + ":" +
                      std::to_string(d.span->start.line) + ":" +
                      std::to_string(d.span->start.column) + "-" + std::to_string(d.span->end);
    }
    out.findings += "\n";
  }
  return out;
}

struct ValueLookaheadCase {
  const char* name;
  std::string text;
  bool reads_ahead;  // some values must come from the pool
};

std::vector<ValueLookaheadCase> lookahead_cases() {
  const std::string head = "data_t\nloop_\n_a.x\n_a.y\n_a.z\n";
  return {
      {"plain rows", head + "1 2 3\n4 5 6\nA B C\n-7 8.25 9e3\n", true},
      {"blanks, tabs, comments, CR LF",
       head + "1 2 3   \n\n\t4\t5 6 # note\r\n# whole line\r\n7 a#b c\n\n", true},
      {"rows across lines", head + "1\n2 3 4\n5\n6 7 8 9\n", true},
      {"quotes", head + "'a b' \"c'd\" 'e'f'\n'' \"\" 'x y'\n'q'\n\"z\" 1\n", true},
      {"nulls and numbers", head + "? . 010\n.5 -0 +3\ninf NaN 1E-400\n1e400 12345678901234567 x1\n",
       true},
      {"text field in the body", head + "1 2 3\n4 5\n;\nfield\n;\n6 7 8\n9 10 11\n", true},
      {"text field with CR LF", head + "1 2 3\n4 5\r\n;\r\nfield\r\nmore\r\n;\r\n6 7 8\n", true},
      {"quote across lines", head + "1 2 3\n4 5 6\n7 8 9\n'a\nb' 4 5\n6 7 8\n", true},
      {"unclosed quote", head + "1 2 3\n4 5 6\n'open 7 8\n9 10 11\n", true},
      {"a tag ends the loop", head + "1 2 3\n4 5 6\n_b.w 7\nloop_\n_c.v\n1\n2\n3\n", true},
      {"keywords end the loop", head + "1 2 3\n4 5 6\nLOOP_ _d.u 1 2\nsave_f\n_e.t 3\nsave_\n", true},
      {"a new block", head + "1 2 3\n4 5 6\ndata_next\nloop_ _f.s 1 2 3\n", true},
      {"short last row", head + "1 2 3\n4 5 6\n7 8\n", true},
      {"no final line feed", head + "1 2 3\n4 5 6\n7 8 9", true},
      {"semicolon inside a line", head + "1 2 3\n4 ;5 6\n;7 8 9\n;\n", true},
      {"one-line body", head + "1 2 3\n", false},
  };
}

TEST(ValueLookahead, ValuesFromThePoolEqualTheLexersWhereverTheTextIsCut) {
  const std::size_t piece_sizes[] = {1, 5, 16, 64, 4096};
  for (const ValueLookaheadCase& c : lookahead_cases()) {
    for (const std::uint64_t prefix : {std::uint64_t{0}, std::uint64_t{3}}) {
      const ValueLookaheadParsed lexed = parse_value_lookahead(c.text, std::nullopt, prefix);
      EXPECT_EQ(lexed.ahead, 0u) << c.name;
      for (const std::size_t piece_bytes : piece_sizes) {
        for (const std::size_t pieces_ahead : {std::size_t{0}, std::size_t{1}, std::size_t{3},
                                               std::size_t{8}}) {
          // None ahead: the parser lexes every piece itself, without the
          // pool. Eight ahead: the parser does not wait, and takes each
          // piece from the pool, lexes it or lexes a copy of it as the pool
          // threads happen to run.
          ValueLookahead::Sizes sizes;
          sizes.piece_bytes = piece_bytes;
          sizes.pieces_ahead = std::max<std::size_t>(pieces_ahead, 1);
          sizes.pool = pieces_ahead != 0;
          sizes.wait_for_pool = pieces_ahead != 8;
          const ValueLookaheadParsed ahead = parse_value_lookahead(c.text, sizes, prefix);
          const std::string at = std::string(c.name) + ", pieces of " +
                                 std::to_string(piece_bytes) + ", " +
                                 std::to_string(pieces_ahead) + " ahead";
          EXPECT_EQ(ahead.end, lexed.end) << at;
          EXPECT_EQ(ahead.log, lexed.log) << at;
          EXPECT_EQ(ahead.findings, lexed.findings) << at;
          if (c.reads_ahead) {
            EXPECT_GT(ahead.ahead, 0u) << at;
          } else {
            EXPECT_EQ(ahead.ahead, 0u) << at;
          }
        }
      }
    }
  }
}

// Pieces of `piece_bytes`, three read ahead on the pool or one without it.
ValueLookahead::Sizes bare_sizes(std::size_t piece_bytes, bool pool) {
  ValueLookahead::Sizes sizes;
  sizes.piece_bytes = piece_bytes;
  sizes.pieces_ahead = pool ? 3 : 1;
  sizes.pool = pool;
  return sizes;
}

// A read that took its values bare ends, logs and finds what the lexer's
// tokens gave, and every value read ahead was taken bare.
void expect_bare_read_as_lexed(const ValueLookaheadParsed& ahead, const ValueLookaheadParsed& lexed,
                               const std::string& at) {
  EXPECT_EQ(ahead.end, lexed.end) << at;
  EXPECT_EQ(ahead.log, lexed.log) << at;
  EXPECT_EQ(ahead.findings, lexed.findings) << at;
  EXPECT_EQ(ahead.bare, ahead.ahead) << at;
}

// A sink that takes values read ahead by their classified value alone gets
// the same values, columns and rows as from the lexer's tokens.
TEST(ValueLookahead, ValuesTakenBareEqualTheLexersTokens) {
  for (const ValueLookaheadCase& c : lookahead_cases()) {
    const ValueLookaheadParsed lexed = parse_value_lookahead<BareSink>(c.text, std::nullopt, 0);
    EXPECT_EQ(lexed.bare, 0u) << c.name;
    for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{16}, std::size_t{4096}}) {
      for (const bool pool : {false, true}) {
        const ValueLookaheadParsed ahead =
            parse_value_lookahead<BareSink>(c.text, bare_sizes(piece_bytes, pool), 0);
        const std::string at = std::string(c.name) + ", pieces of " +
                               std::to_string(piece_bytes) + (pool ? ", pool" : "");
        expect_bare_read_as_lexed(ahead, lexed, at);
        if (c.reads_ahead) {
          EXPECT_GT(ahead.bare, 0u) << at;
        }
      }
    }
  }
}

// A sink that takes whole rows gets each row lying wholly in a piece at
// once, and the rest value by value: the same values, columns and rows.
TEST(ValueLookahead, WholeRowsTakenAtOnceEqualTheLexersTokens) {
  std::uint64_t whole_rows = 0;
  for (const ValueLookaheadCase& c : lookahead_cases()) {
    const ValueLookaheadParsed lexed = parse_value_lookahead<BareSink>(c.text, std::nullopt, 0);
    for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      for (const bool pool : {false, true}) {
        const ValueLookaheadParsed ahead =
            parse_value_lookahead<RowSink>(c.text, bare_sizes(piece_bytes, pool), 0);
        const std::string at = std::string(c.name) + ", pieces of " +
                               std::to_string(piece_bytes) + (pool ? ", pool" : "");
        expect_bare_read_as_lexed(ahead, lexed, at);
        whole_rows += ahead.whole_rows;
      }
    }
  }
  EXPECT_GT(whole_rows, 0u);
}

TEST(ValueLookahead, StopsBeforeTheFirstLineItCannotLexAlone) {
  struct ValueLookaheadCase {
    const char* name;
    std::string text;
    std::uint64_t stop;  // where lexing stopped
    std::uint64_t lines;
    std::size_t values;
  };
  const ValueLookaheadCase cases[] = {
      {"all lines", "1 2\n'a' b\n", 10, 2, 4}, {"no final line feed", "1 2\n3", 5, 1, 3},
      {"text field", "1 2\n;x\n;\n", 4, 1, 2}, {"open quote", "1\n2 'a\nb'\n", 2, 1, 1},
      {"tag", "1\n\n_t 2\n", 3, 2, 1},         {"keyword", "1\nloop_\n", 2, 1, 1},
      {"comment only", "# 1 2\n\n", 7, 2, 0},
  };
  for (const ValueLookaheadCase& c : cases) {
    std::vector<LineValue> values;
    std::uint64_t lines = 99;
    const std::uint64_t stop = lex_value_lines(c.text, 0, c.text.size(), values, lines);
    EXPECT_EQ(stop, c.stop) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(values.size(), c.values) << c.name;
  }
}

// Kept bare, a value is the one the line lexer classified, its text the
// same bytes of the input, placed from a stretch that need not start the
// input.
TEST(ValueLookahead, BareValuesHoldWhatTheLineLexerClassified) {
  const std::string head = "skipped 1\n";
  for (const ValueLookaheadCase& c : lookahead_cases()) {
    const std::string input = head + c.text;
    std::vector<LineValue> full;
    std::vector<BareValue> bare;
    std::uint64_t full_lines = 0;
    std::uint64_t bare_lines = 99;
    // Past the loop header: where the body's values begin.
    const std::uint64_t body = input.find("\n_a.z\n") + 6;
    const std::uint64_t full_stop = lex_value_lines(input, body, input.size(), full, full_lines);
    const std::uint64_t bare_stop = lex_value_lines(input, body, input.size(), bare, bare_lines);
    EXPECT_EQ(bare_stop, full_stop) << c.name;
    EXPECT_EQ(bare_lines, full_lines) << c.name;
    ASSERT_EQ(bare.size(), full.size()) << c.name;
    for (std::size_t i = 0; i < full.size(); ++i) {
      const CifValueRef want = full[i].value;
      const CifValueRef got = bare[i].value(input.data() + body);
      EXPECT_EQ(shown(got), shown(want)) << c.name << " value " << i;
      EXPECT_TRUE(got == want) << c.name << " value " << i;
      const std::string_view want_text = want.as_text().value_or(want.source_text());
      const std::string_view got_text = got.as_text().value_or(got.source_text());
      EXPECT_EQ(got_text.data(), want_text.data()) << c.name << " value " << i;
      EXPECT_EQ(got_text.size(), want_text.size()) << c.name << " value " << i;
    }
  }
}

// A stretch too long for a bare value's offset is left to the token lexer:
// nothing is lexed, whatever the bytes (which are never read).
TEST(ValueLookahead, StretchesTooLongForBareValuesAreNotLexed) {
  const std::size_t size = BareValue::kMaxStretch + 1;
  void* memory = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  const std::string_view input(static_cast<const char*>(memory), size);
  std::vector<BareValue> bare(3);
  std::uint64_t lines = 7;
  EXPECT_EQ(lex_value_lines(input, 0, size, bare, lines), 0u);
  EXPECT_TRUE(bare.empty());
  EXPECT_EQ(lines, 0u);
  ::munmap(memory, size);
}

TEST(ValueLookahead, ShortTextsAreNotWorthThePool) {
  EXPECT_FALSE(ValueLookahead::pays_for(std::string(1000, ' ')));
}

}  // namespace
}  // namespace trevanix::cif
