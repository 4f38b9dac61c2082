/*
 * Runs short CIF texts through Lexer and ParseState and checks three results: the calls the sink
 * received, the findings, and how the parse ended. The sink turns each call into a line of text,
 * so one list comparison covers order, columns, tags, values and byte offsets together. Offsets
 * are counted from the start of each text, so any edit to a text moves the expected numbers. The
 * faulty inputs show that a misplaced tag or value is reported without shifting its neighbours,
 * while a lexical error ends the parse.
 */
#include "trevanix/cif/parser/parse_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trevanix::cif {
namespace {

using core::Code;

// Records every call of the parser as one line of text.
struct RecordingSink {
  // The sink is handed to the parser by value, so it keeps only a pointer; the list itself belongs
  // to the caller and has to outlive the parse.
  std::vector<std::string>* log;

  void block(std::string_view name) { log->push_back("block " + std::string(name)); }
  void loop_starts(std::span<const TagName> tags) {
    std::string line = "loop";
    for (const auto& t : tags) line += " " + std::string(t.category) + "." + std::string(t.item);
    log->push_back(line);
  }
  // Writes column, category.item, text and start offset, such as "1 l.b=2 @32". The end of the
  // span is not recorded.
  void value(std::uint32_t column, const TagName& tag, const CifToken& token, const core::ByteSpan& span) {
    log->push_back(std::to_string(column) + " " + std::string(tag.category) + "." + std::string(tag.item) + "=" +
                   std::string(token.text) + " @" + std::to_string(span.start.byte_offset));
  }
  void end_row() { log->push_back("row"); }
  void loop_ends() { log->push_back("end loop"); }
};

struct Parsed {
  std::vector<std::string> log;
  core::Findings findings;
  ParseEnd end = ParseEnd::Complete;
};

// The findings are taken only after run has returned, because finish consumes the collector that
// the parser fills.
Parsed parse(std::string_view text) {
  Parsed out;
  Lexer lexer(text);
  ParseState<RecordingSink> state(RecordingSink{&out.log});
  out.end = state.run(lexer);
  out.findings = std::move(state.findings).finish();
  return out;
}

// Keeps order and duplicates, so a comparison also fixes how many findings there are.
std::vector<Code> codes(const core::Findings& f) {
  std::vector<Code> out;
  for (const auto& d : f) out.push_back(d.code);
  return out;
}

// The split is at the first dot, so later dots stay in the item. A tag without a dot serves as
// both category and item, and the leading underscore is dropped in each case.
TEST(SplitTag, CategoryAndItem) {
  EXPECT_EQ(split_tag("_atom_site.Cartn_x"), (TagName{"atom_site", "Cartn_x"}));
  EXPECT_EQ(split_tag("_a.b.c"), (TagName{"a", "b.c"}));
  EXPECT_EQ(split_tag("_plain"), (TagName{"plain", "plain"}));
}

TEST(ParseState, ScalarsAndLoopRows) {
  const auto p = parse("data_b\n_x.y 1\nloop_\n_l.a\n_l.b\n1 2 3 4\n");
  EXPECT_EQ(p.end, ParseEnd::Complete);
  EXPECT_TRUE(p.findings.empty());
  const std::vector<std::string> expected = {
      "block b", "0 x.y=1 @7", "row", "loop l.a l.b", "0 l.a=1 @30", "1 l.b=2 @32", "row",
      "0 l.a=3 @34", "1 l.b=4 @36", "row", "end loop"};
  EXPECT_EQ(p.log, expected);
}

// The pending _a.x must not take the 1 that belongs to _b.y. The finding covers the tag alone,
// bytes 7 to 11 with the end exclusive, and both loop values keep their column.
TEST(ParseState, TagWithoutValueBeforeLoopIsDroppedNotShifted) {
  const auto p = parse("data_d\n_a.x loop_ _b.y 1 2\n");
  ASSERT_EQ(p.findings.size(), 1u);
  const auto& d = p.findings[0];
  EXPECT_EQ(d.text(), "error[TREVANIX-E1105]: an item name was not followed by a value");
  ASSERT_TRUE(d.span.has_value());
  EXPECT_EQ(d.span->start, (core::Position{7, 2, 1}));
  EXPECT_EQ(d.span->end, 11u);
  const std::vector<std::string> expected = {"block d", "loop b.y", "0 b.y=1 @23", "row", "0 b.y=2 @25", "row",
                                             "end loop"};
  EXPECT_EQ(p.log, expected);
}

// The first tag is reported and forgotten, and the 5 goes to _a.y, whose tag starts at byte 12.
TEST(ParseState, TagWithoutValueBeforeAnotherTag) {
  const auto p = parse("data_d\n_a.x _a.y 5\n");
  EXPECT_EQ(codes(p.findings), (std::vector<Code>{Code::E(1105)}));
  EXPECT_EQ(p.findings[0].span->start.byte_offset, 7u);
  const std::vector<std::string> expected = {"block d", "0 a.y=5 @12", "row"};
  EXPECT_EQ(p.log, expected);
}

// A block header, a save frame header and the end of input each close the pending tag, and the
// finding points back to the tag at byte 7, not to what closed it.
TEST(ParseState, TagWithoutValueBeforeHeadersAndAtTheEnd) {
  for (const char* text : {"data_d\n_a.x\ndata_e\n", "data_d\n_a.x\nsave_f\n", "data_d\n_a.x\n"}) {
    const auto p = parse(text);
    ASSERT_EQ(codes(p.findings), (std::vector<Code>{Code::E(1105)})) << text;
    EXPECT_EQ(p.findings[0].effective_message(), "an item name was not followed by a value");
    ASSERT_TRUE(p.findings[0].span.has_value()) << text;
    EXPECT_EQ(p.findings[0].span->start.byte_offset, 7u);
  }
}

// Four values over three tags make one full row and one value left over, hence the context values
// 3 and 1. The span starts at loop_, byte 7, not at the leftover value.
TEST(ParseState, ShortFinalRowAndStrayValues) {
  const auto p = parse("data_d\nloop_\n_l.a\n_l.b\n_l.c\n1 2 3 4\n");
  ASSERT_EQ(codes(p.findings), (std::vector<Code>{Code::E(1103)}));
  EXPECT_EQ(p.findings[0].context_value("items"), "3");
  EXPECT_EQ(p.findings[0].context_value("values in the final row"), "1");
  EXPECT_EQ(p.findings[0].category, "l");
  EXPECT_EQ(p.findings[0].span->start.byte_offset, 7u);

  // A value with neither tag nor loop is reported and ignored.
  const auto stray = parse("data_d\n_a.x 1 2\n");
  // This is the same code as for a tag without a value, so the message below is what tells the two
  // apart. The span is at the second value, byte 14.
  EXPECT_EQ(codes(stray.findings), (std::vector<Code>{Code::E(1105)}));
  EXPECT_EQ(stray.findings[0].span->start.byte_offset, 14u);
  EXPECT_EQ(stray.findings[0].effective_message(), "value outside any category");
}

// A block with an empty name is opened, so the sink has a block before anything else, and the real
// header then starts a second one.
TEST(ParseState, ValueBeforeHeaderMakesAnUnnamedBlock) {
  const auto p = parse("1\ndata_x\n");
  EXPECT_EQ(p.end, ParseEnd::Complete);
  // Both at the value: the missing header, and the value without a tag.
  EXPECT_EQ(codes(p.findings), (std::vector<Code>{Code::E(1105), Code::E(1106)}));
  EXPECT_EQ(p.findings[1].span->start.byte_offset, 0u);
  EXPECT_EQ(p.log.front(), "block ");
  EXPECT_EQ(p.log.back(), "block x");

  // With only a comment there is no token to point at, so the finding has no span and no block is
  // opened.
  const auto empty = parse("# only\n");
  EXPECT_EQ(empty.end, ParseEnd::NoBlock);
  EXPECT_EQ(codes(empty.findings), (std::vector<Code>{Code::E(1106)}));
  EXPECT_FALSE(empty.findings[0].span.has_value());
}

// The quote is not closed on its line. Parsing stops there: _c.d never reaches the sink, and the
// waiting _a.b does not add an E1105 of its own.
TEST(ParseState, LexicalErrorStops) {
  const auto p = parse("data_x\n_a.b \"open\n_c.d 1\n");
  EXPECT_EQ(p.end, ParseEnd::Lexical);
  EXPECT_EQ(codes(p.findings), (std::vector<Code>{Code::E(1101)}));
  EXPECT_EQ(p.log, (std::vector<std::string>{"block x"}));
}

}  // namespace
}  // namespace trevanix::cif
