/*
 * Builds small mmCIF texts, one fixed atom list followed by a _struct_conn loop, and checks which
 * bonds and E3006 findings come out of them. The path is the same in each test that finishes a
 * model: parse the text, lower its atom records, then hand block and lowered model to
 * entry::finish_model, which fills the bond table. Expected atom numbers are positions in the
 * shared atom list, so adding, removing or moving an atom there shifts the numbers in the case
 * table. The last test calls the prefix comparison directly and needs no document.
 */
#include <gtest/gtest.h>

#include <string>

#include "lower_fixture.hpp"
#include "trevanix/cif/lower/finish_model.hpp"
#include "trevanix/cif/lower/struct_conn.hpp"

namespace trevanix::cif {
namespace {

using core::BondOrder;
using core::BondProvenance;
using core::Code;
using core::ReadOptions;
using testing::lower_atoms;
using testing::parse;
using testing::with_code;

// Atoms 0-10 (HG is atom 3; under skip_hydrogens every later atom moves down by one).
constexpr std::string_view kAtoms = R"(data_conn
loop_
_atom_site.group_PDB
_atom_site.label_atom_id
_atom_site.auth_atom_id
_atom_site.label_alt_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_seq_id
_atom_site.auth_seq_id
_atom_site.auth_asym_id
_atom_site.type_symbol
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
ATOM   N  N   . CYS A 1 1   A N 0 0 0
ATOM   CA CA  . CYS A 1 1   A C 1 0 0
ATOM   SG SG  . CYS A 1 1   A S 2 0 0
ATOM   HG HG  . CYS A 1 1   A H 3 0 0
ATOM   SG SG  . CYS A 2 2   A S 4 0 0
ATOM   CB CB  A ALA A 3 3   A C 5 0 0
ATOM   CB CB  B ALA A 3 3   A C 6 0 0
HETATM C1 C1A . LIG B . 501 B C 7 0 0
HETATM C1 C1B . LIG B . 501 B C 8 0 0
HETATM C2 C2  . LIG B . 501 B C 9 0 0
HETATM C2 C2  . LIG B . 501 B C 10 0 0
)";

// The order here is the column order of every row that conn_row writes: one type, nine texts for
// partner 1, nine for partner 2, then value order and details, 21 in all. A partner text with a
// word too few or too many would shift all later values into wrong columns.
constexpr std::string_view kConnItems[] = {
    "conn_type_id",          "ptnr1_label_asym_id",   "ptnr1_label_comp_id",
    "ptnr1_label_seq_id",    "ptnr1_label_atom_id",   "pdbx_ptnr1_label_alt_id",
    "ptnr1_auth_asym_id",    "ptnr1_auth_comp_id",    "ptnr1_auth_seq_id",
    "ptnr1_auth_atom_id",    "ptnr2_label_asym_id",   "ptnr2_label_comp_id",
    "ptnr2_label_seq_id",    "ptnr2_label_atom_id",   "pdbx_ptnr2_label_alt_id",
    "ptnr2_auth_asym_id",    "ptnr2_auth_comp_id",    "ptnr2_auth_seq_id",
    "ptnr2_auth_atom_id",    "pdbx_value_order",      "details"};

// Partner texts: label asym, comp, seq, atom, alt, then auth asym, comp, seq, atom.
constexpr std::string_view kSg1 = "A CYS 1 SG ? A CYS 1 SG";
// Atom 4, while the SG of residue 1 above is atom 2, so a bond between them is expected as {2, 4}.
constexpr std::string_view kSg2 = "A CYS 2 SG ? A CYS 2 SG";
// Atom 3, the only hydrogen in the list and so the only atom that skip_hydrogens removes.
constexpr std::string_view kHg = "A CYS 1 HG ? A CYS 1 HG";

// Puts the tags of kConnItems before the rows, so each row must supply one value for every tag.
std::string conn_loop(const std::vector<std::string>& rows) {
  std::string text = "loop_\n";
  for (const auto item : kConnItems) text += "_struct_conn." + std::string(item) + "\n";
  for (const auto& row : rows) text += row + "\n";
  return text;
}

// Joins the values with single blanks and adds no quotes. A value that itself holds a blank has to
// bring its own, as the details text 'trevanix:user ' does. The defaults are CIF nulls, which
// stand for an absent order and absent details.
std::string conn_row(std::string_view type, std::string_view p1, std::string_view p2,
                     std::string_view order = "?", std::string_view details = "?") {
  return std::string(type) + " " + std::string(p1) + " " + std::string(p2) + " " +
         std::string(order) + " " + std::string(details);
}

struct Finished {
  core::Structure structure;
  core::Findings findings;
};

// Runs the whole path for the given connection rows. The parsed document has to live until
// finish_model returns, because the block is read there by reference, and lowered is given up by
// the move and not read again.
Finished finish(const std::vector<std::string>& rows, const ReadOptions& options = {}) {
  const Document doc = parse(std::string(kAtoms) + conn_loop(rows));
  LoweredModel lowered = lower_atoms(doc, options);
  auto [structure, findings] = entry::finish_model(doc.blocks.front(), std::move(lowered));
  return {std::move(structure), std::move(findings)};
}

// The bond pair holds the lower atom index first, whichever partner the row names first: the row
// with C1B as partner 1 and SG as partner 2 expects {2, 8}. When bond is empty, order and
// provenance are not compared.
struct ConnCase {
  std::string name;
  std::string row;
  bool skip_hydrogens;
  // Expected bond, or none with the expected E3006 count.
  std::optional<std::pair<core::AtomIndex, core::AtomIndex>> bond;
  BondOrder order;
  BondProvenance provenance;
  std::size_t e3006;
};

// Each case is one row in a document of its own. Type decides first: hydrog, saltbr and covx rows
// make neither bond nor finding, even where the hydrog row names an atom ZZ that does not exist,
// while a null type still makes a bond. Order ignores case but needs the whole word, so doubl
// stays Unknown. Provenance needs the exact text, so capitals or a trailing blank leave it File.
TEST(StructConn, CasesTable) {
  // The partner cases turn on how many atoms a name fits. Label C1 of LIG fits atoms 7 and 8, and
  // auth name C1B leaves 8; C2 fits 9 and 10 by label and by auth, so the row is a finding. CB
  // without an alternate id fits 5 and 6 and fails the same way. A partner lost to skip_hydrogens
  // is no finding by itself, but an unknown atom beside it still counts once.
  const std::vector<ConnCase> cases = {
      {"disulfide", conn_row("disulf", kSg1, kSg2), false, {{2, 4}}, BondOrder::Unknown, BondProvenance::File, 0},
      {"hydrogen bond ignored", conn_row("hydrog", "A CYS 1 ZZ ? A CYS 1 ZZ", kSg2), false, std::nullopt, BondOrder::Unknown, BondProvenance::File, 0},
      {"salt bridge ignored", conn_row("saltbr", kSg1, kSg2), false, std::nullopt, BondOrder::Unknown, BondProvenance::File, 0},
      {"short type ignored", conn_row("covx", kSg1, kSg2), false, std::nullopt, BondOrder::Unknown, BondProvenance::File, 0},
      {"capital covale", conn_row("COVALE", kSg1, kSg2), false, {{2, 4}}, BondOrder::Unknown, BondProvenance::File, 0},
      {"covale_base", conn_row("covale_base", kSg1, kSg2), false, {{2, 4}}, BondOrder::Unknown, BondProvenance::File, 0},
      {"null type", conn_row("?", kSg1, kSg2), false, {{2, 4}}, BondOrder::Unknown, BondProvenance::File, 0},
      {"DOUB", conn_row("covale", kSg1, kSg2, "DOUB"), false, {{2, 4}}, BondOrder::Double, BondProvenance::File, 0},
      {"aromatic", conn_row("covale", kSg1, kSg2, "Aromatic"), false, {{2, 4}}, BondOrder::Aromatic, BondProvenance::File, 0},
      {"doubl", conn_row("covale", kSg1, kSg2, "doubl"), false, {{2, 4}}, BondOrder::Unknown, BondProvenance::File, 0},
      {"user", conn_row("covale", kSg1, kSg2, "sing", "trevanix:user"), false, {{2, 4}}, BondOrder::Single, BondProvenance::User, 0},
      {"ccd", conn_row("covale", kSg1, kSg2, "sing", "trevanix:ccd"), false, {{2, 4}}, BondOrder::Single, BondProvenance::ChemicalComponentDictionary, 0},
      {"user in capitals", conn_row("covale", kSg1, kSg2, "sing", "TREVANIX:USER"), false, {{2, 4}}, BondOrder::Single, BondProvenance::File, 0},
      {"user with blank", conn_row("covale", kSg1, kSg2, "sing", "'trevanix:user '"), false, {{2, 4}}, BondOrder::Single, BondProvenance::File, 0},
      {"ambiguous label, auth decides", conn_row("covale", "B LIG . C1 ? B LIG 501 C1B", kSg1), false, {{2, 8}}, BondOrder::Unknown, BondProvenance::File, 0},
      {"ambiguous label and auth", conn_row("covale", "B LIG . C2 ? B LIG 501 C2", kSg1), false, std::nullopt, BondOrder::Unknown, BondProvenance::File, 1},
      {"alternate location A", conn_row("covale", "A ALA 3 CB A A ALA 3 CB", kSg1), false, {{2, 5}}, BondOrder::Unknown, BondProvenance::File, 0},
      {"alternate location B", conn_row("covale", "A ALA 3 CB B A ALA 3 CB", kSg1), false, {{2, 6}}, BondOrder::Unknown, BondProvenance::File, 0},
      {"no alternate item", conn_row("covale", "A ALA 3 CB ? A ALA 3 CB", kSg1), false, std::nullopt, BondOrder::Unknown, BondProvenance::File, 1},
      {"unknown atom name", conn_row("covale", "A CYS 1 ZZ9 ? A CYS 1 ZZ9", kSg1), false, std::nullopt, BondOrder::Unknown, BondProvenance::File, 1},
      {"hydrogen kept", conn_row("covale", kHg, kSg1), false, {{2, 3}}, BondOrder::Unknown, BondProvenance::File, 0},
      {"hydrogen skipped", conn_row("covale", kHg, kSg1), true, std::nullopt, BondOrder::Unknown, BondProvenance::File, 0},
      {"skipped hydrogen and missing atom", conn_row("covale", kHg, "A CYS 1 ZZ9 ? A CYS 1 ZZ9"), true, std::nullopt, BondOrder::Unknown, BondProvenance::File, 1},
  };
  for (const ConnCase& c : cases) {
    ReadOptions options;
    options.skip_hydrogens = c.skip_hydrogens;
    const Finished done = finish({c.row}, options);
    const core::BondTable& bonds = done.structure->bonds;
    // The matches are pointers, so done stays a named object for as long as they are read.
    const auto errors = with_code(done.findings, Code::E(3006));
    EXPECT_EQ(errors.size(), c.e3006) << c.name;
    for (const auto* e : errors) {
      EXPECT_EQ(e->category, "struct_conn") << c.name;
      EXPECT_TRUE(e->row_present) << c.name;
      // The document holds a single connection row, so a finding can only carry index 0.
      EXPECT_EQ(e->row, 0u) << c.name;
    }
    // Available even when the row made no bond: the category being present is enough. An empty
    // table and an unavailable one mean different things, as NoCategoryLeavesBondsUnavailable
    // shows.
    EXPECT_TRUE(bonds.available()) << c.name;
    if (!c.bond) {
      EXPECT_EQ(bonds.size(), 0u) << c.name;
      continue;
    }
    // Guards the reads of element 0 below. A failure here leaves the test function, so the cases
    // after it do not run.
    ASSERT_EQ(bonds.size(), 1u) << c.name;
    EXPECT_EQ(bonds.atom_a()[0], c.bond->first) << c.name;
    EXPECT_EQ(bonds.atom_b()[0], c.bond->second) << c.name;
    EXPECT_EQ(bonds.order()[0], c.order) << c.name;
    EXPECT_EQ(bonds.provenance()[0], c.provenance) << c.name;
  }
}

// The failing row stands between two good ones, which shows that it neither stops the rows after
// it nor changes their result. Residue 9 does not exist, so row 1 is reported, counting from zero;
// rows 0 and 2 give bonds 2-4 and 2-5.
TEST(StructConn, FindingNamesTheFailingRow) {
  const Finished done = finish({conn_row("covale", kSg1, kSg2),
                                conn_row("covale", "A CYS 9 SG ? A CYS 9 SG", kSg2),
                                conn_row("metalc", kSg1, "A ALA 3 CB A A ALA 3 CB")});
  EXPECT_EQ(done.structure->bonds.size(), 2u);
  const auto errors = with_code(done.findings, Code::E(3006));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->row, 1u);
}

