// CONECT bonds and header records.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "trevanix/pdb/pdb/header_records.hpp"

namespace trevanix::pdb::test {
namespace {

// Checks how CONECT records become bonds and how header records are stored and interpreted. The
// bond tests put atoms_with_serials in front of their CONECT lines; it gives each atom its own
// residue, numbered from 1, so an atom's index is the place of its serial in the list. Bonds are
// then checked by those indices, not by serials. The header tests check the entry and cell fields
// as well as the verbatim records kept in the structure's extensions.
std::string atoms_with_serials(std::initializer_list<int> serials) {
  std::string out;
  int residue = 1;
  for (int serial : serials) {
    AtomLine a;
    a.serial = serial;
    a.res_num = std::to_string(residue++);
    out += a.text();
  }
  return out;
}

TEST(PdbConect, MirroredAndRepeatedRecordsGiveOneBond) {
  const auto r = read_text(atoms_with_serials({5, 6, 7}) +
                           "CONECT    5    6    6\nCONECT    6    5    7\nCONECT    7    7\n");
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  const auto& bonds = r.value().structure->bonds;
  // Serials 5, 6 and 7 are atoms 0, 1 and 2. The records name 0-1 three times, once from the other
  // end, and 1-2 and 2-2 once each, which leaves three bonds.
  ASSERT_EQ(bonds.size(), 3u);
  EXPECT_EQ(bonds.atom_a()[0], 0u);
  EXPECT_EQ(bonds.atom_b()[0], 1u);
  EXPECT_EQ(bonds.atom_a()[1], 1u);
  EXPECT_EQ(bonds.atom_b()[1], 2u);
  // A self-bond is kept: the reader does not validate.
  EXPECT_EQ(bonds.atom_a()[2], 2u);
  EXPECT_EQ(bonds.atom_b()[2], 2u);
}

TEST(PdbConect, UnknownSerialIsAFinding) {
  const std::string text = atoms_with_serials({5, 6}) + "CONECT    5   99\nCONECT    0    5\n";
  const auto r = read_text(text, options(2));
  ASSERT_TRUE(r.ok());
  const auto missing = with_code(r, core::Code::E(3006));
  // Either end may be the unknown one: 99 as a target and 0 as a source each give a finding, and
  // neither record leaves a bond.
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0]->context_value("serial a"), std::optional<std::string_view>("5"));
  EXPECT_EQ(missing[0]->context_value("serial b"), std::optional<std::string_view>("99"));
  EXPECT_EQ(missing[0]->span->start.line, 3u);
  EXPECT_EQ(missing[1]->context_value("serial a"), std::optional<std::string_view>("0"));
  EXPECT_EQ(r.value().structure->bonds.size(), 0u);
  EXPECT_FALSE(read_text(text, options(1)).ok());
}

