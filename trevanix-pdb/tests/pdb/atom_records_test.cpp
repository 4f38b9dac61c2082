// Atom records, residues, chains and the single entity.
#include <gtest/gtest.h>

#include <cmath>

#include "test_support.hpp"
#include "trevanix/core/validate/validate.hpp"

namespace trevanix::pdb::test {
namespace {

// Reads short PDB and PQR texts, mostly AtomLine records with a few fields changed, and checks the
// atoms, residues, chains and entity of the resulting structure. Findings are looked up by code or
// by message, and their spans count lines from 1. Several tests read the same bad text twice:
// options(1) makes the read fail, while options(2) lets it succeed and reports the problem as a
// finding. Fields a test leaves unset keep AtomLine's defaults, so two untouched lines belong to
// the same residue.
TEST(PdbAtoms, FieldsReachTheStructure) {
  AtomLine a;
  a.record = "HETATM";
  a.serial = 7;
  a.name = " OG1";
  a.alt = 'B';
  a.res_name = "THR";
  a.chain = 'Q';
  a.res_num = "-12";
  a.ins = 'C';
  a.x = "-1.250";
  a.occupancy = "0.50";
  a.b_factor = "33.10";
  a.element = " O";
  a.tail = "2+";  // formal charge columns are not read
  const auto r = read_text(a.text());
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  EXPECT_TRUE(r.value().findings.empty()) << describe(r.value().findings);
  const auto& s = r.value().structure;
  const core::AtomRef atom(s, 0);
  EXPECT_EQ(atom.name(), std::optional<std::string_view>("OG1"));
  EXPECT_EQ(atom.auth_name(), std::optional<std::string_view>("OG1"));
  EXPECT_EQ(atom.alt_label(), std::optional<std::string_view>("B"));
  // Only x was set above; 2.0 and 3.0 are AtomLine's defaults for y and z, so changing those
  // defaults breaks this check.
  EXPECT_EQ(atom.position(), (core::Point3{-1.25f, 2.0f, 3.0f}));
  EXPECT_EQ(atom.occupancy(), 0.5f);
  EXPECT_EQ(atom.b_factor(), 33.1f);
  const auto& chunk = s->chunk_list()[0];
  EXPECT_EQ(chunk.element_at(0), 8);
  EXPECT_EQ(chunk.atom_site_id->get(0), 7u);
  EXPECT_EQ(chunk.formal_charge_at(0)->second, core::Presence::Absent);
  const auto& res = s->topology.residues;
  ASSERT_EQ(res.len(), 1u);
  EXPECT_EQ(residue_name(s, 0), "THR");
  EXPECT_EQ(res.auth_seq_id[0], core::OptionalI32(-12));
  EXPECT_EQ(res.label_seq_id[0], core::OptionalI32(-12));
  EXPECT_EQ(s.resolve(*res.ins_code[0].get()), std::optional<std::string_view>("C"));
  EXPECT_TRUE(res.is_het(0));
  const auto& chains = s->topology.chains;
  ASSERT_EQ(chains.len(), 1u);
  EXPECT_EQ(chain_text(s, 0), "Q");
  EXPECT_EQ(chains.auth_asym_id[0], core::OptionalSymbol(chains.label_asym_id[0]));
  EXPECT_EQ(chains.polymer_kind[0], core::PolymerKind::None);
  const auto& entities = s->topology.entities;
  ASSERT_EQ(entities.len(), 1u);
  EXPECT_EQ(entities.kind[0], core::EntityKind::Unknown);
  EXPECT_EQ(s.resolve(*entities.id[0].get()), std::optional<std::string_view>("1"));
  EXPECT_TRUE(entities.sequence(0).empty());
  EXPECT_EQ(chains.entity[0], 0u);
}

TEST(PdbAtoms, ResiduesAreKeyedByNumberChainAndInsertionCode) {
  // name, chain, number, insertion code
  struct Row {
    std::string res_name;
    char chain;
    std::string number;
    char ins;
  };
  // Six atoms make five residues. The residue name is not part of the key, so the second row joins
  // the first row's residue, while a new insertion code, number or chain opens another.
  const Row rows[] = {
      {"ALA", 'A', "1", ' '}, {"GLY", 'A', "1", ' '},   // same key: one residue ALA
      {"GLY", 'A', "1", 'A'},                            // insertion code: new residue
      {"GLY", 'A', "2", ' '}, {"GLY", 'B', "2", ' '},    // chain change: new chain and residue
      {"SER", 'B', "A000", ' '},
  };
  std::string text;
  int serial = 1;
  for (const auto& row : rows) {
    AtomLine a;
    a.serial = serial++;
    a.res_name = row.res_name;
    a.chain = row.chain;
    a.res_num = row.number;
    a.ins = row.ins;
    text += a.text();
  }
  const auto r = read_text(text);
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  const auto& s = r.value().structure;
  const auto& res = s->topology.residues;
  ASSERT_EQ(res.len(), 5u);
  EXPECT_EQ(residue_name(s, 0), "ALA");
  EXPECT_EQ(res.atom_count[0], 2u);
  // A000 is the first hybrid-36 value after 9999 in a four-column field, so it reads as 10000.
  EXPECT_EQ(res.auth_seq_id[4], core::OptionalI32(10000));
  EXPECT_EQ(s->topology.chains.len(), 2u);
  // Chain A owns residues 0 to 2 and chain B starts at residue 3.
  EXPECT_EQ(s->topology.chains.residue_count[0], 3u);
  EXPECT_EQ(s->topology.chains.first_residue[1], 3u);
  const auto w = with_code(r, core::Code::W(3012));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]->context_value("component"), std::optional<std::string_view>("ALA"));
  EXPECT_EQ(w[0]->context_value("alternate component"), std::optional<std::string_view>("GLY"));
  ASSERT_TRUE(w[0]->span);
  EXPECT_EQ(w[0]->span->start.line, 2u);
  EXPECT_EQ(core::AtomRef(s, 1).component_name(), std::optional<std::string_view>("GLY"));
  EXPECT_EQ(core::AtomRef(s, 0).component_name(), std::optional<std::string_view>("ALA"));
}

