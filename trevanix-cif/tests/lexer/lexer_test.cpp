/*
 * Checks the serial lexer and the helpers around it: token kinds, texts and quoting, spans,
 * position counting, the first error, the prefix match and the text check. Most tests feed a small
 * input to a Lexer and call next_token until End or an error, comparing against a table. Others
 * move the position directly, or compare two ways of doing the same work, such as bulk against
 * bytewise counting and many threads against one. The last group runs on real files, including a
 * copy rewritten with CR LF line ends.
 */
#include "trevanix/cif/lexer/lexer.hpp"
#include "trevanix/core/text/utf8.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace trevanix::cif {
namespace {

// Carries no span, so token lists from texts with different line ends can be compared.
struct Tok {
  TokenKind kind;
  std::string text;
  Quoting quoting = Quoting::Bare;
  friend bool operator==(const Tok&, const Tok&) = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{kind " << int(t.kind) << ", \"" << t.text << "\", quoting " << int(t.quoting) << "}";
}

// All tokens up to End (included), or the tokens before the first error.
std::vector<Tok> lex_all(std::string_view input) {
  Lexer lexer(input);
  std::vector<Tok> out;
  for (;;) {
    auto t = lexer.next_token();
    // An error just ends the list. The End token is then missing, so a table entry that ends in
    // kEnd fails on an unexpected error.
    if (!t) break;
    out.push_back({t->kind, std::string(t->text), t->quoting});
    if (t->kind == TokenKind::End) break;
  }
  return out;
}

Tok val(std::string text, Quoting q = Quoting::Bare) { return {TokenKind::Value, std::move(text), q}; }
const Tok kEnd{TokenKind::End, ""};

TEST(Lexer, TokensByTable) {
  struct Case {
    std::string input;
    std::vector<Tok> want;
  };
  // A quote opens a value only at the start of a token and closes it only before whitespace or the
  // end of input, so 'it's' is one value. In the same way # starts a comment and ; a text field
  // only where a token begins, and ; must also be first on its line. Keywords ignore case and must
  // match whole: loop_x is a plain word. A bare save_ ends a frame, while a bare data_ is a header
  // with an empty name.
  const std::vector<Case> cases = {
      {"x'y z'", {val("x'y"), val("z'"), kEnd}},
      {"'a'b c'", {val("a'b c", Quoting::Single), kEnd}},
      {"'it's'", {val("it's", Quoting::Single), kEnd}},
      {"\"x\"y\" z\"", {val("x\"y", Quoting::Double), val("z\""), kEnd}},
      {"'two\nlines' b", {val("two\nlines", Quoting::Single), val("b"), kEnd}},
      {"'?' \"5\" ? .", {val("?", Quoting::Single), val("5", Quoting::Double), val("?"), val("."), kEnd}},
      {"a ;b", {val("a"), val(";b"), kEnd}},
      {"DATA_x", {{TokenKind::DataHeader, "x"}, kEnd}},
      {"data_", {{TokenKind::DataHeader, ""}, kEnd}},
      {"DaTa_", {{TokenKind::DataHeader, ""}, kEnd}},
      {"LOOP_", {{TokenKind::LoopKeyword, ""}, kEnd}},
      {"loop_", {{TokenKind::LoopKeyword, ""}, kEnd}},
      {"loop_x global_ stop_", {val("loop_x"), val("global_"), val("stop_"), kEnd}},
      {"save_frame SAVE_", {{TokenKind::SaveHeader, "frame"}, {TokenKind::SaveEnd, ""}, kEnd}},
      {"dat data", {val("dat"), val("data"), kEnd}},
      {"_atom_site.id#x", {{TokenKind::Tag, "_atom_site.id#x"}, kEnd}},
      {"_a #c d\nb", {{TokenKind::Tag, "_a"}, val("b"), kEnd}},
      {"a#b", {val("a#b"), kEnd}},
      {"a # final comment", {val("a"), kEnd}},
      {"# only\n# comments", {kEnd}},
      {"", {kEnd}},
      {" \t\f\r\n", {kEnd}},
      {"a\vb", {val("a\vb"), kEnd}},
      // Control bytes other than the five whitespace bytes belong to words,
      // also past the first eight bytes of a long word.
      {"abcdefgh\x01ijklmnop\x7fq rstuvwxyz0123456\n", {val("abcdefgh\x01ijklmnop\x7fq"), val("rstuvwxyz0123456"), kEnd}},
      {"caf\xc3\xa9 \xe2\x82\xac", {val("caf\xc3\xa9"), val("\xe2\x82\xac"), kEnd}},
      {"'closed at the end'", {val("closed at the end", Quoting::Single), kEnd}},
      {"x\n;text\n;y", {val("x"), val("text", Quoting::TextField), val("y"), kEnd}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lex_all(c.input), c.want) << "input: " << c.input;
  }
}

TEST(Lexer, TextFields) {
  struct Case {
    std::string input;
    std::string want;
  };
  // A semicolon closes the field only as the first byte of a line, so the indented one is content.
  // The line end before the closing semicolon is not part of the value. CR LF becomes a line feed,
  // but a lone CR is kept. Whatever follows the closing semicolon, like the b in the last case,
  // belongs to the next token.
  const std::vector<Case> cases = {
      {";\nline1\nline2\n;", "line1\nline2"},
      {";text\n;", "text"},
      {";\n;", ""},
      {";\r\nline1\r\nline2\r\n;", "line1\nline2"},
      {";\r\n\r\nline1\r\n\r\nline2\r\n;", "line1\n\nline2"},
      {";\na\rb\n;", "a\rb"},
      {";\n  indented ; not closing\n;", "  indented ; not closing"},
      {";a\n;b", "a"},
  };
  for (const auto& c : cases) {
    Lexer lexer(c.input);
    auto t = lexer.next_token();
    ASSERT_TRUE(t.ok()) << c.input;
    EXPECT_EQ(t->kind, TokenKind::Value);
    EXPECT_EQ(t->quoting, Quoting::TextField);
    EXPECT_EQ(t->text, c.want) << "input: " << c.input;
    // The closing semicolon is the last byte of the token.
    const std::size_t close = c.input.find("\n;") + 2;
    EXPECT_EQ(t->span.end, close);
  }
}

TEST(Lexer, RewrittenTextFieldOwnsItsText) {
  const std::string input = ";\r\nab\r\n;";
  Lexer lexer(input);
  auto t = lexer.next_token();
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t->owned);
  // The text is a view into the string held by owned, so that string must be kept for as long as
  // the text is used.
  EXPECT_EQ(t->text.data(), t->owned->data());
  // A field without CR LF borrows the input.
  Lexer plain(";\nab\n;");
  auto u = plain.next_token();
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(u->owned);
}

TEST(Lexer, Spans) {
  const std::string input = "data_x\n_t 'v w'\n;\nl1\n;\n  val # c\n";
  struct Want {
    TokenKind kind;
    core::Position start;
    std::uint64_t end;
  };
  const std::vector<Want> want = {
      {TokenKind::DataHeader, {0, 1, 1}, 6},
      {TokenKind::Tag, {7, 2, 1}, 9},
      {TokenKind::Value, {10, 2, 4}, 15},
      {TokenKind::Value, {16, 3, 1}, 22},
      {TokenKind::Value, {25, 6, 3}, 28},
      {TokenKind::End, {33, 7, 1}, 33},
  };
  Lexer lexer(input);
  for (const auto& w : want) {
    auto t = lexer.next_token();
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->kind, w.kind);
    EXPECT_EQ(t->span.start, w.start) << "offset " << t->span.start.byte_offset << " line " << t->span.start.line
                                      << " column " << t->span.start.column;
    EXPECT_EQ(t->span.end, w.end);
  }
}