// The document is the atom list alone. Without a _struct_conn category the table is unavailable
// rather than empty, so a caller can tell "nothing stated" from "stated, but no bonds".
TEST(StructConn, NoCategoryLeavesBondsUnavailable) {
  const Document doc = parse(kAtoms);
  auto [structure, findings] = entry::finish_model(doc.blocks.front(), lower_atoms(doc, {}));
  EXPECT_FALSE(structure->bonds.available());
}

// Q, NEW and XYZ occur only in the connection row, so looking them up must leave the local
// dictionary at its size. The E3006 finding proves that the row was really processed and not
// passed over.
TEST(StructConn, PartnerTextsAreNeverInterned) {
  const Document doc = parse(std::string(kAtoms) +
                             conn_loop({conn_row("covale", "Q NEW 1 XYZ ? Q NEW 1 XYZ", kSg1)}));
  LoweredModel lowered = lower_atoms(doc, {});
  // Read before the move below, since finish_model takes over the lowered model together with its
  // dictionary.
  const auto before = lowered.data.dictionary.local_count();
  auto [structure, findings] = entry::finish_model(doc.blocks.front(), std::move(lowered));
  EXPECT_EQ(structure->dictionary.local_count(), before);
  EXPECT_EQ(with_code(findings, Code::E(3006)).size(), 1u);
}

