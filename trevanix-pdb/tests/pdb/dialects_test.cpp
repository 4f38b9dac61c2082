// PQR and PDBQT extras.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_support.hpp"
#include "trevanix/core/annotation/atom_annotations.hpp"
#include "trevanix/pdb/pdb/variant_fields.hpp"

namespace trevanix::pdb::test {
namespace {

// Gives null when the lookup gives null and also when the column holds something other than
// doubles, so callers check the pointer before using it. It points into the structure, which has
// to outlive it.
const core::AnnotationColumn<double>* real_column(const core::Structure& s, std::string_view name) {
  return std::get_if<core::AnnotationColumn<double>>(s->annotations.get(name));
}

// Spells the residue as name:number:insertion code:chain so that one string comparison covers all
// four. Absent parts stay empty but keep their colons: residue 1 without insertion code or chain
// gives "MET:1::", residue 2B of chain A gives "MET:2:B:A". The containing chain is dereferenced
// unchecked, so the residue must lie in one.
std::string residue_of_atom(const core::Structure& s, std::uint32_t atom) {
  const auto residue = core::AtomRef(s, atom).residue();
  if (!residue) return "<none>";
  const auto& r = s->topology.residues;
  const std::uint32_t i = residue->index();
  return residue_name(s, i) + ":" + std::to_string(r.auth_seq_id[i].raw()) + ":" +
         std::string(residue->ins_code().value_or("")) + ":" +
         std::string(s.resolve(s->topology.chains.label_asym_id[*s->topology.chains.containing(i)])
                         .value_or(""));
}

// Calls the field parser directly, without a read around it. The last two tokens are charge and
// radius in PQR, charge and atom type in PDBQT, and nothing at all in plain PDB, even when the
// line ends in the same kind of tokens.
TEST(PdbDialects, VariantFieldsTakeTheLastTokens) {
  struct Case {
    std::string_view line;
    core::Format dialect;
    std::optional<double> charge;
    std::optional<double> radius;
    std::optional<std::string_view> type;
  };
  // Each token stands or falls alone: "-0.4157 x" keeps the charge and loses the radius, and "abc
  // OA" loses the charge and keeps the type.
  const Case cases[] = {
      {"ATOM      1  N   MET     1     -11.921   26.307   10.410 -0.4157 1.8240", core::Format::Pqr,
       -0.4157, 1.824, std::nullopt},
      {"ATOM      1  N   MET     1     -11.921   26.307   10.410 -0.4157 x", core::Format::Pqr,
       -0.4157, std::nullopt, std::nullopt},
      {"ATOM      1  N   PRO A   2      14.607 -11.551  25.793  1.00  0.00    +0.123 OA",
       core::Format::Pdbqt, 0.123, std::nullopt, "OA"},
      {"ATOM      1  N   PRO A   2      14.607 -11.551  25.793  1.00  0.00    abc OA",
       core::Format::Pdbqt, std::nullopt, std::nullopt, "OA"},
      {"ATOM      1  N   PRO A   2      14.607 -11.551  25.793  1.00  0.00    -0.062 N",
       core::Format::Pdb, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const VariantFields v = variant_fields(c.line, c.dialect);
    EXPECT_EQ(v.charge, c.charge) << c.line;
    EXPECT_EQ(v.radius, c.radius) << c.line;
    EXPECT_EQ(v.atom_type, c.type) << c.line;
  }
}

// The coordinates after the first are nine characters wide, so they drift out of the eight-wide
// PDB columns and have to be found as tokens. The first line has no chain and the second has a
// chain and the number "2B", which must split into number 2 and insertion code B.
TEST(PdbDialects, PqrLineGivesChargeAndRadiusWithoutOccupancy) {
  const std::string text =
      "ATOM      1  N   MET     1     -11.921   26.307   10.410 -0.4157 1.8240\n"
      "ATOM      2  CA  MET A   2B    -10.929   25.652   11.311  0.2100 2.2750\n";
  const auto r = read_text(text, options(), core::Format::Pqr);
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  const auto& s = r.value().structure;
  ASSERT_EQ(s.atom_count(), 2u);
  const auto* charge = real_column(s, "charge");
  const auto* radius = real_column(s, "radius");
  ASSERT_TRUE(charge && radius);
  EXPECT_EQ(charge->get(0), (std::pair<double, core::Presence>{-0.4157, core::Presence::Present}));
  EXPECT_EQ(radius->get(0), (std::pair<double, core::Presence>{1.824, core::Presence::Present}));
  EXPECT_EQ(charge->get(1)->first, 0.21);
  for (std::uint32_t a = 0; a < 2; ++a) {
    // PQR puts charge and radius where PDB has occupancy and B-factor, so neither of those may be
    // filled from them.
    EXPECT_EQ(core::AtomRef(s, a).occupancy(), std::nullopt);
    EXPECT_EQ(core::AtomRef(s, a).b_factor(), std::nullopt);
  }
  EXPECT_EQ(core::AtomRef(s, 0).name(), std::optional<std::string_view>("N"));
  EXPECT_EQ(core::AtomRef(s, 1).position(), (core::Point3{-10.929f, 25.652f, 11.311f}));
  EXPECT_EQ(residue_of_atom(s, 0), "MET:1::");
  EXPECT_EQ(residue_of_atom(s, 1), "MET:2:B:A");
  EXPECT_TRUE(with_code(r, core::Code::E(1202)).empty());
}

// Separates damage that costs a value from damage that costs the atom. An unreadable charge,
// radius or coordinate leaves the atom in place; without a readable residue number the atom is
// dropped, since it cannot be assigned to a residue.
TEST(PdbDialects, PqrProblems) {
  struct Case {
    std::string_view line;
    std::string_view message;
    bool kept;
  };
  // In the fourth line the residue number is missing, so a coordinate follows the residue name; in
  // the fifth an extra word stands between the number and the coordinates.
  const Case cases[] = {
      {"ATOM      1  N   MET     1     -11.921   26.307   10.410 -0.4157 big",
       "PQR charge or radius could not be read", true},
      {"ATOM      1  N   MET     1     -11.921   26.307   10.410 q 1.2",
       "PQR charge or radius could not be read", true},
      {"ATOM      1  N   MET     1     -11.921   26.307   x -0.4157 1.2",
       "a coordinate could not be read", true},
      {"ATOM      1  N   MET     -11.921   26.307   10.410 -0.4157 1.2",
       "residue number could not be read", false},
      {"ATOM      1  N   MET A 1 extra   -11.921   26.307   10.410 -0.4157 1.2",
       "residue number could not be read", false},
  };
  for (const auto& c : cases) {
    // The good second line keeps the read from ending up without atoms, so the count tells the
    // outcomes apart: 2 when the damaged atom is kept, 1 when it is dropped.
    const std::string text = std::string(c.line) + "\n" +
                             "ATOM      2  CA  MET     1     -11.921   26.307   10.410 0.1 1.2\n";
    const auto r = read_text(text, options(2), core::Format::Pqr);
    ASSERT_TRUE(r.ok()) << c.line << describe(findings_of(r));
    EXPECT_EQ(with_message(r, c.message).size(), 1u) << c.line << describe(findings_of(r));
    EXPECT_EQ(r.value().structure.atom_count(), c.kept ? 2u : 1u) << c.line;
    // At the default strictness every one of these fails the read.
    EXPECT_FALSE(read_text(text, options(1), core::Format::Pqr).ok()) << c.line;
  }
  // The two values of one atom are recorded separately: "big" makes the radius absent, but the
  // charge before it is still stored.
  const auto bad_radius = read_text(
      "ATOM      1  N   MET     1     -11.921   26.307   10.410 -0.4157 big\n", options(2),
      core::Format::Pqr);
  const auto* radius = real_column(bad_radius.value().structure, "radius");
  const auto* charge = real_column(bad_radius.value().structure, "charge");
  EXPECT_EQ(radius->get(0)->second, core::Presence::Absent);
  EXPECT_EQ(charge->get(0)->first, -0.4157);
}

// The dialect passed in decides, not the content of the line. The coordinates are eight wide here,
// so they sit in the PDB columns, and the trailing charge and radius must give neither annotations
// nor an E1202 finding.
TEST(PdbDialects, PqrReadAsPdbHasNoAnnotations) {
  const std::string text =
      "ATOM      1  N   MET A   1     -11.921  26.307  10.410 -0.4157 1.8240\n";
  const auto r = read_text(text, options(), core::Format::Pdb);
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  EXPECT_TRUE(r.value().structure->annotations.empty());
  EXPECT_TRUE(with_code(r, core::Code::E(1202)).empty());
}

// Charges take part in the comparison between models. A dense ensemble has one set of annotations
// for its frames, so a single differing charge forces the ragged form, where each model has its
// own column.
TEST(PdbDialects, ChangedChargeInSecondModelMakesRagged) {
  const std::string model =
      "ATOM      1  N   MET A   1     -11.921  26.307  10.410 -0.4157 1.8240\n"
      "ATOM      2  CA  MET A   1     -10.929  25.652  11.311 0.2100 2.2750\n";
  std::string changed = model;
  // The replacement has the same length, so the charge of the second atom is the one difference
  // between the two models.
  changed.replace(changed.find("0.2100"), 6, "0.2200");
  const auto same = read_text("MODEL        1\n" + model + "ENDMDL\nMODEL        2\n" + model +
                                  "ENDMDL\n",
                              options(), core::Format::Pqr);
  ASSERT_TRUE(same.ok()) << describe(findings_of(same));
  EXPECT_NE(same.value().structure->coords.as_dense(), nullptr);
  const auto differ = read_text("MODEL        1\n" + model + "ENDMDL\nMODEL        2\n" + changed +
                                    "ENDMDL\n",
                                options(), core::Format::Pqr);
  ASSERT_TRUE(differ.ok()) << describe(findings_of(differ));
  const auto* ragged = differ.value().structure->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), 2u);
  // Row 1 is the edited atom: 0.22 in the second model, while the first model keeps its 0.21.
  EXPECT_EQ(real_column(ragged->models[1], "charge")->get(1)->first, 0.22);
  EXPECT_EQ(real_column(ragged->models[0], "charge")->get(1)->first, 0.21);
}

// The same rule for the PDBQT atom type: coordinates and charges are equal, and HD against H alone
// makes the ensemble ragged. There are no ENDMDL records here, so the second MODEL record is what
// ends the first model.
TEST(PdbDialects, PdbqtTypeComparedAcrossModels) {
  const std::string model =
      "ATOM      1  N   PRO A   2      14.607 -11.551  25.793  1.00  0.00    -0.062 N \n"
      "ATOM      2  HN1 PRO A   2      14.830 -12.090  26.629  1.00  0.00     0.278 HD\n";
  std::string changed = model;
  changed.replace(changed.find(" HD"), 3, " H ");
  const auto r = read_text("MODEL        1\n" + model + "MODEL        2\n" + changed, options(),
                           core::Format::Pdbqt);
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  EXPECT_NE(r.value().structure->coords.as_ragged(), nullptr);
  const auto same = read_text("MODEL        1\n" + model + "MODEL        2\n" + model, options(),
                              core::Format::Pdbqt);
  ASSERT_TRUE(same.ok());
  EXPECT_NE(same.value().structure->coords.as_dense(), nullptr);
}

// Round trip of a real file: its atoms are printed in fixed PDB columns with a chain added, read
// again as PQR, and compared with the first read atom by atom. Names, residues and charges must
// survive; the atom and residue counts must not change.
TEST(PdbDialects, RealPqrFileMatchesColumnAlignedCopy) {
  const auto text = read_file(testdata("adk_open.pqr"));
  if (!text) GTEST_SKIP() << "missing adk_open.pqr";
  const auto r = read_as(*text, options(), core::Format::Pqr);
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  const auto& s = r.value().structure;
  ASSERT_EQ(s.atom_count(), 3341u);
  const auto* charge = real_column(s, "charge");
  const auto* radius = real_column(s, "radius");
  ASSERT_TRUE(charge && radius);
  ASSERT_TRUE(charge->validity().as_all_present());
  ASSERT_TRUE(radius->validity().as_all_present());
  EXPECT_EQ(charge->rows(), 3341u);
  EXPECT_EQ(radius->rows(), 3341u);
  EXPECT_EQ(charge->get(0)->first, -0.3);
  EXPECT_EQ(radius->get(0)->first, 1.85);

  // The same atoms written in the PDB columns, chain A added.
  std::string aligned;
  for (std::uint32_t a = 0; a < s.atom_count(); ++a) {
    const core::AtomRef atom(s, a);
    const auto residue = atom.residue();
    ASSERT_TRUE(residue);
    const auto& res = s->topology.residues;
    const auto p = *atom.position();
    const std::string name(*atom.name());
    char line[128];
    // Names shorter than four characters start one column in, as PDB files place them. The blanks
    // before charge and radius keep those tokens apart. Charges are printed with four decimals and
    // compared exactly afterwards, so a source charge with more decimals would fail the test.
    std::snprintf(line, sizeof line, "ATOM  %5u %-4s %3s A%4d%c   %8.3f%8.3f%8.3f %7.4f %6.4f\n",
                  a + 1, (name.size() < 4 ? " " + name : name).c_str(),
                  residue_name(s, residue->index()).c_str(),
                  res.auth_seq_id[residue->index()].raw(),
                  residue->ins_code() ? (*residue->ins_code())[0] : ' ', p[0], p[1], p[2],
                  charge->get(a)->first, radius->get(a)->first);
    aligned += line;
  }
  const auto again = read_as(aligned, options(), core::Format::Pqr);
  ASSERT_TRUE(again.ok()) << describe(findings_of(again));
  const auto& t = again.value().structure;
  ASSERT_EQ(t.atom_count(), s.atom_count());
  // The added chain must neither merge nor split residues.
  EXPECT_EQ(t->topology.residues.len(), s->topology.residues.len());
  for (std::uint32_t a = 0; a < s.atom_count(); ++a) {
    ASSERT_EQ(core::AtomRef(t, a).name(), core::AtomRef(s, a).name()) << a;
    const std::string rs = residue_of_atom(s, a);
    const std::string rt = residue_of_atom(t, a);
    // The second read has chain A where the first has none, so dropping the last character of `rt`
    // leaves the string of the first read: "MET:1::A" becomes "MET:1::". The comparison relies on
    // the source file having no chain identifiers and on the added one being a single letter.
    ASSERT_EQ(rt.substr(0, rt.size() - 1), rs.substr(0, rs.size())) << a;
    ASSERT_EQ(real_column(t, "charge")->get(a), charge->get(a)) << a;
  }
}

}  // namespace
}  // namespace trevanix::pdb::test