TEST(Lexer, ColumnAfterMillionByteLine) {
  // A quoted value of 999,999 bytes and a space fill columns 1 to 1,000,000.
  std::string input = "data_x\n'" + std::string(999'997, 'y') + "' tok";
  Lexer lexer(input);
  ASSERT_TRUE(lexer.next_token().ok());
  auto quoted = lexer.next_token();
  ASSERT_TRUE(quoted.ok());
  // The text leaves out the two quotes, which still count towards the column of the next token.
  EXPECT_EQ(quoted->text.size(), 999'997u);
  auto t = lexer.next_token();
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->text, "tok");
  EXPECT_EQ(t->span.start.line, 2u);
  EXPECT_EQ(t->span.start.column, 1'000'001u);

  // The same with a bare word.
  std::string bare = std::string(999'999, 'x') + " tok";
  Lexer lexer2(bare);
  ASSERT_TRUE(lexer2.next_token().ok());
  auto t2 = lexer2.next_token();
  ASSERT_TRUE(t2.ok());
  EXPECT_EQ(t2->span.start.column, 1'000'001u);
  EXPECT_EQ(t2->span.start.line, 1u);
}

TEST(Lexer, BulkCountingEqualsBytewise) {
  std::mt19937_64 rng(12345);
  const char alphabet[] = {'a', 'b', ' ', '\n', '\r', '\n', 'x', '\t'};
  for (int round = 0; round < 300; ++round) {
    std::string input(1 + rng() % 3000, ' ');
    // Some inputs dense with line feeds, some nearly without.
    const unsigned density = 1 + rng() % 64;
    // A density of 1 turns the whole input into line feeds. The alphabet adds more of them, along
    // with CR, which must not start a line by itself.
    for (auto& c : input) c = (rng() % density == 0) ? '\n' : alphabet[rng() % sizeof alphabet];
    Lexer bulk(input);
    Lexer bytewise(input);
    while (bulk.offset() < input.size()) {
      // A quarter of the steps are 0 to 31 bytes and the rest 32 to 431, so counting starts and
      // stops at many alignments. A step of 0 must leave the position alone.
      const std::uint64_t n = (rng() % 4 == 0) ? rng() % 32 : 32 + rng() % 400;
      ASSERT_TRUE(bulk.advance(n).ok());
      ASSERT_TRUE(bytewise.advance_bytewise(n).ok());
      // Compared after each step, because the next line feed resets the column and would hide an
      // earlier miscount.
      ASSERT_EQ(bulk.position(), bytewise.position()) << "round " << round;
    }
    // The last step may ask for more than is left, and must then stop exactly at the end.
    EXPECT_EQ(bulk.offset(), input.size());
  }
}

TEST(Lexer, AdvanceStopsAtEnd) {
  Lexer lexer("ab\ncd");
  ASSERT_TRUE(lexer.advance(1000).ok());
  EXPECT_EQ(lexer.position(), (core::Position{5, 2, 3}));
  Lexer bytewise("ab\ncd");
  ASSERT_TRUE(bytewise.advance_bytewise(1000).ok());
  EXPECT_EQ(bytewise.position(), (core::Position{5, 2, 3}));
}

TEST(Lexer, FirstErrorEndsTokenizing) {
  struct Case {
    std::string input;
    LexErrorKind kind;
    core::Position at;
  };
  // The position is where the unclosed value opens, not where the input ran out. In 'a'b the
  // second quote is followed by a letter, so it doesn't close and the error is at offset 0. In the
  // last case the semicolon after a space doesn't close the field.
  const std::vector<Case> cases = {
      {"a 'bc", LexErrorKind::UnterminatedQuote, {2, 1, 3}},
      {"x\n  \"it\"s", LexErrorKind::UnterminatedQuote, {4, 2, 3}},
      {"'a'b", LexErrorKind::UnterminatedQuote, {0, 1, 1}},
      {"x\n;abc\n", LexErrorKind::UnterminatedTextField, {2, 2, 1}},
      {"x\n;abc\n ;", LexErrorKind::UnterminatedTextField, {2, 2, 1}},
  };
  for (const auto& c : cases) {
    Lexer lexer(c.input);
    core::Result<CifToken, LexError> t = lexer.next_token();
    while (t.ok() && t->kind != TokenKind::End) t = lexer.next_token();
    // The loop ends on an error or on End, and reaching End means that the expected error never
    // came.
    ASSERT_FALSE(t.ok()) << c.input;
    EXPECT_EQ(t.error().kind, c.kind) << c.input;
    EXPECT_EQ(t.error().position, c.at) << c.input;
  }
}

TEST(Lexer, StripPrefixIgnoreCase) {
  EXPECT_EQ(strip_prefix_ignore_case("DATA_abc", "data_"), std::optional<std::string_view>("abc"));
  EXPECT_EQ(strip_prefix_ignore_case("data_", "data_"), std::optional<std::string_view>(""));
  EXPECT_EQ(strip_prefix_ignore_case("data", "data_"), std::nullopt);
  // '@' is the byte just before 'A', so this catches a folding range that starts one too low.
  EXPECT_EQ(strip_prefix_ignore_case("dat@_x", "data_"), std::nullopt);
  // Only A to Z fold: '_' + 32 is DEL, not a match.
  EXPECT_EQ(strip_prefix_ignore_case("data\x7f", "data_"), std::nullopt);
}

TEST(Lexer, CheckText) {
  EXPECT_EQ(check_text("plain ascii text, long enough to use the word loop"), std::nullopt);
  EXPECT_EQ(check_text("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), std::nullopt);
  // In order: a byte that never occurs in UTF-8, a character cut short, an overlong form, a
  // surrogate, a code point above U+10FFFF, and a stray continuation byte after eight ASCII bytes.
  // The last one catches a loop that reads eight bytes at a time and neglects the rest.
  for (std::string bad : {std::string("\xff"), std::string("ab\xc3"), std::string("\xc0\xaf"),
                          std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80"),
                          std::string("12345678\x80")}) {
    auto e = check_text(bad);
    ASSERT_TRUE(e.has_value()) << bad;
    EXPECT_EQ(e->kind, LexErrorKind::InvalidText);
  }
}

TEST(Lexer, LongTextsAreCheckedAlikeInPieces) {
  // Texts of 16 MB and more are checked on the pool in pieces cut near
  // every 4 MB; a character may straddle any cut.
  constexpr std::size_t kCut = std::size_t{4} << 20;
  const std::string four = "\xf0\x9f\x98\x80";
  struct Case {
    const char* name;
    std::function<void(std::string&)> edit;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"ascii", [](std::string&) {}, true},
      {"characters straddling every cut",
       [&](std::string& t) {
         // The four-byte character starts one byte before the first cut, two before the second and
         // three before the third, so each way of splitting it occurs. The replacement has the
         // same length, which keeps the later offsets right.
         for (std::size_t k = 1; k <= 3; ++k) t.replace(kCut * k - k, four.size(), four);
         t.replace(kCut * 4 - 1, 2, "\xc3\xa9");
       },
       true},
      {"an invalid byte inside a piece",
       [](std::string& t) { t[kCut * 2 + 12345] = '\xff'; }, false},
      {"an invalid first byte", [](std::string& t) { t[0] = '\x80'; }, false},
      {"four continuation bytes from a cut",
       [&](std::string& t) { t.replace(kCut * 3, 4, "\x80\x80\x80\x80"); }, false},
      {"a lead byte and three continuation bytes from a cut",
       [&](std::string& t) { t.replace(kCut * 3, 4, "\xf0\x80\x80\x80"); }, false},
      {"a character cut short before a cut",
       [&](std::string& t) { t.replace(kCut - 2, 2, "\xe2\x82"); }, false},
      {"a character cut short at the end",
       [&](std::string& t) { t.back() = '\xc3'; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 18 MB passes the 16 MB threshold and leaves room for the four cuts used above. The extra 5
    // bytes make the length no multiple of eight.
    std::string text(18 * (std::size_t{1} << 20) + 5, 'x');
    c.edit(text);
    EXPECT_EQ(core::is_utf8(core::as_bytes(text)), c.valid);
    const auto all_threads = check_text(text);
    std::optional<LexError> one_thread;
    {
      // The limit ends with this block, so the next case runs with all threads again.
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      one_thread = check_text(text);
    }
    // Compares the whole error and not just its presence, so the outcome may not depend on the
    // thread count.
    EXPECT_EQ(all_threads, one_thread);
    EXPECT_EQ(!all_threads.has_value(), c.valid);
  }
}

// ---- real files ----

std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps the bytes as they are; a translation of line ends would spoil the CR LF
  // comparison.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the tokens read before the error, if there is one. The error is written only on failure,
// so callers must pass an empty optional.
std::vector<Tok> lex_file(const std::string& text, std::optional<LexError>* error) {
  Lexer lexer(text);
  std::vector<Tok> out;
  for (;;) {
    auto t = lexer.next_token();
    if (!t) {
      *error = t.error();
      return out;
    }
    out.push_back({t->kind, std::string(t->text), t->quoting});
    if (t->kind == TokenKind::End) return out;
  }
}

TEST(LexerRealFiles, EveryCifLexesToEnd) {
  const std::filesystem::path dir = VX_TESTDATA_DIR;
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no test data";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".cif") continue;
    ++files;
    const std::string text = read_file(entry.path());
    EXPECT_EQ(check_text(text), std::nullopt) << entry.path();
    std::optional<LexError> error;
    auto tokens = lex_file(text, &error);
    EXPECT_FALSE(error.has_value()) << entry.path();
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back().kind, TokenKind::End) << entry.path();
  }
  // A directory without .cif files would otherwise pass unnoticed.
  EXPECT_GT(files, 0);
}

TEST(LexerRealFiles, AtomSiteLoopOf1aki) {
  const std::filesystem::path path = std::filesystem::path(VX_TESTDATA_DIR) / "1aki.cif";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no test data";
  std::optional<LexError> error;
  auto tokens = lex_file(read_file(path), &error);
  ASSERT_FALSE(error.has_value());
  // Looks for the first tag of the category. The dot in the prefix matters: without it, tags of
  // categories whose names merely begin with _atom_site would match as well.
  std::size_t i = 0;
  while (i < tokens.size() && !(tokens[i].kind == TokenKind::Tag && tokens[i].text.starts_with("_atom_site."))) ++i;
  ASSERT_LT(i, tokens.size());
  // Keeps tokens[i - 1] below from reading before the first token.
  ASSERT_GT(i, 0u);
  EXPECT_EQ(tokens[i - 1].kind, TokenKind::LoopKeyword);
  // Tags and then values are counted up to the first token of another kind. A loop has one value
  // per tag and row, so 1079 rows of 21 columns give 22,659 values; a word split or joined by
  // mistake would change that count.
  std::size_t tags = 0;
  for (; i < tokens.size() && tokens[i].kind == TokenKind::Tag; ++i) ++tags;
  std::size_t values = 0;
  for (; i < tokens.size() && tokens[i].kind == TokenKind::Value; ++i) ++values;
  EXPECT_EQ(tags, 21u);
  EXPECT_EQ(values, 21u * 1079u);
}

TEST(LexerRealFiles, CrLfCopyGivesTheSameValues) {
  const std::filesystem::path path = std::filesystem::path(VX_TESTDATA_DIR) / "1aki.cif";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no test data";
  const std::string text = read_file(path);
  std::string crlf;
  // Twice the size is the upper bound, reached if each byte were a line feed.
  crlf.reserve(text.size() * 2);
  for (char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  // The process id keeps test processes running at the same time from sharing a directory.
  const auto tmp = std::filesystem::temp_directory_path() / ("cif-crlf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  const auto copy = tmp / "1aki.cif";
  {
    // The stream is closed at the end of its block, which flushes the copy before it is read back.
    std::ofstream out(copy, std::ios::binary);
    out << crlf;
  }
  const std::string reread = read_file(copy);
  // Removed before the assertions, since a failed one would return and leave the directory behind.
  std::filesystem::remove_all(tmp);
  // One byte more for each line feed shows that the CRs went through the file unchanged.
  ASSERT_EQ(reread.size(), text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));

  std::optional<LexError> e1, e2;
  auto a = lex_file(text, &e1);
  auto b = lex_file(reread, &e2);
  ASSERT_FALSE(e1.has_value());
  ASSERT_FALSE(e2.has_value());
  ASSERT_EQ(a.size(), b.size());
  std::size_t text_fields = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i], b[i]) << "token " << i;
    text_fields += a[i].quoting == Quoting::TextField;
  }
  // Text fields are where CR LF has to be rewritten, so without at least one the comparison would
  // miss that case.
  EXPECT_GT(text_fields, 0u);
}

}  // namespace
}  // namespace trevanix::cif