// A contact with a symmetry copy joins no two stored atoms: the partner the
// row names sits elsewhere in the crystal, so no bond and no finding. The
// identity operator and nulls keep the row an ordinary bond.
TEST(StructConn, SymmetryMatesMakeNoBond) {
  // Writes a loop with label items and the two symmetry items only, so partners are found here
  // without auth names or an alternate id. Partner 1 is fixed to the SG of residue 1.
  const auto loop = [](std::string_view sym1, std::string_view sym2, std::string_view p2) {
    return std::string(
               "loop_\n_struct_conn.conn_type_id\n_struct_conn.ptnr1_label_asym_id\n"
               "_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n"
               "_struct_conn.ptnr1_label_atom_id\n_struct_conn.ptnr1_symmetry\n"
               "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n"
               "_struct_conn.ptnr2_label_seq_id\n_struct_conn.ptnr2_label_atom_id\n"
               "_struct_conn.ptnr2_symmetry\n") +
           "metalc A CYS 1 SG " + std::string(sym1) + " " + std::string(p2) + " " +
           std::string(sym2) + "\n";
  };
  // One partner with an operator other than 1_555 is enough to drop the row, on either side. The
  // last two cases share a partner that does not exist and differ only in sym2: 3_545 gives no
  // finding, 1_555 gives one.
  const struct {
    std::string_view sym1, sym2, partner2;
    std::size_t bonds, e3006;
  } cases[] = {
      {"1_555", "1_555", "A CYS 2 SG", 1, 0},
      {"3_545", "1_555", "A CYS 2 SG", 0, 0},
      {"1_555", "3_545", "A CYS 2 SG", 0, 0},
      {"2_655", "4_556", "A CYS 2 SG", 0, 0},
      {".", "?", "A CYS 2 SG", 1, 0},
      {"?", "1_555", "A CYS 2 SG", 1, 0},
      // A partner that names no atom is no fault when it is a symmetry copy.
      {"1_555", "3_545", "A CYS 9 ZZ9", 0, 0},
      {"1_555", "1_555", "A CYS 9 ZZ9", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sym1) + " " + std::string(c.sym2) + " " + std::string(c.partner2));
    const Document doc = parse(std::string(kAtoms) + loop(c.sym1, c.sym2, c.partner2));
    auto [structure, findings] = entry::finish_model(doc.blocks.front(), lower_atoms(doc, {}));
    // A row dropped for symmetry still leaves the table available, with size 0.
    EXPECT_TRUE(structure->bonds.available());
    EXPECT_EQ(structure->bonds.size(), c.bonds);
    EXPECT_EQ(with_code(findings, Code::E(3006)).size(), c.e3006);
  }
}

// The text may be longer than the prefix or equal to it, but not shorter: cova agrees with covale
// in all its four bytes and still fails.
TEST(StructConn, PrefixTestNeedsSixBytes) {
  EXPECT_TRUE(bonds::starts_with_ignore_ascii_case("COVALE_sugar", "covale"));
  EXPECT_TRUE(bonds::starts_with_ignore_ascii_case("disulf", "disulf"));
  EXPECT_FALSE(bonds::starts_with_ignore_ascii_case("cova", "covale"));
  EXPECT_FALSE(bonds::starts_with_ignore_ascii_case("hydrog", "covale"));
}

}  // namespace
}  // namespace trevanix::cif
