// One finding: severity from the catalogue, builders, text form, order key.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::core {
namespace {

// The text is a level word, the bracketed code and one message. The level follows the severity and
// not the code letter, so E2003 prints as a warning. The message is the one set on the finding if
// there is one, otherwise the catalogue's, otherwise a fixed phrase for unregistered codes.
TEST(Diagnostic, TextForms) {
  const struct {
    Diagnostic finding;
    const char* text;
  } cases[] = {
      {Diagnostic(Code::E(1401)),
       "error[TREVANIX-E1401]: declared length disagrees with the encoded payload"},
      {Diagnostic(Code::E(42)), "error[TREVANIX-E0042]: unregistered diagnostic code"},
      {Diagnostic(Code::E(42)).with_message("abc"), "error[TREVANIX-E0042]: abc"},
      {Diagnostic(Code::W(1901)), "note[TREVANIX-W1901]: further findings were suppressed"},
      {Diagnostic(Code::W(3202)),
       "warning[TREVANIX-W3202]: observed atoms are inconsistent with the component definition; "
       "file connectivity was used"},
      {Diagnostic(Code::E(2003)),
       "warning[TREVANIX-E2003]: value outside the declared enumeration"},
      {Diagnostic(Code::E(3001)),
       "error[TREVANIX-E3001]: column length disagrees with the chunk length"},
      {Diagnostic(Code::W(1001)),
       "warning[TREVANIX-W1001]: trailing content after the final block"},
      // Row, span, category, field and context are not part of the text form.
      {Diagnostic(Code::E(1901))
           .with_context("limit", 10)
           .with_context("value", 11)
           .with_row(3)
           .with_category("atom_site")
           .with_field("id")
           .at(ByteSpan{Position{5, 1, 6}, 9}),
       "error[TREVANIX-E1901]: resource limit exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.finding.text(), c.text);
}

// The line form is the text form plus the context in parentheses. Without context the parentheses
// are left out, an empty value still shows its label, and a row number is not printed.
TEST(Diagnostic, LineAddsTheContextInOrder) {
  const struct {
    Diagnostic finding;
    const char* line;
  } cases[] = {
      {Diagnostic(Code::E(4002)),
       "error[TREVANIX-E4002]: selection value is incompatible with its column"},
      {Diagnostic(Code::E(4001))
           .with_message("selection expression expected")
           .with_context("offset", 0),
       "error[TREVANIX-E4001]: selection expression expected (offset: 0)"},
      {Diagnostic(Code::E(1901)).with_context("limit", 10).with_context("value", "").with_row(3),
       "error[TREVANIX-E1901]: resource limit exceeded (limit: 10, value: )"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.finding.line(), c.line);
}

// Five severities collapse into three words: Info is a note, Loose and Strict are warnings,
// Invalidating and Breaking are errors. A code without a catalogue row counts as Breaking in
// either class, so an unknown warning code still reports as an error.
TEST(Diagnostic, SeverityAndLevelWord) {
  const struct {
    Code code;
    Severity severity;
    const char* level;
  } cases[] = {
      {Code::W(1901), Severity::Info, "note"},
      {Code::W(1001), Severity::Loose, "warning"},
      {Code::W(3202), Severity::Strict, "warning"},
      {Code::E(2003), Severity::Strict, "warning"},
      {Code::E(3001), Severity::Invalidating, "error"},
      {Code::E(1401), Severity::Breaking, "error"},
      {Code::E(42), Severity::Breaking, "error"},  // unregistered
      {Code::W(9999), Severity::Breaking, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.text());
    const Diagnostic d(c.code);
    EXPECT_EQ(d.severity, c.severity);
    EXPECT_EQ(level_word(d.severity), c.level);
  }
}

TEST(Diagnostic, NewFindingIsBare) {
  const Diagnostic d(Code::E(1104));
  EXPECT_EQ(d.code, Code::E(1104));
  EXPECT_FALSE(d.row_present);
  // Row 0 can be a real row, so row_present is what tells an unset row from the first one.
  EXPECT_EQ(d.row, 0u);
  EXPECT_FALSE(d.message.has_value());
  EXPECT_FALSE(d.span.has_value());
  EXPECT_FALSE(d.category.has_value());
  EXPECT_FALSE(d.field.has_value());
  EXPECT_TRUE(d.context.empty());
  // The message field stays empty, and the catalogue text is looked up when the effective message
  // is asked for.
  EXPECT_EQ(d.effective_message(), "duplicate tag within a category");
}

TEST(Diagnostic, BuildersReplaceOrAppend) {
  Diagnostic d(Code::E(1202));
  // Long enough to live outside the small-string buffer.
  const std::string long_value(40, 'v');
  std::string owned = long_value;
  // Gives the string far more capacity than its 40 characters, so that the capacity check below
  // can tell whether the surplus was dropped.
  owned.reserve(200);
  // Each builder changes d itself and can be chained, so the result of the chain is not needed.
  // Message, span, row, category and field hold one value and are replaced; context items are
  // appended.
  d.with_message("first")
      .with_message("second")
      .with_context("value", "x")
      .with_context("value", std::move(owned))
      .with_context("count", std::uint64_t{18446744073709551615ULL})
      .with_context("delta", -3)
      .at(ByteSpan{Position{1, 1, 2}, 3})
      .at(ByteSpan{Position{40, 2, 7}, 44})
      .with_row(17)
      .with_category("atom_site")
      .with_category("struct_conn")
      .with_field("a")
      .with_field("b");
  EXPECT_EQ(d.message, "second");
  EXPECT_EQ(d.text(), "error[TREVANIX-E1202]: second");
  ASSERT_EQ(d.context.size(), 4u);
  // Repeated labels are all kept, in call order; lookup gives the first.
  EXPECT_EQ(d.context[0], (ContextItem{"value", "x"}));
  EXPECT_EQ(d.context[1], (ContextItem{"value", long_value}));
  // Capacity can equal size only because 40 characters do not fit the small-string buffer; a short
  // string would report the buffer's fixed capacity.
  EXPECT_EQ(d.context[1].value.capacity(), d.context[1].value.size());
  // This is the largest 64-bit unsigned value; a conversion through a signed type would print -1.
  EXPECT_EQ(d.context[2].value, "18446744073709551615");
  EXPECT_EQ(d.context[3].value, "-3");
  EXPECT_EQ(d.context_value("value"), "x");
  EXPECT_EQ(d.context_value("missing"), std::nullopt);
  EXPECT_EQ(d.span, (ByteSpan{Position{40, 2, 7}, 44}));
  EXPECT_TRUE(d.row_present);
  EXPECT_EQ(d.row, 17u);
  EXPECT_EQ(d.category, "struct_conn");
  EXPECT_EQ(d.field, "b");
  // Builders never change code or severity.
  EXPECT_EQ(d.code, Code::E(1202));
  EXPECT_EQ(d.severity, Severity::Invalidating);
}

TEST(Diagnostic, OrderKey) {
  const Diagnostic placed = Diagnostic(Code::E(1202)).at(ByteSpan{Position{500, 3, 1}, 501});
  const Diagnostic unplaced(Code::E(1202));
  const Diagnostic breaking(Code::E(1401));
  // The key uses the start offset, 500, and not the end of the span.
  EXPECT_EQ(std::get<1>(placed.order_key()), 500u);
  // A finding without a span takes the largest offset, which places it after the located findings
  // of the same severity.
  EXPECT_EQ(std::get<1>(unplaced.order_key()), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(std::get<2>(placed.order_key()), Code::E(1202));
  // Worse severities come first.
  EXPECT_LT(breaking.order_key(), placed.order_key());
  // Both have the same code and severity, so only the offset decides, 500 against the maximum.
  EXPECT_LT(placed.order_key(), unplaced.order_key());
}

TEST(Diagnostic, DebugTextListsEveryField) {
  const struct {
    Diagnostic finding;
    const char* text;
  } cases[] = {
      {Diagnostic(Code::E(3009)),
       "Diagnostic { code: TREVANIX-E3009, severity: Strict, row_present: false, row: 0, "
       "message: None, span: None, category: None, field: None, context: [] }"},
      {Diagnostic(Code::W(1901))
           .with_row(7)
           .with_message("say \"hi\"\n")
           .at(ByteSpan{Position{5, 2, 3}, 9})
           .with_category("atom_site")
           .with_field("x\\y")
           .with_context("atom", 3)
           .with_context("tab", "\t"),
       "Diagnostic { code: TREVANIX-W1901, severity: Info, row_present: true, row: 7, "
       "message: Some(\"say \\\"hi\\\"\\n\"), span: Some(ByteSpan { start: Position { "
       "byte_offset: 5, line: 2, column: 3 }, end: 9 }), category: Some(\"atom_site\"), "
       "field: Some(\"x\\\\y\"), context: [(\"atom\", \"3\"), (\"tab\", \"\\u{9}\")] }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.finding.debug_text(), c.text);
}

}  // namespace
}  // namespace trevanix::core