TEST(PdbAtoms, LargeResidueNumbersAreUnknownButStillSeparate) {
  // Only whitespace-separated PQR has room for a number beyond 32 bits.
  const std::string text =
      "ATOM      1  N   MET  3000000000   1.0 2.0 3.0 0.1 1.5\n"
      "ATOM      2  CA  MET  3000000000   1.0 2.0 3.0 0.1 1.5\n"
      "ATOM      3  N   GLY  3000000001   1.0 2.0 3.0 0.1 1.5\n"
      "ATOM      4  N   GLY  zzzz   1.0 2.0 3.0 0.1 1.5\n";
  const auto r = read_text(text, options(), core::Format::Pqr);
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  const auto& res = r.value().structure->topology.residues;
  // The first two atoms share 3000000000 and so one residue; 3000000001 opens the next. Neither
  // number fits a signed 32-bit value, whose maximum is 2147483647, so both are stored as absent,
  // yet they must still be told apart while grouping.
  ASSERT_EQ(res.len(), 3u);
  EXPECT_EQ(res.atom_count[0], 2u);
  EXPECT_FALSE(res.auth_seq_id[0].has_value());
  EXPECT_FALSE(res.label_seq_id[1].has_value());
  // zzzz is the last four-character hybrid-36 value: 10000 + 2 * 26 * 36^3 - 1 = 2436111.
  EXPECT_EQ(res.auth_seq_id[2], core::OptionalI32(2436111));
}

// Both pieces keep the name A and share entity 0, so a chain name does not identify a chain within
// a model. The TER after the last atom must not add an empty third chain.
TEST(PdbAtoms, TerSplitsAChain) {
  AtomLine a;
  AtomLine b;
  b.serial = 2;
  b.res_num = "2";
  AtomLine c;
  c.serial = 3;
  c.res_num = "2";
  const auto r =
      read_text(a.text() + "TER       2      ALA A   1\n" + b.text() + c.text() + "TER\n");
  ASSERT_TRUE(r.ok());
  const auto& s = r.value().structure;
  ASSERT_EQ(s->topology.chains.len(), 2u);
  EXPECT_EQ(chain_text(s, 0), "A");
  EXPECT_EQ(chain_text(s, 1), "A");
  EXPECT_EQ(s->topology.entities.len(), 1u);
  EXPECT_EQ(s->topology.chains.entity[1], 0u);
  EXPECT_EQ(s->topology.models.chain_count[0], 2u);
}

