/*
 * Holds the chunked lexer to the serial one: for the same input both must hand out the same
 * tokens, with equal spans, values and final error. lex_all drains either lexer into a list of
 * Seen records, and expect_same_tokens compares the serial list with one list per chunk setting.
 * The inputs are crafted texts, the .cif files of the test data directory, random mixtures of
 * fragments and a long loop lexed with parallelism limited to one.
 */
#include "trevanix/cif/lexer/chunked_lexer.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "trevanix/cif/lexer/lexer.hpp"

namespace trevanix::cif {
namespace {

// Everything a token carries that a parser or a finding can see.
struct Seen {
  TokenKind kind = TokenKind::End;
  core::ByteSpan span;
  // An owned copy, so that a record stays valid after its token and lexer are gone.
  std::string text;
  Quoting quoting = Quoting::Bare;
  ValueKind value_kind = ValueKind::Unknown;
  std::optional<std::int64_t> integer;
  // Kept as bits so that the defaulted comparison treats equal NaNs as equal and tells -0.0 from
  // 0.0.
  std::optional<std::uint64_t> float_bits;
  std::optional<LexError> error;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  if (s.error) {
    return os << "{error " << int(s.error->kind) << " at " << s.error->position.byte_offset << ":"
              << s.error->position.line << ":" << s.error->position.column << "}";
  }
  return os << "{kind " << int(s.kind) << " \"" << s.text << "\" at " << s.span.start.byte_offset
            << ":" << s.span.start.line << ":" << s.span.start.column << "-" << s.span.end << "}";
}

// A template so that both lexers run through the same loop. The last record is either the End
// token or the error, which means that where and how lexing stops is compared too.
template <class Tokens>
std::vector<Seen> lex_all(Tokens& lexer) {
  std::vector<Seen> out;
  for (;;) {
    auto t = lexer.next_token();
    if (!t) {
      out.push_back(Seen{.error = t.error()});
      return out;
    }
    Seen s{t->kind, t->span, std::string(t->text), t->quoting};
    // The typed value is asked for on Value tokens alone; for the other kinds the defaults of Seen
    // stay in place on both sides.
    if (t->kind == TokenKind::Value) {
      const CifValueRef v = t->value();
      s.value_kind = v.kind();
      s.integer = v.as_integer();
      if (const auto x = v.as_float()) s.float_bits = std::bit_cast<std::uint64_t>(*x);
    }
    out.push_back(std::move(s));
    if (t->kind == TokenKind::End) return out;
  }
}

// Chunk sizes from one byte up, so that chunk ends fall inside every kind
// of token, line and comment of the inputs.
const std::vector<ChunkedLexer::Sizes> kSizes = {
    {1, 1}, {1, 5}, {7, 3}, {16, 4}, {64, 8}, {300, 2}, {4096, 16}};

void expect_same_tokens(std::string_view input, const std::string& where) {
  Lexer serial(input);
  const std::vector<Seen> want = lex_all(serial);
  for (const auto& sizes : kSizes) {
    ChunkedLexer chunked(input, sizes);
    const std::vector<Seen> got = lex_all(chunked);
    // The lengths must agree before the loop below indexes got with positions of want. A failed
    // assertion leaves this helper but not the test that called it.
    ASSERT_EQ(got.size(), want.size()) << where << " chunks of " << sizes.chunk_bytes;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i], want[i]) << where << " chunks of " << sizes.chunk_bytes << " token " << i;
    }
  }
}

