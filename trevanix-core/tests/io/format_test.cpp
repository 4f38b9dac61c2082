/*
 * Checks three things: how a file name is mapped to a format, how a format is mapped back to its
 * name, and how PDB text is recognised from its leading lines. Table-driven cases pair an input
 * with its expected result and print the input on failure. The last test runs the recogniser on
 * files from the test data directory, loaded whole by read_file.
 */
#include "trevanix/core/io/format.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace trevanix::core {
namespace {

// Case is ignored and one compression suffix is removed before the extension is looked up:
// "1ABC.CIF.GZ" loses ".GZ" and matches on "CIF", while "x.cif.gz.gz" still ends in "gz"
// afterwards and is Unknown. A bare "pdb" without a dot counts as an extension.
TEST(FormatFromName, ExtensionsAndOneCompressionSuffix) {
  const struct {
    const char* name;
    Format expected;
  } cases[] = {
      {"1ABC.CIF.GZ", Format::Mmcif},
      {"model.ent.bz2", Format::Pdb},
      {"1gbt.bcif.gz", Format::BinaryCif},
      {"x.pdbqt", Format::Pdbqt},
      {"x.mmcif.zst", Format::Mmcif},
      {"a.b.PDBML.xz", Format::Pdbml},
      {"1GBT.xml", Format::Pdbml},
      {"x.mmtf", Format::Mmtf},
      {"adk_open.pqr", Format::Pqr},
      {"pdb", Format::Pdb},
      {"x.cif.gz.gz", Format::Unknown},
      {"file.gz", Format::Unknown},
      {"gz", Format::Unknown},
      {".gz", Format::Unknown},
      {"x.pdb.zip", Format::Unknown},
      {"name.", Format::Unknown},
      {"", Format::Unknown},
      {"x.cifx", Format::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format::from_name(c.name), c.expected) << c.name;
  }
}

TEST(FormatName, EachFormatAndValuesOutsideTheTable) {
  const struct {
    Format format;
    std::string_view name;
  } cases[] = {
      {Format::Mmcif, "Mmcif"},
      {Format::Pdbml, "Pdbml"},
      {Format::BinaryCif, "BinaryCif"},
      {Format::Mmtf, "Mmtf"},
      {Format::Pdb, "Pdb"},
      {Format::Pqr, "Pqr"},
      {Format::Pdbqt, "Pdbqt"},
      {Format::Unknown, "Unknown"},
      // 0 stands for no format in an optional one: no format's name.
      {Format(static_cast<Format::Value>(0)), "Unknown"},
      {Format(static_cast<Format::Value>(8)), "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.format.name(), c.name) << c.name;
}

// Returns an empty string when the file cannot be opened, so callers that expect a negative result
// must check for that. Binary mode keeps line endings as stored.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(RecognisesPdb, RecordPrefixesInTheFirst64Lines) {
  std::string line65;
  for (int i = 0; i < 64; ++i) line65 += (i % 2 == 0) ? "\n" : "REMARK nothing here\n";
  line65 += "ATOM      1  N   ALA A   1\n";
  std::string line64 = line65.substr(1);  // one empty line fewer

  const struct {
    std::string text;
    bool expected;
  } cases[] = {
      {"MODEL        1\n", true},
      {"HEADER\r\n", true},
      {"HETATM    1  O   HOH", true},
      {"REMARK\nCRYST1   10.0\n", true},
      {"MODELS\n", false},
      {"ATOM 1\n", false},
      {"atom  1\n", false},
      {"HEADE\r\n", false},
      {"", false},
      {line65, false},
      {line64, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recognises_pdb(c.text), c.expected) << c.text.substr(0, 40);
  }
}

TEST(RecognisesPdb, RealFiles) {
  const std::string dir = VX_TESTDATA_DIR;
  EXPECT_TRUE(recognises_pdb(read_file(dir + "/1aki.pdb")));
  EXPECT_TRUE(recognises_pdb(read_file(dir + "/adk_open.pqr")));
  const std::string cif = read_file(dir + "/1aki.cif");
  // Empty text is not recognised as PDB either, so without this check a missing file would let the
  // next expectation pass for the wrong reason.
  ASSERT_FALSE(cif.empty());
  EXPECT_FALSE(recognises_pdb(cif));
}

}  // namespace
}  // namespace trevanix::core
