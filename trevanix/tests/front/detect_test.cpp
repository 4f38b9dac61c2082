/*
 * Tests how a format is chosen from content and file name, and how read_buffer acts on that
 * choice. One test pins the edges of the detection windows with a table, and another checks that a
 * prefix which settles detection gives the same answer as the whole input. The ReadBuffer tests
 * then follow the choice into a reader, using error codes or a direct call to that reader to show
 * which stage produced the result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/front/detect.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/pdb/pdb/read.hpp"

namespace trevanix {
namespace {

using core::Format;
using testing::context;
using testing::texts;

// The span borrows the string's storage, so the string must outlive it.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string lines(int count, std::string_view line, std::string_view ending = "\n") {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::string(line) + std::string(ending);
  return out;
}

// A MessagePack map marker, then `key` starting at `offset`, and `other` at 1.
std::string map_with(std::string_view key, std::size_t offset, std::string_view other = "") {
  // The marker takes byte 0 and resize pads with blanks, so key starts exactly at index offset.
  // With offset 511, bytes 1 to 510 hold other and the padding; other must fit in offset - 1
  // bytes, or resize would cut it short.
  std::string out(1, static_cast<char>(0x81));
  out += other;
  out.resize(offset, ' ');
  out += key;
  return out;
}

// Columns 71 to 76 hold a number; `tail` starts at column 77.
std::string atom_line_76(std::string_view tail) {
  std::string line = "ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00  0.00    ";
  // Fixing the length at 70 makes the six bytes of the number end in column 76, whatever the
  // length of the literal.
  line.resize(70, ' ');
  line += " 0.123";
  return line + std::string(tail);
}

// The N is in column 78, as in atom_line_76(" N"), but columns 71 to 76 are blank here. That
// difference makes this line PDB and the other PDBQT.
const std::string kPdbLine = "ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00  0.00           N\n";

TEST(DetectContent, WindowsAndOrder) {
  struct Case {
    std::string name;
    std::string input;
    // Without a value no name is given. A name can refine PDB content to PDBQT or PQR and decides
    // when the content matches nothing, but PDB content named .cif stays PDB.
    std::optional<std::string_view> file;
    std::optional<Format> expected;
  };
  const std::vector<Case> cases = {
      {"data on line 9", lines(8, "junk") + "data_x\n", std::nullopt, std::nullopt},
      {"data on line 8 with CR LF", lines(7, "junk", "\r\n") + "data_x\r\n", std::nullopt, Format::Mmcif},
      {"data on line 8 without final LF", lines(7, "junk") + "data_x", std::nullopt, Format::Mmcif},
      {"leading blank defeats data_", " data_x\n", std::nullopt, std::nullopt},
      {"byte-order mark defeats data_", "\xEF\xBB\xBF" "data_x\n", std::nullopt, std::nullopt},
      {"uppercase DATA_", "DATA_x\n", std::nullopt, std::nullopt},
      {"PDBML at 2047", std::string(2047, ' ') + "PDBx:datablock", std::nullopt, Format::Pdbml},
      {"PDBML at 2048", std::string(2048, ' ') + "PDBx:datablock", std::nullopt, std::nullopt},
      {"dataBlocks at 511", map_with("dataBlocks", 511), std::nullopt, Format::BinaryCif},
      {"dataBlocks at 511 beats mmtfVersion", map_with("dataBlocks", 511, "mmtfVersion"), std::nullopt,
       Format::BinaryCif},
      {"dataBlocks at 512, mmtfVersion tried", map_with("dataBlocks", 512, "mmtfVersion"), std::nullopt,
       Format::Mmtf},
      {"dataBlocks at 512 alone", map_with("dataBlocks", 512), std::nullopt, std::nullopt},
      {"mmtfVersion at 511", map_with("mmtfVersion", 511), std::nullopt, Format::Mmtf},
      {"array marker skips both", "\x90" "dataBlocks mmtfVersion", std::nullopt, std::nullopt},
      {"map16 marker", "\xDE" "dataBlocks", std::nullopt, Format::BinaryCif},
      {"ROOT", "REMARK\nROOT\n", std::nullopt, Format::Pdbqt},
      {"ROOT with CR", "ROOT\r\n", std::nullopt, Format::Pdbqt},
      {"ROOTS is no marker", "ROOTS\n", std::nullopt, std::nullopt},
      {"ENDROOT", "ENDROOT\n", std::nullopt, Format::Pdbqt},
      {"TORSDOF", "TORSDOF 3\n", std::nullopt, Format::Pdbqt},
      {"ROOT on line 65", lines(64, "REMARK") + "ROOT\n", std::nullopt, std::nullopt},
      {"atom line of 76 bytes", atom_line_76("") + "\n", std::nullopt, Format::Pdb},
      {"atom line with type in column 78", atom_line_76(" N") + "\n", std::nullopt, Format::Pdbqt},
      {"atom line, blank type", atom_line_76("   ") + "\n", std::nullopt, Format::Pdb},
      {"plain PDB atom line", kPdbLine, std::nullopt, Format::Pdb},
      {"data_ line beats PDBQT markers", "ROOT\ndata_x\n", std::nullopt, Format::Mmcif},
      {"PDB as .pdbqt", kPdbLine, "x.pdbqt", Format::Pdbqt},
      {"PDB as .pqr.gz", kPdbLine, "x.pqr.gz", Format::Pqr},
      {"PDB as .cif", kPdbLine, "x.cif", Format::Pdb},
      {"unknown content named .mmtf", "hello", "x.mmtf", Format::Mmtf},
      {"unknown content, unknown name", "hello", "x.txt", std::nullopt},
      {"empty as .pdb", "", "x.pdb", Format::Pdb},
      {"empty without name", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_format(bytes(c.input), c.file), c.expected) << c.name;
  }
}

// A head that settles detection chooses what the whole input chooses;
// the inputs put the deciding line or key at the edge of each window.
TEST(DetectContent, AHeadThatSettlesChoosesAsTheWholeInput) {
  // The 300 extra lines give every input enough data after its deciding part for some head to
  // settle.
  const std::string tail = lines(300, "REMARK   1 MORE");
  const std::vector<std::string> inputs = {
      lines(63, "junk") + "ROOT\n" + tail,
      lines(64, "junk") + "ROOT\n" + tail,
      lines(63, "junk") + kPdbLine + tail,
      lines(64, "junk") + kPdbLine + tail,
      lines(7, "junk") + "data_x\n" + tail,
      std::string(2047, ' ') + "PDBx:datablock\n" + tail,
      std::string(2048, ' ') + "PDBx:datablock\n" + tail,
      map_with("mmtfVersion", 511) + "\n" + tail,
      std::string(5000, 'x') + "\n" + tail,
  };
  for (const std::string& input : inputs) {
    for (const std::optional<std::string_view> name :
         {std::optional<std::string_view>(), std::optional<std::string_view>("x.pqr")}) {
      const auto whole = detect_format(bytes(input), name);
      std::size_t settled = 0;
      // Every prefix length is tried, from empty to the whole input, so an error of one byte at a
      // window edge shows up. Heads that do not settle are skipped, since more data may still
      // change their answer.
      for (std::size_t h = 0; h <= input.size(); ++h) {
        const auto head = bytes(input).first(h);
        if (!head_settles_format(head)) continue;
        ++settled;
        EXPECT_EQ(detect_format(head, name), whole) << input.substr(0, 40) << " head " << h;
      }
      // Heads long enough settle; none shorter than 64 lines does.
      EXPECT_GT(settled, 0u) << input.substr(0, 40);
      // This head stops just before the newline that precedes the tail. Neither size nor line
      // count is enough alone: 5000 bytes on one line do not settle, nor do 64 full lines plus
      // ROOT, which come to only 324 bytes.
      EXPECT_FALSE(head_settles_format(bytes(input).first(input.find(tail) - 1)))
          << input.substr(0, 40);
    }
  }
}

// Empty content matches nothing and .txt names no format, so both steps fail. The single
// diagnostic lists the steps in the order tried and shows "(none)" for an absent name.
TEST(ReadBuffer, UndeterminedFormatIsOneE1001) {
  for (const auto& [name, shown] : std::vector<std::pair<std::optional<std::string_view>, std::string>>{
           {std::nullopt, "(none)"}, {"notes.txt", "notes.txt"}}) {
    auto read = read_buffer(std::string_view(""), name, core::ReadOptions{});
    ASSERT_FALSE(read.ok());
    ASSERT_EQ(read.error().size(), 1U);
    const core::Diagnostic& d = read.error()[0];
    EXPECT_EQ(d.code, core::Code::E(1001));
    EXPECT_EQ(d.context.size(), 2U);
    EXPECT_EQ(d.context[0].label, "tried");
    EXPECT_EQ(d.context[0].value, "content, then file name");
    EXPECT_EQ(d.context[1].label, "name");
    EXPECT_EQ(d.context[1].value, shown);
  }
}

// With no content to go by, the .pdb name selects the reader. The direct call supplies the
// expected outcome, so the test holds whether that reader accepts empty input or rejects it.
TEST(ReadBuffer, EmptyPdbNameGoesToThePdbReader) {
  const core::ReadOptions options;
  auto read = read_buffer(std::string_view(""), "x.pdb", options);
  auto direct = pdb::read_as(std::string_view(""), options, Format::Pdb);
  ASSERT_EQ(read.ok(), direct.ok());
  if (!read.ok()) {
    EXPECT_EQ(texts(read.error()), texts(direct.error()));
    // The reader's own finding, not the front door's E1001 naming the file.
    EXPECT_EQ(read.error()[0].context, direct.error()[0].context);
  } else {
    EXPECT_EQ(texts(read->findings), texts(direct->findings));
  }
}

TEST(ReadBuffer, ContentDecidesTheReader) {
  // mmCIF by its eighth line: the mmCIF reader's own verdict on an empty block.
  auto cif = read_buffer(lines(7, "#", "\r\n") + "data_x\r\n", std::nullopt, core::ReadOptions{});
  // The code tells how far the read got: E2001 comes from the mmCIF reader, while E1001 means that
  // no reader was chosen.
  ASSERT_FALSE(cif.ok());
  EXPECT_EQ(cif.error()[0].code, core::Code::E(2001)) << texts(cif.error());
  EXPECT_EQ(cif.error()[0].effective_message(), "the block contains no coordinates");

  // One more line before data_ puts it outside the window, and there is no file name to fall back
  // on.
  auto ninth = read_buffer(lines(8, "#") + "data_x\n", std::nullopt, core::ReadOptions{});
  ASSERT_FALSE(ninth.ok());
  EXPECT_EQ(ninth.error()[0].code, core::Code::E(1001));

  // The marker at byte 2047 is enough to select the PDBML reader, which then fails to decode the
  // text as XML. The decoder's own wording is left open; it only has to be present and not empty.
  auto pdbml = read_buffer(std::string(2047, ' ') + "PDBx:datablock", std::nullopt, core::ReadOptions{});
  ASSERT_FALSE(pdbml.ok());
  ASSERT_EQ(pdbml.error().size(), 1U);
  EXPECT_EQ(pdbml.error()[0].code, core::Code::E(1102));
  EXPECT_EQ(pdbml.error()[0].effective_message(), "PDBML/XML could not be decoded");
  EXPECT_NE(context(pdbml.error()[0], "decoder"), "<absent>");
  EXPECT_FALSE(context(pdbml.error()[0], "decoder").empty());

  // One byte further on, the marker is no longer seen and the read ends at detection.
  auto late = read_buffer(std::string(2048, ' ') + "PDBx:datablock", std::nullopt, core::ReadOptions{});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error()[0].code, core::Code::E(1001));
}

// A format set in the options overrides both the content and the .cif name. The mmCIF text goes to
// the BinaryCIF reader, and that reader's failure is final: the findings equal those of the direct
// call, with no second try by detection.
TEST(ReadBuffer, ExplicitFormatWinsWithoutFallback) {
  const std::string cif = testing::atom_site_cif(3, true);
  core::ReadOptions options;
  options.format = Format::BinaryCif;
  auto read = read_buffer(cif, "x.cif", options);
  auto direct = bcif::read_with_metadata(bytes(cif), options, keep_non_model_extension_category);
  ASSERT_FALSE(read.ok());
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(texts(read.error()), texts(direct.error()));

  // The same text read as detected is a good structure.
  auto detected = read_buffer(cif, std::nullopt, core::ReadOptions{});
  // Success here shows that the failure above came from the forced format and not from the text.
  ASSERT_TRUE(detected.ok()) << texts(detected.error());
  EXPECT_EQ(detected->structure.atom_count(), 3U);
}

}  // namespace
}  // namespace trevanix