TEST(PdbConect, SerialFields) {
  AtomLine big;
  big.serial = 1;
  std::string big_line = big.text();
  // Overwrites columns 7 to 11, the serial field, with a hybrid-36 serial that fills all five
  // columns. A CONECT record naming it therefore has no space after the record name.
  big_line.replace(6, 5, "A0000");
  const std::string base = atoms_with_serials({5, 6}) + big_line;
  struct Case {
    std::string_view record;
    std::size_t bonds;
    std::size_t source_errors;
    std::size_t target_errors;
  };
  // An unreadable target costs just that target, so the 6 after xxxx still bonds. An unreadable or
  // blank source gives up the whole record with one error. Blank targets are passed over silently,
  // a no-break space counts as blank, and the 99 lies beyond the four target fields, which end at
  // column 31.
  const Case cases[] = {
      {"CONECT    5", 0, 0, 0},
      {"CONECT    5    6", 1, 0, 0},
      {"CONECT    5    6    ?", 1, 0, 1},
      {"CONECT    5 xxxx    6", 1, 0, 1},
      {"CONECT  xyz    6", 0, 1, 0},
      {"CONECT", 0, 1, 0},
      {"CONECTA0000    5", 1, 0, 0},
      {"CONECT    5    6                                  99", 1, 0, 0},
      {"CONECT    5\xC2\xA0   6", 1, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = read_text(base + std::string(c.record) + "\n", options(2));
    ASSERT_TRUE(r.ok()) << c.record;
    EXPECT_EQ(r.value().structure->bonds.size(), c.bonds) << c.record;
    EXPECT_EQ(with_message(r, "CONECT source serial could not be read").size(), c.source_errors)
        << c.record;
    EXPECT_EQ(with_message(r, "CONECT target serial could not be read").size(), c.target_errors)
        << c.record;
  }
}

TEST(PdbConect, DuplicateSerialBondsTheFirstAtom) {
  const auto r = read_text(atoms_with_serials({5, 5, 6}) + "CONECT    6    5\n");
  ASSERT_TRUE(r.ok());
  const auto& bonds = r.value().structure->bonds;
  ASSERT_EQ(bonds.size(), 1u);
  // Two atoms carry serial 5 and the earlier one, atom 0, wins. The record names 6 first, but the
  // bond is stored with the lower index first.
  EXPECT_EQ(bonds.atom_a()[0], 0u);
  EXPECT_EQ(bonds.atom_b()[0], 2u);
}

TEST(PdbConect, OutOfOrderSerials) {
  const auto r = read_text(atoms_with_serials({30, 10, 20}) + "CONECT   10   30\n");
  ASSERT_TRUE(r.ok());
  const auto& bonds = r.value().structure->bonds;
  ASSERT_EQ(bonds.size(), 1u);
  // Serial 10 is atom 1 and serial 30 is atom 0, so the ends are ordered by atom index and not by
  // serial. Looking up a serial must not rely on serials rising through the file.
  EXPECT_EQ(bonds.atom_a()[0], 0u);
  EXPECT_EQ(bonds.atom_b()[0], 1u);
}

TEST(PdbHeader, MetadataRecordNames) {
  for (std::string_view kept : {"HET", "JRNL", "REMARK", "CRYST1", "MTRIX3", "DBREF2", "SITE"}) {
    EXPECT_TRUE(is_metadata_record(kept)) << kept;
  }
  // Names match whole and in upper case: HET is kept, while HETATM, which begins with it, and HE,
  // which begins it, are not.
  for (std::string_view other :
       {"HETATM", "ATOM", "TER", "MODEL", "ENDMDL", "CONECT", "ANISOU", "MASTER", "END", "remark",
        "REMAR", "", "HE"}) {
    EXPECT_FALSE(is_metadata_record(other)) << other;
  }
}

TEST(PdbHeader, AppendJoinsWithOneSpace) {
  core::SharedText text;
  // An empty piece neither creates a text nor adds a space, so a blank continuation line leaves no
  // trace in a joined title.
  metadata::append(text, "");
  EXPECT_FALSE(text);
  metadata::append(text, "A");
  metadata::append(text, "");
  // A copy keeps the text it was made from while the original grows.
  const core::SharedText before = text;
  metadata::append(text, "B C");
  EXPECT_EQ(text, std::optional<std::string>("A B C"));
  EXPECT_EQ(before, std::optional<std::string>("A"));
}

TEST(PdbHeader, RecordsAreKeptAndInterpreted) {
  const std::string text =
      "HEADER    HYDROLASE                               19-MAY-97   1AKI\n"
      "TITLE     FIRST PART\n"
      "TITLE    2 SECOND PART\n"
      "TITLE    3\n"
      "EXPDTA    X-RAY DIFFRACTION\n"
      "REMARK 350 BIOMOLECULE: 1\n"
      "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A\n"
      "HET    HEM  A 154      43\r\n"
      "CRYST1   59.062   68.451   30.517  90.00  90.00  90.00 P 21 21 21    4\n" +
      AtomLine().text() + AtomLine{.record = "HETATM", .serial = 2, .res_num = "2"}.text() +
      "MASTER\nEND\n";
  const auto r = read_text(text);
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  const auto& s = r.value().structure;
  EXPECT_EQ(s->entry.id, std::optional<std::string>("1AKI"));
  EXPECT_EQ(s->entry.title, std::optional<std::string>("FIRST PART SECOND PART"));
  EXPECT_EQ(s->entry.method, std::optional<std::string>("X-RAY DIFFRACTION"));
  ASSERT_TRUE(s->cell);
  EXPECT_EQ(s->cell->lengths[1], 68.451);
  const auto headers = s->extensions.get_as<PdbHeaders>(kPdbHeadersKey);
  ASSERT_NE(headers, nullptr);
  const auto& records = headers->records();
  // One HEADER, three TITLE, one EXPDTA, two REMARK, one HET and one CRYST1 make nine. The blank
  // third TITLE line counts here although it adds nothing to the title; the atom lines, MASTER and
  // END do not count.
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[5].text, "REMARK 350 BIOMOLECULE: 1");
  EXPECT_EQ(records[6].record, "REMARK");
  EXPECT_EQ(records[7].record, "HET");
  // This line ended in a carriage return and a line feed; neither belongs to the kept text.
  EXPECT_EQ(records[7].text, "HET    HEM  A 154      43");
  EXPECT_EQ(records[8].record, "CRYST1");
}

TEST(PdbHeader, ShortOrBadRecords) {
  struct Case {
    std::string header;
    std::optional<std::string> id;
    bool cell;
    bool cell_error;
  };
  // A CRYST1 line whose lengths read but whose angles are missing or incomplete gives no cell and
  // no finding. Unreadable or blank lengths are reported, so the bare record name is an error
  // while the line cut after its lengths is not.
  const Case cases[] = {
      {"HEADER    SHORT", std::nullopt, false, false},
      {"CRYST1   59.062   68.451   30.517", std::nullopt, false, false},
      {"CRYST1   59.062   68.451   30.517  90.00", std::nullopt, false, false},
      {"CRYST1   59.062   68.451   30.517  90.00  90.00  90.00", std::nullopt, true, false},
      {"CRYST1   bad      68.451   30.517  90.00  90.00  90.00", std::nullopt, false, true},
      {"CRYST1", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    const auto r = read_text(c.header + "\n" + AtomLine().text(), options(2));
    ASSERT_TRUE(r.ok()) << c.header;
    const auto& s = r.value().structure;
    EXPECT_EQ(s->entry.id, c.id) << c.header;
    EXPECT_EQ(s->cell.has_value(), c.cell) << c.header;
    EXPECT_EQ(with_message(r, "cell lengths could not be read").size(), c.cell_error ? 1u : 0u)
        << c.header;
    // Kept verbatim in every case.
    const auto headers = s->extensions.get_as<PdbHeaders>(kPdbHeadersKey);
    ASSERT_NE(headers, nullptr);
    EXPECT_EQ(headers->records().at(0).text, c.header);
  }
  const auto none = read_text(AtomLine().text());
  // Without header records the extension is not there at all, so code looking it up has to expect
  // null and not an empty list.
  EXPECT_EQ(none.value().structure->extensions.get(kPdbHeadersKey), nullptr);
}

}  // namespace
}  // namespace trevanix::pdb::test