// Both atoms carry the same number, chain and insertion code, which would normally put them in one
// residue. The TER between them has to end the residue as well as the chain.
TEST(PdbAtoms, TerInsideAResidueStartsANewOne) {
  AtomLine a;
  AtomLine b;
  b.serial = 2;
  const auto r = read_text(a.text() + "TER\n" + b.text());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().structure->topology.residues.len(), 2u);
}

TEST(PdbAtoms, BlankCoordinates) {
  AtomLine a;
  AtomLine b;
  b.serial = 2;
  b.y = "";
  const std::string text = a.text() + b.text();
  const auto strict = read_text(text, options(1));
  ASSERT_FALSE(strict.ok());
  ASSERT_EQ(with_message(strict, "a coordinate could not be read").size(), 1u);
  const auto kept = read_text(text, options(2));
  ASSERT_TRUE(kept.ok());
  const auto& s = kept.value().structure;
  ASSERT_EQ(s.atom_count(), 2u);
  EXPECT_TRUE(core::AtomRef(s, 0).position());
  EXPECT_FALSE(core::AtomRef(s, 1).position());
  // Only y is blank, but x is NaN too: one unreadable coordinate voids the whole position, so code
  // using the raw array cannot pick up a partial point.
  EXPECT_TRUE(std::isnan(s.positions()[1][0]));
  EXPECT_EQ(with_message(kept, "a coordinate could not be read")[0]->span->start.line, 2u);
}

// Unlike coordinates, a blank or unreadable occupancy or B factor raises no finding. The getters
// then give 1.0 and 0.0, and the presence flag is what tells such a default from a value in the
// file.
TEST(PdbAtoms, BlankOccupancyAndBFactorAreNotRecorded) {
  AtomLine a;
  a.occupancy = "";
  a.b_factor = "x";
  const auto r = read_text(a.text());
  ASSERT_TRUE(r.ok());
  const auto& chunk = r.value().structure->chunk_list()[0];
  EXPECT_EQ(chunk.occupancy_at(0)->first, 1.0f);
  EXPECT_NE(chunk.occupancy_at(0)->second, core::Presence::Present);
  EXPECT_EQ(chunk.b_factor_at(0)->first, 0.0f);
  EXPECT_NE(chunk.b_factor_at(0)->second, core::Presence::Present);
  EXPECT_TRUE(r.value().findings.empty());
}

// A line with a bad coordinate keeps its atom, but one without a readable residue number cannot be
// placed in a residue and is dropped. Both 1A2 and a blank field count as unreadable.
TEST(PdbAtoms, BadResidueNumberDropsTheLine) {
  AtomLine a;
  AtomLine b;
  b.serial = 2;
  b.res_num = "1A2";
  AtomLine c;
  c.serial = 3;
  c.res_num = "";
  const auto r = read_text(a.text() + b.text() + c.text(), options(2));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().structure.atom_count(), 1u);
  EXPECT_EQ(with_message(r, "residue number could not be read").size(), 2u);
  EXPECT_FALSE(read_text(a.text() + b.text(), options(1)).ok());
}

