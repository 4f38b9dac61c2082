// Atom lines parsed ahead, side by side, are handed out as the reader would
// parse them itself, whatever the window and piece sizes cut through. The
// lookahead is told to wait for the pool, so that every line comes from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pdb/atom_lookahead.hpp"
#include "pdb/test_support.hpp"
#include "trevanix/pdb/pdb/lines.hpp"

namespace trevanix::pdb {
namespace {

using Sizes = AtomLookahead::Sizes;

// Asks for every atom line of `text` in order; each must come parsed as
// parse_atom parses it. Returns how many atom lines there were.
std::size_t expect_as_parsed_in_order(std::string_view text, core::Format dialect, Sizes sizes,
                                      const std::string& label) {
  AtomLookahead ahead(text, dialect, true, sizes);
  std::size_t atoms = 0;
  Lines lines(text);
  while (auto item = lines.next()) {
    const Line& line = std::get<Line>(*item);
    const std::string_view name = record_name(line.text);
    if (name != "ATOM" && name != "HETATM") continue;
    ++atoms;
    AtomLookahead::Extent extent;
    const ParsedAtom* parsed = ahead.at(line.byte_offset, &extent);
    if (parsed == nullptr) {
      ADD_FAILURE() << label << ": no record for the line at " << line.byte_offset;
      continue;
    }
    EXPECT_TRUE(*parsed == parse_atom(line.text, dialect, true))
        << label << ": line at " << line.byte_offset << " parsed otherwise: " << line.text;
    // The extent is the line as Lines cut it.
    EXPECT_EQ(extent.text_length, line.text.size()) << label << ": " << line.text;
    EXPECT_EQ(extent.advance, std::min(lines.offset(), text.size()) - line.byte_offset)
        << label << ": " << line.text;
    EXPECT_EQ(extent.het, name == "HETATM") << label << ": " << line.text;
  }
  return atoms;
}

const std::vector<Sizes> kSizes = {
    {64, 16, true},            // a window and a piece a line or less
    {1000, 100, true},         // pieces of a line or two, windows of a dozen
    {4096, 4096, true},        // one piece per window
    {1 << 20, 1 << 16, true},  // every test file in one window
};

TEST(AtomLookahead, EveryPdbFamilyTestFileComesAsParsedInOrder) {
  const std::vector<std::pair<std::string, core::Format>> files = {
      {"1aki.pdb", core::Format::Pdb},      {"1l2y.pdb", core::Format::Pdb},
      {"2axd.pdb", core::Format::Pdb},      {"2d0f.pdb", core::Format::Pdb},
      {"3o5r.pdb", core::Format::Pdb},      {"5ugo.pdb", core::Format::Pdb},
      {"edge_hetatm.pdb", core::Format::Pdb}, {"adk_open.pqr", core::Format::Pqr},
      {"pdbqt_inputpdbqt.pdbqt", core::Format::Pdbqt}};
  for (const auto& [name, dialect] : files) {
    const auto text = test::read_file(test::testdata(name));
    if (!text) GTEST_SKIP() << "test data missing: " << name;
    for (const Sizes& sizes : kSizes) {
      const std::string label = name + " window " + std::to_string(sizes.window_bytes);
      EXPECT_GT(expect_as_parsed_in_order(*text, dialect, sizes, label), 0u) << label;
    }
  }
}

TEST(AtomLookahead, LineEndsAndLongStretchesWithoutAtomsComeAsParsed) {
  const std::string atom =
      "ATOM      1  N   LYS A   1       3.287  10.092  10.329  1.00  5.89           N";
  const std::string het =
      "HETATM    2  O   HOH A 130      -1.000   2.500   3.250  0.50 12.00           O";
  std::string remarks;
  for (int i = 0; i < 200; ++i) remarks += "REMARK   3 a stretch of text without atoms\n";
  struct Case {
    const char* label;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"carriage returns before the line feeds", atom + "\r\n" + het + "\r\r\n" + atom + "\r\n"},
      {"no final line feed", atom + "\n" + het},
      {"a stretch longer than a window between atoms", atom + "\n" + remarks + het + "\n"},
      {"atoms after a stretch at the start", remarks + atom + "\n" + het + "\n"},
      {"record names alone and blank lines", "ATOM\nHETATM\n\n\r\n" + atom + "\n\n"},
      {"short and unreadable atom lines", "ATOM  12\n" + atom.substr(0, 40) + "\n" +
                                               "ATOM      3  CA  GLY A   x     abc\n" + atom},
      {"characters beyond ASCII in the fields",
       "ATOM      4  C\xC3\xA9  GLY A   2       1.000   2.000   3.000  1.00  0.00           C\n" +
           het + "\n"},
  };
  for (const Case& c : cases) {
    for (const Sizes& sizes : kSizes) {
      const std::string label =
          std::string(c.label) + " window " + std::to_string(sizes.window_bytes);
      EXPECT_GT(expect_as_parsed_in_order(c.text, core::Format::Pdb, sizes, label), 0u) << label;
    }
  }
}

TEST(AtomLookahead, ALineItHoldsNoRecordOfGetsNoneAndTheOrderGoesOn) {
  const std::string atom =
      "ATOM      1  N   LYS A   1       3.287  10.092  10.329  1.00  5.89           N\n";
  const std::string text = atom + "TER\n" + atom;
  AtomLookahead ahead(text, core::Format::Pdb, true, Sizes{64, 16, true});
  const ParsedAtom* first = ahead.at(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->serial, 1u);
  // The TER line is no atom line: asking for it gives nothing and takes
  // nothing from the atom lines after it.
  EXPECT_EQ(ahead.at(atom.size()), nullptr);
  const ParsedAtom* second = ahead.at(atom.size() + 4);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(*second == parse_atom(std::string_view(atom).substr(0, atom.size() - 1),
                                    core::Format::Pdb, true));
  // Past the last atom line there is nothing left to hand out.
  EXPECT_EQ(ahead.at(text.size() - 1), nullptr);
}

TEST(AtomLookahead, LinesTooLongForARecordAreLeftToTheReader) {
  // A record places the line's texts within 255 bytes: a longer atom line
  // gets none, and the lines after it still come parsed.
  const std::string atom =
      "ATOM      1  N   LYS A   1       3.287  10.092  10.329  1.00  5.89           N";
  const std::string pad(255 - atom.size(), ' ');
  for (const Sizes& sizes : kSizes) {
    for (const std::string& eol : {std::string("\n"), std::string("\r\n")}) {
      const std::string longest = atom + pad;         // 255 bytes: a record
      const std::string too_long = atom + pad + " ";  // 256 bytes: none
      const std::string text = longest + eol + too_long + eol + atom + eol;
      AtomLookahead ahead(text, core::Format::Pdb, true, sizes);
      const std::string label = "window " + std::to_string(sizes.window_bytes);
      const ParsedAtom* first = ahead.at(0);
      ASSERT_NE(first, nullptr) << label;
      EXPECT_TRUE(*first == parse_atom(longest, core::Format::Pdb, true)) << label;
      const std::size_t second_at = longest.size() + eol.size();
      EXPECT_EQ(ahead.at(second_at), nullptr) << label;
      AtomLookahead::Extent extent;
      const ParsedAtom* third = ahead.at(second_at + too_long.size() + eol.size(), &extent);
      ASSERT_NE(third, nullptr) << label;
      EXPECT_TRUE(*third == parse_atom(atom, core::Format::Pdb, true)) << label;
      EXPECT_EQ(extent.text_length, atom.size()) << label;
      EXPECT_EQ(extent.advance, atom.size() + eol.size()) << label;
    }
  }
}

TEST(AtomLookahead, WithoutWaitingEveryRecordHandedOutIsTheLinesOwn) {
  // The reader parses what the pool has not finished; whatever the pool did
  // finish must be the line's own record.
  const auto text = test::read_file(test::testdata("1aki.pdb"));
  if (!text) GTEST_SKIP() << "test data missing: 1aki.pdb";
  std::string tiled;
  for (int i = 0; i < 20; ++i) tiled += *text;
  AtomLookahead ahead(tiled, core::Format::Pdb, true, Sizes{1 << 14, 1 << 11, false});
  std::size_t atoms = 0;
  Lines lines(tiled);
  while (auto item = lines.next()) {
    const Line& line = std::get<Line>(*item);
    const std::string_view name = record_name(line.text);
    if (name != "ATOM" && name != "HETATM") continue;
    ++atoms;
    if (const ParsedAtom* parsed = ahead.at(line.byte_offset)) {
      EXPECT_TRUE(*parsed == parse_atom(line.text, core::Format::Pdb, true)) << line.text;
    }
  }
  EXPECT_EQ(atoms, 20u * 1079u);
}

}  // namespace
}  // namespace trevanix::pdb
