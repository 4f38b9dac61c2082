// The reader entry: text checks, line endings, dispatch, the empty read.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace trevanix::pdb::test {
namespace {

// The atoms share one residue and differ in serial, name and x, so a swapped or dropped line is
// visible.
std::string two_atoms() {
  AtomLine a;
  AtomLine b;
  b.serial = 2;
  b.name = " CB ";
  b.x = "4.500";
  return a.text() + b.text();
}

TEST(PdbEntry, NoCoordinatesFailsAtEveryStrictness) {
  // The cases are no text, blank lines only, records without atoms, and an atom line whose
  // lower-case record name does not count as ATOM.
  const std::string inputs[] = {
      "",
      "\n\n   \n",
      "HEADER    HYDROLASE                               19-MAY-97   1AKI\n"
      "REMARK   2 RESOLUTION. 1.50 ANGSTROMS.\nEND\n",
      "atom      1  CA  ALA A   1       1.000   2.000   3.000  1.00 10.00           C\n",
  };
  for (const auto& input : inputs) {
    for (std::uint8_t strictness : {0, 1, 2}) {
      const auto r = read_text(input, options(strictness));
      ASSERT_FALSE(r.ok()) << input;
      const auto hits = with_code(r, core::Code::E(1001));
      ASSERT_EQ(hits.size(), 1u) << input;
      EXPECT_EQ(hits[0]->effective_message(), "the file contains no coordinate records");
      // The finding is about the whole input, so it points at no line.
      EXPECT_FALSE(hits[0]->span);
    }
  }
}

TEST(PdbEntry, InvalidUtf8FailsWithOneFinding) {
  // The bytes FF and FE never occur in UTF-8. They follow two good atom lines, so the read must
  // fail even though usable coordinates come first, and at strictness 2 as well.
  const std::string input = two_atoms() + "REMARK \xFF\xFE\n";
  const auto r = read_text(input, options(2));
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 1u);
  EXPECT_EQ(r.error()[0].code, core::Code::E(1201));
  EXPECT_EQ(r.error()[0].effective_message(), "input is not valid text");
  EXPECT_FALSE(r.error()[0].span);
  EXPECT_TRUE(r.error()[0].context.empty());
}

TEST(PdbEntry, LineEndingsReadTheSame) {
  // The first 14 characters and 48 blanks put the identifier in columns 63 to 66.
  const std::string lf = "HEADER    TEST" + std::string(48, ' ') + "9XYZ\n" + two_atoms() +
                         "CONECT    1    2\n";
  auto replace_all = [](std::string s, std::string_view to) {
    std::string out;
    for (char c : s) {
      if (c == '\n') out += to;
      else out += c;
    }
    return out;
  };
  const auto base = read_text(lf);
  ASSERT_TRUE(base.ok()) << describe(findings_of(base));
  for (const std::string& input : {replace_all(lf, "\r\n"), replace_all(lf, "\r\r\n")}) {
    const auto r = read_text(input);
    ASSERT_TRUE(r.ok()) << describe(findings_of(r));
    const auto& a = base.value().structure;
    const auto& b = r.value().structure;
    EXPECT_EQ(b.atom_count(), a.atom_count());
    EXPECT_EQ(b->entry, a->entry);
    // The CONECT line stops right after its second serial, so a carriage return left on the line
    // would directly follow that number.
    EXPECT_EQ(b->bonds.size(), 1u);
    for (std::uint32_t i = 0; i < a.atom_count(); ++i) {
      EXPECT_EQ(core::AtomRef(b, i).position(), core::AtomRef(a, i).position());
      EXPECT_EQ(core::AtomRef(b, i).name(), core::AtomRef(a, i).name());
    }
    EXPECT_EQ(findings_of(r).size(), findings_of(base).size());
  }
}

TEST(PdbEntry, RecordNamesAreTrimmedAndCaseSensitive) {
  AtomLine a;
  // Swapping the six characters "ATOM  " for "  ATOM" keeps the line length, so the other fields
  // stay in their columns. The lower-case line is skipped, which leaves one atom.
  std::string indented = a.text();
  // Two leading blanks shift the record name but it still dispatches.
  indented = "  ATOM" + indented.substr(6);
  AtomLine lower;
  lower.serial = 2;
  std::string lowered = lower.text();
  lowered.replace(0, 4, "atom");
  const auto r = read_text(indented + lowered);
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  EXPECT_EQ(r.value().structure.atom_count(), 1u);
}

TEST(PdbEntry, FindingsAreSortedAndPositioned) {
  AtomLine a;
  a.element = "  ";
  AtomLine b;
  b.serial = 2;
  b.x = "";
  const auto r = read_text(a.text() + b.text(), options(2));
  ASSERT_TRUE(r.ok());
  const auto& f = r.value().findings;
  ASSERT_EQ(f.size(), 2u);
  // The worse finding first, whatever the line order.
  EXPECT_EQ(f[0].code, core::Code::E(1202));
  ASSERT_TRUE(f[0].span);
  EXPECT_EQ(f[0].span->start.line, 2u);
  // Offsets count from 0 while lines and columns count from 1. The first line is 78 characters and
  // a line feed, so the second starts at byte 79; the span ends at that same offset.
  EXPECT_EQ(f[0].span->start.byte_offset, a.text().size());
  EXPECT_EQ(f[0].span->start.column, 1u);
  EXPECT_EQ(f[0].span->end, a.text().size());
  EXPECT_EQ(f[1].code, core::Code::W(3203));
  EXPECT_EQ(f[1].span->start.line, 1u);
}

}  // namespace
}  // namespace trevanix::pdb::test