TEST(PdbAtoms, ElementInference) {
  struct Case {
    std::string name;
    bool infer;
    std::uint8_t element;
    std::string_view inferred;
  };
  // Alignment decides between readings: " CA " gives carbon and "CA  " gives calcium. "CB  " names
  // no element as a pair and falls back to C, and the leading digit of "1HB " is passed over.
  // Where nothing is inferred the element is 0.
  const Case cases[] = {
      {" CA ", true, 6, "C"},  {"CA  ", true, 20, "Ca"}, {" CA ", false, 0, ""},
      {"FE  ", true, 26, "Fe"}, {" OXT", true, 8, "O"},  {"CB  ", true, 6, "C"},
      {"1HB ", true, 1, "H"},  {" X  ", true, 0, ""},    {" 123", true, 0, ""},
  };
  for (const auto& c : cases) {
    AtomLine a;
    a.name = c.name;
    a.element = "  ";
    core::ReadOptions o = options();
    o.infer_elements = c.infer;
    const auto r = read_text(a.text(), o);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.value().structure->chunk_list()[0].element_at(0), c.element) << c.name;
    // The warning is raised in every case, even with inference off or without a result; its
    // inferred text is then empty.
    const auto w = with_code(r, core::Code::W(3203));
    ASSERT_EQ(w.size(), 1u) << c.name;
    EXPECT_EQ(w[0]->context_value("inferred"), std::optional<std::string_view>(c.inferred))
        << c.name;
    EXPECT_TRUE(w[0]->context_value("atom name")) << c.name;
    EXPECT_EQ(w[0]->severity, core::Severity::Loose);
  }
  // A known element raises nothing, whatever the name.
  AtomLine known;
  known.name = "CA  ";
  known.element = "CA";
  const auto r = read_text(known.text());
  EXPECT_TRUE(with_code(r, core::Code::W(3203)).empty());
  EXPECT_EQ(r.value().structure->chunk_list()[0].element_at(0), 20);
}

TEST(PdbAtoms, SkipHydrogens) {
  AtomLine c;
  AtomLine h;
  h.serial = 2;
  h.name = " H  ";
  h.element = " H";
  AtomLine d;
  d.serial = 3;
  d.name = " D  ";
  d.element = " D";
  core::ReadOptions o = options();
  o.skip_hydrogens = true;
  const std::string text = c.text() + h.text() + d.text() + "CONECT    1    2\n";
  // This read uses options(2) rather than o, so it is the baseline that keeps all three atoms.
  const auto r = read_text(text, options(2));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().structure.atom_count(), 3u);
  // Leaving out serial 2 turns the CONECT record into a bond to a missing atom, which must be
  // reported without failing the read.
  o.strictness = core::Strictness::Recover;
  const auto skipped = read_text(text, o);
  ASSERT_TRUE(skipped.ok());
  // Deuterium is left out along with hydrogen, so just the first atom remains.
  EXPECT_EQ(skipped.value().structure.atom_count(), 1u);
  // The bond to the left-out hydrogen names an atom that is not there.
  EXPECT_EQ(with_code(skipped, core::Code::E(3006)).size(), 1u);
}

TEST(PdbAtoms, MultiByteCharacterMakesAFieldAbsent) {
  AtomLine a;
  std::string t = a.text();
  // A two-byte character over columns 22-23 splits the chain and residue
  // number fields: the residue number is unreadable.
  t.replace(21, 2, "\xC3\xA9");
  const auto r = read_text(t, options(2));
  // The bad line is the sole atom line here, so the read fails even with options(2).
  // BadResidueNumberDropsTheLine succeeds because another atom remains.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(with_message(r, "residue number could not be read").size(), 1u);
}

TEST(PdbAtoms, NonFiniteCoordinatesAreNotPositions) {
  // Each parses as a real, but none is a position a structure may record.
  for (const std::string x : {"nan", "-inf", "Infinity", "1e40"}) {
    AtomLine a;
    AtomLine b;
    b.serial = 2;
    b.x = x;
    const std::string text = a.text() + b.text();
    const auto strict = read_text(text, options(1));
    ASSERT_FALSE(strict.ok()) << x;
    EXPECT_EQ(with_message(strict, "a coordinate could not be read").size(), 1u) << x;
    const auto kept = read_text(text, options(2));
    ASSERT_TRUE(kept.ok()) << x;
    const auto& s = kept.value().structure;
    ASSERT_EQ(s.atom_count(), 2u) << x;
    EXPECT_TRUE(core::AtomRef(s, 0).position()) << x;
    EXPECT_FALSE(core::AtomRef(s, 1).position()) << x;
    // The kept atom must be recorded as having no position, not as holding an infinite one, or
    // validation would have something to report.
    EXPECT_TRUE(core::validate(s.data()).empty()) << x << "\n"
                                                  << describe(core::validate(s.data()));
  }
}

}  // namespace
}  // namespace trevanix::pdb::test