TEST(ChunkedLexer, HandsOutTheSerialTokensOfCraftedText) {
  // Most of these place a construct across line ends, where a chunk starting in the middle can't
  // know its state from its own bytes. A line in a text field, for instance, looks like ordinary
  // words. The unterminated cases require the same error at the same position, although the end of
  // input may lie many chunks after the opening quote or semicolon.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"blank", "  \n\n\t \n"},
      {"no final line feed", "data_x\n_a.b 1.5"},
      {"text field over lines",
       "data_x\n_a.b\n;\nline one\nline two ; not a close\n;\n_a.c 'q'\nloop_\n_c.d\n1 2 3\n"},
      {"text field with CR LF", "data_x\r\n_a.b\r\n;\r\nfirst\r\nsecond\r\n;\r\n_a.c 7\r\n"},
      {"quoted value holding a line feed", "data_x\n_a.b 'one\ntwo' 3\n_a.c \"x\ny\nz\" 4\n"},
      {"quote inside a word", "data_x\n_a.b it's\n_a.c 'don't stop' 5\n"},
      {"comments", "# head\ndata_x # after\n#\n# ;not a field\n_a.b 1 # tail\n"},
      {"semicolon not at line start", "data_x\n_a.b x;y\n _a.c ;z\n"},
      {"loop rows", "data_x\nloop_\n_atom_site.id\n_atom_site.x\n1 1.5\n2 -2.25e3\n3 ?\n4 .\n"},
      {"save frames", "data_x\nsave_f\n_a.b 1\nsave_\nLOOP_\n_c.d\n9\n"},
      {"unterminated quote", "data_x\n_a.b 1\n_a.c 'open\nmore text\nand more\n"},
      {"unterminated text field", "data_x\n_a.b\n;\nnever closed\nstill open\n"},
      {"unterminated text field at end", "data_x\n_a.b\n;"},
      {"error after many lines", "data_x\nloop_\n_a.b\n1\n2\n3\n4\n5\n6\n7\n8\n9\n'x\n"},
  };
  for (const auto& [name, text] : cases) expect_same_tokens(text, name);
}

TEST(ChunkedLexer, HandsOutTheSerialTokensOfEveryTestFile) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VX_TESTDATA_DIR)) {
    if (entry.path().extension() != ".cif") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // Chunks of one byte are left to the crafted texts: here they would
    // cost a window per byte.
    Lexer serial(text);
    const std::vector<Seen> want = lex_all(serial);
    for (const ChunkedLexer::Sizes sizes :
         {ChunkedLexer::Sizes{997, 4}, ChunkedLexer::Sizes{4096, 8}, ChunkedLexer::Sizes{}}) {
      ChunkedLexer chunked(text, sizes);
      // Comparing to a bool makes a failure name the file and the chunk size without printing
      // token lists.
      EXPECT_TRUE(lex_all(chunked) == want)
          << entry.path().filename() << " chunks of " << sizes.chunk_bytes;
    }
    ++files;
  }
  // Guards against passing on a directory with few or no matching files.
  EXPECT_GE(files, 5u);
}

// Random texts from pieces that straddle lines: every chunk end meets text
// fields, quotes with line feeds, comments and errors somewhere.
TEST(ChunkedLexer, HandsOutTheSerialTokensOfRandomText) {
  const std::vector<std::string> pieces = {
      "data_b\n", "loop_\n", "_a.b ",  "_a.c\n", "1 ",       "-2.5 ",  "3e4\n",  "? ",
      ". ",       "'q r' ",  "'q\ns' ", "\"d\"\n", "\n;\nt\n;\n", ";x\n", "# c\n", "   ",
      "\n",       "\r\n",    "w;\n",   "save_f\n", "save_\n", "'open", "x'y ",  "\t",
  };
  std::mt19937 random(31);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Gives 5 to 64 pieces: round 0 has 5, round 59 has 64 and round 60 starts again at 5.
    const int count = 5 + round % 60;
    for (int i = 0; i < count; ++i) text += pieces[pick(random)];
    expect_same_tokens(text, "random text " + std::to_string(round));
    // The assertions in the helper return from the helper alone, so without this the remaining
    // rounds would still run after a failure.
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(ChunkedLexer, OneThreadHandsOutTheSameTokens) {
  std::string text = "data_x\nloop_\n_a.b\n_a.c\n";
  // Writes rows such as "3 '21'". With the header this makes 10,004 tokens before End.
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + " '" + std::to_string(i * 7) + "'\n";
  // The limit lasts as long as this object. With one thread, a scheme that needs a second worker
  // to make progress would hang here.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  expect_same_tokens(text, "one thread");
}

}  // namespace
}  // namespace trevanix::cif
